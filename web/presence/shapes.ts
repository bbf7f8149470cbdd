/**
 * The shapes of the presence server's answers, checked where they enter the program.
 * The server is outside the program: a name that arrives as an object, a count that is
 * text or a list where a number belongs must stop here, not in a view's error guard.
 * Texts obey the same limits as the records we send (protocol/field-limits.json);
 * what a view needs and cannot do without drops the entry, an optional field that is
 * wrong reads as absent. Every reader returns fresh objects holding only known fields.
 */
import { cleanText, fieldLimits, maxLogTs, usableId, usableServer, type LimitedField } from './limits';
import type { PresencePlayer } from './players';
import { invalidAnswerMessage } from './request';
import type { PresenceStatus } from './status';

type Fields = Record<string, unknown>;

export function isRecord(v: unknown): v is Fields {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

/** A text within its field's limit (control characters become spaces), else null. */
export function limitedText(v: unknown, field: LimitedField): string | null {
  return typeof v === 'string' ? cleanText(v, field) : null;
}

/** A finite number, else null. */
export function finite(v: unknown): number | null {
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

/** A count: a non-negative whole number, else null. */
export function count(v: unknown): number | null {
  return typeof v === 'number' && Number.isSafeInteger(v) && v >= 0 ? v : null;
}

const statuses: ReadonlySet<string> = new Set<PresenceStatus>(['ic', 'ooc', 'invisible']);

export function presenceStatus(v: unknown): PresenceStatus | null {
  return typeof v === 'string' && statuses.has(v) ? (v as PresenceStatus) : null;
}

const maxKeyLength = fieldLimits.server + 1 + fieldLimits.characterId;

/**
 * One player of the registry or the live channel, or null when it lacks what every
 * view relies on (key, id, name, server). Wrong optional fields read as absent.
 */
export function readPresencePlayer(v: unknown): PresencePlayer | null {
  if (!isRecord(v)) return null;
  const key = typeof v.key === 'string' && v.key !== '' && v.key.length <= maxKeyLength ? v.key : null;
  const characterId = usableId(v.characterId as string);
  const server = usableServer(v.server as string);
  const name = limitedText(v.name, 'characterName');
  if (key === null || characterId === null || server === null || name === null) return null;
  const p: PresencePlayer = { key, characterId, name, server };
  const cls = limitedText(v.cls, 'class');
  if (cls !== null) p.cls = cls;
  const disc = limitedText(v.disc, 'discipline');
  if (disc !== null) p.disc = disc;
  if (v.faction === 'imp' || v.faction === 'rep') p.faction = v.faction;
  const areaId = usableId(v.areaId as string);
  if (areaId !== null) p.areaId = areaId;
  const areaName = limitedText(v.areaName, 'areaName');
  if (areaName !== null) p.areaName = areaName;
  const x = finite(v.x);
  const y = finite(v.y);
  const h = finite(v.h);
  if (x !== null) p.x = x;
  if (y !== null) p.y = y;
  if (h !== null) p.h = h;
  const status = presenceStatus(v.status);
  if (status !== null) p.status = status;
  p.lfrp = v.lfrp === true;
  p.instance = typeof v.instance === 'number' && Number.isInteger(v.instance) && v.instance >= 1 && v.instance <= 6 ? v.instance : null;
  const lastActive = finite(v.lastActive);
  if (lastActive !== null && lastActive >= 0 && lastActive <= maxLogTs) p.lastActive = lastActive;
  return p;
}

function players(list: unknown): PresencePlayer[] {
  const out: PresencePlayer[] = [];
  if (!Array.isArray(list)) return out;
  for (const raw of list) {
    const p = readPresencePlayer(raw);
    if (p) out.push(p);
  }
  return out;
}

/** GET /v1/registry: {characters}. An object without a list means nobody is registered. */
export function readRegistryAnswer(json: unknown): PresencePlayer[] {
  if (!isRecord(json)) throw new Error(invalidAnswerMessage);
  return players(json.characters);
}

/** POST /v1/pings: the ids of `conflicts` that are character ids, each once. The records were taken either way. */
export function readPingsAnswer(json: unknown): { conflicts: string[] } {
  if (!isRecord(json) || !Array.isArray(json.conflicts)) return { conflicts: [] };
  const ids = new Set<string>();
  for (const id of json.conflicts) {
    const usable = usableId(typeof id === 'number' && Number.isSafeInteger(id) ? String(id) : (id as string));
    if (usable !== null) ids.add(usable);
  }
  return { conflicts: [...ids] };
}

/** DELETE /v1/me: the two counts; a count that is not one reads as 0 (the deletion itself succeeded). */
export function readDeleteAnswer(json: unknown): { characters: number; pings: number } {
  const o = isRecord(json) ? json : {};
  return { characters: count(o.characters) ?? 0, pings: count(o.pings) ?? 0 };
}

/** The longest server message shown beside an error. */
export const maxServerMessageChars = 300;

/** A failure's body: {error, field}, both optional texts. */
export function readFailureAnswer(body: string): { error: string; field: string } {
  let json: unknown;
  try {
    json = JSON.parse(body);
  } catch {
    return { error: '', field: '' };
  }
  if (!isRecord(json)) return { error: '', field: '' };
  const error = typeof json.error === 'string' ? cleanText(json.error, 'raw').slice(0, maxServerMessageChars) : '';
  const field = typeof json.field === 'string' ? cleanText(json.field, 'characterName') : '';
  return { error, field };
}

export type CheckedLiveMessage =
  | { type: 'snapshot'; players: PresencePlayer[] }
  | { type: 'ping'; player: PresencePlayer }
  | { type: 'leave'; key: string };

/** A live-channel message with its players checked, or null when it is not one the program applies. */
export function readLiveMessage(json: unknown): CheckedLiveMessage | null {
  if (!isRecord(json) || typeof json.type !== 'string') return null;
  switch (json.type) {
    case 'snapshot':
      return Array.isArray(json.players) ? { type: 'snapshot', players: players(json.players) } : null;
    case 'ping': {
      const player = readPresencePlayer(json.player);
      return player ? { type: 'ping', player } : null;
    }
    case 'leave':
      return typeof json.key === 'string' && json.key.length <= maxKeyLength ? { type: 'leave', key: json.key } : null;
    default:
      return null;
  }
}

/** A list for a toast: the first few names, then "+N more". */
export function shortList(names: readonly string[], shown = 3): string {
  const head = names.slice(0, shown).join(', ');
  return names.length > shown ? `${head} +${names.length - shown} more` : head;
}
