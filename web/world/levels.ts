// Buildings as the map view needs them: floors that share a footprint, floors that
// stack into one building's levels, and a level number per floor for the isometric
// view. The game data has no notion of a building, so all of it is inferred from
// overlapping bounds and heights.

import type { Bounds } from './catalogue';
import { planetMaps, type MapTile, type PlanetMapSet } from './mapDatabase';
import {
  ancestry,
  footprintStep,
  isFloor,
  levelGap,
  mapScale,
  nearestLevel,
  resolveLocation,
  stackAreaRatio,
  stackOverlapRatio,
  tileArea,
  tileWithin,
} from './geometry';

export interface LevelStack {
  /** Level ids joined by "+", lowest first. */
  readonly key: string;
  /** Lowest first. */
  readonly levels: readonly MapTile[];
  /** Map units, enclosing every level. */
  readonly bounds: Bounds;
}

export interface LevelModel {
  readonly clusters: readonly LevelStack[];
  /** Floor id to the stack it is a level of. */
  readonly clusterOf: ReadonlyMap<string, LevelStack>;
  /** Every floor of the planet, lowest zMin first. */
  readonly floors: readonly MapTile[];
  /** Floor id to level number. */
  readonly levelIdx: ReadonlyMap<string, number>;
}

const byZMin = (a: MapTile, b: MapTile) => a.height[0] - b.height[0];

function floorsOf(entry: PlanetMapSet | null | undefined): MapTile[] {
  return entry ? entry.maps.filter(isFloor) : [];
}

/** Math.round rounds halves towards +infinity, which is the rule the keys need. */
export function footprintKey(t: MapTile): string {
  return t.bounds.map((v) => String(Math.round(v / footprintStep) + 0)).join(',');
}

export function floorGroups(entry: PlanetMapSet | null | undefined): MapTile[][] {
  const groups = new Map<string, MapTile[]>();
  for (const f of floorsOf(entry)) {
    const key = footprintKey(f);
    const g = groups.get(key);
    if (g) g.push(f);
    else groups.set(key, [f]);
  }
  return [...groups.values()].map((g) => g.sort(byZMin));
}

/**
 * Union of every passing pair (i < j merges i's set into j's), groups ordered by
 * their first member and keeping list order inside.
 */
export function groupByPairs<T>(items: readonly T[], test: (a: T, b: T) => boolean): T[][] {
  const parent = items.map((_, i) => i);
  const find = (i: number): number => {
    let root = i;
    while (parent[root] !== root) root = parent[root]!;
    while (parent[i] !== root) {
      const next = parent[i]!;
      parent[i] = root;
      i = next;
    }
    return root;
  };
  for (let i = 0; i < items.length; i++) {
    for (let j = i + 1; j < items.length; j++) {
      if (!test(items[i]!, items[j]!)) continue;
      const ri = find(i);
      const rj = find(j);
      if (ri !== rj) parent[ri] = rj;
    }
  }
  const groups = new Map<number, T[]>();
  items.forEach((item, i) => {
    const root = find(i);
    const g = groups.get(root);
    if (g) g.push(item);
    else groups.set(root, [item]);
  });
  return [...groups.values()];
}

export function overlapArea(a: MapTile, b: MapTile): number {
  const w = Math.min(a.bounds[1], b.bounds[1]) - Math.max(a.bounds[0], b.bounds[0]);
  const h = Math.min(a.bounds[3], b.bounds[3]) - Math.max(a.bounds[2], b.bounds[2]);
  return Math.max(0, w) * Math.max(0, h);
}

function stacksOnto(a: MapTile, b: MapTile): boolean {
  const aa = tileArea(a);
  const ab = tileArea(b);
  const small = Math.min(aa, ab);
  if (small / Math.max(aa, ab) < stackAreaRatio) return false;
  return overlapArea(a, b) / small >= stackOverlapRatio;
}

/** Touching edges do not overlap. */
export function overlapsStrictly(a: MapTile, b: MapTile): boolean {
  return (
    a.bounds[0] < b.bounds[1] && b.bounds[0] < a.bounds[1] && a.bounds[2] < b.bounds[3] && b.bounds[2] < a.bounds[3]
  );
}

export function levelStacks(entry: PlanetMapSet | null | undefined): LevelStack[] {
  return groupByPairs(floorsOf(entry), stacksOnto)
    .filter((g) => g.length >= 2)
    .map((g) => {
      const levels = g.sort(byZMin);
      const bounds: Bounds = [
        Math.min(...levels.map((l) => l.bounds[0])),
        Math.max(...levels.map((l) => l.bounds[1])),
        Math.min(...levels.map((l) => l.bounds[2])),
        Math.max(...levels.map((l) => l.bounds[3])),
      ];
      return { key: levels.map((l) => l.id).join('+'), levels, bounds };
    });
}

export function levelNumbers(entry: PlanetMapSet | null | undefined): Map<string, number> {
  const out = new Map<string, number>();
  const sorted = floorsOf(entry).sort(byZMin);
  for (const group of groupByPairs(sorted, overlapsStrictly)) {
    let level = 0;
    let start = -Infinity;
    group.forEach((f, i) => {
      if (f.height[0] - start > levelGap) {
        if (i > 0) level++;
        start = f.height[0];
      }
      out.set(f.id, level);
    });
  }
  return out;
}

export function buildLevelModel(entry: PlanetMapSet | null | undefined): LevelModel {
  const clusters = levelStacks(entry);
  const clusterOf = new Map<string, LevelStack>();
  for (const s of clusters) for (const l of s.levels) clusterOf.set(l.id, s);
  return { clusters, clusterOf, floors: floorsOf(entry).sort(byZMin), levelIdx: levelNumbers(entry) };
}

/** A stack key to the id of the level the user picked. */
export type LevelPicks = ReadonlyMap<string, string> | Readonly<Record<string, string | undefined>>;

function pickOf(chosen: LevelPicks | null | undefined, key: string): string | undefined {
  if (!chosen) return undefined;
  if (chosen instanceof Map) return chosen.get(key);
  const rec = chosen as Readonly<Record<string, string | undefined>>;
  return Object.prototype.hasOwnProperty.call(rec, key) ? rec[key] : undefined;
}

/**
 * Stack key to the level shown. Strict (isometric) mode shows only picks; the flat
 * view falls back to the level nearest the reference height Z (map units).
 */
export function activeLevels(
  model: LevelModel,
  chosen: LevelPicks | null | undefined,
  Z: number | null | undefined,
  strict: boolean,
): Map<string, MapTile | undefined> {
  const out = new Map<string, MapTile | undefined>();
  for (const s of model.clusters) {
    const pick = pickOf(chosen, s.key);
    if (pick !== undefined) out.set(s.key, s.levels.find((l) => l.id === pick));
    else out.set(s.key, strict ? undefined : nearestLevel(s.levels, Z));
  }
  return out;
}

/** A test for tiles that belong to a level other than the one shown in their stack. */
export function hiddenByLevels(
  model: LevelModel,
  active: ReadonlyMap<string, MapTile | undefined>,
): (tile: MapTile) => boolean {
  return (tile) => {
    const own = model.clusterOf.get(tile.id);
    if (own) {
      const r = active.get(own.key);
      return r !== undefined && r.id !== tile.id;
    }
    for (const s of model.clusters) {
      const r = active.get(s.key);
      if (!r) continue;
      if (tileWithin(tile, r)) continue;
      if (s.levels.some((l) => l.id !== r.id && tileWithin(tile, l))) return true;
    }
    return false;
  };
}

/** x, y in game units; edges count as inside. */
export function stackAt(model: LevelModel, x: number, y: number): LevelStack | undefined {
  const X = x / mapScale;
  const Y = y / mapScale;
  let best: LevelStack | undefined;
  let bestArea = Infinity;
  for (const s of model.clusters) {
    const [x0, x1, y0, y1] = s.bounds;
    if (X < x0 || X > x1 || Y < y0 || Y > y1) continue;
    const a = (x1 - x0) * (y1 - y0);
    if (a < bestArea) {
      best = s;
      bestArea = a;
    }
  }
  return best;
}

/** The stack holding the resolved tile of a position, or the nearest ancestor's stack. */
export function stackOfPosition(
  model: LevelModel,
  planetId: string | null | undefined,
  x: number,
  y: number,
  z?: number | null,
  showPhases = false,
): LevelStack | undefined {
  const hit = resolveLocation(planetId, x, y, z, showPhases);
  const entry = planetMaps(planetId, showPhases);
  if (!hit || !entry) return undefined;
  for (const t of ancestry(entry, hit.tile)) {
    const s = model.clusterOf.get(t.id);
    if (s) return s;
  }
  return undefined;
}
