// From a log position (game units) to the map a character stands on. Logs carry no
// map id, so the map is inferred: every map whose ground extent holds the point and
// whose height range (nearly) holds its height is a candidate, and the best height
// fit, then the smallest map, wins.

import { planetMaps, type MapTile, type PlanetMapSet } from './mapDatabase';

/** Game units per map unit. */
export const mapScale = 10;
/** Map units of slack when a height lies just outside a range. */
export const heightTolerance = 1.5;
/** A region whose height range spans less than this (map units) is a floor. */
export const floorSpanLimit = 15;
/** Footprint keys round bounds to this step (map units). */
export const footprintStep = 6;
/** Two floors stack when the smaller area is at least this share of the larger… */
export const stackAreaRatio = 0.3;
/** …and their overlap covers at least this share of the smaller. */
export const stackOverlapRatio = 0.5;
/** A floor starts a new level when its zMin rises more than this above the level's start. */
export const levelGap = 1.5;
/** Ground-plane slack of `tileWithin` (map units); its height slack is `heightTolerance`. */
export const containSlack = 1;

export interface ResolvedLocation {
  readonly tile: MapTile;
  readonly label: string;
  readonly floor: boolean;
  /** Place names, outermost first, ending with the tile's label. */
  readonly path: readonly string[];
}

export function tileArea(t: MapTile): number {
  return (t.bounds[1] - t.bounds[0]) * (t.bounds[3] - t.bounds[2]);
}

/** Map units, edges included. */
export function tileContains(t: MapTile, X: number, Y: number): boolean {
  return t.bounds[0] <= X && X <= t.bounds[1] && t.bounds[2] <= Y && Y <= t.bounds[3];
}

/** 0 inside the height range, 1 within the tolerance of it, 2 beyond. */
export function heightClass(t: MapTile, Z: number): 0 | 1 | 2 {
  const [zMin, zMax] = t.height;
  if (zMin <= Z && Z <= zMax) return 0;
  if (zMin - heightTolerance <= Z && Z <= zMax + heightTolerance) return 1;
  return 2;
}

export function isFloor(t: MapTile): boolean {
  return t.kind === 'interior' || (t.kind === 'region' && t.height[1] - t.height[0] < floorSpanLimit);
}

/**
 * [x0, y0, side] in game units: the square the map's image covers, centred on its
 * bounds with the larger extent as side. Neither axis is mirrored.
 */
export function mapSquare(t: MapTile): [number, number, number] {
  const [xMin, xMax, yMin, yMax] = t.bounds;
  const s = Math.max(xMax - xMin, yMax - yMin);
  return [((xMin + xMax) / 2 - s / 2) * mapScale, ((yMin + yMax) / 2 - s / 2) * mapScale, s * mapScale];
}

/** Ids to maps of an entry; rebuilt only when the phase filter hands out a new entry. */
const indexCache = new WeakMap<PlanetMapSet, Map<string, MapTile>>();
export function mapIndex(entry: PlanetMapSet): Map<string, MapTile> {
  let idx = indexCache.get(entry);
  if (!idx) {
    idx = new Map(entry.maps.map((m) => [m.id, m]));
    indexCache.set(entry, idx);
  }
  return idx;
}

/** The tile and its ancestors present in the entry, innermost first. */
export function ancestry(entry: PlanetMapSet, tile: MapTile): MapTile[] {
  const idx = mapIndex(entry);
  const chain = [tile];
  const seen = new Set([tile.id]);
  let at = tile;
  while (at.parent !== null) {
    const up = idx.get(at.parent);
    // A parent filtered out as a phase room ends the walk; the seen-set guards
    // against a cycle in hand-edited data.
    if (!up || seen.has(up.id)) break;
    chain.push(up);
    seen.add(up.id);
    at = up;
  }
  return chain;
}

export function resolveLocation(
  planetId: string | null | undefined,
  x: number,
  y: number,
  z?: number | null,
  showPhases = false,
): ResolvedLocation | undefined {
  const entry = planetMaps(planetId, showPhases);
  if (!entry) return undefined;
  const X = x / mapScale;
  const Y = y / mapScale;
  const hasZ = z !== undefined && z !== null;
  const Z = hasZ ? z / mapScale : 0;

  // One pass keeping the best so far is the stable sort's first element without
  // allocating: a later candidate wins only when strictly better.
  let best: MapTile | undefined;
  let bestClass = 3;
  let bestArea = Infinity;
  for (const m of entry.maps) {
    if (!tileContains(m, X, Y)) continue;
    let cls = 0;
    if (hasZ) {
      cls = heightClass(m, Z);
      if (cls === 2) continue;
    } else if (isFloor(m)) {
      continue;
    }
    const a = tileArea(m);
    if (cls < bestClass || (cls === bestClass && a < bestArea)) {
      best = m;
      bestClass = cls;
      bestArea = a;
    }
  }
  if (!best) return undefined;

  const path = ancestry(entry, best)
    .reverse()
    .map((m) => m.label);
  if (path[0] !== entry.name && best.kind !== 'world') path.unshift(entry.name);
  return { tile: best, label: best.label, floor: isFloor(best), path };
}

/** Whether `inner` lies inside `outer`, with a little slack for the game's rounding. */
export function tileWithin(inner: MapTile, outer: MapTile): boolean {
  const [ix0, ix1, iy0, iy1] = inner.bounds;
  const [ox0, ox1, oy0, oy1] = outer.bounds;
  return (
    ix0 >= ox0 - containSlack &&
    ix1 <= ox1 + containSlack &&
    iy0 >= oy0 - containSlack &&
    iy1 <= oy1 + containSlack &&
    inner.height[0] <= outer.height[1] + heightTolerance &&
    inner.height[1] >= outer.height[0] - heightTolerance
  );
}

/** Z in map units; without Z the first tile. */
export function nearestLevel(tiles: readonly MapTile[], Z?: number | null): MapTile | undefined {
  if (tiles.length === 0) return undefined;
  if (Z === undefined || Z === null) return tiles[0];
  let best = tiles[0]!;
  let bestClass = heightClass(best, Z);
  for (const t of tiles) {
    const c = heightClass(t, Z);
    if (c < bestClass) {
      best = t;
      bestClass = c;
    }
  }
  return best;
}
