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
  type LineBounds,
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
  /** Lines longer than `MAX_LINE_BYTES` (feed.ts), skipped unread, and their bytes. */
  overlongLines: number;
  overlongBytes: number;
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
    overlongLines: 0,
    overlongBytes: 0,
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

/**
 * The local time at `minute` minutes after the start of the calendar day that holds
 * `dayBase`. Built from the date and the time of day rather than by adding to the
 * day's midnight, because a day with a daylight-saving change is 23 or 25 hours long.
 */
function localMinute(dayBase: number, minute: number): number {
  const d = new Date(dayBase);
  const t = new Date(2000, 0, 1);
  t.setFullYear(d.getFullYear(), d.getMonth(), d.getDate());
  t.setHours(0, minute, 0, 0);
  return t.getTime();
}

export function lineTimeMs(session: CombatLogSession, ts: string): number {
  let s = digitsOf(ts, 0, 2) * 3600 + digitsOf(ts, 3, 5) * 60 + digitsOf(ts, 6, 8);
  const ms = ts.length < 10 ? 0 : digitsOf(ts, 9, 12);
  // A log keeps its start date in its name only; a line more than an hour earlier than
  // the start can only have been written after the following midnight.
  if (session.startSec !== 0 && s < session.startSec - 3600) s += 86400;
  if (s !== s) return NaN;
  // Clocks change on whole minutes, so one local conversion per minute of log serves
  // every line written within it.
  const sc = scratchOf(session);
  const minute = Math.floor(s / 60);
  if (minute !== sc.minute || session.dayBase !== sc.minuteDay) {
    sc.minute = minute;
    sc.minuteDay = session.dayBase;
    sc.minuteMs = localMinute(session.dayBase, minute);
  }
  return sc.minuteMs + (s - minute * 60) * 1000 + ms;
}

/** Who an actor is, decoded once per distinct byte text before its "|(" (byte reader). */
export interface ActorIdentity {
  key: Uint8Array;
  name: string;
  id: string | null;
  companion: string | null;
}

/**
 * The parser's working memory for one read. It lives with the session, so two readers
 * (the tailer, the scan, the backfill) never share it, and a callback that parses other
 * lines meanwhile cannot disturb the line being applied.
 */
export interface ParseScratch {
  /** Field bounds of the line being applied (see `scanLine`). */
  bounds: LineBounds;
  /** Byte reader: character codes of the text being decoded. */
  codes: number[];
  /** Byte reader: actor identities by a hash of their bytes. */
  identities: Map<number, ActorIdentity>;
  /** Byte reader: the last time field's bytes and text; consecutive lines often share it. */
  lastTs: Uint8Array;
  lastTsText: string;
  /** The last minute converted to local time by `lineTimeMs`, of which day, and its time. */
  minute: number;
  minuteDay: number;
  minuteMs: number;
  /** The line being applied, handed to callbacks as text only when one fires. */
  textLine: TextLine;
  /** The byte reader's own line source, made by that reader on first use. */
  byteLine: ByteLineText | null;
}

/** The text of the line being applied, made only when a callback needs it. */
export interface LineText {
  text(): string;
}

/** A line inside a decoded text. */
export class TextLine implements LineText {
  t = '';
  s = 0;
  e = 0;
  text(): string {
    return this.t.slice(this.s, this.e);
  }
}

/** A line inside a byte buffer; the byte reader decodes it once, when first asked. */
export interface ByteLineText extends LineText {
  u: Uint8Array;
  s: number;
  e: number;
  decoded: string | null;
}

type Scratched = CombatLogSession & { scratch?: ParseScratch };

function newScratch(): ParseScratch {
  return {
    bounds: newLineBounds(),
    codes: [],
    identities: new Map(),
    lastTs: new Uint8Array(0),
    lastTsText: '',
    minute: NaN,
    minuteDay: NaN,
    minuteMs: NaN,
    textLine: new TextLine(),
    byteLine: null,
  };
}

/**
 * The session's working memory, made on first use. It is not enumerable, so copies of
 * the session (the store keeps some) carry only the record itself.
 */
export function scratchOf(session: CombatLogSession): ParseScratch {
  const sc = (session as Scratched).scratch;
  if (sc !== undefined) return sc;
  const made = newScratch();
  Object.defineProperty(session, 'scratch', { value: made, enumerable: false, writable: false });
  return made;
}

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

/**
 * Step 5, the owner by votes, for a line that names neither area nor discipline: only
 * while no owner is known and the reader keeps votes.
 */
export function voteForOwner(
  session: CombatLogSession,
  src: LogActor | null,
  cb: LogCallbacks | undefined,
  votes: OwnerVotes | undefined,
  line: LineText,
): void {
  if (votes === undefined || session.ownerId !== null || src === null || !src.isPlayer || src.id === null) return;
  const n = (votes.get(src.id) ?? 0) + 1;
  votes.set(src.id, n);
  if (n >= 5) {
    session.ownerId = src.id;
    session.ownerName = src.name;
    cb?.onOwner?.(session, line.text());
  }
}

/** Step 8: the source, then the target (a target of "=" is the source again). */
export function seeActors(
  session: CombatLogSession,
  src: LogActor | null,
  tgt: LogActor | null,
  ts: string,
  cb: LogCallbacks | undefined,
  line: LineText,
): void {
  const a = seeActor(session, src, ts);
  if (a !== SEEN_NOTHING && cb !== undefined) reportSeen(session, a, src!.id!, cb, line.text());
  const b = seeActor(session, tgt, ts);
  if (b !== SEEN_NOTHING && cb !== undefined) reportSeen(session, b, tgt!.id!, cb, line.text());
}

/**
 * Steps 3, 4, 6 and 7: what an area or discipline line changes before the actors are
 * taken. Ordinary lines skip this (they hold neither).
 */
function areaAndDisciplineSteps(
  session: CombatLogSession,
  src: LogActor | null,
  area: LogArea | null,
  server: string | null,
  discipline: { cls: string; disc: string } | null,
  cb: LogCallbacks | undefined,
  votes: OwnerVotes | undefined,
  line: LineText,
): void {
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
      cb?.onOwner?.(session, line.text());
    }
  } else {
    voteForOwner(session, src, cb, votes, line);
  }

  const fromOwner = session.ownerId !== null && src !== null && src.id === session.ownerId;
  if (area !== null && fromOwner) {
    if (server !== null) session.server = server;
    const old = session.area;
    const changed = old === null || old.id !== area.id || old.modeId !== area.modeId;
    session.area = area;
    if (changed) {
      session.sightings.clear();
      cb?.onArea?.(area, session, line.text());
    }
  }
  if (discipline !== null && fromOwner) {
    session.cls = discipline.cls;
    session.disc = discipline.disc;
  }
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
  const sc = scratchOf(session);
  const b = sc.bounds;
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
  const ts = t.slice(b[0], b[1]);
  const effect = special ? t.slice(b[8], b[9]) : '';
  const rest = kind === AREA_LINE ? t.slice(b[10], e) : '';

  const line = sc.textLine;
  line.t = t;
  line.s = s;
  line.e = e;
  if (special) {
    const area = kind === AREA_LINE ? areaOf(effect) : null;
    const server = kind === AREA_LINE ? serverOf(rest) : null;
    const discipline = kind === DISCIPLINE_LINE ? disciplineOf(effect) : null;
    areaAndDisciplineSteps(session, src, area, server, discipline, cb, votes, line);
  } else {
    voteForOwner(session, src, cb, votes, line);
  }
  seeActors(session, src, tgt, ts, cb, line);
  line.t = ''; // the chunk's text is not kept alive by the session
}

export function applyLine(session: CombatLogSession, text: string, callbacks?: LogCallbacks, votes?: OwnerVotes): void {
  applyRange(session, text, 0, text.length, callbacks, votes);
}
