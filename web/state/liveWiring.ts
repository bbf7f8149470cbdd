// From the live combat log to state, toasts and presence records.
//
// Every record and most toasts wait for the tailer to be primed: while it replays
// the existing text of a log, the callbacks still fire, but that text is history the
// user already lived through, so the map may follow it and nothing is announced.

import type { CombatLogSession, LogArea, LogPosition, LogSighting, TailerEvents } from '../gamelink';
import { buildPing, buildSighting, defaultCharStatus, type CharStatus, type PingKind } from '../presence';
import { planetForArea, serverNames } from '../world';
import { charKey, errorText, type StoreCtx } from './context';
import { publishUplink, toast } from './effects';
import { selectPlanet, selectServer } from './viewActions';

/** A move shorter than this (game units, ground plane) is not worth a record. */
export const moveThreshold = 50;

/** The parser keeps editing its session; the state holds copies. */
export function copySession(s: CombatLogSession): CombatLogSession {
  return { ...s, sightings: new Map(s.sightings) };
}

export function statusOfLive(ctx: StoreCtx): CharStatus {
  const live = ctx.get().live;
  if (!live || !live.ownerId || !live.server) return defaultCharStatus;
  return ctx.get().charStatus[charKey(live.server, live.ownerId)] ?? defaultCharStatus;
}

function pushPing(ctx: StoreCtx, kind: PingKind, session: CombatLogSession, line: string | null): boolean {
  const uplink = ctx.rt.uplink;
  if (!uplink) return false;
  const st = statusOfLive(ctx);
  const ping = buildPing(kind, session, st.status, st.lfrp, line, st.instance ?? null);
  if (!ping) return false;
  uplink.push(ping);
  publishUplink(ctx);
  return true;
}

function serverLabel(id: string): string {
  return serverNames[id] ?? id;
}

/** The tailer callbacks; `primed` asks the tailer these callbacks belong to. */
export function tailerEvents(ctx: StoreCtx, primed: () => boolean): TailerEvents {
  const { get, set, rt } = ctx;
  const shared = () => statusOfLive(ctx).status !== 'invisible';

  return {
    onFile(name: string) {
      set({ link: { ...get().link, status: 'live', file: name } });
    },

    onNoLog() {
      set({ link: { ...get().link, status: 'nolog', file: null } });
    },

    onOwner(session: CombatLogSession, line: string) {
      const key = charKey(session.server ?? get().server, session.ownerId);
      set({ activeKey: key, live: copySession(session) });
      if (primed() && rt.uplink && shared()) pushPing(ctx, 'login', session, line);
      if (primed()) {
        // Before any area line the log has not named its server; the character alone is news enough.
        const where = session.server ? ` on ${serverLabel(session.server)}` : '';
        toast(ctx, `Linked: ${session.ownerName ?? '?'}${where}`, 'ok');
      }
      if (session.server && get().followMe) selectServer(ctx, session.server);
    },

    onArea(area: LogArea, session: CombatLogSession, line: string) {
      set({ live: copySession(session) });
      if (primed() && session.server && session.ownerId) {
        const key = charKey(session.server, session.ownerId);
        const cs = get().charStatus[key];
        // The instance number belongs to the area the character just left.
        if (cs && cs.instance != null) {
          const charStatus = { ...get().charStatus, [key]: { ...cs, instance: null } };
          set({ charStatus });
        }
      }
      if (primed() && rt.uplink && shared()) {
        if (pushPing(ctx, 'area', session, line)) {
          rt.lastReported = session.pos ? { x: session.pos.x, y: session.pos.y } : null;
        }
      }
      const planet = planetForArea(area);
      if (planet && get().followMe) {
        selectPlanet(ctx, planet.slug);
        if (primed()) toast(ctx, `Arrived: ${area.name}${area.mode ? ` · ${area.mode}` : ''}`, 'info');
      }
    },

    onPos(pos: LogPosition, session: CombatLogSession, line: string) {
      if (!primed() || !rt.uplink || !shared()) return;
      const last = rt.lastReported;
      if (last && Math.hypot(pos.x - last.x, pos.y - last.y) < moveThreshold) return;
      if (pushPing(ctx, 'move', session, line)) rt.lastReported = { x: pos.x, y: pos.y };
    },

    onSighting(sighting: LogSighting, isNew: boolean, session: CombatLogSession, line: string) {
      if (primed() && isNew && session.server) {
        const friend = get().friends[charKey(session.server, sighting.id)];
        if (friend) toast(ctx, `${friend.name} is nearby: ${session.area?.name ?? 'same area'}`, 'ok');
      }
      if (!primed() || !rt.uplink || !get().share || !shared()) return;
      const record = buildSighting(sighting, session, line);
      if (record && isNew) {
        rt.uplink.pushSighting(record);
        publishUplink(ctx);
      }
    },

    onTick(session: CombatLogSession) {
      set({ live: copySession(session), liveAt: ctx.now(), link: { ...get().link, lines: session.lines, overlongLines: session.overlongLines } });
      if (!primed() || !get().followMe || !session.area || rt.followOnce) return;
      const planet = planetForArea(session.area);
      if (planet && planet.slug !== get().planet) {
        rt.followOnce = true;
        selectPlanet(ctx, planet.slug);
      }
    },

    onError(err: unknown) {
      set({ link: { ...get().link, status: 'error', error: errorText(err) } });
    },
  };
}

/** Every 30 s while the live character is shared and was seen moving in the last 45 minutes. */
export const heartbeatMaxAgeMs = 2_700_000;

export function heartbeat(ctx: StoreCtx, now: number = ctx.now()): void {
  const live = ctx.get().live;
  if (!live || !live.ownerId || !ctx.rt.uplink) return;
  if (statusOfLive(ctx).status === 'invisible') return;
  const at = live.pos?.atMs ?? 0;
  // Written so that a time that is not a number stops it too (NaN compares false either way).
  if (!(now - at <= heartbeatMaxAgeMs)) return;
  pushPing(ctx, 'heartbeat', live, null);
}
