import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  AutoBackupRunner,
  autoBackupName,
  listAutoBackups,
  parseAutoBackupName,
  readAutoBackup,
  type BackupFolder,
} from '../../desktop/autoBackup';
import { parseBackup, readBackupFile, restoreBackup, type BackupStore } from '../../desktop/backup';
import { absentStartup } from '../../desktop/startup';
import { saveEntry, type JournalEntry } from '../../state/persistence';
import { diskBackupFolder } from '../support/backup-folder';
import { disposeStores, freshStorage, gameFolders, makeStore, type GameFolders } from '../state/harness';

let dir: string;
let game: GameFolders | null = null;
beforeEach(() => {
  dir = mkdtempSync(path.join(tmpdir(), 'tolven-backups-'));
});
afterEach(() => {
  disposeStores();
  game?.dispose();
  game = null;
  rmSync(dir, { recursive: true, force: true });
});

const entry = (id: string, title: string): JournalEntry => ({
  id, title, at: 1, updated: 1, text: 'We met at the cantina.', doc: null, planetId: null, where: null, people: [], tags: [],
});

function memoryStore(journal: JournalEntry[] = []): BackupStore {
  let data = { notes: {}, journal, friends: {}, met: {}, version: '1.0.0' };
  return { getState: () => data, setState: (p) => void (data = { ...data, ...p }) };
}

const day = (n: number, hour = 9) => new Date(2026, 11, n, hour, 5).getTime();

describe('automatic backup names', () => {
  it.each([
    [day(17), 'daily', 'auto-2026-12-17-0905.json'],
    [day(1, 23), 'update', 'auto-2026-12-01-2305-before-update.json'],
  ] as const)('%s %s -> %s, and back', (at, reason, name) => {
    expect(autoBackupName(at, reason)).toBe(name);
    expect(parseAutoBackupName(name)).toEqual({ at, reason });
  });

  it.each(['tolven-backup-2026-12-17-0905.json', 'auto-2026-13-xx.json', 'auto-2026-12-17-0905.txt', '../auto-2026-12-17-0905.json'])(
    '%s is not an automatic backup',
    (name) => expect(parseAutoBackupName(name)).toBeNull(),
  );
});

describe('the runner', () => {
  it('writes once a day, keeps the newest seven and lists them by date', async () => {
    const folder = diskBackupFolder(dir);
    await folder.write('tolven-backup-2026-01-01-0000.json', '{}');
    let now = day(1);
    let last = 0;
    const failures: string[] = [];
    const runner = new AutoBackupRunner(memoryStore([entry('a', 'First')]), folder, { lastAt: () => last, setLastAt: (at) => (last = at) }, () => now, (m) => failures.push(m));
    for (let d = 1; d <= 8; d++) {
      now = day(d);
      expect(await runner.daily()).toBe(autoBackupName(now, 'daily'));
      now = day(d, 18); // later the same day: nothing more
      expect(await runner.daily()).toBeNull();
    }
    const listed = await listAutoBackups(folder);
    expect(listed.map((b) => b.name)).toEqual([8, 7, 6, 5, 4, 3, 2].map((d) => autoBackupName(day(d), 'daily')));
    expect(folder.names()).toContain('tolven-backup-2026-01-01-0000.json');
    expect(parseBackup(await readAutoBackup(folder, listed[0]!.name)).journal.map((e) => e.title)).toEqual(['First']);
    expect(failures).toEqual([]);
  });

  it('tells a failure once, and again only after a success in between', async () => {
    const disk = diskBackupFolder(dir);
    let broken = true;
    const folder: BackupFolder = {
      ...disk,
      write: (name, text) => (broken ? Promise.reject(new Error('cannot save the backup: Read-only file system')) : disk.write(name, text)),
    };
    let now = day(1);
    let last = 0;
    const failures: string[] = [];
    const runner = new AutoBackupRunner(memoryStore(), folder, { lastAt: () => last, setLastAt: (at) => (last = at) }, () => now, (m) => failures.push(m));
    await runner.daily();
    now += 3_600_000;
    await runner.daily(); // still today's backup to do, still failing: quiet
    await runner.beforeUpdate();
    expect(failures).toEqual(['Automatic backup failed: cannot save the backup: Read-only file system']);
    broken = false;
    expect(await runner.daily()).not.toBeNull();
    broken = true;
    await runner.beforeUpdate();
    expect(failures).toHaveLength(2);
  });

  it('refuses a damaged automatic backup with the same words as a damaged picked file', async () => {
    const folder = diskBackupFolder(dir);
    const store = memoryStore();
    const full = JSON.stringify({ format: 'tolven-backup', version: 1, createdAt: 1, appVersion: '1', notes: [], journal: [entry('b', 'x')], friends: {}, met: {} });
    const name = autoBackupName(day(3), 'daily');
    for (const damaged of [full.slice(0, 40), full.replace('"title":"x"', '"title":5'), '{"format":"tolven-backup","version":9}']) {
      writeFileSync(path.join(dir, name), damaged);
      const picked = await restoreBackup(store, await readBackupFile(new Blob([damaged]))).catch((e: Error) => e.message);
      const automatic = await restoreBackup(store, await readAutoBackup(folder, name)).catch((e: Error) => e.message);
      expect(automatic).toMatch(/Nothing was changed\.$/);
      expect(automatic).toBe(picked);
    }
    expect(store.getState().journal).toEqual([]);
  });
});

describe('before an update', () => {
  it('the store writes an automatic backup before it installs', async () => {
    freshStorage({ backfillOn: false, noticeSeen: 2 });
    await saveEntry(entry('j1', 'Scene at the docks'));
    game = gameFolders();
    const folder = diskBackupFolder(dir);
    const atInstall: string[][] = [];
    const store = makeStore(game, {
      backups: folder,
      startup: {
        ...absentStartup,
        checkForUpdate: async () => ({ phase: 'available', version: '9.9.9', notes: null }),
        installUpdate: async (onStatus) => {
          atInstall.push(folder.names());
          onStatus({ phase: 'ready', version: '9.9.9' });
        },
      },
    });
    await store.boot();
    await store.checkUpdate();
    expect(atInstall).toHaveLength(1);
    expect(atInstall[0]).toHaveLength(1);
    expect(parseAutoBackupName(atInstall[0]![0]!)?.reason).toBe('update');
    const saved = parseBackup(await folder.read(atInstall[0]![0]!));
    expect(saved.journal.map((e) => e.title)).toEqual(['Scene at the docks']);
    expect(store.getState().update).toEqual({ phase: 'ready', version: '9.9.9' });
  });
});
