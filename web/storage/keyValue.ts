/**
 * Web local storage as the program uses it: every read falls back and every write is
 * best effort. Both the store (preferences) and the presence client (queue, install id,
 * backfill maps) keep records here, so this sits below both.
 */

/** What the program needs of `localStorage`; tests pass an in-memory one. */
export type KeyValueStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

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
