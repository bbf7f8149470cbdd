// Bytes to lines. Game logs are windows-1252, a single-byte code in which every byte that
// the line grammar looks at ("[", "]", "@", "#", digits, white space...) is ASCII and every
// other byte decodes to a character the grammar treats like any letter. So for the game's
// decoder the ordinary lines are read straight from the bytes, and only the strings the
// session keeps are decoded; a line that is not ordinary (area and discipline lines, odd
// actors) is decoded whole and goes through the text parser. For any other decoder each
// chunk is decoded once and split into lines.

import { type ByteDecoder, WINDOWS_1252, decodeWith, gameTextDecoder } from './decoder';
import { type LogActor, allFinite } from './parser';
import {
  type ActorIdentity,
  type ByteLineText,
  type CombatLogSession,
  type LogCallbacks,
  type OwnerVotes,
  type ParseScratch,
  applyRange,
  scratchOf,
  seeActors,
  voteForOwner,
} from './session';

const EMPTY = new Uint8Array(0);

/**
 * The longest line read. The game's lines are short: the longest in our corpus of real logs
 * is 424 bytes, and a line holds two actors with names, ids and positions, an ability and
 * an effect, each a short name. 16 KiB leaves forty times that for longer names in other
 * client languages and anything a patch adds, while a file with no line ends (a broken
 * write, a disk filled with NUL bytes) can no longer make the reader hold it all.
 */
export const MAX_LINE_BYTES = 16_384;

const LF = 10, CR = 13, SPACE = 32, AT = 64, HASH = 35, SLASH = 47, BAR = 124, BRACE_OPEN = 123, BRACE_CLOSE = 125;
const COLON = 58, COMMA = 44, PAREN_OPEN = 40, PAREN_CLOSE = 41, MINUS = 45, DOT = 46, EQUALS = 61;
const BRACKET_OPEN = 91, BRACKET_CLOSE = 93;

// The bytes whose windows-1252 characters are white space to `\s` and `trim`.
function isWs(c: number): boolean {
  return c === SPACE || (c >= 9 && c <= 13) || c === 0xa0;
}
function isDigit(c: number): boolean {
  return c >= 48 && c <= 57;
}

const CHARS = WINDOWS_1252.map((c) => String.fromCharCode(c));

/** windows-1252 text of u[a, b). */
function text(sc: ParseScratch, u: Uint8Array, a: number, b: number): string {
  const n = b - a;
  if (n <= 24) {
    let s = '';
    for (let i = a; i < b; i++) s += CHARS[u[i]];
    return s;
  }
  if (n > 8192) return gameTextDecoder.decode(u.subarray(a, b));
  let codes = sc.codes;
  if (codes.length !== n) codes = sc.codes = new Array(n);
  for (let i = 0; i < n; i++) codes[i] = WINDOWS_1252[u[a + i]];
  return String.fromCharCode.apply(null, codes);
}

class ByteLine implements ByteLineText {
  u: Uint8Array = EMPTY;
  s = 0;
  e = 0;
  decoded: string | null = null;
  constructor(private readonly sc: ParseScratch) {}
  text(): string {
    return (this.decoded ??= text(this.sc, this.u, this.s, this.e));
  }
}

function byteLineOf(sc: ParseScratch): ByteLineText {
  return (sc.byteLine ??= new ByteLine(sc));
}

function startsWithAscii(u: Uint8Array, p: number, e: number, word: string): boolean {
  if (e - p < word.length) return false;
  for (let i = 0; i < word.length; i++) if (u[p + i] !== word.charCodeAt(i)) return false;
  return true;
}

/** Whether the effect u[s, e) may be an area or discipline line, in any client language. */
function specialEffect(u: Uint8Array, s: number, e: number): boolean {
  const c = u[s];
  if (c === 65 /* A */ && startsWithAscii(u, s, e, 'AreaEntered')) return true;
  if (c === 68 /* D */ && startsWithAscii(u, s, e, 'DisciplineChanged')) return true;
  const brace = u.indexOf(BRACE_OPEN, s);
  return brace >= 0 && brace < e && startsWithAscii(u, brace, e, '{8360454489536') &&
    (u[brace + 15] === 52 || u[brace + 15] === 53) && u[brace + 16] === BRACE_CLOSE;
}

/** The five fields of u[s, e), as the text parser's `scanLine` reads them. */
function scanLine(u: Uint8Array, s: number, e: number, b: Int32Array): boolean {
  if (e - s < 14 || u[s] !== BRACKET_OPEN) return false;
  let p = s + 1;
  for (let f = 0; f < 5; f++) {
    if (f > 0) {
      if (p + 1 >= e || u[p] !== SPACE || u[p + 1] !== BRACKET_OPEN) return false;
      p += 2;
    }
    const close = u.indexOf(BRACKET_CLOSE, p);
    if (close < 0 || close >= e) return false;
    b[2 * f] = p;
    b[2 * f + 1] = close;
    p = close + 1;
  }
  b[10] = p;
  // A carriage return is the only line terminator a windows-1252 byte can decode to.
  for (let q = p; q < e; q++) if (u[q] === CR) return false;
  return true;
}

const POW10 = [1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15];

/** `Number` of the ASCII text u[a, b) of digits, dots and a leading minus (see parser.ts). */
function decimal(sc: ParseScratch, u: Uint8Array, a: number, b: number): number {
  let p = a;
  const negative = u[p] === MINUS;
  if (negative) p++;
  let mantissa = 0, digits = 0, decimals = 0, dot = false;
  for (; p < b; p++) {
    const c = u[p];
    if (c === DOT) {
      if (dot) return NaN;
      dot = true;
    } else {
      mantissa = mantissa * 10 + (c - 48);
      digits++;
      if (dot) decimals++;
    }
  }
  if (digits === 0) return NaN;
  if (digits > 15) return Number(text(sc, u, a, b));
  const v = decimals === 0 ? mantissa : mantissa / POW10[decimals];
  return negative ? -v : v;
}

function numberEnd(u: Uint8Array, p: number, e: number): number {
  if (p < e && u[p] === MINUS) p++;
  const s = p;
  while (p < e && (isDigit(u[p]) || u[p] === DOT)) p++;
  return p === s ? -1 : p;
}

function digitsEnd(u: Uint8Array, p: number, e: number): number {
  const s = p;
  while (p < e && isDigit(u[p])) p++;
  return p === s ? -1 : p;
}

// Who an actor is depends only on the bytes before its "|(": the same player shows up on
// line after line, so those strings are decoded once and looked up by their bytes.
function identity(
  sc: ParseScratch,
  u: Uint8Array,
  s: number,
  bar: number,
  nameStart: number,
  nameEnd: number,
  idEnd: number,
  cs: number,
  ce: number,
): ActorIdentity {
  const identities = sc.identities;
  let h = 0x811c9dc5;
  for (let i = s; i < bar; i++) h = Math.imul(h ^ u[i], 0x01000193);
  const known = identities.get(h);
  if (known !== undefined && known.key.length === bar - s) {
    let same = true;
    for (let i = 0; i < known.key.length; i++) {
      if (known.key[i] !== u[s + i]) {
        same = false;
        break;
      }
    }
    if (same) return known;
  }
  if (identities.size > 4096) identities.clear();
  const made: ActorIdentity = {
    key: u.slice(s, bar),
    name: text(sc, u, nameStart, nameEnd).trim(),
    id: idEnd < 0 ? null : text(sc, u, nameEnd + 1, idEnd),
    companion: cs < 0 ? null : text(sc, u, cs, ce).trim(),
  };
  identities.set(h, made);
  return made;
}

/**
 * The actor in the trimmed u[s, e), by the same reasoning as the text scanner (parser.ts);
 * undefined wherever that scanner would ask the regular expression.
 */
function scanActor(sc: ParseScratch, u: Uint8Array, s: number, e: number): LogActor | null | undefined {
  let p = s;
  const at = u[p] === AT;
  if (at) p++;
  const nameStart = p;
  while (p < e) {
    const c = u[p];
    if (c === HASH || c === BRACE_OPEN || c === BAR || c === SLASH) break;
    p++;
  }
  if (p === nameStart || p >= e) return undefined;
  let nameEnd = p;
  if (u[p] === BRACE_OPEN) {
    while (nameEnd > nameStart && isWs(u[nameEnd - 1])) nameEnd--;
    if (nameEnd === nameStart) return undefined;
  }
  let idEnd = -1;
  if (u[p] === HASH) {
    idEnd = digitsEnd(u, p + 1, e);
    if (idEnd < 0) return undefined;
    p = idEnd;
  }
  let cs = -1, ce = -1;
  if (p < e && u[p] === SLASH) {
    cs = ++p;
    while (p < e && u[p] !== BRACE_OPEN && u[p] !== BAR) p++;
    if (p === cs || p >= e) return undefined;
    ce = p;
    if (u[p] === BRACE_OPEN) {
      while (ce > cs && isWs(u[ce - 1])) ce--;
      if (ce === cs) return undefined;
    }
  }
  let q = p;
  while (q < e && isWs(u[q])) q++;
  if (q < e && u[q] === BRACE_OPEN) {
    q = digitsEnd(u, q + 1, e);
    if (q < 0 || u[q] !== BRACE_CLOSE || u[q + 1] !== COLON) return undefined;
    q = digitsEnd(u, q + 2, e);
    if (q < 0) return undefined;
    p = q;
  }
  if (u[p] !== BAR || u[p + 1] !== PAREN_OPEN) return undefined;
  const bar = p;
  const xs = p + 2, xe = numberEnd(u, xs, e);
  if (xe < 0 || u[xe] !== COMMA) return undefined;
  const ys = xe + 1, ye = numberEnd(u, ys, e);
  if (ye < 0 || u[ye] !== COMMA) return undefined;
  const zs = ye + 1, ze = numberEnd(u, zs, e);
  if (ze < 0 || u[ze] !== COMMA) return undefined;
  const hs = ze + 1, he = numberEnd(u, hs, e);
  if (he < 0 || u[he] !== PAREN_CLOSE || u[he + 1] !== BAR || u[he + 2] !== PAREN_OPEN) return undefined;
  const hps = he + 3, hpe = digitsEnd(u, hps, e);
  if (hpe < 0 || u[hpe] !== SLASH) return undefined;
  const ms = hpe + 1, me = digitsEnd(u, ms, e);
  if (me < 0 || me + 1 !== e || u[me] !== PAREN_CLOSE) return undefined;
  const who = identity(sc, u, s, bar, nameStart, nameEnd, idEnd, cs, ce);
  const actor: LogActor = {
    name: who.name,
    id: who.id,
    isPlayer: at && who.companion === null,
    companion: who.companion,
    x: decimal(sc, u, xs, xe),
    y: decimal(sc, u, ys, ye),
    z: decimal(sc, u, zs, ze),
    heading: decimal(sc, u, hs, he),
    hp: decimal(sc, u, hps, hpe),
    hpMax: decimal(sc, u, ms, me),
  };
  return allFinite(actor) ? actor : null;
}

// Outcome of reading one field: no player there, a player, or "ask the text parser".
const NOT_PLAYER = null;
const UNSURE = undefined;

/** The player in field u[s, e) of an ordinary line; any other actor takes part in no step there. */
function playerField(sc: ParseScratch, u: Uint8Array, s: number, e: number): LogActor | null | undefined {
  while (s < e && isWs(u[s])) s++;
  while (e > s && isWs(u[e - 1])) e--;
  if (s === e || u[s] !== AT) return NOT_PLAYER;
  const a = scanActor(sc, u, s, e);
  return a === undefined ? UNSURE : a;
}

function isEquals(u: Uint8Array, s: number, e: number): boolean {
  while (s < e && isWs(u[s])) s++;
  while (e > s && isWs(u[e - 1])) e--;
  return e - s === 1 && u[s] === EQUALS;
}

/** The time field's text; consecutive lines often share it. */
function tsText(sc: ParseScratch, u: Uint8Array, a: number, b: number): string {
  const n = b - a;
  const last = sc.lastTs;
  if (n === last.length) {
    let same = true;
    for (let i = 0; i < n; i++) {
      if (last[i] !== u[a + i]) {
        same = false;
        break;
      }
    }
    if (same) return sc.lastTsText;
  }
  sc.lastTs = u.slice(a, b);
  sc.lastTsText = text(sc, u, a, b);
  return sc.lastTsText;
}

function applyBytes(
  session: CombatLogSession,
  sc: ParseScratch,
  u: Uint8Array,
  s: number,
  e: number,
  cb: LogCallbacks | undefined,
  votes: OwnerVotes | undefined,
): void {
  const b = sc.bounds;
  if (!scanLine(u, s, e, b)) return;
  let src: LogActor | null | undefined = NOT_PLAYER;
  let tgt: LogActor | null | undefined = NOT_PLAYER;
  const ordinary = !specialEffect(u, b[8], b[9]);
  if (ordinary) {
    src = playerField(sc, u, b[2], b[3]);
    if (src !== UNSURE) tgt = isEquals(u, b[4], b[5]) ? src : playerField(sc, u, b[4], b[5]);
  }
  if (!ordinary || src === UNSURE || tgt === UNSURE) {
    const line = text(sc, u, s, e);
    applyRange(session, line, 0, line.length, cb, votes);
    return;
  }
  session.lines += 1;
  if (src === null && tgt === null) return;
  const line = byteLineOf(sc);
  line.u = u;
  line.s = s;
  line.e = e;
  line.decoded = null;
  // An ordinary line names no area and no discipline: of the owner steps only the votes apply.
  voteForOwner(session, src, cb, votes, line);
  seeActors(session, src, tgt, tsText(sc, u, b[0], b[1]), cb, line);
  line.u = EMPTY; // the chunk is not kept alive by the session
  line.decoded = null;
}

/** Counts a line too long to be the game's; its bytes are never decoded or parsed. */
export function skipOverlong(session: CombatLogSession, bytes: number, lines = 1): void {
  session.overlongLines += lines;
  session.overlongBytes += bytes;
}

/**
 * Applies every complete line of `bytes` to the session and returns the unfinished last
 * line. A line longer than `maxLine` (the tailer passes `MAX_LINE_BYTES`) is skipped unread
 * and counted.
 */
export function feedBytes(
  session: CombatLogSession,
  bytes: Uint8Array,
  decode: ByteDecoder,
  callbacks?: LogCallbacks,
  votes?: OwnerVotes,
  maxLine = Infinity,
): Uint8Array {
  const last = bytes.lastIndexOf(LF);
  if (last < 0) return bytes;
  if (decode === gameTextDecoder) {
    const sc = scratchOf(session);
    let s = 0;
    while (s <= last) {
      const nl = bytes.indexOf(LF, s);
      if (nl - s > maxLine) skipOverlong(session, nl - s);
      else if (nl > s) applyBytes(session, sc, bytes, s, bytes[nl - 1] === CR ? nl - 1 : nl, callbacks, votes);
      s = nl + 1;
    }
  } else {
    // Other decoders are for tests and tools; a line's length is counted in characters there.
    const t = decodeWith(decode, last === bytes.length - 1 ? bytes : bytes.subarray(0, last + 1));
    let s = 0;
    while (s < t.length) {
      let nl = t.indexOf('\n', s);
      if (nl < 0) nl = t.length;
      if (nl - s > maxLine) skipOverlong(session, nl - s);
      else if (nl > s) applyRange(session, t, s, t.charCodeAt(nl - 1) === CR ? nl - 1 : nl, callbacks, votes);
      s = nl + 1;
    }
  }
  return last === bytes.length - 1 ? EMPTY : bytes.slice(last + 1);
}
