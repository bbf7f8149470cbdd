// What the pointer and the level keys hit: the nearest pin, the building stack the
// level picker shows, its buttons and the step of "[" and "]", and the heights the
// isometric view stacks floors at.

import {
  activeLevels,
  mapScale,
  resolveLocation,
  stackAt,
  stackOfPosition,
  type LevelModel,
  type LevelPicks,
  type LevelStack,
  type MapTile,
} from '../../world';
import type { PlayerView } from '../../presence';

export const pickRadius = 14;

export interface ScreenPin {
  readonly key: string;
  readonly x: number;
  readonly y: number;
}

/** The pin nearest the point within the pick radius, or null. */
export function pickNearest(pins: readonly ScreenPin[], px: number, py: number, radius = pickRadius): string | null {
  if (!Number.isFinite(px) || !Number.isFinite(py)) return null;
  let best: string | null = null;
  let bestD = radius * radius;
  for (const p of pins) {
    const d = (p.x - px) ** 2 + (p.y - py) ** 2;
    if (d <= bestD) {
      best = p.key;
      bestD = d;
    }
  }
  return best;
}

/** A record counts as having a position when its height is not 0 and all three are numbers. */
export function hasPosition(p: Pick<PlayerView, 'x' | 'y' | 'z'>): boolean {
  return Number.isFinite(p.x) && Number.isFinite(p.y) && Number.isFinite(p.z) && p.z !== 0;
}

/**
 * Where to draw a player: a record without a position (zeros) stands at the planet's
 * origin; an absent or non-finite coordinate is rejected (null), so a corrupt record
 * never reaches the camera.
 */
export function groundOf(p: Pick<PlayerView, 'x' | 'y' | 'z'>): [number, number, number] | null {
  if (!Number.isFinite(p.x) || !Number.isFinite(p.y)) return null;
  return [p.x, p.y, Number.isFinite(p.z) ? p.z : 0];
}

/**
 * The reference height (map units) that picks each building's level: the hovered
 * player's, else the user's own when on this planet, else none.
 */
export function referenceHeight(hovered: PlayerView | undefined, me: PlayerView | undefined): number | undefined {
  if (hovered && hasPosition(hovered)) return hovered.z / mapScale;
  if (me && hasPosition(me)) return me.z / mapScale;
  return undefined;
}

/**
 * The stack the picker shows: the user's own stack while the canvas centre lies in
 * it, else the smallest stack under the centre, else the user's stack.
 */
export function pickerStack(
  model: LevelModel,
  planetId: string,
  me: PlayerView | undefined,
  centreX: number,
  centreY: number,
): LevelStack | undefined {
  const mine = me && hasPosition(me) ? stackOfPosition(model, planetId, me.x, me.y, me.z) : undefined;
  if (mine && Number.isFinite(centreX) && Number.isFinite(centreY)) {
    const X = centreX / mapScale;
    const Y = centreY / mapScale;
    const [x0, x1, y0, y1] = mine.bounds;
    if (X >= x0 && X <= x1 && Y >= y0 && Y <= y1) return mine;
  }
  const under = Number.isFinite(centreX) && Number.isFinite(centreY) ? stackAt(model, centreX, centreY) : undefined;
  return under ?? mine;
}

export interface LevelButton {
  readonly id: string;
  readonly text: string;
}

/** Highest level first; the text drops everything up to a last "› " and numbers repeats from the lowest. */
export function levelButtons(stack: LevelStack): LevelButton[] {
  const short = stack.levels.map((l) => {
    const cut = l.label.lastIndexOf('› ');
    return cut >= 0 ? l.label.slice(cut + 2) : l.label;
  });
  const total = new Map<string, number>();
  for (const s of short) total.set(s, (total.get(s) ?? 0) + 1);
  const seen = new Map<string, number>();
  const out = stack.levels.map((l, i) => {
    const s = short[i]!;
    if ((total.get(s) ?? 0) < 2) return { id: l.id, text: s };
    const n = (seen.get(s) ?? 0) + 1;
    seen.set(s, n);
    return { id: l.id, text: `${s} · ${n}` };
  });
  return out.reverse();
}

/** The level the picker marks: the user's pick, else (flat view) the active level. */
export function shownLevel(
  model: LevelModel,
  stack: LevelStack,
  picks: LevelPicks,
  refZ: number | undefined,
  iso: boolean,
): MapTile | undefined {
  return activeLevels({ ...model, clusters: [stack] }, picks, refZ, iso).get(stack.key);
}

/**
 * "]" (up) and "[" (down) from the shown level, wrapping; with none shown, "]" picks
 * the lowest level and "[" the highest.
 */
export function stepLevel(stack: LevelStack, shown: MapTile | undefined, up: boolean): MapTile | undefined {
  const n = stack.levels.length;
  if (n === 0) return undefined;
  const i = shown ? stack.levels.findIndex((l) => l.id === shown.id) : -1;
  if (i < 0) return up ? stack.levels[0] : stack.levels[n - 1];
  return stack.levels[(i + (up ? 1 : -1) + n) % n];
}

/** Game units between stacked levels for a slider value (each step 3 m). */
export function levelSpacing(slider: number): number {
  return 3 * slider * mapScale;
}

export const spacingSlider = { min: 1, max: 6, step: 0.5, initial: 2.5 } as const;

/** Even steps above the base, not the floors' real heights. */
export function stackedHeight(z0: number, levelNumber: number, spacing: number): number {
  return z0 + (levelNumber + 0.35) * spacing;
}

/**
 * Base height of the isometric view: 60 units under the user's own character when
 * on this planet, else under the median lowest floor height, else 0.
 */
export function isoBaseHeight(me: PlayerView | undefined, floors: readonly MapTile[]): number {
  if (me) return (Number.isFinite(me.z) ? me.z : 0) - 60;
  if (floors.length === 0) return 0;
  const lows = floors.map((f) => f.height[0]).sort((a, b) => a - b);
  return mapScale * lows[Math.floor(lows.length / 2)]! - 60;
}

/** The floor a player's position resolves to, when it resolves to a floor. */
export function floorOf(planetId: string, p: PlayerView): MapTile | undefined {
  if (!hasPosition(p)) return undefined;
  const hit = resolveLocation(planetId, p.x, p.y, p.z);
  return hit && hit.floor ? hit.tile : undefined;
}
