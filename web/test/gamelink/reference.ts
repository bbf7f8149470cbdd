// The parser written straight from its rules with nothing but the regular expressions:
// the yardstick the hand-written scanner and the in-place session walk are held to.

import {
  ACTOR_PATTERN,
  AREA_PATTERN,
  DISCIPLINE_PATTERN,
  LINE_PATTERN,
  SERVER_PATTERN,
  lineTimeMs,
  type CombatLogSession,
  type LogActor,
  type LogCallbacks,
  type LogLine,
  type LogPosition,
  type OwnerVotes,
} from '../../gamelink';

export function refActor(text: string): LogActor | null {
  const t = text.trim();
  if (t === '' || t === '=') return null;
  const m = ACTOR_PATTERN.exec(t);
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
  // A number the pattern lets through but that reads as no number ("1.2.3") makes the actor unreadable.
  const numbers = [actor.x, actor.y, actor.z, actor.heading, actor.hp, actor.hpMax];
  return numbers.every(Number.isFinite) ? actor : null;
}

const LOCAL_AREA = /^[^{]* \{836045448953664\}: (.+?) \{(\d+)\}(?: (.+?) \{(\d+)\})?/;
const LOCAL_DISC = /^[^{]* \{836045448953665\}: (.+?) \{\d+\}\/(.+?) \{\d+\}/;
const firstBraceIs = (effect: string, id: string) => {
  const i = effect.indexOf('{');
  return i >= 0 && effect.startsWith(id, i);
};

export function refLine(text: string): LogLine | null {
  const m = LINE_PATTERN.exec(text);
  if (!m) return null;
  const src = refActor(m[2]);
  const line: LogLine = {
    ts: m[1],
    src,
    tgt: m[3].trim() === '=' ? src : refActor(m[3]),
    ability: m[4],
    effect: m[5],
  };
  const effect = m[5];
  if (effect.startsWith('AreaEntered') || (!effect.startsWith('DisciplineChanged') && firstBraceIs(effect, '{836045448953664}'))) {
    const a = (effect.startsWith('AreaEntered') ? AREA_PATTERN : LOCAL_AREA).exec(effect);
    if (a) line.area = { name: a[1], id: a[2], mode: a[3] ?? null, modeId: a[4] ?? null };
    const s = SERVER_PATTERN.exec(m[6]);
    if (s) line.server = s[1];
  } else if (effect.startsWith('DisciplineChanged') || firstBraceIs(effect, '{836045448953665}')) {
    const d = (effect.startsWith('DisciplineChanged') ? DISCIPLINE_PATTERN : LOCAL_DISC).exec(effect);
    if (d) line.discipline = { cls: d[1], disc: d[2] };
  }
  return line;
}

export function refApply(session: CombatLogSession, text: string, cb: LogCallbacks = {}, votes?: OwnerVotes): void {
  const line = refLine(text);
  if (!line) return;
  session.lines += 1;
  const src = line.src;
  if (line.area && line.server && src?.isPlayer) session.server = line.server;
  const playerWithId = src !== null && src.isPlayer && src.id !== null;
  if (playerWithId && (line.area || line.discipline)) {
    if (src.id !== session.ownerId && (line.area || session.ownerId === null)) {
      session.ownerId = src.id;
      session.ownerName = src.name;
      session.sightings.clear();
      cb.onOwner?.(session, text);
    }
  } else if (playerWithId && session.ownerId === null && votes) {
    const n = (votes.get(src.id!) ?? 0) + 1;
    votes.set(src.id!, n);
    if (n === 5) {
      session.ownerId = src.id;
      session.ownerName = src.name;
      cb.onOwner?.(session, text);
    }
  }
  const fromOwner = session.ownerId !== null && src !== null && src.id !== null && src.id === session.ownerId;
  if (line.area && fromOwner) {
    if (line.server) session.server = line.server;
    const changed = !session.area || session.area.id !== line.area.id || session.area.modeId !== line.area.modeId;
    session.area = line.area;
    if (changed) {
      session.sightings.clear();
      cb.onArea?.(line.area, session, text);
    }
  }
  if (line.discipline && fromOwner) {
    session.cls = line.discipline.cls;
    session.disc = line.discipline.disc;
  }
  for (const a of [line.src, line.tgt]) {
    if (!a || !a.isPlayer || a.id === null) continue;
    const atMs = lineTimeMs(session, line.ts);
    if (a.id === session.ownerId) {
      const moved = !session.pos || session.pos.x !== a.x || session.pos.y !== a.y || session.pos.z !== a.z;
      const pos: LogPosition = { x: a.x, y: a.y, z: a.z, heading: a.heading, hp: a.hp, hpMax: a.hpMax, at: line.ts, atMs };
      session.pos = pos;
      if (moved) cb.onPos?.(pos, session, text);
    } else {
      const isNew = !session.sightings.has(a.id);
      const s = { id: a.id, name: a.name, x: a.x, y: a.y, z: a.z, at: line.ts, atMs };
      session.sightings.set(a.id, s);
      cb.onSighting?.(s, isNew, session, text);
    }
  }
}

/** Feeds a whole text the simple way: split at line feeds, drop one carriage return. */
export function refFeedText(session: CombatLogSession, text: string, cb?: LogCallbacks, votes?: OwnerVotes): void {
  for (const piece of text.split('\n')) {
    if (piece === '') continue;
    refApply(session, piece.endsWith('\r') ? piece.slice(0, -1) : piece, cb, votes);
  }
}
