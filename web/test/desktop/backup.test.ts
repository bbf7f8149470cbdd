/**
 * Backup files: what a file must be to be restored, and how a restore merges by key.
 * The storage side runs against real IndexedDB in backup.browser.test.ts.
 */
import { describe, expect, it } from 'vitest';
import {
  BackupError,
  backupText,
  maxBackupBytes,
  mergeBackup,
  parseBackup,
  restoreBackup,
  restoreSummary,
  type BackupData,
  type BackupStorage,
  type BackupStore,
} from '../../desktop/backup';
import type { FriendRecord, JournalEntry, Note } from '../../state/persistence';
import type { MetRecord } from '../../presence';

const note = (key: string, updated: number, text = key): Note => ({ key, name: key, server: 'he4000', doc: null, text, updated });
const entry = (id: string, updated: number, at = updated): JournalEntry => ({
  id, title: id, at, updated, doc: null, text: '', planetId: null, where: null, people: [], tags: [],
});
const friend = (name: string, since: number): FriendRecord => ({ name, server: 'he4000', since });
const met = (name: string, last: number): MetRecord => ({ name, server: 'he4000', times: 1, first: 1, last, areas: {}, lastArea: null });

function data(parts: Partial<BackupData> = {}): BackupData {
  return { notes: {}, journal: [], friends: {}, met: {}, ...parts };
}

function storeOf(initial: BackupData): BackupStore & { state: BackupData & { version: string }; patches: number } {
  const s = { state: { ...initial, version: '1.0.0' }, patches: 0 } as BackupStore & { state: BackupData & { version: string }; patches: number };
  s.getState = () => s.state;
  s.setState = (patch) => {
    s.patches += 1;
    s.state = { ...s.state, ...patch };
  };
  return s;
}

const sample = data({
  notes: { 'he4000:1': note('he4000:1', 10) },
  journal: [entry('j1', 5)],
  friends: { 'he4000:1': friend('Ana', 3) },
  met: { 'he4000:2': met('Bo', 7) },
});

describe('reading a backup file', () => {
  const good = backupText(storeOf(sample), 1000);

  it('reads what a backup wrote', () => {
    const read = parseBackup(good);
    expect(read.notes).toEqual(sample.notes);
    expect(read.journal).toEqual(sample.journal);
    expect(read.friends).toEqual(sample.friends);
    expect(read.met).toEqual(sample.met);
    expect(read.createdAt).toBe(1000);
  });

  const edit = (change: (json: Record<string, unknown>) => void) => {
    const json = JSON.parse(good) as Record<string, unknown>;
    change(json);
    return JSON.stringify(json);
  };
  const refused: Array<[string, string, RegExp]> = [
    ['truncated', good.slice(0, good.length - 20), /damaged or incomplete/],
    ['empty', '', /damaged or incomplete/],
    ['too large', ' '.repeat(maxBackupBytes + 1), /too large/],
    ['another program', JSON.stringify({ format: 'something-else', version: 1 }), /not a Tolven backup/],
    ['a plain list', '[1,2,3]', /not a Tolven backup/],
    ['newer version', edit((j) => (j.version = 2)), /newer Tolven \(backup version 2\)/],
    ['odd version', edit((j) => (j.version = 'one')), /version \(one\) is not one Tolven can read/],
    ['missing section', edit((j) => delete j.journal), /damaged \(a section is missing\)/],
    ['incomplete note', edit((j) => ((j.notes as Note[])[0].updated = 'yesterday' as never)), /note 1 is incomplete/],
    ['a note without its document', edit((j) => delete (j.notes as Array<Record<string, unknown>>)[0].doc), /note 1 is incomplete/],
    ['incomplete entry', edit((j) => ((j.journal as JournalEntry[])[0].people = null as never)), /journal entry 1 is incomplete/],
    ['incomplete friend', edit((j) => ((j.friends as Record<string, unknown>)['he4000:1'] = { name: 'Ana' })), /friend he4000:1 is incomplete/],
    ['incomplete met record', edit((j) => ((j.met as Record<string, unknown>)['he4000:2'] = 5)), /met record he4000:2 is incomplete/],
  ];
  for (const [name, text, message] of refused) {
    it(`refuses a file that is ${name}`, () => {
      expect(() => parseBackup(text)).toThrow(BackupError);
      expect(() => parseBackup(text)).toThrow(message);
      expect(() => parseBackup(text)).toThrow(/Nothing was changed\.$/);
    });
  }
});

describe('merging', () => {
  it('adds what is missing, replaces what is older, keeps what is newer, per kind', () => {
    const ours = data({
      notes: { a: note('a', 10, 'ours'), b: note('b', 10, 'ours') },
      journal: [entry('x', 10), entry('y', 10)],
      friends: { f: friend('F', 10) },
      met: { m: met('M', 10) },
    });
    const theirs = data({
      notes: { a: note('a', 20, 'theirs'), b: note('b', 5, 'theirs'), c: note('c', 1) },
      journal: [entry('x', 10), entry('z', 3, 30)],
      friends: { f: friend('F', 11), g: friend('G', 1) },
      met: { m: met('M', 9) },
    });
    const { merged, report, changed } = mergeBackup(ours, theirs);
    expect(report).toEqual({
      notes: { added: 1, replaced: 1, kept: 1 },
      journal: { added: 1, replaced: 0, kept: 1 },
      friends: { added: 1, replaced: 1, kept: 0 },
      met: { added: 0, replaced: 0, kept: 1 },
    });
    expect(merged.notes.a.text).toBe('theirs');
    expect(merged.notes.b.text).toBe('ours');
    expect(merged.journal.map((e) => e.id)).toEqual(['z', 'x', 'y']);
    expect(changed.notes.map((n) => n.key).sort()).toEqual(['a', 'c']);
    expect(restoreSummary(report)).toBe(
      'Restored 2 notes (1 added, 1 replaced), 1 journal entry (1 added), 2 friends (1 added, 1 replaced).',
    );
    expect(restoreSummary(mergeBackup(ours, ours).report)).toBe('Nothing to restore: everything in the backup is already here.');
  });

  it('writes only the changed records, and nothing at all for a refused file', async () => {
    const written: string[] = [];
    const storage: BackupStorage = {
      saveNote: async (n) => void written.push('note ' + n.key),
      saveEntry: async (e) => void written.push('entry ' + e.id),
      saveFriends: () => void written.push('friends'),
      saveMet: () => void written.push('met'),
    };
    const store = storeOf(data({ notes: { 'he4000:1': note('he4000:1', 1) } }));
    const report = await restoreBackup(store, backupText(storeOf(sample)), storage);
    expect(report.notes).toEqual({ added: 0, replaced: 1, kept: 0 });
    expect(written).toEqual(['note he4000:1', 'entry j1', 'friends', 'met']);
    expect(store.state.notes['he4000:1'].updated).toBe(10);
    expect(store.patches).toBe(1);

    written.length = 0;
    const before = store.state;
    await expect(restoreBackup(store, '{"format":"tolven-backup","version":1,"notes":[', storage)).rejects.toThrow(BackupError);
    expect(written).toEqual([]);
    expect(store.state).toBe(before);
  });
});
