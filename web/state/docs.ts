/**
 * Notes and journal entries in IndexedDB ("tolven", store "docs"). Both kinds share one
 * object store and are told apart by key prefix, so one range query per kind lists them.
 * Failures reach the caller: the store keeps its in-memory copy and decides what to show.
 */
import type { NoteDocument } from './doctext';

export interface ImportedNote {
  from: string;
  at: number;
  text: string;
}

export interface Note {
  key: string;
  name: string;
  server: string;
  doc: NoteDocument | null;
  text: string;
  updated: number;
  imported?: ImportedNote;
}

export interface JournalPerson {
  key: string;
  name: string;
  server: string;
}

export interface JournalEntry {
  id: string;
  title: string;
  at: number;
  updated: number;
  doc: NoteDocument | null;
  text: string;
  planetId: string | null;
  where: string | null;
  people: JournalPerson[];
  tags: string[];
}

const dbName = 'tolven';
const storeName = 'docs';
const notePrefix = 'note:';
const journalPrefix = 'journal:';

function requestDone<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error ?? new Error('IndexedDB request failed'));
  });
}

/**
 * A write counts once its transaction commits: a request can succeed and the commit
 * still abort (a full disk is reported that way), and the caller must hear of it.
 */
function written(tx: IDBTransaction, req: IDBRequest): Promise<void> {
  const committed = new Promise<void>((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onabort = () => reject(tx.error ?? new Error('IndexedDB transaction aborted'));
  });
  return Promise.all([requestDone(req), committed]).then(() => undefined);
}

/**
 * One database connection per page. The open happens at the first operation and is
 * shared by all later ones; a failed open is remembered, not retried, so a broken
 * database costs one attempt per page load instead of one per save.
 */
export class DocStore {
  private opening: Promise<IDBDatabase> | null = null;

  constructor(private readonly factory?: IDBFactory) {}

  private db(): Promise<IDBDatabase> {
    if (!this.opening) this.opening = this.open();
    return this.opening;
  }

  private open(): Promise<IDBDatabase> {
    return new Promise((resolve, reject) => {
      let req: IDBOpenDBRequest;
      try {
        const factory = this.factory ?? globalThis.indexedDB;
        if (!factory) throw new Error('IndexedDB is not available');
        req = factory.open(dbName, 1);
      } catch (err) {
        reject(err);
        return;
      }
      req.onupgradeneeded = () => {
        if (!req.result.objectStoreNames.contains(storeName)) req.result.createObjectStore(storeName);
      };
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(req.error ?? new Error('IndexedDB open failed'));
    });
  }

  async putDoc(key: string, value: unknown): Promise<void> {
    const db = await this.db();
    const tx = db.transaction(storeName, 'readwrite');
    await written(tx, tx.objectStore(storeName).put(value, key));
  }

  async deleteDoc(key: string): Promise<void> {
    const db = await this.db();
    const tx = db.transaction(storeName, 'readwrite');
    await written(tx, tx.objectStore(storeName).delete(key));
  }

  async listDocs<T = unknown>(prefix: string): Promise<Array<[string, T]>> {
    const db = await this.db();
    const store = db.transaction(storeName, 'readonly').objectStore(storeName);
    const range = IDBKeyRange.bound(prefix, prefix + '\uffff');
    // Both requests run in one transaction, so keys and values describe the same snapshot.
    const [keys, values] = await Promise.all([requestDone(store.getAllKeys(range)), requestDone(store.getAll(range))]);
    return keys.map((k, i) => [String(k), values[i] as T]);
  }

  async loadNotes(): Promise<Record<string, Note>> {
    const notes: Record<string, Note> = {};
    for (const [key, note] of await this.listDocs<Note>(notePrefix)) notes[key.slice(notePrefix.length)] = note;
    return notes;
  }

  saveNote(note: Note): Promise<void> {
    return this.putDoc(notePrefix + note.key, note);
  }

  deleteNote(key: string): Promise<void> {
    return this.deleteDoc(notePrefix + key);
  }

  async loadJournal(): Promise<JournalEntry[]> {
    const entries = (await this.listDocs<JournalEntry>(journalPrefix)).map(([, e]) => e);
    return entries.sort((a, b) => b.at - a.at);
  }

  saveEntry(entry: JournalEntry): Promise<void> {
    return this.putDoc(journalPrefix + entry.id, entry);
  }

  deleteEntry(id: string): Promise<void> {
    return this.deleteDoc(journalPrefix + id);
  }
}

/** The page's one document store. */
export const docStore = new DocStore();

export const putDoc = (key: string, value: unknown) => docStore.putDoc(key, value);
export const deleteDoc = (key: string) => docStore.deleteDoc(key);
export const listDocs = <T = unknown>(prefix: string) => docStore.listDocs<T>(prefix);
export const loadNotes = () => docStore.loadNotes();
export const saveNote = (note: Note) => docStore.saveNote(note);
export const deleteNote = (key: string) => docStore.deleteNote(key);
export const loadJournal = () => docStore.loadJournal();
export const saveEntry = (entry: JournalEntry) => docStore.saveEntry(entry);
export const deleteEntry = (id: string) => docStore.deleteEntry(id);
