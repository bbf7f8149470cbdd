/**
 * Small settings and state records in web local storage. Every read falls back to a
 * default and every write is best effort: a full or unavailable storage must never
 * surface as an error, the in-memory state simply outlives the run.
 */
import { planetBySlug } from '../world';

/** What the program needs of `localStorage`; tests pass an in-memory one. */
export type KeyValueStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

export const prefPrefix = 'tolven:';

/** The page's local storage, or null where touching it already fails (sandboxed pages, Node). */
export function defaultStorage(): KeyValueStorage | null {
  try {
    const s = (globalThis as { localStorage?: KeyValueStorage }).localStorage;
    return s ?? null;
  } catch {
    return null;
  }
}

/** Reads a full key as plain text; null when absent or unreadable. */
export function readText(key: string, storage: KeyValueStorage | null = defaultStorage()): string | null {
  if (!storage) return null;
  try {
    return storage.getItem(key);
  } catch {
    return null;
  }
}

/** Writes a full key as plain text; failures are dropped. */
export function writeText(key: string, text: string, storage: KeyValueStorage | null = defaultStorage()): void {
  if (!storage) return;
  try {
    storage.setItem(key, text);
  } catch {
    /* storage full or unavailable: the value lives in memory for this run only */
  }
}

/** Removes a full key; failures are dropped. */
export function removeKey(key: string, storage: KeyValueStorage | null = defaultStorage()): void {
  if (!storage) return;
  try {
    storage.removeItem(key);
  } catch {
    /* nothing to do: the next start reads whatever is left */
  }
}

/** Reads a full key holding JSON; the fallback when absent, empty, corrupt or unreadable. */
export function readJson<T>(key: string, fallback: T, storage: KeyValueStorage | null = defaultStorage()): T {
  const text = readText(key, storage);
  if (text === null || text === '') return fallback;
  try {
    return JSON.parse(text) as T;
  } catch {
    return fallback;
  }
}

/** Writes a full key as JSON text; failures (including values JSON cannot hold) are dropped. */
export function writeJson(key: string, value: unknown, storage: KeyValueStorage | null = defaultStorage()): void {
  let text: string | undefined;
  try {
    text = JSON.stringify(value);
  } catch {
    return;
  }
  if (text === undefined) return;
  writeText(key, text, storage);
}

/** Preferences under "tolven:" + short name, stored as JSON. No cache: every `get` reads storage. */
export class PrefStore {
  /** Resolved on every access so a page that gains storage later is not stuck with none. */
  constructor(private readonly storage?: KeyValueStorage | null) {}

  private store(): KeyValueStorage | null {
    return this.storage === undefined ? defaultStorage() : this.storage;
  }

  get<T>(name: string, fallback: T): T {
    return readJson(prefPrefix + name, fallback, this.store());
  }

  set(name: string, value: unknown): void {
    writeJson(prefPrefix + name, value, this.store());
  }
}

/** The page's preference store over its own local storage. */
export const prefs = new PrefStore();

export interface FriendRecord {
  name: string;
  server: string;
  since: number;
  fromGame?: true;
  via?: string;
}

export interface PathOverrides {
  logsDir?: string;
  settingsDir?: string;
}

/** The JSON preferences whose fallback is a plain value, with their types. */
export interface SimplePrefs {
  paths: PathOverrides;
  server: string;
  planet: string;
  showSeen: boolean;
  showPhases: boolean;
  heat: boolean;
  legend: boolean;
  unfriended: Record<string, true>;
  startMinimized: boolean;
  backfillOn: boolean;
  activeKey: string | null;
  noticeSeen: number;
}

export const prefDefaults: Readonly<SimplePrefs> = Object.freeze({
  paths: {},
  server: 'he4000',
  planet: 'nar-shaddaa',
  showSeen: true,
  showPhases: false,
  heat: false,
  legend: true,
  unfriended: {},
  startMinimized: true,
  backfillOn: true,
  activeKey: null,
  noticeSeen: 0,
});

export type SimplePrefName = keyof SimplePrefs;

/** Reads one of the simple preferences with its table default. Objects come back fresh each call. */
export function loadPref<K extends SimplePrefName>(name: K, store: PrefStore = prefs): SimplePrefs[K] {
  const fallback = prefDefaults[name];
  const copy = fallback !== null && typeof fallback === 'object' ? { ...fallback } : fallback;
  return store.get(name, copy as SimplePrefs[K]);
}

/** The selected planet slug; a slug the catalogue no longer knows falls back too. */
export function loadPlanet(store: PrefStore = prefs): string {
  const slug = store.get<unknown>('planet', prefDefaults.planet);
  return typeof slug === 'string' && planetBySlug(slug) ? slug : prefDefaults.planet;
}

/**
 * The friends map. Older installs kept it under "follows"; that key is only ever read,
 * so the first change written under "friends" takes over and "follows" stays behind untouched.
 */
export function loadFriends(store: PrefStore = prefs): Record<string, FriendRecord> {
  return store.get<Record<string, FriendRecord>>('friends', store.get<Record<string, FriendRecord>>('follows', {}));
}

export type PlanetSort = 'groups' | 'busy' | 'az';

/** The planet list's order, kept as plain text rather than JSON. */
export function loadPlanetSort(storage: KeyValueStorage | null = defaultStorage()): PlanetSort {
  const text = readText(prefPrefix + 'planetSort', storage);
  return text === 'busy' || text === 'az' ? text : 'groups';
}

export function savePlanetSort(sort: PlanetSort, storage: KeyValueStorage | null = defaultStorage()): void {
  writeText(prefPrefix + 'planetSort', sort, storage);
}
