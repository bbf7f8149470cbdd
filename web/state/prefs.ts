/**
 * Small settings and state records in web local storage. Every read falls back to a
 * default and every write is best effort: a full or unavailable storage must never
 * surface as an error, the in-memory state simply outlives the run.
 */
import { planetBySlug } from '../world';

// The key-value helpers live below both the store and the presence client.
import { defaultStorage, readJson, readText, writeJson, writeText, type KeyValueStorage } from '../storage/keyValue';
export { defaultStorage, readText, writeText, readJson, writeJson, removeKey, type KeyValueStorage } from '../storage/keyValue';

export const prefPrefix = 'tolven:';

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

/** Which people coming online raise a desktop notification. */
export interface OnlineAlerts {
  friends: boolean;
  everyone: boolean;
  /** None while the user's own character is In Character. */
  quietInCharacter: boolean;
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
  streamerMode: boolean;
  onlineAlerts: OnlineAlerts;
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
  streamerMode: false,
  onlineAlerts: { friends: true, everyone: false, quietInCharacter: false },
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

/**
 * The planet list's order, kept as the bare word rather than JSON. Nothing stored (or
 * storage that cannot be read) means the default; any other word lists A to Z, as the
 * list itself treats it.
 */
export function loadPlanetSort(storage: KeyValueStorage | null = defaultStorage()): PlanetSort {
  const text = readText(prefPrefix + 'planetSort', storage);
  if (text === null || text === 'groups') return 'groups';
  return text === 'busy' ? 'busy' : 'az';
}

export function savePlanetSort(sort: PlanetSort, storage: KeyValueStorage | null = defaultStorage()): void {
  writeText(prefPrefix + 'planetSort', sort, storage);
}
