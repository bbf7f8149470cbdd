// What the presence server keeps about this installation: GET /v1/me with the install id.
//
// The Privacy section shows it above the delete row so a user can see what deletion will
// remove. The answer is checked field by field: the server is outside the program, and a
// malformed entry is dropped rather than drawn as nonsense.

import { cleanText, usableId, usableServer } from '../presence/limits';
import { AnswerTooLargeError, answerCaps, answerJson, invalidAnswerMessage, requestAnswer } from '../presence/request';
import { presenceStatus } from '../presence/shapes';

/** How many records of one kind the server holds, and their oldest and newest times (ms). */
export interface ServerSpan {
  count: number;
  oldest: number | null;
  newest: number | null;
}

/** One character this installation shares. */
export interface ServerCharacter {
  server: string;
  characterId: string;
  characterName: string;
  /** The last status it sent ("ic", "ooc", "invisible"). */
  status: string;
  positions: ServerSpan;
  sightings: ServerSpan;
}

/** One friend this installation registered with the server. */
export interface ServerFriend {
  server: string;
  characterId: string;
  /** The friend's name when the server knows it. */
  characterName: string | null;
  /** When it was registered (ms), when the server says. */
  since: number | null;
}

/** The whole answer: everything "Delete…" would remove. */
export interface ServerRecord {
  characters: ServerCharacter[];
  friends: ServerFriend[];
}

/** The largest answer read; the real one is a few kilobytes. */
export const maxServerRecordBytes = answerCaps.me;

/** An id the server may send as a number (a JSON number keeps up to 15 digits exactly). */
function idText(v: unknown): string | null {
  return typeof v === 'number' && Number.isSafeInteger(v) && v >= 0 ? String(v) : typeof v === 'string' ? v : null;
}

function nameText(v: unknown): string | null {
  return typeof v === 'string' ? cleanText(v, 'characterName') : null;
}

function time(v: unknown): number | null {
  if (typeof v === 'number' && Number.isFinite(v)) return v;
  if (typeof v === 'string' && v !== '') {
    const t = Date.parse(v);
    return Number.isFinite(t) ? t : null;
  }
  return null;
}

function span(v: unknown): ServerSpan {
  const s = (v ?? {}) as { count?: unknown; oldest?: unknown; newest?: unknown };
  const count = typeof s.count === 'number' && Number.isFinite(s.count) && s.count >= 0 ? Math.floor(s.count) : 0;
  return { count, oldest: time(s.oldest), newest: time(s.newest) };
}

/** Reads the answer's JSON; entries without a server or character id are dropped. */
export function parseServerRecord(json: unknown): ServerRecord {
  if (json === null || typeof json !== 'object' || Array.isArray(json)) {
    throw new Error(invalidAnswerMessage);
  }
  const root = json as { characters?: unknown; friends?: unknown };
  const characters: ServerCharacter[] = [];
  for (const raw of Array.isArray(root.characters) ? root.characters : []) {
    const c = (raw ?? {}) as Record<string, unknown>;
    const server = usableServer(c.server as string);
    const characterId = usableId(idText(c.characterId));
    if (!server || !characterId) continue;
    characters.push({
      server,
      characterId,
      characterName: nameText(c.characterName) ?? characterId,
      status: presenceStatus(c.status) ?? 'invisible',
      positions: span(c.positions),
      sightings: span(c.sightings),
    });
  }
  const friends: ServerFriend[] = [];
  for (const raw of Array.isArray(root.friends) ? root.friends : []) {
    const f = (raw ?? {}) as Record<string, unknown>;
    const server = usableServer(f.server as string);
    const characterId = usableId(idText(f.characterId));
    if (!server || !characterId) continue;
    friends.push({ server, characterId, characterName: nameText(f.characterName), since: time(f.since ?? f.at) });
  }
  return { characters, friends };
}

/**
 * Asks the presence server at `baseUrl` what it keeps for `installId`. Rejects with a
 * short text ("HTTP 503", "presence server unreachable: …", "invalid answer from the
 * presence server") that the Privacy section shows beside "Refresh".
 */
export async function fetchServerRecord(baseUrl: string, installId: string, signal?: AbortSignal): Promise<ServerRecord> {
  let res;
  try {
    res = await requestAnswer(
      baseUrl.replace(/\/+$/, '') + '/v1/me',
      { headers: { 'x-install-id': installId } },
      { cap: answerCaps.me, signal },
    );
  } catch (e) {
    if (signal?.aborted || (e instanceof AnswerTooLargeError)) throw e;
    throw new Error(`presence server unreachable: ${e instanceof Error ? e.message : String(e)}`);
  }
  if (!res.ok) throw new Error('HTTP ' + res.status);
  return parseServerRecord(answerJson(res.body));
}

/** Totals over the whole answer, for the Privacy section's summary line. */
export function totalRecords(record: ServerRecord): { characters: number; positions: number; sightings: number; friends: number } {
  let positions = 0;
  let sightings = 0;
  for (const c of record.characters) {
    positions += c.positions.count;
    sightings += c.sightings.count;
  }
  return { characters: record.characters.length, positions, sightings, friends: record.friends.length };
}
