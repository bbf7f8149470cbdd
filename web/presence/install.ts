/** The installation's only identity towards the presence server. */
import { defaultStorage, readText, writeText, type KeyValueStorage } from '../storage/keyValue';

export const installIdKey = 'tolven:installId';

function randomUuid(): string {
  return globalThis.crypto.randomUUID();
}

/**
 * The stored id, or a new one that is stored at once. Without usable storage every call
 * gets a fresh id: sharing still works for this run, it just cannot be tied to the last one.
 */
export function loadInstallId(storage: KeyValueStorage | null = defaultStorage()): string {
  const stored = readText(installIdKey, storage);
  if (stored) return stored;
  const id = randomUuid();
  writeText(installIdKey, id, storage);
  return id;
}
