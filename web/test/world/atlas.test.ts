// Behaviour that only the schematic atlas pins down (its own rooms and ids). These
// run while web/world/mapDatabase.json is the generator's output and stand aside
// once the game's full data file has replaced it.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { buildDatabase, defaultOutput, defaultSource, formatDatabase } from '../../../tools/atlas/generate.mjs';
import {
  buildLevelModel,
  levelNumbers,
  mapDatabase,
  planetBySlug,
  planetMaps,
  resolveLocation,
  stackOfPosition,
} from '../../world';


const generated = formatDatabase(buildDatabase(readFileSync(defaultSource, 'utf8')));
const isSchematic = readFileSync(defaultOutput, 'utf8') === generated;
const mapCount = Object.values(mapDatabase).reduce((n, e) => n + e.maps.length, 0);

it('ships the generated atlas, or a full data file in its place', () => {
  // A stale atlas is neither: regenerate with node tools/atlas/generate.mjs.
  expect(isSchematic || mapCount >= 2000).toBe(true);
});

it('reports a stale data file from the generator check', () => {
  const run = () => execFileSync(process.execPath, [new URL('../../../tools/atlas/generate.mjs', import.meta.url).pathname, '--check'], { stdio: 'pipe' });
  if (isSchematic) expect(run().toString()).toContain('up to date');
  else expect(run).toThrow();
});

describe.runIf(isSchematic)('schematic atlas', () => {
  const KORRIBAN = '137438953622';
  const CORUSCANT = '137438987726';
  const academy = ['137438954379', '137438954385', '137438956732'];

  it('answers with the world map alone where nothing else lies', () => {
    expect(resolveLocation('833571547775805', -180, 100, 0)?.path).toEqual(['Copero Villa']);
  });

  it('counts a bounds edge as inside', () => {
    // Nar Shaddaa's world map starts at x = -434 map units; nothing else lies there.
    expect(resolveLocation('137438987989', -4340, 0, 0)?.label).toBe('Nar Shaddaa');
    expect(resolveLocation('137438987989', -4340.1, 0, 0)).toBeUndefined();
  });

  it('resolves a floor whose parent is a hidden story room, and the full path once shown', () => {
    const hidden = resolveLocation(CORUSCANT, -1380, -3910, 1500);
    expect(hidden?.path).toEqual(['Coruscant', 'Docking Bay 74 · Gantry']);
    expect(resolveLocation(CORUSCANT, -1380, -3910, 1500, true)?.path).toEqual([
      'Coruscant',
      'Senate Plaza',
      'Coruscant Spaceport',
      'Coruscant Spaceport · Jedi Knight Hangar',
      'Docking Bay 74 · Gantry',
    ]);
  });

  it('raises the Sith Academy a level when a story room below it is shown', () => {
    const numbers = levelNumbers(planetMaps(KORRIBAN, true));
    expect(academy.map((id) => numbers.get(id))).toEqual([5, 6, 7]);
  });

  it('climbs from a room to the stack of its parent floor', () => {
    const coruscant = planetMaps(CORUSCANT, true)!;
    const office = coruscant.maps.find((m) => m.label === "Senate Tower · Chancellor's Office")!;
    const model = buildLevelModel(coruscant);
    const [x0, , y0] = office.bounds;
    const s = stackOfPosition(model, CORUSCANT, (x0 + 8) * 10, (y0 + 8) * 10, (office.height[0] + 1) * 10, true);
    expect(s?.levels.map((l) => l.label)).toEqual([
      'Senate Tower', 'Senate Tower · Level 2', 'Senate Tower · Level 3', 'Senate Tower · Level 4',
    ]);
    expect(model.clusterOf.has(office.id)).toBe(false);
  });

  it('frames planets by the squares of their maps', () => {
    // The fleet's one 1440 x 1440 map sits on the origin.
    expect(planetBySlug('imperial-fleet')?.bounds).toEqual([-7200, 7200, -7200, 7200]);
    // With nothing below the world map, the single hotspot is the framing's centre.
    expect(planetBySlug('odessen')?.hotspots).toEqual([[-200, 300]]);
    expect(planetBySlug('korriban')?.hotspots).toHaveLength(4);
  });
});
