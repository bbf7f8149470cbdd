// Readers for the game's per-character settings files.
//
// The file names in the settings folder tell which characters the user has (the
// roster); the "LocalSocialSettings" files hold the comments the user typed about
// people on the in-game friends list. Both are read, never written. The files are
// written by the game in UTF-8 on recent clients and in the Windows code page on old
// ones, with nothing in the file saying which, so a strict UTF-8 decode decides.

import { getFileBridge, type DirEntry, type FileStat } from './bridge';
import { gameTextDecoder } from './decoder';
import { joinPath } from './platform';

export interface RosterEntry {
  server: string;
  name: string;
}

export interface GameComment {
  server: string;
  owner: string;
  name: string;
  text: string;
}

/** Settings files are small; anything bigger is read only this far. */
export const settingsReadCap = 2 * 1024 * 1024;

/**
 * How many comments one import takes. The game's friends list holds a few hundred people
 * at most, and one comment per person; several characters of one user on one server share
 * most of their friends. A settings file beyond these counts was not written by the game
 * (2 MiB of comment lines make some 170,000 notes), so the rest of it is left unread.
 */
export const gameCommentLimits = { perFile: 500, perServer: 1_000, total: 5_000 } as const;

const ROSTER_FILE = /^(he\d+)_(.+)_PlayerGUIState\.ini$/i;
const SOCIAL_SUFFIX = /_LocalSocialSettings\.ini$/i;
// Exactly four digits, unlike the roster: the social files of test servers are not ours.
const SOCIAL_FILE = /^(he\d{4})_(.+)_LocalSocialSettings\.ini$/i;
// Matches no name, so a listing costs one host call and no stats.
const NO_STATS = /^$/;

const MULTILINE_OPEN = '<<<SI-END-OF-MULTILINE-TEXT';
const MULTILINE_CLOSE = 'SI-END-OF-MULTILINE-TEXT';

/** The part of the file bridge the readers use. */
export interface SettingsFiles {
  readDir(path: string, filter?: RegExp): Promise<DirEntry[]>;
  stat(path: string): Promise<FileStat>;
  read(path: string, offset: number, length: number): Promise<Uint8Array>;
}


const collator = new Intl.Collator();

export async function readRoster(settingsDir: string, bridge?: SettingsFiles): Promise<RosterEntry[]> {
  let entries;
  try {
    entries = await (bridge ?? getFileBridge()).readDir(settingsDir, NO_STATS);
  } catch {
    return [];
  }
  const roster: RosterEntry[] = [];
  for (const e of entries) {
    const m = ROSTER_FILE.exec(e.name);
    if (m) roster.push({ server: m[1], name: m[2] });
  }
  // Array sort is stable, so equal names keep the listing order.
  return roster.sort((a, b) => collator.compare(a.name, b.name));
}

const strictUtf8 = new TextDecoder('utf-8', { fatal: true });

/** Strict UTF-8 (a byte-order mark dropped), else the game's single-byte code page. */
export function decodeSettingsText(bytes: Uint8Array): string {
  let text: string;
  try {
    text = strictUtf8.decode(bytes);
  } catch {
    text = gameTextDecoder.decode(bytes);
  }
  return text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
}

/** Walks the "[Comments]" section of one social settings file, up to `limit` comments. */
export function parseGameComments(text: string, server: string, owner: string, limit = Infinity): GameComment[] {
  const lines = text.split('\n').map((l) => (l.endsWith('\r') ? l.slice(0, -1) : l));
  const out: GameComment[] = [];
  let inComments = false;
  for (let i = 0; i < lines.length && out.length < limit; i++) {
    const line = lines[i];
    if (line.startsWith('[')) {
      inComments = line.slice(0, 10).toLowerCase() === '[comments]';
      continue;
    }
    if (!inComments) continue;
    const eq = line.indexOf(' = ');
    if (eq < 0) continue;
    const name = line.slice(0, eq).trim();
    let value = line.slice(eq + 3);
    if (value.startsWith(MULTILINE_OPEN)) {
      const body: string[] = [];
      let j = i + 1;
      while (j < lines.length && lines[j] !== MULTILINE_CLOSE) body.push(lines[j++]);
      value = body.join('\n');
      i = j; // the closing line (or the end) is consumed with the value
    }
    const trimmed = value.trim();
    if (name !== '' && trimmed !== '') out.push({ server, owner, name, text: trimmed });
  }
  return out;
}

/**
 * The comments of every social settings file in listing order, within `gameCommentLimits`.
 * Files of the servers `known` accepts are read first, so that files for made-up servers
 * cannot use up the limits before the real ones are read.
 */
export async function readGameComments(
  settingsDir: string,
  files?: SettingsFiles,
  known: (server: string) => boolean = () => true,
): Promise<GameComment[]> {
  const bridge = files ?? getFileBridge();
  const listed = await bridge.readDir(settingsDir, NO_STATS);
  const isKnown = (e: DirEntry) => known(SOCIAL_FILE.exec(e.name)?.[1] ?? '');
  const entries = [...listed.filter(isKnown), ...listed.filter((e) => !isKnown(e))];
  const out: GameComment[] = [];
  const perServer = new Map<string, number>();
  for (const e of entries) {
    if (out.length >= gameCommentLimits.total) break;
    if (e.isDir || !SOCIAL_SUFFIX.test(e.name)) continue;
    const m = SOCIAL_FILE.exec(e.name);
    if (!m) continue;
    const serverKey = m[1].toLowerCase();
    const taken = perServer.get(serverKey) ?? 0;
    const room = Math.min(gameCommentLimits.perFile, gameCommentLimits.perServer - taken, gameCommentLimits.total - out.length);
    if (room <= 0) continue;
    let bytes: Uint8Array;
    try {
      const path = joinPath(settingsDir, e.name);
      const st = await bridge.stat(path);
      bytes = await bridge.read(path, 0, Math.min(st.size, settingsReadCap));
    } catch {
      continue;
    }
    const comments = parseGameComments(decodeSettingsText(bytes), m[1], m[2], room);
    perServer.set(serverKey, taken + comments.length);
    for (const c of comments) out.push(c);
  }
  return out;
}

/** One comment per person: the first in reading order wins. */
export function uniqueGameFriends(comments: readonly GameComment[]): GameComment[] {
  const seen = new Set<string>();
  const out: GameComment[] = [];
  for (const c of comments) {
    const k = `${c.server}:${c.name.toLowerCase()}`;
    if (seen.has(k)) continue;
    seen.add(k);
    out.push(c);
  }
  return out;
}
