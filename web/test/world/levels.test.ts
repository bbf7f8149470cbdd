import { describe, expect, it } from 'vitest';
import {
  activeLevels,
  buildLevelModel,
  floorGroups,
  hiddenByLevels,
  levelNumbers,
  levelStacks,
  mapSquare,
  nearestLevel,
  planetMaps,
  stackAt,
  stackOfPosition,
  tileWithin,
  type MapTile,
  type PlanetMapSet,
} from '../../world';


let nextId = 1;
function tile(bounds: [number, number, number, number], height: [number, number], extra: Partial<MapTile> = {}): MapTile {
  const id = String(nextId++);
  return {
    name: `t${id}`, label: `T${id}`, kind: 'interior', id, depth: 1, file: `maps/1/t${id}.webp`,
    size: [512, 512], bounds, height, parent: null, phase: false, ...extra,
  };
}
const entry = (...maps: MapTile[]): PlanetMapSet => ({ slug: 'test', name: 'Test', maps });
const ids = (tiles: readonly MapTile[]) => tiles.map((t) => t.id);

describe('floorGroups', () => {
  it('rounds footprint halves upwards (-2.5 to -2, 2.5 to 3)', () => {
    // -15/6 = -2.5 and 15/6 = 2.5: keys -2,3; a tile at -12.1..17.9 rounds to the same.
    const a = tile([-15, 15, -15, 15], [4, 6]);
    const b = tile([-12.1, 17.9, -12.1, 17.9], [0, 2]);
    // -15.1/6 rounds to -3: a different footprint.
    const c = tile([-15.1, 15, -15, 15], [1, 2]);
    const world = tile([-100, 100, -100, 100], [0, 80], { kind: 'world', depth: 0 });
    expect(floorGroups(entry(world, a, b, c)).map(ids)).toEqual([[b.id, a.id], [c.id]]);
  });

  it('treats short regions as floors and tall ones not', () => {
    const low = tile([0, 16, 0, 16], [0, 14.9], { kind: 'region' });
    const tall = tile([0, 16, 0, 16], [0, 15], { kind: 'region' });
    expect(floorGroups(entry(low, tall)).map(ids)).toEqual([[low.id]]);
  });
});

describe('levelNumbers', () => {
  it.each([
    ['touching edges stay apart', [16, 32, 0, 16], [0, 0]],
    ['a sliver of overlap joins', [15.9, 31.9, 0, 16], [0, 1]],
    ['corner contact stays apart', [16, 32, 16, 32], [0, 0]],
  ] as const)('%s', (_, bBounds, expected) => {
    const a = tile([0, 16, 0, 16], [0, 2]);
    const b = tile([...bBounds], [5, 7]);
    const n = levelNumbers(entry(a, b));
    expect([n.get(a.id), n.get(b.id)]).toEqual(expected);
  });

  it('opens a level only beyond the gap above the level start', () => {
    const f = [0, 1.5, 1.6, 3.0, 3.2].map((z) => tile([0, 32, 0, 32], [z, z + 1]));
    const n = levelNumbers(entry(...f.slice().reverse()));
    // 1.5 is not more than 1.5 above 0; 1.6 is; 3.0 is within 1.5 of 1.6; 3.2 is not.
    expect(f.map((t) => n.get(t.id))).toEqual([0, 0, 1, 1, 2]);
  });
});

describe('levelStacks', () => {
  it.each([
    ['equal floors', [0, 32, 0, 32], true],
    ['area ratio exactly 0.3', [0, 32, 0, 9.6], true],
    ['area ratio below 0.3', [0, 32, 0, 9.5], false],
    ['half of the smaller overlapping', [16, 48, 0, 32], true],
    ['less than half overlapping', [16.1, 48.1, 0, 32], false],
  ] as const)('%s stack=%s', (_, bBounds, stacks) => {
    const a = tile([0, 32, 0, 32], [5, 7]);
    const b = tile([...bBounds], [0, 2]);
    const s = levelStacks(entry(a, b));
    if (stacks) expect(s).toEqual([{ key: `${b.id}+${a.id}`, levels: [b, a], bounds: [0, Math.max(32, bBounds[1]), 0, 32] }]);
    else expect(s).toEqual([]);
  });
});

describe('containment and nearest level', () => {
  const outer = tile([0, 32, 0, 32], [10, 12]);
  it.each([
    ['inside', [4, 20, 4, 20], [10, 11], true],
    ['one unit over the edge', [-1, 20, 4, 33], [10, 11], true],
    ['beyond the slack', [-1.1, 20, 4, 20], [10, 11], false],
    ['height touching within 1.5', [4, 20, 4, 20], [13.5, 15], true],
    ['height beyond 1.5', [4, 20, 4, 20], [13.6, 15], false],
  ] as const)('tileWithin: %s', (_, b, h, expected) => {
    expect(tileWithin(tile([...b], [...h]), outer)).toBe(expected);
  });

  it('picks the best height class, the first on ties, and the first without Z', () => {
    const low = tile([0, 32, 0, 32], [0, 2]);
    const mid = tile([0, 32, 0, 32], [4, 6]);
    const high = tile([0, 32, 0, 32], [4.5, 6]);
    expect(nearestLevel([low, mid, high], 5)).toBe(mid);
    expect(nearestLevel([low, mid, high], 3)).toBe(low); // class 1 for both low and mid
    expect(nearestLevel([low, mid], undefined)).toBe(low);
    expect(nearestLevel([], 5)).toBeUndefined();
  });

  it('computes the image square in game units', () => {
    expect(mapSquare(tile([0, 16, 0, 32], [0, 1]))).toEqual([-80, 0, 320]);
  });
});

describe('level model', () => {
  // A two-storey building with a room on its upper floor and a detached hut.
  const ground = tile([0, 32, 0, 32], [0, 3]);
  const upper = tile([0, 32, 0, 32], [4, 7]);
  const room = tile([4, 12, 4, 12], [5, 6.5]);
  const hut = tile([100, 116, 100, 116], [0, 3]);
  const model = buildLevelModel(entry(upper, room, ground, hut));
  const [stack] = model.clusters;

  it('collects stacks, floors and level numbers', () => {
    expect(model.clusters).toHaveLength(1);
    expect(stack!.key).toBe(`${ground.id}+${upper.id}`);
    expect(model.clusterOf.get(upper.id)).toBe(stack);
    expect(model.clusterOf.has(room.id)).toBe(false);
    expect(ids(model.floors)).toEqual([ground.id, hut.id, upper.id, room.id]);
    expect(model.levelIdx.get(upper.id)).toBe(1);
    expect(buildLevelModel(undefined)).toEqual({ clusters: [], clusterOf: new Map(), floors: [], levelIdx: new Map() });
  });

  it.each([
    ['strict without pick shows all', {}, 5, true, undefined],
    ['flat without pick takes the nearest', {}, 1, false, 'ground'],
    ['a pick wins', { K: 'upper' }, 1, false, 'upper'],
    ['a pick outside the stack gives none', { K: 'hut' }, 1, false, undefined],
  ] as const)('activeLevels: %s', (_, picks, z, strict, expected) => {
    const names: Record<string, MapTile> = { ground, upper, hut };
    const chosen = Object.fromEntries(Object.entries(picks).map(([, v]) => [stack!.key, names[v]!.id]));
    const active = activeLevels(model, chosen, z, strict);
    expect(active.get(stack!.key)).toBe(expected ? names[expected] : undefined);
    expect(activeLevels(model, new Map(Object.entries(chosen)), z, strict)).toEqual(active);
  });

  it('hides other levels and the rooms on them', () => {
    const showGround = hiddenByLevels(model, new Map([[stack!.key, ground]]));
    expect([upper, room, ground, hut].map(showGround)).toEqual([true, true, false, false]);
    const showUpper = hiddenByLevels(model, new Map([[stack!.key, upper]]));
    expect([upper, room, ground, hut].map(showUpper)).toEqual([false, false, true, false]);
    const showAll = hiddenByLevels(model, new Map([[stack!.key, undefined]]));
    expect([upper, room, ground, hut].map(showAll)).toEqual([false, false, false, false]);
  });

  it('finds the smallest stack at a point, edges included', () => {
    const inner = [tile([8, 24, 8, 24], [10, 11]), tile([8, 24, 8, 24], [12, 13])];
    const nested = buildLevelModel(entry(ground, upper, ...inner));
    expect(nested.clusters).toHaveLength(2);
    expect(stackAt(nested, 240, 80)?.levels).toEqual(inner);
    expect(stackAt(nested, 320, 0)?.levels).toEqual([ground, upper]);
    expect(stackAt(nested, 321, 0)).toBeUndefined();
  });
});

describe('stackOfPosition on the atlas', () => {
  it('finds the Sith Academy from its second level', () => {
    const model = buildLevelModel(planetMaps('137438953622'));
    expect(stackOfPosition(model, '137438953622', -400, 0, 45)?.key).toBe('137438954379+137438954385+137438956732');
    expect(stackOfPosition(model, '137438953622', -400, 0)).toBeUndefined();
  });
});
