// Small store routines shared by boot, the live wiring and the actions.

import { resolveLocation } from '../world';
import { planetBySlug, planetForArea } from '../world';
import { buildOverlayState } from '../desktop/overlay';
import { streamerOverlayState } from '../desktop/streamer';
import type { StoreCtx, Toast, ToastKind } from './context';
import { selectActivePlayer, selectPlayersOnPlanet } from './selectors';

/** Only this many toasts are kept for views that show recent ones. */
const KEPT_TOASTS = 20;
let toastSeq = 0;

export function toast(ctx: StoreCtx, message: string, kind: string = 'info', sticky = false): void {
  const k: ToastKind = kind === 'ok' || kind === 'warn' ? kind : 'info';
  const t: Toast = { id: ++toastSeq, message, kind: k, at: ctx.now(), ...(sticky ? { sticky } : {}) };
  ctx.rt.toasts = [...ctx.rt.toasts, t].slice(-KEPT_TOASTS);
  for (const listener of [...ctx.rt.toastListeners]) {
    try {
      listener(t);
    } catch (e) {
      console.error('toast listener failed', e);
    }
  }
}

/** The store's coarse clock moves only in steps of more than 30 s. */
export function tick(ctx: StoreCtx, now: number): void {
  if (now - ctx.get().clock > 30_000) ctx.set({ clock: now });
}

export function publishUplink(ctx: StoreCtx): void {
  const u = ctx.rt.uplink;
  if (!u) return;
  const cur = ctx.get().uplink;
  if (
    cur.status === u.status &&
    cur.queued === u.queued &&
    cur.sent === u.sent &&
    cur.lastError === u.lastError &&
    cur.installId === u.installId &&
    cur.refused === u.refused &&
    cur.refusedError === u.refusedError
  )
    return;
  ctx.set({
    uplink: {
      status: u.status,
      queued: u.queued,
      sent: u.sent,
      lastError: u.lastError,
      installId: u.installId,
      refused: u.refused,
      refusedError: u.refusedError,
    },
  });
}

export function startBackfill(ctx: StoreCtx): void {
  const runner = ctx.rt.backfill;
  const dir = ctx.get().paths?.logsDir;
  if (!runner || !dir || !ctx.get().backfillOn) return;
  runner.run(dir).catch((e) => console.error('history backfill failed', e));
}

export function pushOverlay(ctx: StoreCtx): void {
  const ctl = ctx.rt.overlay;
  if (!ctl || !ctl.current.on) return;
  const s = ctx.get();
  const me = selectActivePlayer(s);
  const planetSlug = me?.planetId ? (planetForArea({ id: me.planetId, name: me.areaName })?.slug ?? s.planet) : s.planet;
  const server = me?.server ?? s.server;
  const players = selectPlayersOnPlanet(s, server, planetSlug);
  const planetName = planetBySlug(planetSlug)?.name ?? null;
  const placeOf = (p: { planetId: string | null; x: number; y: number; z: number }) =>
    p.z !== 0 && p.planetId ? resolveLocation(p.planetId, p.x, p.y, p.z, s.showPhases) : null;
  const state = buildOverlayState(server, planetName, me, players, placeOf, s.link.status, s.friends);
  ctl.push(s.streamerMode ? streamerOverlayState(state) : state);
}
