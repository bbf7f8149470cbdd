// Each kind of broken data must be caught and reported with its planet and map.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { describeProblem, validateMapDatabase } from '../../world';
import { checkMapDatabase } from '../../world/vitePlugin';
import shipped from '../../world/mapDatabase.json';
import { buildDatabase, defaultSource } from '../../../tools/atlas/generate.mjs';

const KORRIBAN = '137438953622';
type Row = Record<string, unknown>;
type Db = Record<string, { slug: string; name: string; maps: Row[] }>;

// Broken copies start from the schematic atlas, whose rows these cases name.
const atlasText = readFileSync(defaultSource, 'utf8');
const fresh = (): Db => buildDatabase(atlasText) as unknown as Db;
const korriban = (db: Db) => db[KORRIBAN]!.maps;
const row = (db: Db, name: string) => korriban(db).find((m) => m.name === name)!;
const L2 = 'map_int_sith_academy_floor02';

describe('validateMapDatabase', () => {
  it('accepts the shipped data file and the atlas source', () => {
    expect(validateMapDatabase(shipped).map(describeProblem)).toEqual([]);
    expect(validateMapDatabase(fresh()).map(describeProblem)).toEqual([]);
  });

  it.each<[string, (db: Db) => void, string]>([
    ['a parent from nowhere', (db) => (row(db, L2).parent = '42'), 'parent 42 is not a map of this planet'],
    ['a depth that skips a step', (db) => (row(db, L2).depth = 3), 'depth 3 should be 2'],
    ['a root with a depth', (db) => Object.assign(row(db, L2), { parent: null }), 'has no parent but depth 2'],
    ['a child at depth 0', (db) => (row(db, L2).depth = 0), 'depth 0 should be 2'],
    ['two world maps', (db) => Object.assign(row(db, L2), { kind: 'world' }), 'has 2 world maps'],
    ['no world map', (db) => (korriban(db)[0]!.kind = 'region'), 'has 0 world maps'],
    ['a phase region', (db) => Object.assign(row(db, 'map_korriban_valley'), { phase: true }), 'phase maps are interiors'],
    ['xMin not below xMax', (db) => (row(db, L2).bounds = [5, 5, 0, 32]), 'xMin 5 is not below xMax 5'],
    ['yMin above yMax', (db) => (row(db, L2).bounds = [0, 32, 40, 8]), 'yMin 40 is not below yMax 8'],
    ['zMin above zMax', (db) => (row(db, L2).height = [7, 6]), 'zMin 7 is above zMax 6'],
    ['an id used twice', (db) => (row(db, L2).id = '137438954379'), 'id is already used'],
    ['an id shared with another planet', (db) => (row(db, L2).id = '137438987765'), 'id is already used'],
    ['a name used twice', (db) => (row(db, L2).name = 'map_int_sith_academy_floor01'), 'name is used twice'],
    ['a label with the path separator', (db) => (row(db, L2).label = 'Academy › Level 2'), 'label contains "›"'],
    ['a wrong image path', (db) => (row(db, L2).file = 'maps/1/x.webp'), 'file "maps/1/x.webp" should be'],
    ['an unknown kind', (db) => (row(db, L2).kind = 'cave'), 'kind "cave"'],
    ['a depth beyond 5', (db) => (row(db, L2).depth = 6), 'depth 6 is not an integer from 0 to 5'],
    ['bounds that are not numbers', (db) => (row(db, L2).bounds = [0, 'x', 0, 1]), 'bounds are not four numbers'],
    ['a slug that differs', (db) => (db[KORRIBAN]!.slug = 'moraband'), 'slug "moraband" differs'],
  ])('catches %s', (_, breakIt, message) => {
    const db = fresh();
    breakIt(db);
    const found = validateMapDatabase(db).map(describeProblem);
    expect(found.length).toBeGreaterThan(0);
    expect(found.join('\n')).toContain(message);
    expect(found.every((text) => text.startsWith(`Korriban (${KORRIBAN})`))).toBe(true);
  });

  it('names the map in the message', () => {
    const db = fresh();
    row(db, L2).parent = '42';
    expect(validateMapDatabase(db).map(describeProblem)).toEqual([
      `Korriban (${KORRIBAN}), map "${L2}" (id 137438954385): parent 42 is not a map of this planet`,
    ]);
  });

  it('rejects planets outside the catalogue', () => {
    const db = fresh();
    db['1'] = { slug: 'x', name: 'Nowhere', maps: [] };
    expect(validateMapDatabase(db).map(describeProblem)).toContain('Nowhere (1): not a planet of the catalogue');
  });
});

describe('build check', () => {
  it('reads a data file from disk and reports its problems', () => {
    const dir = mkdtempSync(join(tmpdir(), 'tolven-maps-'));
    try {
      const db = fresh();
      row(db, 'map_int_sith_academy_floor03').depth = 4;
      const file = join(dir, 'maps.json');
      writeFileSync(file, JSON.stringify(db));
      expect(checkMapDatabase(file)).toEqual([
        `Korriban (${KORRIBAN}), map "map_int_sith_academy_floor03" (id 137438956732): depth 4 should be 3, one below its parent 137438954385`,
      ]);
      writeFileSync(file, '{ not json');
      expect(checkMapDatabase(file)[0]).toMatch(/^cannot read /);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
