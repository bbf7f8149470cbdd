// Planet lookups and place naming. The exported `planets` carry bounds and hotspots
// derived once from the maps; they deliberately ignore the phase setting, which
// would otherwise reframe a planet the moment a user toggles story rooms.

import {
  fallbackPlanets,
  knownPlaces,
  shipPattern,
  strongholdPattern,
  type Bounds,
  type Planet,
  type PlaceKind,
  type Point,
} from './catalogue';
import { mapDatabase, type MapTile } from './mapDatabase';
import { mapScale } from './geometry';

const area = (m: MapTile) => (m.bounds[1] - m.bounds[0]) * (m.bounds[3] - m.bounds[2]);
const centre = (m: MapTile): Point => [
  ((m.bounds[0] + m.bounds[1]) / 2) * mapScale,
  ((m.bounds[2] + m.bounds[3]) / 2) * mapScale,
];

/** Bounds and hotspots of a planet from its non-phase maps; the fallback when it has none. */
export function derivePlanetFraming(planet: Planet, maps: readonly MapTile[]): Planet {
  const shown = maps.filter((m) => !m.phase);
  if (shown.length === 0) return planet;
  let x0 = Infinity;
  let x1 = -Infinity;
  let y0 = Infinity;
  let y1 = -Infinity;
  for (const m of shown) {
    const [xMin, xMax, yMin, yMax] = m.bounds;
    const half = Math.max(xMax - xMin, yMax - yMin) / 2;
    const cx = (xMin + xMax) / 2;
    const cy = (yMin + yMax) / 2;
    x0 = Math.min(x0, cx - half);
    x1 = Math.max(x1, cx + half);
    y0 = Math.min(y0, cy - half);
    y1 = Math.max(y1, cy + half);
  }
  const bounds: Bounds = [x0 * mapScale, x1 * mapScale, y0 * mapScale, y1 * mapScale];
  const inner = shown.filter((m) => m.depth >= 1).sort((a, b) => area(b) - area(a));
  const hotspots: Point[] =
    inner.length > 0
      ? inner.slice(0, 4).map(centre)
      : [[(bounds[0] + bounds[1]) / 2, (bounds[2] + bounds[3]) / 2]];
  return { ...planet, bounds, hotspots };
}

/** The catalogue in its significant order, framed by the maps. */
export const planets: readonly Planet[] = Object.freeze(
  fallbackPlanets.map((p) => Object.freeze(derivePlanetFraming(p, mapDatabase[p.id]?.maps ?? []))),
);

const byId = new Map(planets.map((p) => [p.id, p]));
const bySlug = new Map(planets.map((p) => [p.slug, p]));

export function planetById(id: string | null | undefined): Planet | undefined {
  return id ? byId.get(id) : undefined;
}

export function planetBySlug(slug: string | null | undefined): Planet | undefined {
  return slug ? bySlug.get(slug) : undefined;
}

export interface AreaRef {
  readonly id?: string | null;
  readonly name?: string | null;
}

/** The id wins; a bare name takes the first planet of that name in catalogue order. */
export function planetForArea(area: AreaRef | null | undefined): Planet | undefined {
  if (!area) return undefined;
  const hit = planetById(area.id);
  if (hit) return hit;
  if (!area.name) return undefined;
  const wanted = area.name.toLowerCase();
  return planets.find((p) => p.name.toLowerCase() === wanted);
}

export function placeKind(areaId: string | null | undefined, areaName: string | null | undefined): PlaceKind {
  if (areaId && byId.has(areaId)) return 'planet';
  const known = areaId ? knownPlaces[areaId] : undefined;
  if (known) return known.kind;
  if (!areaName) return 'other';
  if (shipPattern.test(areaName)) return 'ship';
  if (strongholdPattern.test(areaName)) return 'stronghold';
  return 'other';
}

export function placeName(areaId: string | null | undefined, areaName: string | null | undefined): string {
  const planet = planetById(areaId);
  if (planet) return planet.name;
  const known = areaId ? knownPlaces[areaId] : undefined;
  if (known) return known.name;
  return areaName || 'Unknown';
}
