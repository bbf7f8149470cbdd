/**
 * The met store: a private tally of whom the user has met, how often and where, built
 * from replayed combat logs. It never leaves the machine.
 */
import { defaultStorage, readJson, writeJson, type KeyValueStorage } from '../storage/keyValue';

export interface MetRecord {
  name: string;
  server: string;
  times: number;
  first: number;
  last: number;
  areas: Record<string, number>;
  lastArea: string | null;
  areaNames?: Record<string, string>;
}

/** The sighting of one player that counts for a whole file: the last one in it. */
export interface SeenEntry {
  name: string;
  server: string;
  atMs: number;
  areaId: string | null;
  areaName: string | null;
}

export const metKey = 'tolven:met';
export const metFilesKey = 'tolven:met:files';

function objectOr<T extends object>(value: unknown): T {
  return (value !== null && typeof value === 'object' && !Array.isArray(value) ? value : {}) as T;
}

export function loadMet(storage: KeyValueStorage | null = defaultStorage()): Record<string, MetRecord> {
  return objectOr(readJson<unknown>(metKey, {}, storage));
}

export function loadMetFiles(storage: KeyValueStorage | null = defaultStorage()): Record<string, 1> {
  return objectOr(readJson<unknown>(metFilesKey, {}, storage));
}

export function saveMet(
  met: Record<string, MetRecord>,
  metFiles: Record<string, 1>,
  storage: KeyValueStorage | null = defaultStorage(),
): void {
  writeJson(metKey, met, storage);
  writeJson(metFilesKey, metFiles, storage);
}

/**
 * Counts one file's seen players into `met`, in the order they were first seen. The map
 * gains and replaces entries; a record itself is never edited: each counted player gets
 * a new record, so a copy of the map handed out earlier (the store's) keeps its records
 * as they were, and views can tell a changed record by its identity.
 */
export function addToMet(met: Record<string, MetRecord>, seen: Map<string, SeenEntry>): void {
  for (const [key, s] of seen) {
    const old = met[key];
    const r: MetRecord = old
      ? { ...old, areas: { ...old.areas }, ...(old.areaNames ? { areaNames: { ...old.areaNames } } : {}) }
      : { name: s.name, server: s.server, times: 0, first: s.atMs, last: 0, areas: {}, lastArea: null };
    met[key] = r;
    r.times += 1;
    if (s.atMs < r.first) r.first = s.atMs;
    if (s.atMs >= r.last) {
      r.last = s.atMs;
      r.lastArea = s.areaId;
      r.name = s.name;
    }
    if (s.areaId !== null) {
      r.areas[s.areaId] = (r.areas[s.areaId] ?? 0) + 1;
      if (s.areaName !== null) (r.areaNames ??= {})[s.areaId] = s.areaName;
    }
  }
}

/**
 * The areas where a player was met most, at most n; ties keep the order in which the
 * areas were first counted. That order is the object's own: game area ids are far above
 * the array-index range (2^32 - 2), so objects and JSON keep them in insertion order.
 */
export function topAreas(record: Pick<MetRecord, 'areas'> | null | undefined, n = 3): Array<[string, number]> {
  if (!record?.areas) return [];
  return Object.entries(record.areas)
    .sort((a, b) => b[1] - a[1])
    .slice(0, n);
}
