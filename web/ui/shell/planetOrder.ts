// The side panel's planet list: which planets pass the search and in what groups and
// order they stand for each of the three sorts.

import { planetCategories, planets as catalogue, type Planet } from '../../world';
import type { PlanetSort } from '../../state';

export type PlanetSortChoice = PlanetSort;

export const planetSorts: ReadonlyArray<{ value: PlanetSortChoice; label: string; hint: string }> = [
  { value: 'groups', label: 'By region', hint: "The game's regions, busiest first in each" },
  { value: 'busy', label: 'Busiest first', hint: 'One list, most people on top' },
  { value: 'az', label: 'A to Z', hint: 'One alphabetical list' },
];

export interface PlanetGroup {
  title: string;
  planets: Planet[];
  total: number;
}

function group(title: string, list: Planet[], counts: Record<string, number>): PlanetGroup {
  return { title, planets: list, total: list.reduce((sum, p) => sum + (counts[p.id] ?? 0), 0) };
}

export function planetGroups(
  sort: string,
  query: string,
  counts: Record<string, number>,
  list: readonly Planet[] = catalogue,
): PlanetGroup[] {
  const q = query.trim().toLowerCase();
  const passing = list.filter((p) => p.name.toLowerCase().includes(q));
  if (passing.length === 0) return [];
  const count = (p: Planet) => counts[p.id] ?? 0;
  // Array.prototype.sort is stable, so ties keep catalogue order.
  if (sort === 'groups') {
    return planetCategories
      .map((category) => group(category, passing.filter((p) => p.category === category).sort((a, b) => count(b) - count(a)), counts))
      .filter((g) => g.planets.length > 0);
  }
  if (sort === 'busy') {
    return [group('Busiest first', [...passing].sort((a, b) => count(b) - count(a) || a.name.localeCompare(b.name)), counts)];
  }
  return [group('All planets', [...passing].sort((a, b) => a.name.localeCompare(b.name)), counts)];
}
