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

let phasesShown = false;
let filtered = new Map<string, PlanetMapSet>();

/** Called at boot with the stored preference and whenever the user flips "Show story phases". */
export function setPhaseMapsVisible(flag: boolean): void {
  if (flag === phasesShown) return;
  phasesShown = flag;
  filtered = new Map();
}

/**
 * The planet's maps as the views should see them. While phases are hidden the
 * same filtered entry comes back until the setting changes, so callers can
 * memoise on its identity.
 */
export function planetMaps(planetId: string | null | undefined): PlanetMapSet | undefined {
  if (!planetId) return undefined;
  const entry = mapDatabase[planetId];
  if (!entry) return undefined;
  if (phasesShown) return entry;
  let kept = filtered.get(planetId);
  if (!kept) {
    kept = { ...entry, maps: entry.maps.filter((m) => !m.phase) };
    filtered.set(planetId, kept);
  }
  return kept;
}

export function planetHasMaps(planetId: string | null | undefined): boolean {
  const entry = planetMaps(planetId);
  return !!entry && entry.maps.length > 0;
}
