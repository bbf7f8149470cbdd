// Automatic backups: the same file as "Back up…", written without asking once a day while
// Tolven runs and before an update is installed, into the backups folder, keeping the
// newest few. Their names start with "auto-" and the local date and time, so the host can
// tell them from the user's own backups and name order is age order.

import { BackupError, backupText, listBackups, maxBackupBytes, readBackup, type BackupListing, type BackupStore } from './backup';
import { invoke } from './host';

export const autoBackupPrefix = 'auto-';
/** How many automatic backups are kept; an older one goes when a new one is written. */
export const autoBackupsKept = 7;
/** How often a running Tolven asks whether today's backup is still to be written. */
export const autoBackupCheckMs = 60 * 60 * 1000;

export type AutoBackupReason = 'daily' | 'update';

const two = (n: number) => String(n).padStart(2, '0');

/** "auto-2026-12-17-0905.json", or "auto-2026-12-17-0905-before-update.json"; local time. */
export function autoBackupName(at: number, reason: AutoBackupReason): string {
  const d = new Date(at);
  const stamp = `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}`;
  return `${autoBackupPrefix}${stamp}${reason === 'update' ? '-before-update' : ''}.json`;
}

const AUTO_NAME = /^auto-(\d{4})-(\d{2})-(\d{2})-(\d{2})(\d{2})(-before-update)?(?: \(\d+\))?\.json$/;

/** When an automatic backup was made and why, read from its name; null for any other file. */
export function parseAutoBackupName(name: string): { at: number; reason: AutoBackupReason } | null {
  const m = AUTO_NAME.exec(name);
  if (!m) return null;
  const at = new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5]).getTime();
  return Number.isFinite(at) ? { at, reason: m[6] ? 'update' : 'daily' } : null;
}

/** True when no automatic backup was written yet on `now`'s local day. */
export function backupDue(lastAt: number, now: number): boolean {
  const a = new Date(lastAt);
  const b = new Date(now);
  return a.getFullYear() !== b.getFullYear() || a.getMonth() !== b.getMonth() || a.getDate() !== b.getDate();
}

/** The backups folder as the automatic backups use it (the host's, outside tests). */
export interface BackupFolder {
  write(name: string, text: string): Promise<void>;
  list(): Promise<BackupListing[]>;
  read(name: string): Promise<string>;
  /** Removes all but the `keep` newest automatic backups. */
  prune(keep: number): Promise<void>;
}

export const hostBackupFolder: BackupFolder = {
  write: async (name, contents) => void (await invoke('backup_write', { name, contents })),
  list: async () => (await listBackups()).files,
  read: readBackup,
  prune: async (keep) => void (await invoke('backup_prune', { keep })),
};

export interface AutoBackup {
  name: string;
  at: number;
  reason: AutoBackupReason;
}

/** The automatic backups in the folder, newest first. */
export async function listAutoBackups(folder: BackupFolder): Promise<AutoBackup[]> {
  const found: AutoBackup[] = [];
  for (const file of await folder.list()) {
    const parsed = parseAutoBackupName(file.name);
    if (parsed) found.push({ name: file.name, ...parsed });
  }
  return found.sort((a, b) => b.at - a.at || (a.name < b.name ? 1 : -1));
}

/** Writes one automatic backup. Rejects with the reason it could not. */
export async function writeAutoBackup(
  store: BackupStore,
  folder: BackupFolder,
  reason: AutoBackupReason,
  now: number,
): Promise<string> {
  const text = backupText(store, now);
  if (new TextEncoder().encode(text).length > maxBackupBytes) {
    throw new BackupError('your notes and journal are too large for one backup');
  }
  const name = autoBackupName(now, reason);
  await folder.write(name, text);
  return name;
}

/** Where the runner keeps the time of the last automatic backup it wrote. */
export interface AutoBackupMemory {
  lastAt(): number;
  setLastAt(at: number): void;
}

/**
 * Runs the automatic backups of one window: `daily` writes when today has none yet,
 * `beforeUpdate` always writes. A failure is told through `onFailure` once; later
 * failures stay quiet until a backup succeeds again, so an unwritable folder does not
 * raise the same warning every hour.
 */
export class AutoBackupRunner {
  private failing = false;
  private running: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly store: BackupStore,
    private readonly folder: BackupFolder,
    private readonly memory: AutoBackupMemory,
    private readonly now: () => number,
    private readonly onFailure: (message: string) => void,
  ) {}

  daily(): Promise<string | null> {
    return this.queue(() => (backupDue(this.memory.lastAt(), this.now()) ? this.write('daily') : Promise.resolve(null)));
  }

  beforeUpdate(): Promise<string | null> {
    return this.queue(() => this.write('update'));
  }

  // One at a time: the hourly check and an update starting together must not both write.
  private queue(work: () => Promise<string | null>): Promise<string | null> {
    const next = this.running.then(work, work);
    this.running = next.catch(() => {});
    return next;
  }

  private async write(reason: AutoBackupReason): Promise<string | null> {
    const at = this.now();
    let name: string;
    try {
      name = await writeAutoBackup(this.store, this.folder, reason, at);
    } catch (e) {
      this.fail('Automatic backup failed', e);
      return null;
    }
    this.memory.setLastAt(at);
    try {
      await this.folder.prune(autoBackupsKept);
      this.failing = false;
    } catch (e) {
      // The new backup is there; only the old ones stayed.
      this.fail('Old automatic backups could not be removed', e);
    }
    return name;
  }

  private fail(what: string, e: unknown): void {
    if (this.failing) return;
    this.failing = true;
    this.onFailure(`${what}: ${e instanceof Error ? e.message : String(e)}`);
  }
}

/** Reads one automatic backup for "Restore…"; the same checks and refusals as a picked file. */
export async function readAutoBackup(folder: BackupFolder, name: string): Promise<string> {
  if (!parseAutoBackupName(name)) throw new BackupError('This file is not a Tolven backup. Nothing was changed.');
  return folder.read(name);
}
