// Derived views of the state. Each selector keeps its last inputs and result, so a
// view comparing by identity re-renders only when an input record was replaced — which
// the store does on every change (it never edits a record in place).

import type { CombatLogSession, LogCharacter, LogPosition, LogSighting } from '../gamelink';
import { activityOf, defaultCharStatus, hueOf, seenHueOf, type CharStatus, type PlayerView } from '../presence';
import { planetBySlug, planetForArea } from '../world';
import type { AppState, RegistryEntry } from './appState';

/** Memoises on the identity of every input of the last call. */
export function memoLast<A extends unknown[], R>(compute: (...args: A) => R): (...args: A) => R {
  let lastArgs: A | null = null;
  let lastResult!: R;
  return (...args: A) => {
    if (lastArgs && lastArgs.length === args.length && args.every((a, i) => a === lastArgs![i])) return lastResult;
    lastResult = compute(...args);
    lastArgs = args;
    return lastResult;
  };
}

const EMPTY_PLAYERS: PlayerView[] = [];
const EMPTY_KEYS: ReadonlySet<string> = new Set();

function keyOf(server: string | null, id: string | null): string {
  return `${server}:${id}`;
}

function liveKey(live: CombatLogSession | null): string | null {
  return live && live.ownerId ? keyOf(live.server, live.ownerId) : null;
}

export interface Population {
  byServer: Record<string, number>;
  byPlanet: Record<string, number>;
}

const activePlayer = memoLast(
  (
    activeKey: string | null,
    myChars: LogCharacter[],
    live: CombatLogSession | null,
    charStatus: Record<string, CharStatus>,
    liveAt: number,
  ): PlayerView | null => {
    if (!activeKey) return null;
    const st = charStatus[activeKey] ?? defaultCharStatus;
    const scanned = myChars.find((c) => keyOf(c.server, c.id) === activeKey) ?? null;
    const isLive = !!live && liveKey(live) === activeKey;
    const area = isLive ? live!.area : (scanned?.area ?? null);
    const pos: LogPosition | null = (isLive ? live!.pos : null) ?? scanned?.pos ?? null;
    const colon = activeKey.indexOf(':');
    const id = colon < 0 ? '' : activeKey.slice(colon + 1);
    const lastActive = isLive
      ? pos?.atMs || liveAt
      : (scanned?.lastEventMs ?? scanned?.lastSeen ?? 0);
    return {
      key: activeKey,
      server: colon < 0 ? activeKey : activeKey.slice(0, colon),
      id,
      name: (isLive ? live!.ownerName : null) ?? scanned?.name ?? '?',
      cls: (isLive ? live!.cls : null) ?? scanned?.cls ?? null,
      disc: (isLive ? live!.disc : null) ?? scanned?.disc ?? null,
      // the own character's faction is not known from the log
      faction: null,
      planetId: area ? (planetForArea(area)?.id ?? null) : null,
      areaName: area?.name ?? 'Unknown',
      x: pos?.x ?? 0,
      y: pos?.y ?? 0,
      z: pos?.z ?? 0,
      heading: pos?.heading ?? 0,
      status: st.status,
      lfrp: st.lfrp,
      instance: st.instance ?? null,
      hue: hueOf(id),
      lastActive,
      isMe: true,
    };
  },
);

export function selectActivePlayer(s: AppState): PlayerView | null {
  return activePlayer(s.activeKey, s.myChars, s.live, s.charStatus, s.liveAt);
}

const activeStatus = memoLast(
  (activeKey: string | null, charStatus: Record<string, CharStatus>): CharStatus =>
    (activeKey ? charStatus[activeKey] : undefined) ?? defaultCharStatus,
);

export function selectActiveStatus(s: AppState): CharStatus {
  return activeStatus(s.activeKey, s.charStatus);
}

const seenPlayers = memoLast((live: CombatLogSession | null, _liveAt: number): PlayerView[] => {
  if (!live || !live.area || !live.server) return EMPTY_PLAYERS;
  const planet = planetForArea(live.area);
  if (!planet) return EMPTY_PLAYERS;
  const out: PlayerView[] = [];
  for (const s of sightingsOf(live)) {
    out.push({
      key: keyOf(live.server, s.id),
      id: s.id,
      name: s.name,
      server: live.server,
      cls: null,
      disc: null,
      planetId: planet.id,
      areaName: live.area.name,
      x: s.x,
      y: s.y,
      z: s.z,
      heading: 0,
      status: 'ooc',
      // a player seen only in the log has no sharing state and no known faction
      lfrp: false,
      instance: null,
      faction: null,
      hue: seenHueOf(s.id),
      lastActive: s.atMs,
      isSeen: true,
    });
  }
  return out;
});

function sightingsOf(live: CombatLogSession): LogSighting[] {
  return [...live.sightings.values()];
}

export function selectSeenPlayers(s: AppState): PlayerView[] {
  return seenPlayers(s.live, s.liveAt);
}

const registryKeys = memoLast((players: PlayerView[] | undefined): ReadonlySet<string> =>
  players ? new Set(players.map((p) => p.key)) : EMPTY_KEYS,
);

const playersOnPlanet = memoLast(
  (
    me: PlayerView | null,
    seen: PlayerView[],
    livePlayers: Record<string, PlayerView>,
    regKeys: ReadonlySet<string>,
    server: string,
    slug: string,
    clock: number,
  ): PlayerView[] => {
    const planet = planetBySlug(slug);
    if (!planet) return EMPTY_PLAYERS;
    const here = (p: PlayerView) =>
      p.server === server && p.planetId === planet.id && activityOf(p.lastActive, clock) !== 'gone';
    const out: PlayerView[] = [];
    if (me && me.status !== 'invisible' && here(me)) out.push(me);
    const meKey = me?.key;
    for (const p of Object.values(livePlayers)) if (p.key !== meKey && here(p)) out.push(p);
    for (const p of seen) {
      if (p.key === meKey || p.key in livePlayers || regKeys.has(p.key)) continue;
      if (here(p)) out.push(p);
    }
    return out;
  },
);

export function selectPlayersOnPlanet(s: AppState, server: string, slug: string): PlayerView[] {
  const entry: RegistryEntry | undefined = s.registry[server];
  return playersOnPlanet(
    selectActivePlayer(s),
    s.showSeen ? selectSeenPlayers(s) : EMPTY_PLAYERS,
    s.livePlayers,
    registryKeys(entry?.players),
    server,
    slug,
    s.clock,
  );
}

const population = memoLast(
  (me: PlayerView | null, livePlayers: Record<string, PlayerView>, server: string): Population => {
    const byServer: Record<string, number> = {};
    const byPlanet: Record<string, number> = {};
    const count = (p: PlayerView) => {
      byServer[p.server] = (byServer[p.server] ?? 0) + 1;
      if (p.server === server && p.planetId) byPlanet[p.planetId] = (byPlanet[p.planetId] ?? 0) + 1;
    };
    for (const p of Object.values(livePlayers)) if (p.key !== me?.key) count(p);
    if (me && me.status !== 'invisible') count(me);
    return { byServer, byPlanet };
  },
);

export function selectPopulation(s: AppState): Population {
  return population(selectActivePlayer(s), s.livePlayers, s.server);
}

const serverPlayers = memoLast(
  (livePlayers: Record<string, PlayerView>, server: string, activeKey: string | null): PlayerView[] =>
    Object.values(livePlayers).filter((p) => p.server === server && p.key !== activeKey),
);

export function selectServerPlayers(s: AppState, server: string): PlayerView[] {
  return serverPlayers(s.livePlayers, server, s.activeKey);
}
