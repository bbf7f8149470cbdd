// One combat log's session: who owns the log, where they are, whom they meet.
//
// `feedBytes` decodes each chunk once, up to its last line feed, and walks the lines in
// place; `applyLine` runs the ordered steps on one line. Actor fields that cannot be a
// player are skipped unparsed on ordinary lines: only players take part in the steps
// there, and a player's field always starts with "@".

import {
  type LogActor,
  type LogArea,
  AREA_LINE,
  DISCIPLINE_LINE,
  actorIn,
  areaOf,
  disciplineOf,
  effectKind,
  isSameAsSource,
  newLineBounds,
  scanLine,
  serverOf,
  trimEnd,
  trimStart,
} from './parser';

export interface LogPosition {
  x: number;
  y: number;
  z: number;
  heading: number;
  hp: number;
  hpMax: number;
  at: string;
  atMs: number;
}

export interface LogSighting {
  id: string;
  name: string;
  x: number;
  y: number;
  z: number;
  at: string;
  atMs: number;
}

export interface CombatLogSession {
  ownerId: string | null;
  ownerName: string | null;
  server: string | null;
  cls: string | null;
  disc: string | null;
  area: LogArea | null;
  pos: LogPosition | null;
  sightings: Map<string, LogSighting>;
  lines: number;
  dayBase: number;
  startSec: number;
}

export interface LogCallbacks {
  onOwner?: (session: CombatLogSession, line: string) => void;
  onArea?: (area: LogArea, session: CombatLogSession, line: string) => void;
  onPos?: (pos: LogPosition, session: CombatLogSession, line: string) => void;
  onSighting?: (sighting: LogSighting, isNew: boolean, session: CombatLogSession, line: string) => void;
}

/** Lines per player id, counted until an owner is known. */
export type OwnerVotes = Map<string, number>;

function localMidnight(d: Date): number {
  const m = new Date(d.getTime());
  m.setHours(0, 0, 0, 0);
  return m.getTime();
}

export function newSession(): CombatLogSession {
  return {
    ownerId: null,
    ownerName: null,
    server: null,
    cls: null,
    disc: null,
    area: null,
    pos: null,
    sightings: new Map(),
    lines: 0,
    dayBase: localMidnight(new Date()),
    startSec: 0,
  };
}

const LOG_NAME_TIME = /^combat_(\d{4})-(\d{2})-(\d{2})_(\d{2})_(\d{2})_(\d{2})/;

function nameParts(fileName: string): number[] | null {
  const m = LOG_NAME_TIME.exec(fileName);
  return m ? m.slice(1, 7).map(Number) : null;
}

function localTime(y: number, mo: number, d: number, h: number, mi: number, s: number): number {
  // setFullYear, because the Date constructor reads years below 100 as 19xx.
  const t = new Date(2000, 0, 1);
  t.setFullYear(y, mo - 1, d);
  t.setHours(h, mi, s, 0);
  return t.getTime();
}

export function logNameTime(fileName: string): number {
  const p = nameParts(fileName);
  return p ? localTime(p[0], p[1], p[2], p[3], p[4], p[5]) : 0;
}

export function setSessionDay(session: CombatLogSession, fileName: string): void {
  const p = nameParts(fileName);
  if (!p) return;
  session.dayBase = localTime(p[0], p[1], p[2], 0, 0, 0);
  session.startSec = p[3] * 3600 + p[4] * 60 + p[5];
}

/** The digits of ts[a, b) as a number; not a number when absent or not all digits. */
function digitsOf(ts: string, a: number, b: number): number {
  b = Math.min(b, ts.length);
  if (a >= b) return NaN;
  let v = 0;
  for (let i = a; i < b; i++) {
    const c = ts.charCodeAt(i) - 48;
    if (c < 0 || c > 9) return NaN;
    v = v * 10 + c;
  }
  return v;
}

export function lineTimeMs(session: CombatLogSession, ts: string): number {
  let s = digitsOf(ts, 0, 2) * 3600 + digitsOf(ts, 3, 5) * 60 + digitsOf(ts, 6, 8);
  const ms = ts.length < 10 ? 0 : digitsOf(ts, 9, 12);
  // A log keeps its start date in its name only; a line more than an hour earlier than
  // the start can only have been written after the following midnight.
  if (session.startSec !== 0 && s < session.startSec - 3600) s += 86400;
  return session.dayBase + s * 1000 + ms;
}

const bounds = newLineBounds();
const AT_SIGN = 64;

export const SEEN_NOTHING = 0, SEEN_MOVE = 1, SEEN_NEW = 2, SEEN_AGAIN = 3;

/**
 * Step 8 for one actor, without the callback: tells the caller what to report, so that
 * each reader can hand over the line text in its own way.
 */
export function seeActor(session: CombatLogSession, a: LogActor | null, ts: string): number {
  if (a === null || !a.isPlayer || a.id === null) return SEEN_NOTHING;
  if (a.id === session.ownerId) {
    const old = session.pos;
    const moved = old === null || old.x !== a.x || old.y !== a.y || old.z !== a.z;
    session.pos = { x: a.x, y: a.y, z: a.z, heading: a.heading, hp: a.hp, hpMax: a.hpMax, at: ts, atMs: lineTimeMs(session, ts) };
    return moved ? SEEN_MOVE : SEEN_NOTHING;
  }
  const isNew = !session.sightings.has(a.id);
  const sighting: LogSighting = { id: a.id, name: a.name, x: a.x, y: a.y, z: a.z, at: ts, atMs: lineTimeMs(session, ts) };
  session.sightings.set(a.id, sighting);
  return isNew ? SEEN_NEW : SEEN_AGAIN;
}

/** Fires the callback that `seeActor` asked for. */
export function reportSeen(session: CombatLogSession, seen: number, id: string, cb: LogCallbacks, line: string): void {
  if (seen === SEEN_MOVE) cb.onPos?.(session.pos!, session, line);
  else if (seen !== SEEN_NOTHING) cb.onSighting?.(session.sightings.get(id)!, seen === SEEN_NEW, session, line);
}

function sees(
  session: CombatLogSession,
  a: LogActor | null,
  ts: string,
  cb: LogCallbacks | undefined,
  t: string,
  s: number,
  e: number,
): void {
  const seen = seeActor(session, a, ts);
  if (seen !== SEEN_NOTHING && cb !== undefined) reportSeen(session, seen, a!.id!, cb, t.slice(s, e));
}

/** `applyLine` over t[s, e), a line without its line feed and carriage return. */
export function applyRange(
  session: CombatLogSession,
  t: string,
  s: number,
  e: number,
  cb: LogCallbacks | undefined,
  votes: OwnerVotes | undefined,
): void {
  const b = bounds;
  if (!scanLine(t, s, e, b)) return;
  session.lines += 1;
  const kind = effectKind(t, b[8], b[9]);
  const special = kind === AREA_LINE || kind === DISCIPLINE_LINE;

  const ss = trimStart(t, b[2], b[3]);
  const se = trimEnd(t, ss, b[3]);
  const src = ss === se || isSameAsSource(t, ss, se) || (!special && t.charCodeAt(ss) !== AT_SIGN) ? null : actorIn(t, ss, se);
  const ts0 = trimStart(t, b[4], b[5]);
  const te = trimEnd(t, ts0, b[5]);
  let tgt: LogActor | null;
  if (isSameAsSource(t, ts0, te)) tgt = src;
  else tgt = ts0 === te || t.charCodeAt(ts0) !== AT_SIGN ? null : actorIn(t, ts0, te);
  if (!special && src === null && tgt === null) return;
  // Taken before any callback runs: a callback may parse other lines meanwhile.
  const ts = t.slice(b[0], b[1]);

  let area: LogArea | null = null;
  let server: string | null = null;
  let discipline: { cls: string; disc: string } | null = null;
  if (kind === AREA_LINE) {
    area = areaOf(t.slice(b[8], b[9]));
    server = serverOf(t.slice(b[10], e));
  } else if (kind === DISCIPLINE_LINE) {
    discipline = disciplineOf(t.slice(b[8], b[9]));
  }

  if (area !== null && server !== null && src !== null && src.isPlayer) session.server = server;

  const playerId = src !== null && src.isPlayer ? src.id : null;
  if (playerId !== null && (area !== null || discipline !== null)) {
    // Only the log's owner gets area lines, but entering group content writes a
    // discipline line for every member of the group (the owner's first), so a
    // discipline line may name the owner only while none is known.
    if (playerId !== session.ownerId && (area !== null || session.ownerId === null)) {
      session.ownerId = playerId;
      session.ownerName = src!.name;
      session.sightings.clear();
      cb?.onOwner?.(session, t.slice(s, e));
    }
  } else if (playerId !== null && session.ownerId === null && votes !== undefined) {
    const n = (votes.get(playerId) ?? 0) + 1;
    votes.set(playerId, n);
    if (n >= 5) {
      session.ownerId = playerId;
      session.ownerName = src!.name;
      cb?.onOwner?.(session, t.slice(s, e));
    }
  }

  const fromOwner = session.ownerId !== null && src !== null && src.id === session.ownerId;
  if (area !== null && fromOwner) {
    if (server !== null) session.server = server;
    const old = session.area;
    const changed = old === null || old.id !== area.id || old.modeId !== area.modeId;
    session.area = area;
    if (changed) {
      session.sightings.clear();
      cb?.onArea?.(area, session, t.slice(s, e));
    }
  }
  if (discipline !== null && fromOwner) {
    session.cls = discipline.cls;
    session.disc = discipline.disc;
  }

  sees(session, src, ts, cb, t, s, e);
  sees(session, tgt, ts, cb, t, s, e);
}

export function applyLine(session: CombatLogSession, text: string, callbacks?: LogCallbacks, votes?: OwnerVotes): void {
  applyRange(session, text, 0, text.length, callbacks, votes);
}
