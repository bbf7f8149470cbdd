// The game's map images per planet and the story-phase filter over them. The data
// file is checked at build time (see validateMapDatabase), so loading here trusts it.

import data from './mapDatabase.json';
import type { Bounds } from './catalogue';

export type MapKind = 'world' | 'region' | 'interior';

export interface MapTile {
  /** Image file stem, unique within its planet. */
  readonly name: string;
  readonly label: string;
  readonly kind: MapKind;
  /** Game map id, unique over the whole database. */
  readonly id: string;
  readonly depth: number;
  /** "maps/<planetId>/<name>.webp" on the tile server. */
  readonly file: string;
  readonly size: readonly [number, number];
  /** Map units (game units / 10). */
  readonly bounds: Bounds;
  /** [zMin, zMax], map units. */
  readonly height: readonly [number, number];
  readonly parent: string | null;
  readonly phase: boolean;
}

export interface PlanetMapSet {
  readonly slug: string;
  readonly name: string;
  /** Data order: the tie-break of every stable sort over maps. */
  readonly maps: readonly MapTile[];
}

/** Keyed by planet id. */
export type MapDatabase = Readonly<Record<string, PlanetMapSet>>;

export const mapDatabase: MapDatabase = Object.freeze(
  Object.assign(Object.create(null) as Record<string, PlanetMapSet>, data as unknown as Record<string, PlanetMapSet>),
);

/** Filtered entries (phase maps removed), made once per planet: the same entry comes back every time. */
const withoutPhases = new Map<string, PlanetMapSet>();

/**
 * The planet's maps as the views should see them: every map while story phases are
 * shown, else the entry without its phase maps. Pure: the answer depends only on the
 * arguments, and the same arguments give the very same entry, so callers can memoise
 * on its identity.
 */
export function planetMaps(planetId: string | null | undefined, showPhases = false): PlanetMapSet | undefined {
  if (!planetId) return undefined;
  const entry = mapDatabase[planetId];
  if (!entry) return undefined;
  if (showPhases) return entry;
  let kept = withoutPhases.get(planetId);
  if (!kept) {
    kept = { ...entry, maps: entry.maps.filter((m) => !m.phase) };
    withoutPhases.set(planetId, kept);
  }
  return kept;
}

export function planetHasMaps(planetId: string | null | undefined, showPhases = false): boolean {
  const entry = planetMaps(planetId, showPhases);
  return !!entry && entry.maps.length > 0;
}

/**
 * @deprecated The phase choice is an argument of `planetMaps`, `planetHasMaps`,
 * `resolveLocation` and `stackOfPosition` now (the store passes its `showPhases`);
 * there is no module-wide setting left to change, so this does nothing.
 */
export function setPhaseMapsVisible(_flag: boolean): void {}
