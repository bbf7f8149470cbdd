import 'fake-indexeddb/auto';
import { describe, expect, it } from 'vitest';
import { DocStore, type JournalEntry, type Note } from '../../state/persistence';

const note = (key: string, text: string, updated = 1): Note => ({
  key,
  name: key,
  server: 'he4000',
  doc: null,
  text,
  updated,
});

const entry = (id: string, at: number): JournalEntry => ({
  id,
  title: '',
  at,
  updated: at,
  doc: null,
  text: '',
  planetId: null,
  where: null,
  people: [],
  tags: [],
});

describe('DocStore over IndexedDB', () => {
  it('lists by prefix, keeps keys whole, and survives a reopen', async () => {
    const first = new DocStore();
    await Promise.all([
      first.saveNote(note('he4000:@vessa', 'by name')),
      first.saveNote(note('he4000:690000000012345', 'by id')),
      first.saveEntry(entry('a', 10)),
      first.saveEntry(entry('b', 30)),
      first.saveEntry(entry('c', 20)),
      first.putDoc('notebook', { stray: true }),
    ]);

    const again = new DocStore();
    const notes = await again.loadNotes();
    expect(Object.keys(notes).sort()).toEqual(['he4000:690000000012345', 'he4000:@vessa']);
    expect(notes['he4000:@vessa']!.text).toBe('by name');
    expect((await again.loadJournal()).map((e) => e.id)).toEqual(['b', 'c', 'a']);
    expect((await again.listDocs('journal:')).every(([k]) => k.startsWith('journal:'))).toBe(true);
    expect(await again.listDocs('note:\uffff')).toEqual([]);

    await again.deleteNote('he4000:@vessa');
    await again.deleteEntry('b');
    expect(Object.keys(await new DocStore().loadNotes())).toEqual(['he4000:690000000012345']);
    expect((await new DocStore().loadJournal()).map((e) => e.id)).toEqual(['c', 'a']);
  });

  it('the later of two writes to one key wins', async () => {
    const docs = new DocStore();
    const key = 'he4000:@later';
    await Promise.all([docs.saveNote(note(key, 'first', 1)), docs.saveNote(note(key, 'second', 2))]);
    expect((await new DocStore().loadNotes())[key]!.text).toBe('second');
  });

  it.each(['put', 'delete'] as const)('a %s whose commit aborts after the request succeeded fails', async (method) => {
    const docs = new DocStore();
    const key = 'he4000:@abort-' + method;
    await docs.saveNote(note(key, 'kept'));
    const original = IDBObjectStore.prototype[method] as (...args: unknown[]) => IDBRequest;
    // A full disk shows up this way: the request succeeds, the transaction then aborts.
    IDBObjectStore.prototype[method] = function (this: IDBObjectStore, ...args: unknown[]) {
      const req = original.apply(this, args);
      req.addEventListener('success', () => this.transaction.abort());
      return req;
    } as never;
    try {
      const op = method === 'put' ? docs.saveNote(note(key, 'lost')) : docs.deleteNote(key);
      await expect(op).rejects.toThrow();
    } finally {
      IDBObjectStore.prototype[method] = original as never;
    }
    expect((await docs.loadNotes())[key]?.text).toBe('kept');
  });

  it('an open that fails is shared by every later operation, without a second attempt', async () => {
    let opens = 0;
    const failing = {
      open: () => {
        opens++;
        throw new Error('blocked by policy');
      },
    } as unknown as IDBFactory;
    const docs = new DocStore(failing);
    await expect(docs.loadNotes()).rejects.toThrow('blocked by policy');
    await expect(docs.saveEntry(entry('x', 1))).rejects.toThrow('blocked by policy');
    expect(opens).toBe(1);
  });
});
