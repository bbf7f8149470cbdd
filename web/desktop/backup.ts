// Backups of what lives only on this device: notes, journal entries, friends and met
// records, in one versioned JSON file.
//
// Saving writes through the host's `backup_write` command, which only writes into the
// backups folder under the user's documents; outside the host the browser downloads the
// file. Restoring reads a file the user picked (or one from that folder through
// `backup_read`), checks all of it before touching anything, then merges by key: a
// record missing here is added, one whose own time is newer replaces ours, anything else
// stays. A refused file changes nothing.

import type { FriendRecord, JournalEntry, Note } from '../state/persistence';
import { docStore, prefs } from '../state/persistence';
import { loadMetFiles, saveMet, type MetRecord } from '../presence/met';
import { invoke, invokeBytes, isHosted } from './host';

export const backupFormat = 'tolven-backup';
export const backupVersion = 1;
/** The largest backup read or written; the host's write command holds the same limit. */
export const maxBackupBytes = 64 * 1024 * 1024;

/** What a backup holds, keyed the way the store keys it. */
export interface BackupData {
  notes: Record<string, Note>;
  journal: JournalEntry[];
  friends: Record<string, FriendRecord>;
  met: Record<string, MetRecord>;
}

/** The file: a header naming the format and its version, then the records. */
export interface BackupFile {
  format: typeof backupFormat;
  version: typeof backupVersion;
  createdAt: number;
  appVersion: string;
  notes: Note[];
  journal: JournalEntry[];
  friends: Record<string, FriendRecord>;
  met: Record<string, MetRecord>;
}

export type BackupKind = 'notes' | 'journal' | 'friends' | 'met';
export const backupKinds: readonly BackupKind[] = ['notes', 'journal', 'friends', 'met'];

export interface KindCounts {
  added: number;
  replaced: number;
  /** Records in the file that were not newer than ours. */
  kept: number;
}

export type RestoreReport = Record<BackupKind, KindCounts>;

/** A refused backup file; `message` is the sentence to show. */
export class BackupError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'BackupError';
  }
}

// ---- the file

export function buildBackup(data: BackupData, createdAt: number, appVersion: string): BackupFile {
  return {
    format: backupFormat,
    version: backupVersion,
    createdAt,
    appVersion,
    notes: Object.values(data.notes),
    journal: data.journal,
    friends: data.friends,
    met: data.met,
  };
}

export function serializeBackup(file: BackupFile): string {
  return JSON.stringify(file, null, 1);
}

/** "tolven-backup-2026-12-16-1325.json", in local time. */
export function backupFileName(at: number): string {
  const d = new Date(at);
  const two = (n: number) => String(n).padStart(2, '0');
  return `tolven-backup-${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}.json`;
}

const megabytes = (bytes: number) => Math.round(bytes / (1024 * 1024));

type Raw = Record<string, unknown>;
const isObject = (v: unknown): v is Raw => v !== null && typeof v === 'object' && !Array.isArray(v);
const isText = (v: unknown): v is string => typeof v === 'string';
const isTime = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isTextOrNull = (v: unknown) => v === null || isText(v);
// The editor stores a document as its list of blocks; older stores may hold another shape,
// which the editor's guard opens as text. Only a missing document or a bare value is damage.
const isDoc = (v: unknown) => typeof v === 'object'; // null, a list or a record

function damaged(detail: string): never {
  throw new BackupError(`This backup is damaged (${detail}). Nothing was changed.`);
}

function checkNote(n: unknown, i: number): Note {
  if (!isObject(n) || !isText(n.key) || n.key === '' || !isText(n.name) || !isText(n.server) || !isText(n.text) ||
      !isTime(n.updated) || !isDoc(n.doc)) {
    damaged(`note ${i + 1} is incomplete`);
  }
  return n as unknown as Note;
}

function checkEntry(e: unknown, i: number): JournalEntry {
  if (!isObject(e) || !isText(e.id) || e.id === '' || !isText(e.title) || !isTime(e.at) || !isTime(e.updated) ||
      !isText(e.text) || !isDoc(e.doc) || !isTextOrNull(e.planetId) || !isTextOrNull(e.where) ||
      !Array.isArray(e.people) || !Array.isArray(e.tags)) {
    damaged(`journal entry ${i + 1} is incomplete`);
  }
  return e as unknown as JournalEntry;
}

function checkFriend(f: unknown, key: string): FriendRecord {
  if (!isObject(f) || !isText(f.name) || !isText(f.server) || !isTime(f.since)) damaged(`friend ${key} is incomplete`);
  return f as unknown as FriendRecord;
}

function checkMet(m: unknown, key: string): MetRecord {
  if (!isObject(m) || !isText(m.name) || !isText(m.server) || !isTime(m.times) || !isTime(m.first) ||
      !isTime(m.last) || !isObject(m.areas) || !isTextOrNull(m.lastArea)) {
    damaged(`met record ${key} is incomplete`);
  }
  return m as unknown as MetRecord;
}

/**
 * Reads a backup file's text. Throws `BackupError` with the reason for anything that is
 * not a complete backup of this format and version; nothing is changed by reading.
 */
export function parseBackup(text: string): BackupData & { createdAt: number; appVersion: string } {
  if (text.length > maxBackupBytes) {
    throw new BackupError(`This file is too large to be a Tolven backup (over ${megabytes(maxBackupBytes)} MB). Nothing was changed.`);
  }
  let json: unknown;
  try {
    json = JSON.parse(text);
  } catch {
    throw new BackupError('This file is damaged or incomplete: it is not complete JSON. Nothing was changed.');
  }
  if (!isObject(json) || json.format !== backupFormat) {
    throw new BackupError('This file is not a Tolven backup. Nothing was changed.');
  }
  if (json.version !== backupVersion) {
    const newer = typeof json.version === 'number' && json.version > backupVersion;
    throw new BackupError(
      newer
        ? `This backup was made by a newer Tolven (backup version ${json.version}). Update Tolven, then restore it. Nothing was changed.`
        : `This backup's version (${String(json.version)}) is not one Tolven can read. Nothing was changed.`,
    );
  }
  if (!Array.isArray(json.notes) || !Array.isArray(json.journal) || !isObject(json.friends) || !isObject(json.met)) {
    damaged('a section is missing');
  }
  const notes: Record<string, Note> = {};
  (json.notes as unknown[]).forEach((n, i) => {
    const note = checkNote(n, i);
    notes[note.key] = note;
  });
  const journal = (json.journal as unknown[]).map(checkEntry);
  const friends: Record<string, FriendRecord> = {};
  for (const [key, f] of Object.entries(json.friends as Raw)) friends[key] = checkFriend(f, key);
  const met: Record<string, MetRecord> = {};
  for (const [key, m] of Object.entries(json.met as Raw)) met[key] = checkMet(m, key);
  return {
    notes,
    journal,
    friends,
    met,
    createdAt: isTime(json.createdAt) ? json.createdAt : 0,
    appVersion: isText(json.appVersion) ? json.appVersion : '',
  };
}

// ---- merging

/** The time that decides which copy of a record is newer. */
const recordTime = {
  notes: (n: Note) => n.updated,
  journal: (e: JournalEntry) => e.updated,
  // Friends and met records carry no edit time: when a friendship was made and when
  // someone was last met are the times that move forward.
  friends: (f: FriendRecord) => f.since,
  met: (m: MetRecord) => m.last,
};

function mergeMap<T>(ours: Record<string, T>, theirs: Record<string, T>, time: (r: T) => number) {
  const merged: Record<string, T> = { ...ours };
  const changed: T[] = [];
  const counts: KindCounts = { added: 0, replaced: 0, kept: 0 };
  for (const [key, record] of Object.entries(theirs)) {
    const mine = ours[key];
    if (mine === undefined) counts.added += 1;
    else if (time(record) > time(mine)) counts.replaced += 1;
    else {
      counts.kept += 1;
      continue;
    }
    merged[key] = record;
    changed.push(record);
  }
  return { merged, changed, counts };
}

export interface MergeResult {
  merged: BackupData;
  /** The records to write, per kind (added or replaced). */
  changed: { notes: Note[]; journal: JournalEntry[]; friends: FriendRecord[]; met: MetRecord[] };
  report: RestoreReport;
}

/** Merges a backup into the current data by key; newer record time wins. Pure. */
export function mergeBackup(current: BackupData, incoming: BackupData): MergeResult {
  const notes = mergeMap(current.notes, incoming.notes, recordTime.notes);
  const byId = (list: JournalEntry[]) => Object.fromEntries(list.map((e) => [e.id, e]));
  const journal = mergeMap(byId(current.journal), byId(incoming.journal), recordTime.journal);
  const friends = mergeMap(current.friends, incoming.friends, recordTime.friends);
  const met = mergeMap(current.met, incoming.met, recordTime.met);
  return {
    merged: {
      notes: notes.merged,
      journal: Object.values(journal.merged).sort((a, b) => b.at - a.at),
      friends: friends.merged,
      met: met.merged,
    },
    changed: { notes: notes.changed, journal: journal.changed, friends: friends.changed, met: met.changed },
    report: { notes: notes.counts, journal: journal.counts, friends: friends.counts, met: met.counts },
  };
}

const kindWords: Record<BackupKind, [string, string]> = {
  notes: ['note', 'notes'],
  journal: ['journal entry', 'journal entries'],
  friends: ['friend', 'friends'],
  met: ['met record', 'met records'],
};

/** "Restored 3 notes (2 added, 1 replaced), 1 friend (1 added)." or "Nothing to restore: …". */
export function restoreSummary(report: RestoreReport): string {
  const parts: string[] = [];
  for (const kind of backupKinds) {
    const { added, replaced } = report[kind];
    const n = added + replaced;
    if (n === 0) continue;
    const detail = [added ? `${added} added` : '', replaced ? `${replaced} replaced` : ''].filter(Boolean).join(', ');
    parts.push(`${n} ${kindWords[kind][n === 1 ? 0 : 1]} (${detail})`);
  }
  return parts.length ? `Restored ${parts.join(', ')}.` : 'Nothing to restore: everything in the backup is already here.';
}

// ---- the store and storage

/** The part of the central store a backup reads and a restore updates. */
export interface BackupStore {
  getState(): BackupData & { version: string };
  setState(patch: Partial<BackupData>): void;
}

/** Where restored records are kept; the page's own storage unless a test gives another. */
export interface BackupStorage {
  saveNote(note: Note): Promise<void>;
  saveEntry(entry: JournalEntry): Promise<void>;
  saveFriends(friends: Record<string, FriendRecord>): void;
  saveMet(met: Record<string, MetRecord>): void;
}

export const pageBackupStorage: BackupStorage = {
  saveNote: (n) => docStore.saveNote(n),
  saveEntry: (e) => docStore.saveEntry(e),
  saveFriends: (f) => prefs.set('friends', f),
  saveMet: (m) => saveMet(m, loadMetFiles()),
};

export function backupText(store: BackupStore, now: number = Date.now()): string {
  const s = store.getState();
  return serializeBackup(buildBackup({ notes: s.notes, journal: s.journal, friends: s.friends, met: s.met }, now, s.version));
}

/** Where a saved backup went. `path` is the full path inside the host, null for a browser download. */
export interface SavedBackup {
  name: string;
  path: string | null;
  bytes: number;
}

/**
 * Saves everything to a new backup file: inside the host into the backups folder under
 * the user's documents, in a plain browser as a download. Rejects with the host's text.
 */
export async function saveBackup(store: BackupStore, now: number = Date.now()): Promise<SavedBackup> {
  const text = backupText(store, now);
  const name = backupFileName(now);
  const bytes = new TextEncoder().encode(text).length;
  if (bytes > maxBackupBytes) {
    throw new BackupError(`Your notes and journal are too large for one backup (over ${megabytes(maxBackupBytes)} MB).`);
  }
  if (isHosted()) {
    const written = await invoke<{ path: string }>('backup_write', { name, contents: text });
    return { name, path: written.path, bytes };
  }
  const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
  return { name, path: null, bytes };
}

/**
 * Restores a backup's text into the store and the page's storage. The whole file is
 * checked first; a refused file throws `BackupError` and changes nothing.
 */
export async function restoreBackup(
  store: BackupStore,
  text: string,
  storage: BackupStorage = pageBackupStorage,
): Promise<RestoreReport> {
  const incoming = parseBackup(text);
  const s = store.getState();
  const { merged, changed, report } = mergeBackup(
    { notes: s.notes, journal: s.journal, friends: s.friends, met: s.met },
    incoming,
  );
  for (const note of changed.notes) await storage.saveNote(note);
  for (const entry of changed.journal) await storage.saveEntry(entry);
  if (changed.friends.length) storage.saveFriends(merged.friends);
  if (changed.met.length) storage.saveMet(merged.met);
  const patch: Partial<BackupData> = {};
  if (changed.notes.length) patch.notes = merged.notes;
  if (changed.journal.length) patch.journal = merged.journal;
  if (changed.friends.length) patch.friends = merged.friends;
  if (changed.met.length) patch.met = merged.met;
  if (Object.keys(patch).length) store.setState(patch);
  return report;
}

/** Reads a file the user picked (`<input type="file">`), refusing one too large before reading it. */
export async function readBackupFile(file: Blob): Promise<string> {
  if (file.size > maxBackupBytes) {
    throw new BackupError(`This file is too large to be a Tolven backup (over ${megabytes(maxBackupBytes)} MB). Nothing was changed.`);
  }
  return file.text();
}

/** One file in the host's backups folder. */
export interface BackupListing {
  name: string;
  size: number;
  mtime: number;
}

/** The backups folder's JSON files, newest first (inside the host only). */
export async function listBackups(): Promise<{ folder: string; files: BackupListing[] }> {
  const answer = await invoke<{ folder: string; files: BackupListing[] }>('backup_list');
  return { folder: answer.folder, files: [...answer.files].sort((a, b) => b.mtime - a.mtime) };
}

/** Reads one file of the backups folder by name (inside the host only). */
export async function readBackup(name: string): Promise<string> {
  const bytes = await invokeBytes('backup_read', { name });
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    throw new BackupError('This file is damaged or incomplete: it is not text. Nothing was changed.');
  }
}
