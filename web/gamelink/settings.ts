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

/** Walks the "[Comments]" section of one social settings file. */
export function parseGameComments(text: string, server: string, owner: string): GameComment[] {
  const lines = text.split('\n').map((l) => (l.endsWith('\r') ? l.slice(0, -1) : l));
  const out: GameComment[] = [];
  let inComments = false;
  for (let i = 0; i < lines.length; i++) {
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

export async function readGameComments(settingsDir: string, files?: SettingsFiles): Promise<GameComment[]> {
  const bridge = files ?? getFileBridge();
  const entries = await bridge.readDir(settingsDir, NO_STATS);
  const out: GameComment[] = [];
  for (const e of entries) {
    if (e.isDir || !SOCIAL_SUFFIX.test(e.name)) continue;
    const m = SOCIAL_FILE.exec(e.name);
    if (!m) continue;
    let bytes: Uint8Array;
    try {
      const path = joinPath(settingsDir, e.name);
      const st = await bridge.stat(path);
      bytes = await bridge.read(path, 0, Math.min(st.size, settingsReadCap));
    } catch {
      continue;
    }
    out.push(...parseGameComments(decodeSettingsText(bytes), m[1], m[2]));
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
