// Checks a map data file before it ships. Geometry downstream assumes these rules
// (walks up parents, picks the one world map, divides by extents), so a file that
// breaks them must stop the build rather than misplace players at run time.

import { fallbackPlanets, type Planet } from './catalogue.js';

export interface MapProblem {
  readonly planetId: string;
  readonly planetName: string;
  /** Absent for problems of the planet entry itself. */
  readonly mapName?: string;
  readonly mapId?: string;
  readonly message: string;
}

export function describeProblem(p: MapProblem): string {
  const where = `${p.planetName} (${p.planetId})`;
  const map = p.mapName !== undefined ? `, map "${p.mapName}"${p.mapId !== undefined ? ` (id ${p.mapId})` : ''}` : '';
  return `${where}${map}: ${p.message}`;
}

const kinds = new Set(['world', 'region', 'interior']);
const digits = /^[0-9]+$/;

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const isNums = (v: unknown, n: number): v is number[] =>
  Array.isArray(v) && v.length === n && v.every((x) => typeof x === 'number' && Number.isFinite(x));

export function validateMapDatabase(raw: unknown, catalogue: readonly Planet[] = fallbackPlanets): MapProblem[] {
  const problems: MapProblem[] = [];
  if (!isObj(raw)) {
    return [{ planetId: '-', planetName: '(database)', message: 'the data file must hold one object keyed by planet id' }];
  }
  const planetsById = new Map(catalogue.map((p) => [p.id, p]));
  const ownerOfId = new Map<string, string>();

  for (const [planetId, entry] of Object.entries(raw)) {
    const planet = planetsById.get(planetId);
    const planetName = planet?.name ?? (isObj(entry) && typeof entry.name === 'string' ? entry.name : '?');
    const fail = (message: string, m?: Obj) =>
      problems.push({
        planetId,
        planetName,
        ...(m ? { mapName: typeof m.name === 'string' ? m.name : '?' } : {}),
        ...(m && typeof m.id === 'string' ? { mapId: m.id } : {}),
        message,
      });

    if (!planet) fail('not a planet of the catalogue');
    if (!isObj(entry)) {
      fail('entry is not an object');
      continue;
    }
    if (planet && entry.slug !== planet.slug) fail(`slug "${String(entry.slug)}" differs from the catalogue's "${planet.slug}"`);
    if (planet && entry.name !== planet.name) fail(`name "${String(entry.name)}" differs from the catalogue's "${planet.name}"`);
    if (!Array.isArray(entry.maps)) {
      fail('maps is not a list');
      continue;
    }

    const maps = entry.maps.filter(isObj);
    if (maps.length !== entry.maps.length) fail('maps holds an entry that is not an object');
    const byId = new Map<string, Obj>();
    const names = new Set<string>();
    for (const m of maps) {
      checkFields(planetId, m, (msg) => fail(msg, m));
      if (typeof m.name === 'string') {
        if (names.has(m.name)) fail('name is used twice in this planet', m);
        names.add(m.name);
      }
      if (typeof m.id === 'string') {
        const owner = ownerOfId.get(m.id);
        if (owner !== undefined) fail(`id is already used${owner === planetId ? '' : ` by planet ${owner}`}`, m);
        else ownerOfId.set(m.id, planetId);
        byId.set(m.id, m);
      }
    }

    for (const m of maps) {
      if (m.parent === null) {
        if (m.depth !== 0) fail(`has no parent but depth ${String(m.depth)}`, m);
        continue;
      }
      if (typeof m.parent !== 'string') continue;
      const up = byId.get(m.parent);
      if (!up) fail(`parent ${m.parent} is not a map of this planet`, m);
      else if (typeof up.depth === 'number' && m.depth !== up.depth + 1)
        fail(`depth ${String(m.depth)} should be ${up.depth + 1}, one below its parent ${m.parent}`, m);
    }

    const worlds = maps.filter((m) => m.kind === 'world');
    if (worlds.length !== 1) fail(`has ${worlds.length} world maps instead of exactly one`);
    for (const w of worlds) if (w.depth !== 0) fail(`world map at depth ${String(w.depth)} instead of 0`, w);
  }
  return problems;
}

function checkFields(planetId: string, m: Obj, fail: (message: string) => void): void {
  if (typeof m.name !== 'string' || m.name === '') fail('name is missing');
  if (typeof m.label !== 'string' || m.label === '') fail('label is missing');
  else if (m.label.includes('›')) fail('label contains "›", which separates place names');
  if (typeof m.kind !== 'string' || !kinds.has(m.kind)) fail(`kind "${String(m.kind)}" is not world, region or interior`);
  if (typeof m.id !== 'string' || !digits.test(m.id)) fail('id is not a text of decimal digits');
  if (typeof m.depth !== 'number' || !Number.isInteger(m.depth) || m.depth < 0 || m.depth > 5)
    fail(`depth ${String(m.depth)} is not an integer from 0 to 5`);
  if (typeof m.name === 'string' && m.file !== `maps/${planetId}/${m.name}.webp`)
    fail(`file "${String(m.file)}" should be "maps/${planetId}/${m.name}.webp"`);
  if (!isNums(m.size, 2) || m.size[0] !== m.size[1] || !(m.size[0]! > 0)) fail('size is not a square image size');
  if (!isNums(m.bounds, 4)) fail('bounds are not four numbers');
  else {
    if (!(m.bounds[0]! < m.bounds[1]!)) fail(`xMin ${m.bounds[0]} is not below xMax ${m.bounds[1]}`);
    if (!(m.bounds[2]! < m.bounds[3]!)) fail(`yMin ${m.bounds[2]} is not below yMax ${m.bounds[3]}`);
  }
  if (!isNums(m.height, 2)) fail('height is not two numbers');
  else if (!(m.height[0]! <= m.height[1]!)) fail(`zMin ${m.height[0]} is above zMax ${m.height[1]}`);
  if (m.parent !== null && (typeof m.parent !== 'string' || !digits.test(m.parent)))
    fail('parent is neither null nor a map id');
  if (typeof m.phase !== 'boolean') fail('phase is not true or false');
  else if (m.phase && m.kind !== 'interior') fail(`phase map of kind ${String(m.kind)}; phase maps are interiors`);
}
