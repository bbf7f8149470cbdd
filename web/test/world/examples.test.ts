// Known answers of the game's own data, which the shipped schematic atlas is laid
// out to reproduce; the full data file must pass them unchanged.
import { describe, expect, it } from 'vitest';
import {
  buildLevelModel,
  levelNumbers,
  levelStacks,
  mapDatabase,
  planetById,
  planetMaps,
  resolveLocation,
  type MapTile,
} from '../../world';

const KORRIBAN = '137438953622';
const NAR_SHADDAA = '137438987989';
const COPERO = '833571547775805';
const CORUSCANT = '137438987726';


const byName = (planetId: string, name: string): MapTile => {
  const m = mapDatabase[planetId]!.maps.find((t) => t.name === name);
  if (!m) throw new Error(`no map ${name}`);
  return m;
};

describe('resolution examples', () => {
  it.each([
    ['Korriban, level 2 beats the class-1 floor below', KORRIBAN, [-400, 0, 45], 'Sith Academy · Level 2', true, ['Korriban', 'Sith Academy', 'Sith Academy · Level 2']],
    ['Korriban, ground floor', KORRIBAN, [-400, 0, 25], 'Sith Academy', true, ['Korriban', 'Sith Academy']],
    ['Korriban without z skips floors', KORRIBAN, [-400, 0], 'Korriban', false, ['Korriban']],
    ['Nar Shaddaa root region', NAR_SHADDAA, [-900, -850, 520], 'Lower Promenade', true, ['Nar Shaddaa', 'Lower Promenade']],
    ['Nar Shaddaa without z', NAR_SHADDAA, [-900, -850], 'Nar Shaddaa', false, ['Nar Shaddaa']],
    ['Copero through the villa', COPERO, [100, -50, 140], 'Underground Docks Passage', true, ['Copero', 'Copero Villa', 'Villa Interior', 'Underground Docks Passage']],
  ] as const)('%s', (_, planetId, pos, label, floor, path) => {
    const [x, y, z] = pos as readonly number[];
    const r = resolveLocation(planetId, x!, y!, z);
    expect(r).toBeDefined();
    expect({ label: r!.label, tileLabel: r!.tile.label, floor: r!.floor, path: r!.path }).toEqual({
      label,
      tileLabel: label,
      floor,
      path: [...path],
    });
  });

  it.each([
    ['outside every map', KORRIBAN, [90000, 90000, 0]],
    ['every candidate too far in height', KORRIBAN, [-400, 0, 9000]],
    ['planet without maps', '999', [0, 0, 0]],
    ['empty planet id', '', [0, 0, 0]],
  ] as const)('no result: %s', (_, planetId, [x, y, z]) => {
    expect(resolveLocation(planetId, x, y, z)).toBeUndefined();
  });
});

describe('level examples', () => {
  const academy = ['137438954379', '137438954385', '137438956732'];

  it('stacks the Sith Academy levels lowest first', () => {
    const stack = levelStacks(planetMaps(KORRIBAN)).find((s) => s.key === academy.join('+'));
    expect(stack?.levels.map((l) => l.id)).toEqual(academy);
  });

  it('numbers the Sith Academy levels 4, 5 and 6 with phases hidden', () => {
    const numbers = levelNumbers(planetMaps(KORRIBAN));
    expect(academy.map((id) => numbers.get(id))).toEqual([4, 5, 6]);
    expect(academy.map((id) => buildLevelModel(planetMaps(KORRIBAN)).levelIdx.get(id))).toEqual([4, 5, 6]);
  });
});

describe('data examples', () => {
  it('ships the Korriban sample rows verbatim', () => {
    const rows = mapDatabase[KORRIBAN]!.maps.slice(0, 3);
    expect(rows).toEqual([
      {
        name: 'map_korriban_main', label: 'Korriban', kind: 'world', id: '137438953622', depth: 0,
        file: 'maps/137438953622/map_korriban_main.webp', size: [1024, 1024],
        bounds: [-45.66859817504883, 82.33140563964844, -29.653474807739258, 34.346527099609375],
        height: [-20.653499603271484, 24.85649871826172], parent: null, phase: false,
      },
      {
        name: 'map_int_sith_academy_floor01', label: 'Sith Academy', kind: 'interior', id: '137438954379', depth: 1,
        file: 'maps/137438953622/map_int_sith_academy_floor01.webp', size: [512, 512],
        bounds: [-51.86581802368164, -19.86581802368164, -16.016010284423828, 15.983989715576172],
        height: [1.3421950340270996, 4.381869792938232], parent: '137438953622', phase: false,
      },
      {
        name: 'map_int_sith_academy_floor02', label: 'Sith Academy · Level 2', kind: 'interior', id: '137438954385', depth: 2,
        file: 'maps/137438953622/map_int_sith_academy_floor02.webp', size: [512, 512],
        bounds: [-54.910160064697266, -22.910160064697266, -14.691753387451172, 17.308246612548828],
        height: [2.8630950450897217, 6.589010238647461], parent: '137438954379', phase: false,
      },
    ]);
  });

  it('ships the Coruscant phase row', () => {
    expect(byName(CORUSCANT, 'map_int_spaceport_docking_bay_74')).toMatchObject({
      label: 'Coruscant Spaceport · Jedi Knight Hangar',
      kind: 'interior',
      id: '137438987765',
      depth: 3,
      bounds: [-154.45811462402344, -122.45811462402344, -407.6822509765625, -375.6822509765625],
      height: [144.528076171875, 148.895751953125],
      parent: '137438987767',
      phase: true,
    });
  });

  it('counts Coruscant maps with and without phases', () => {
    expect(mapDatabase[CORUSCANT]!.maps).toHaveLength(57);
    expect(planetMaps(CORUSCANT)!.maps).toHaveLength(49);
    expect(planetMaps(CORUSCANT, true)!.maps).toHaveLength(57);
  });

  it('derives Copero framing from its maps', () => {
    const copero = planetById(COPERO)!;
    expect(copero.bounds.map((v) => v.toFixed(1))).toEqual(['-212.0', '444.5', '-394.4', '245.9']);
    const exterior = mapDatabase[COPERO]!.maps.find((m) => m.label === 'Villa Exterior')!;
    const [x0, x1, y0, y1] = exterior.bounds;
    expect(copero.hotspots[0]).toEqual([((x0 + x1) / 2) * 10, ((y0 + y1) / 2) * 10]);
    expect(mapDatabase[COPERO]!.maps.find((m) => m.kind === 'world')!.id).not.toBe(COPERO);
  });

  it('covers every catalogue planet with exactly one world map', () => {
    expect(Object.keys(mapDatabase)).toHaveLength(38);
    for (const entry of Object.values(mapDatabase)) {
      expect(entry.maps.filter((m) => m.kind === 'world')).toHaveLength(1);
    }
  });
});
