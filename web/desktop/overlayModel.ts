// What the overlay draws: the rows near the user, built in the main window and sent as
// the "overlay:state" event; and the check the overlay window runs on what arrives.

import { activityOf, type PlayerView } from '../presence';

export interface OverlayRow {
  key: string;
  name: string;
  status: string;
  lfrp: boolean;
  instance: number | null;
  isSeen: boolean;
  isMe: false;
  m: number | null;
  where: string | null;
  starred: boolean;
}

export interface OverlayMe {
  name: string;
  status: string;
  lfrp: boolean;
  instance: number | null;
  where: string | null;
}

export interface OverlayState {
  planet: string | null;
  server: string;
  me: OverlayMe | null;
  players: OverlayRow[];
  seen: number;
  link: string;
}

export type PlaceOf = (p: PlayerView) => { label: string } | null | undefined;

const NO_DISTANCE = 1_000_000_000;
// Combat-log units are tenths of a metre on the ground plane.
const MAP_SCALE = 10;

export function buildOverlayState(
  server: string,
  planetName: string | null,
  me: PlayerView | null,
  players: readonly PlayerView[],
  placeOf: PlaceOf,
  link: string,
  friends: Readonly<Record<string, unknown>>,
): OverlayState {
  const now = Date.now();
  const distance = (p: PlayerView) =>
    me && me.planetId !== null && me.planetId === p.planetId ? Math.hypot(p.x - me.x, p.y - me.y) / MAP_SCALE : null;
  const rows: OverlayRow[] = [];
  for (const p of players) {
    if (p.isMe || activityOf(p.lastActive, now) === 'gone') continue;
    rows.push({
      key: p.key,
      name: p.name,
      status: p.status,
      lfrp: !!p.lfrp && p.status !== 'invisible',
      instance: p.instance ?? null,
      isSeen: !!p.isSeen,
      isMe: false,
      m: distance(p),
      where: p.isSeen ? null : (placeOf(p)?.label ?? null),
      starred: Object.prototype.hasOwnProperty.call(friends, p.key),
    });
  }
  const order = rows.map((r, i) => ({ r, i }));
  order.sort(
    (a, b) =>
      Number(b.r.starred) - Number(a.r.starred) ||
      (a.r.m ?? NO_DISTANCE) - (b.r.m ?? NO_DISTANCE) ||
      a.i - b.i,
  );
  const sorted = order.map((o) => o.r);
  return {
    planet: planetName,
    server,
    me: me
      ? {
          name: me.name,
          status: me.status,
          lfrp: !!me.lfrp && me.status !== 'invisible',
          instance: me.instance ?? null,
          where: placeOf(me)?.label ?? null,
        }
      : null,
    players: sorted.filter((r) => !r.isSeen || r.starred),
    seen: sorted.filter((r) => r.isSeen && !r.starred).length,
    link,
  };
}

const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const textOrNull = (v: unknown): v is string | null => v === null || typeof v === 'string';
const instanceOk = (v: unknown) => v === null || v === undefined || (typeof v === 'number' && Number.isFinite(v));

function rowOf(v: unknown): OverlayRow | null {
  if (!isObj(v) || typeof v.key !== 'string' || typeof v.name !== 'string' || typeof v.status !== 'string') return null;
  if (!instanceOk(v.instance)) return null;
  const m = v.m === null || v.m === undefined ? null : v.m;
  if (m !== null && (typeof m !== 'number' || !Number.isFinite(m))) return null;
  return {
    key: v.key,
    name: v.name,
    status: v.status,
    lfrp: v.lfrp === true,
    instance: (v.instance as number | null | undefined) ?? null,
    isSeen: v.isSeen === true,
    isMe: false,
    m: m as number | null,
    where: typeof v.where === 'string' ? v.where : null,
    starred: v.starred === true,
  };
}

/**
 * The state as the overlay window may draw it, or null when the payload is not one: the
 * window shows only what it can trust, so a foreign or damaged event is dropped whole.
 */
export function parseOverlayState(v: unknown): OverlayState | null {
  if (!isObj(v) || !textOrNull(v.planet) || !Array.isArray(v.players)) return null;
  if (typeof v.seen !== 'number' || !Number.isFinite(v.seen) || typeof v.link !== 'string') return null;
  let me: OverlayMe | null = null;
  if (v.me !== null && v.me !== undefined) {
    const m = v.me;
    if (!isObj(m) || typeof m.status !== 'string' || !instanceOk(m.instance) || !textOrNull(m.where ?? null)) return null;
    me = {
      name: typeof m.name === 'string' ? m.name : '',
      status: m.status,
      lfrp: m.lfrp === true,
      instance: (m.instance as number | null | undefined) ?? null,
      where: (m.where as string | null | undefined) ?? null,
    };
  }
  const players: OverlayRow[] = [];
  for (const p of v.players) {
    const row = rowOf(p);
    if (!row) return null;
    players.push(row);
  }
  return {
    planet: v.planet,
    server: typeof v.server === 'string' ? v.server : '',
    me,
    players,
    seen: Math.max(0, Math.floor(v.seen)),
    link: v.link,
  };
}
