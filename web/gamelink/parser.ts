// Combat-log lines and actors.
//
// The reference grammar is the set of regular expressions below. The scanner in this
// file reads the common shapes of a line and an actor by hand, because the parser has to
// keep up with large backlogs in the web view's engine; it is written so that whenever it
// is not certain to give the regular expression's answer it hands the text to the
// regular expression instead. The tests check both against each other over the real
// logs and over generated lines.

export interface LogActor {
  name: string;
  id: string | null;
  isPlayer: boolean;
  companion: string | null;
  x: number;
  y: number;
  z: number;
  heading: number;
  hp: number;
  hpMax: number;
}

export interface LogArea {
  name: string;
  id: string;
  mode: string | null;
  modeId: string | null;
}

export interface LogLine {
  ts: string;
  src: LogActor | null;
  tgt: LogActor | null;
  ability: string;
  effect: string;
  area?: LogArea;
  server?: string;
  discipline?: { cls: string; disc: string };
}

export const LINE_PATTERN = /^\[([^\]]*)\] \[([^\]]*)\] \[([^\]]*)\] \[([^\]]*)\] \[([^\]]*)\](.*)$/;
export const ACTOR_PATTERN =
  /^(@)?([^#{|/]+?)(?:#(\d+))?(?:\/([^{|]+?))?(?:\s*\{(\d+)\}:(\d+))?\|\((-?[\d.]+),(-?[\d.]+),(-?[\d.]+),(-?[\d.]+)\)\|\((\d+)\/(\d+)\)$/;
// The reference pattern read the same way without its one slow spot. Its lazy name (and
// companion) may end anywhere, and wherever that end falls inside a run of white space,
// the "\s*" before a brace scans the rest of the run again: quadratic in the run's
// length. Only a name ending where its run of white space starts can ever succeed
// there (the rest of the run then belongs to "\s*"), so the other ends inside the run
// are skipped. Every match keeps the reference's groups up to the white space that the
// trim removes anyway.
const ACTOR_PATTERN_LINEAR =
  /^(@)?([^#{|/]+?)(?!(?<=\s)\s)(?:#(\d+))?(?:\/([^{|]+?)(?!(?<=\s)\s))?(?:\s*\{(\d+)\}:(\d+))?\|\((-?[\d.]+),(-?[\d.]+),(-?[\d.]+),(-?[\d.]+)\)\|\((\d+)\/(\d+)\)$/;
export const AREA_PATTERN = /AreaEntered \{\d+\}: (.+?) \{(\d+)\}(?: (.+?) \{(\d+)\})?/;
export const SERVER_PATTERN = /\((he\d+)\)/;
export const DISCIPLINE_PATTERN = /DisciplineChanged \{\d+\}: (.+?) \{\d+\}\/(.+?) \{\d+\}/;

// German and French clients translate the event words but keep the event ids, so an
// area or discipline line is also recognised by the id in its first pair of braces.
const AREA_EVENT_ID = '{836045448953664}';
const DISCIPLINE_EVENT_ID = '{836045448953665}';
const LOCAL_AREA_PATTERN = /^[^{]* \{836045448953664\}: (.+?) \{(\d+)\}(?: (.+?) \{(\d+)\})?/;
const LOCAL_DISCIPLINE_PATTERN = /^[^{]* \{836045448953665\}: (.+?) \{\d+\}\/(.+?) \{\d+\}/;

const AT = 64, HASH = 35, BRACE_OPEN = 123, BRACE_CLOSE = 125, BAR = 124, SLASH = 47;
const PAREN_OPEN = 40, PAREN_CLOSE = 41, COMMA = 44, COLON = 58, MINUS = 45, DOT = 46;
const BRACKET_OPEN = 91, SPACE = 32, LF = 10, CR = 13, EQUALS = 61;

/** True for exactly the characters that `\s` and `String.prototype.trim` treat as white space. */
export function isWhiteSpace(c: number): boolean {
  if (c < 0x80) return c === 32 || (c >= 9 && c <= 13);
  return (
    c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 ||
    c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff
  );
}

function isDigit(c: number): boolean {
  return c >= 48 && c <= 57;
}

/** A malformed number ("1.2.3", ".") or one too long for a double makes the whole actor unreadable. */
export function allFinite(a: LogActor): boolean {
  return (
    Number.isFinite(a.x) && Number.isFinite(a.y) && Number.isFinite(a.z) &&
    Number.isFinite(a.heading) && Number.isFinite(a.hp) && Number.isFinite(a.hpMax)
  );
}

const POW10 = [1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15];

/**
 * `Number` of the text t[a, b), which holds only digits, dots and an optional leading
 * minus. Up to 15 digits the value is digits / 10^decimals: both are exact doubles, so
 * one division rounds exactly as `Number` does; longer texts go to `Number` itself.
 */
function decimalIn(t: string, a: number, b: number): number {
  let p = a;
  const negative = t.charCodeAt(p) === MINUS;
  if (negative) p++;
  let mantissa = 0, digits = 0, decimals = 0, dot = false;
  for (; p < b; p++) {
    const c = t.charCodeAt(p);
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
  if (digits > 15) return Number(t.slice(a, b));
  const v = decimals === 0 ? mantissa : mantissa / POW10[decimals];
  return negative ? -v : v;
}

/** End of a `-?[\d.]+` run starting at p, or -1. */
function numberEnd(t: string, p: number, e: number): number {
  if (p < e && t.charCodeAt(p) === MINUS) p++;
  const s = p;
  while (p < e) {
    const c = t.charCodeAt(p);
    if (!(isDigit(c) || c === DOT)) break;
    p++;
  }
  return p === s ? -1 : p;
}

function digitsEnd(t: string, p: number, e: number): number {
  const s = p;
  while (p < e && isDigit(t.charCodeAt(p))) p++;
  return p === s ? -1 : p;
}

// The actor's shape is fixed once the name ends: after the optional "@" the lazy name can
// only stop at the first of "#", "{", "|", "/" (or, before a "{", where the white space
// in front of it starts), and every later group is followed by a character it cannot
// contain, so no other split exists. Returns undefined wherever the regular expression
// would have to backtrack further; the caller then asks it. Null when the actor has the
// right shape but a number that is not finite.
function scanActor(t: string, s: number, e: number): LogActor | null | undefined {
  let p = s;
  const at = t.charCodeAt(p) === AT;
  if (at) p++;
  const nameStart = p;
  while (p < e) {
    const c = t.charCodeAt(p);
    if (c === HASH || c === BRACE_OPEN || c === BAR || c === SLASH) break;
    p++;
  }
  if (p === nameStart || p >= e) return undefined;
  let nameEnd = p;
  if (t.charCodeAt(p) === BRACE_OPEN) {
    while (nameEnd > nameStart && isWhiteSpace(t.charCodeAt(nameEnd - 1))) nameEnd--;
    if (nameEnd === nameStart) return undefined;
  }
  let id: string | null = null;
  if (t.charCodeAt(p) === HASH) {
    const d = digitsEnd(t, p + 1, e);
    if (d < 0) return undefined;
    id = t.slice(p + 1, d);
    p = d;
  }
  let companion: string | null = null;
  if (p < e && t.charCodeAt(p) === SLASH) {
    const cs = ++p;
    while (p < e) {
      const c = t.charCodeAt(p);
      if (c === BRACE_OPEN || c === BAR) break;
      p++;
    }
    if (p === cs || p >= e) return undefined;
    let ce = p;
    if (t.charCodeAt(p) === BRACE_OPEN) {
      while (ce > cs && isWhiteSpace(t.charCodeAt(ce - 1))) ce--;
      if (ce === cs) return undefined;
    }
    companion = t.slice(cs, ce).trim();
  }
  let q = p;
  while (q < e && isWhiteSpace(t.charCodeAt(q))) q++;
  if (q < e && t.charCodeAt(q) === BRACE_OPEN) {
    q = digitsEnd(t, q + 1, e);
    if (q < 0 || t.charCodeAt(q) !== BRACE_CLOSE || t.charCodeAt(q + 1) !== COLON) return undefined;
    q = digitsEnd(t, q + 2, e);
    if (q < 0) return undefined;
    p = q;
  }
  if (t.charCodeAt(p) !== BAR || t.charCodeAt(p + 1) !== PAREN_OPEN) return undefined;
  const xs = p + 2, xe = numberEnd(t, xs, e);
  if (xe < 0 || t.charCodeAt(xe) !== COMMA) return undefined;
  const ys = xe + 1, ye = numberEnd(t, ys, e);
  if (ye < 0 || t.charCodeAt(ye) !== COMMA) return undefined;
  const zs = ye + 1, ze = numberEnd(t, zs, e);
  if (ze < 0 || t.charCodeAt(ze) !== COMMA) return undefined;
  const hs = ze + 1, he = numberEnd(t, hs, e);
  if (he < 0 || t.charCodeAt(he) !== PAREN_CLOSE || t.charCodeAt(he + 1) !== BAR || t.charCodeAt(he + 2) !== PAREN_OPEN) {
    return undefined;
  }
  const hps = he + 3, hpe = digitsEnd(t, hps, e);
  if (hpe < 0 || t.charCodeAt(hpe) !== SLASH) return undefined;
  const ms = hpe + 1, me = digitsEnd(t, ms, e);
  if (me < 0 || me + 1 !== e || t.charCodeAt(me) !== PAREN_CLOSE) return undefined;
  const actor: LogActor = {
    name: t.slice(nameStart, nameEnd).trim(),
    id,
    isPlayer: at && companion === null,
    companion,
    x: decimalIn(t, xs, xe),
    y: decimalIn(t, ys, ye),
    z: decimalIn(t, zs, ze),
    heading: decimalIn(t, hs, he),
    hp: decimalIn(t, hps, hpe),
    hpMax: decimalIn(t, ms, me),
  };
  return allFinite(actor) ? actor : null;
}

/** The actor as the reference pattern reads it (text already trimmed); null when a number is not finite. */
export function matchActor(text: string): LogActor | null {
  const m = ACTOR_PATTERN_LINEAR.exec(text);
  if (!m) return null;
  const actor: LogActor = {
    name: m[2].trim(),
    id: m[3] ?? null,
    isPlayer: m[1] !== undefined && m[4] === undefined,
    companion: m[4] !== undefined ? m[4].trim() : null,
    x: Number(m[7]),
    y: Number(m[8]),
    z: Number(m[9]),
    heading: Number(m[10]),
    hp: Number(m[11]),
    hpMax: Number(m[12]),
  };
  return allFinite(actor) ? actor : null;
}

/** Start of t[s, e) after leading white space. */
export function trimStart(t: string, s: number, e: number): number {
  while (s < e && isWhiteSpace(t.charCodeAt(s))) s++;
  return s;
}

/** End of t[s, e) before trailing white space. */
export function trimEnd(t: string, s: number, e: number): number {
  while (e > s && isWhiteSpace(t.charCodeAt(e - 1))) e--;
  return e;
}

/** The actor in t[s, e), already trimmed and neither empty nor "=". */
export function actorIn(t: string, s: number, e: number): LogActor | null {
  const fast = scanActor(t, s, e);
  if (fast !== undefined) return fast;
  return matchActor(s === 0 && e === t.length ? t : t.slice(s, e));
}

/** Whether the trimmed t[s, e) is the "=" that stands for the source. */
export function isSameAsSource(t: string, s: number, e: number): boolean {
  return e - s === 1 && t.charCodeAt(s) === EQUALS;
}

export function parseActor(text: string): LogActor | null {
  const s = trimStart(text, 0, text.length);
  const e = trimEnd(text, s, text.length);
  if (s === e || isSameAsSource(text, s, e)) return null;
  return actorIn(text, s, e);
}

/**
 * Field bounds of one line, filled by `scanLine`: [start, end) of fields 1 to 5 at
 * indices 0-9, and the start of the rest of the line at index 10.
 */
export type LineBounds = Int32Array;
export function newLineBounds(): LineBounds {
  return new Int32Array(11);
}

function isLineTerminator(c: number): boolean {
  return c === LF || c === CR || c === 0x2028 || c === 0x2029;
}

/**
 * Reads the five bracketed fields of t[s, e). No field can hold "]", so each ends at the
 * next "]"; what follows the fifth must hold no line terminator (the pattern's ".").
 */
export function scanLine(t: string, s: number, e: number, b: LineBounds): boolean {
  if (e - s < 14 || t.charCodeAt(s) !== BRACKET_OPEN) return false;
  let p = s + 1;
  for (let f = 0; f < 5; f++) {
    if (f > 0) {
      if (p + 1 >= e || t.charCodeAt(p) !== SPACE || t.charCodeAt(p + 1) !== BRACKET_OPEN) return false;
      p += 2;
    }
    const close = t.indexOf(']', p);
    if (close < 0 || close >= e) return false;
    b[2 * f] = p;
    b[2 * f + 1] = close;
    p = close + 1;
  }
  b[10] = p;
  for (let q = p; q < e; q++) if (isLineTerminator(t.charCodeAt(q))) return false;
  return true;
}

export type LineKind = 0 | 1 | 2;
export const PLAIN_LINE = 0, AREA_LINE = 1, DISCIPLINE_LINE = 2;

/** Whether the effect t[s, e) is an area line, a discipline line or neither. */
export function effectKind(t: string, s: number, e: number): LineKind {
  if (t.startsWith('AreaEntered', s) && e - s >= 11) return AREA_LINE;
  if (t.startsWith('DisciplineChanged', s) && e - s >= 17) return DISCIPLINE_LINE;
  const brace = t.indexOf('{', s);
  if (brace < 0 || brace + 17 > e || t.charCodeAt(brace + 1) !== 56 /* 8 */) return PLAIN_LINE;
  if (t.startsWith(AREA_EVENT_ID, brace)) return AREA_LINE;
  if (t.startsWith(DISCIPLINE_EVENT_ID, brace)) return DISCIPLINE_LINE;
  return PLAIN_LINE;
}

export function areaOf(effect: string): LogArea | null {
  const m = (effect.startsWith('AreaEntered') ? AREA_PATTERN : LOCAL_AREA_PATTERN).exec(effect);
  if (!m) return null;
  return { name: m[1], id: m[2], mode: m[3] ?? null, modeId: m[4] ?? null };
}

export function serverOf(rest: string): string | null {
  const m = SERVER_PATTERN.exec(rest);
  return m ? m[1] : null;
}

export function disciplineOf(effect: string): { cls: string; disc: string } | null {
  const m = (effect.startsWith('DisciplineChanged') ? DISCIPLINE_PATTERN : LOCAL_DISCIPLINE_PATTERN).exec(effect);
  return m ? { cls: m[1], disc: m[2] } : null;
}

/** The actor of a field, trimmed: null when empty, "=" or malformed. */
export function fieldActor(t: string, s: number, e: number): LogActor | null {
  s = trimStart(t, s, e);
  e = trimEnd(t, s, e);
  if (s === e || isSameAsSource(t, s, e)) return null;
  return actorIn(t, s, e);
}

export function parseLine(text: string): LogLine | null {
  const b = newLineBounds();
  if (!scanLine(text, 0, text.length, b)) return null;
  const src = fieldActor(text, b[2], b[3]);
  const ts = trimStart(text, b[4], b[5]);
  const te = trimEnd(text, ts, b[5]);
  const tgt = isSameAsSource(text, ts, te) ? src : fieldActor(text, b[4], b[5]);
  const effect = text.slice(b[8], b[9]);
  const line: LogLine = {
    ts: text.slice(b[0], b[1]),
    src,
    tgt,
    ability: text.slice(b[6], b[7]),
    effect,
  };
  const kind = effectKind(text, b[8], b[9]);
  if (kind === AREA_LINE) {
    const area = areaOf(effect);
    if (area) line.area = area;
    const server = serverOf(text.slice(b[10]));
    if (server !== null) line.server = server;
  } else if (kind === DISCIPLINE_LINE) {
    const discipline = disciplineOf(effect);
    if (discipline) line.discipline = discipline;
  }
  return line;
}
