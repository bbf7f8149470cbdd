import { describe, expect, it } from 'vitest';
import { buildLevelModel, planetBySlug, planetMaps } from '../../world';
import { fit, flatProjection, type Camera } from './camera';
import { viewFrame } from './camera';
import { clearHeatCache, colourise, fetchHeat, heatRamp, heatStateOf, heatUrl, parseHeat } from './heat';
import { frameStep, shouldDraw } from './loop';
import { cellColour, fnv1a, heightField, noise2, permutation } from './planetPicture';
import { planTiles, silhouetteAlpha } from './tiles';

describe('heat answers', () => {
  it('weights cells by √people × log2(1 + days) and keeps the largest', () => {
    const g = parseHeat({ cell: 50, cells: [[1, 2, 4, 3, 10], [0, 0, 9, 1, 2]], players: 30, minPlayers: 10 });
    expect(g.cells.map((c) => c.w)).toEqual([2 * 2, 3 * 1]);
    expect(g.max).toBe(4);
    expect(heatStateOf(g)).toBe('ok');
  });

  it.each([
    ['fewer players than the threshold', { cell: 50, cells: [], players: 4, minPlayers: 10 }, 'few'],
    ['enough players but no cells', { cell: 50, cells: [], players: 12, minPlayers: 10 }, 'empty'],
    ['no threshold in the answer means 10', { cell: 50, cells: [], players: 9 }, 'few'],
    ['no threshold, ten players', { cell: 50, cells: [], players: 10 }, 'empty'],
  ])('state: %s', (_n, json, state) => {
    expect(heatStateOf(parseHeat(json))).toBe(state);
  });

  it('skips malformed cells and reads a zero weight as max 1', () => {
    const g = parseHeat({ cell: 50, cells: [[1, 2, 3], 'x', [1, 'a', 1, 1, 1], [NaN, 0, 1, 1, 1], [0, 0, 0, 0, 0]] });
    expect(g.cells).toHaveLength(1);
    expect(g.max).toBe(1);
  });

  it.each([null, [], 'text', { cells: [] }, { cell: -1, cells: [] }, { cell: 'x' }])('rejects %j', (json) => {
    expect(() => parseHeat(json)).toThrow('malformed heat answer');
  });

  it('takes a huge answer (50,000 cells) in one piece', () => {
    const cells = Array.from({ length: 50_000 }, (_, i) => [i % 300, Math.floor(i / 300), 3 + (i % 7), 1 + (i % 5), 9]);
    const g = parseHeat({ cell: 50, cells, players: 900, minPlayers: 10 });
    expect(g.cells).toHaveLength(50_000);
    expect(g.max).toBeCloseTo(3 * Math.log2(6), 9);
  });

  it('builds the request with the base URL trimmed and values encoded', () => {
    expect(heatUrl('http://h:1/x//', 'he 4000', '137&1')).toBe('http://h:1/x/v1/heat?server=he%204000&area=137%261&days=365');
  });
});

describe('heat cache', () => {
  const server = (body: unknown, status = 200) => {
    const calls: string[] = [];
    const f = (async (url: string) => {
      calls.push(url);
      return new Response(JSON.stringify(body), { status });
    }) as unknown as typeof fetch;
    return { calls, f };
  };

  it('answers a second request within 90 s from memory, and asks again after it or after clearing', async () => {
    clearHeatCache();
    const { calls, f } = server({ cell: 50, cells: [] });
    let t = 1000;
    const get = () => fetchHeat('http://a', 'he4000', '1', 365, { fetch: f, now: () => t });
    const first = await get();
    expect(await get()).toBe(first);
    t += 89_999;
    await get();
    expect(calls).toHaveLength(1);
    t += 1;
    await get();
    expect(calls).toHaveLength(2);
    // pressing the heat button empties the cache, so pressing it twice still asks the server
    clearHeatCache();
    await get();
    expect(calls).toHaveLength(3);
    await fetchHeat('http://a', 'he4000', '2', 365, { fetch: f, now: () => t });
    expect(calls).toHaveLength(4);
  });

  it('fails with the status code and does not keep the failure', async () => {
    clearHeatCache();
    const { calls, f } = server({}, 503);
    await expect(fetchHeat('http://a', 'he4000', '1', 365, { fetch: f })).rejects.toThrow('HTTP 503');
    await expect(fetchHeat('http://a', 'he4000', '1', 365, { fetch: f })).rejects.toThrow('HTTP 503');
    expect(calls).toHaveLength(2);
  });
});

describe('heat colours', () => {
  it.each<[number, [number, number, number, number]]>([
    [0, [255, 200, 60, 0]],
    [0.12, [255, 200, 60, 89]],
    [0.45, [255, 120, 40, 179]],
    [0.8, [255, 50, 70, 217]],
    [1, [255, 240, 230, 242]],
    [0.625, [255, 85, 55, 198]],
    [7, [255, 240, 230, 242]],
  ])('ramp at %f', (a, want) => {
    expect(heatRamp(a)).toEqual(want);
  });

  it('leaves pixels at or below alpha 0.02 fully transparent', () => {
    // 5 / 255 ≈ 0.0196 stays clear; 6 / 255 ≈ 0.0235 gets the ramp's colour
    const px = new Uint8ClampedArray([9, 9, 9, 5, 9, 9, 9, 6, 9, 9, 9, 255]);
    colourise(px);
    expect([...px.slice(0, 4)]).toEqual([0, 0, 0, 0]);
    expect([...px.slice(4, 8)]).toEqual(heatRamp(6 / 255));
    expect([...px.slice(8)]).toEqual(heatRamp(1));
  });
});

describe('generated planet picture', () => {
  it('hashes slugs with 32-bit FNV-1a', () => {
    expect(fnv1a('')).toBe(2166136261);
    expect(fnv1a('a')).toBe(0xe40c292c);
    expect(fnv1a('foobar')).toBe(0xbf9cf968);
  });

  it('shuffles a true permutation, the same for the same seed', () => {
    const p = permutation(fnv1a('copero'));
    expect([...p].sort((a, b) => a - b)).toEqual(Array.from({ length: 256 }, (_, i) => i));
    expect(permutation(fnv1a('copero'))).toEqual(p);
    expect(permutation(fnv1a('hoth'))).not.toEqual(p);
  });

  it('noise is zero on the lattice and smooth between', () => {
    const p = permutation(7);
    expect(noise2(p, 3, 5)).toBeCloseTo(0, 12);
    expect(Math.abs(noise2(p, 3.5, 5.5) - noise2(p, 3.501, 5.5))).toBeLessThan(0.01);
  });

  it('the same slug always yields the same terrain; another slug another', () => {
    const a = heightField('hoth', 'ice');
    expect(heightField('hoth', 'ice')).toEqual(a);
    expect(heightField('ilum', 'ice')).not.toEqual(a);
    // the edges sink towards the sea
    expect(a[0]!).toBeLessThan(a[112 * 225 + 112]! + 0.2);
  });

  it('colours water below the sea level and land by band', () => {
    const h = new Float32Array(225 * 225).fill(0.1);
    expect(cellColour(h, 10, 10, 'ocean')).toEqual([10, 34, 51]);
    h.fill(0.999);
    // flat ground: no relief; 0.999 × 26 has a fraction above 0.06, so no contour either
    expect(cellColour(h, 10, 10, 'desert')).toEqual([184, 149, 90]);
  });
});

describe('frame loop', () => {
  it.each([
    ['something changed', { dirty: true, moving: false, animated: false, lastDraw: 99 }, true],
    ['a zoom, drag or fling runs', { dirty: false, moving: true, animated: false, lastDraw: 99 }, true],
    ['nothing changed, nothing animates', { dirty: false, moving: false, animated: false, lastDraw: -1e9 }, false],
    ['animated pins, 31 ms after the last frame', { dirty: false, moving: false, animated: true, lastDraw: 69 }, false],
    ['animated pins, 32 ms after the last frame', { dirty: false, moving: false, animated: true, lastDraw: 68 }, true],
  ])('%s', (_n, s, want) => {
    expect(shouldDraw({ ...s, now: 100 })).toBe(want);
  });

  it.each([
    [null, 16],
    [90, 10],
    [0, 50],
    [120, 0],
  ])('time step after %s', (last, want) => {
    expect(frameStep(100, last)).toBe(want);
  });
});

describe('tile plan', () => {
  const korriban = planetBySlug('korriban')!;
  const entry = planetMaps(korriban.id)!;
  const model = buildLevelModel(entry);
  const frame = viewFrame(korriban, true);
  const size = { width: 900, height: 900 };
  const base = fit(size, flatProjection(frame.mpp));
  const plan = (cam: Camera, over: Partial<Parameters<typeof planTiles>[0]> = {}) =>
    planTiles({
      entry,
      model,
      cam,
      proj: flatProjection(frame.mpp),
      frame,
      size,
      picks: new Map(),
      refZ: undefined,
      ownFloorId: null,
      spacing: 75,
      ...over,
    });
  const zoomed = (scale: number): Camera => ({ scale, tx: 450 - 450 * scale, ty: 450 - 450 * scale });
  const byLabel = (ops: ReturnType<typeof plan>) => Object.fromEntries(ops.map((o) => [o.tile.label, o.opacity]));

  it.each([
    ['fitted: only the world map', 1, { Korriban: 1 }],
    ['regions fade in from scale 1.3', 1.9, { Korriban: 1, 'Valley of the Dark Lords': 0.5 }],
  ])('%s', (_n, scale, want) => {
    const got = byLabel(plan(scale === 1 ? base : zoomed(scale)));
    for (const [label, op] of Object.entries(want)) {
      if (op === 0) expect(got[label]).toBeUndefined();
      else expect(got[label]).toBeCloseTo(op, 9);
    }
  });

  it('draws a floor from 120 px on screen, fully from 240 px, the level nearest the reference height', () => {
    // a 32-unit floor square is 320 game units = 320 / mpp view units
    const at = (px: number) => zoomed(px / (320 / frame.mpp));
    const floors = (ops: ReturnType<typeof plan>) => ops.filter((o) => o.floor).map((o) => [o.tile.label, +o.opacity.toFixed(3)]);
    expect(floors(plan(at(119)))).toEqual([]);
    const mid = floors(plan(at(180), { refZ: 4.5 }));
    expect(mid).toContainEqual(['Sith Academy · Level 2', 0.5]);
    expect(mid.map((f) => f[0])).not.toContain('Sith Academy');
    // picking level 3 hides the others of the stack
    const picked = floors(plan(at(300), { picks: new Map([['137438954379+137438954385+137438956732', '137438956732']]) }));
    expect(picked).toContainEqual(['Sith Academy · Level 3', 1]);
    expect(picked.map((f) => f[0])).not.toContain('Sith Academy · Level 2');
  });

  it('stacks floors in the isometric view from the lowest up, with guides, tags and the own floor marked', () => {
    const proj = { iso: true, theta: Math.PI / 4, z0: 0, mpp: frame.mpp };
    const cam = fit(size, proj);
    const ops = plan(cam, { proj, ownFloorId: '137438954385' }).filter((o) => o.floor);
    const zs = ops.map((o) => o.z);
    expect(zs).toEqual([...zs].sort((a, b) => a - b));
    const own = ops.find((o) => o.own)!;
    expect(own.tile.label).toBe('Sith Academy · Level 2');
    expect(own).toMatchObject({ opacity: 1, tag: true, outline: true });
    expect(ops.find((o) => !o.own)!.opacity).toBe(0.92);
    // level numbers 4, 5, 6 with phases hidden: (n + 0.35) × 75 above the base, so guides
    expect(own.z).toBeCloseTo(5.35 * 75, 9);
    expect(own.guides).toBe(true);
  });

  it('darkens an image into its silhouette: (alpha − 40) × 2.5', () => {
    expect([0, 40, 41, 100, 142, 255].map(silhouetteAlpha)).toEqual([0, 0, 2.5, 150, 255, 255]);
  });
});
