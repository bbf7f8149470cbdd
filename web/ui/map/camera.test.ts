import { describe, expect, it } from 'vitest';
import {
  centreOn,
  fit,
  flatProjection,
  frameSquare,
  panBy,
  placeAt,
  planeAffine,
  project,
  releaseFling,
  rotateBy,
  smoothVelocity,
  startZoom,
  stepFling,
  stepZoom,
  toGame,
  toView,
  unproject,
  viewFrame,
  wheelPixels,
  wheelTarget,
  type Camera,
  type Projection,
} from './camera';

const size = { width: 1000, height: 800 };
const flat = flatProjection(2);
const iso = (theta = Math.PI / 4, z0 = 100): Projection => ({ iso: true, theta, z0, mpp: 2 });
const cam: Camera = { scale: 1.5, tx: 40, ty: -20 };

describe('view frame', () => {
  it.each([
    ['with maps', true, 1800 / 900],
    ['without maps (margin for the picture)', false, 1800 / 792],
  ])('%s', (_n, hasMaps, mpp) => {
    const f = viewFrame({ bounds: [-1000, 800, -200, 1000] }, hasMaps);
    expect(f).toEqual({ cx: -100, cy: 400, mpp });
    const [u, v] = toView(f, -100, 400);
    expect([u, v]).toEqual([450, 450]);
    expect(toGame(f, ...toView(f, 321, -55))).toEqual([expect.closeTo(321, 9), expect.closeTo(-55, 9)]);
  });
});

describe('projections', () => {
  it.each<[string, Projection, number, number, number, [number, number]]>([
    ['flat ignores height', flat, 100, 200, 999, [40 + 150, -20 + 300]],
    // a = −350, b = −250; p = a cos − b sin + 450; q = (a sin + b cos) × 0.5 + 450; lift = (z − z0) / mpp
    ['iso at base height', iso(), 100, 200, 100, [40 + 1.5 * (450 + (-350 + 250) * Math.SQRT1_2), -20 + 1.5 * (450 + (-600 * Math.SQRT1_2) / 2)]],
    ['iso lifted 60 units', iso(), 100, 200, 160, [40 + 1.5 * (450 - 100 * Math.SQRT1_2), -20 + 1.5 * (450 - 300 * Math.SQRT1_2 - 30)]],
    ['iso unrotated', iso(0, 0), 450, 650, 0, [40 + 1.5 * 450, -20 + 1.5 * 550]],
  ])('%s', (_n, proj, u, v, z, want) => {
    const [x, y] = project(cam, proj, u, v, z);
    expect(x).toBeCloseTo(want[0], 9);
    expect(y).toBeCloseTo(want[1], 9);
    // and back, on the same plane
    const [bu, bv] = unproject(cam, proj, x, y, proj.iso ? z : undefined);
    expect(bu).toBeCloseTo(u, 9);
    expect(bv).toBeCloseTo(v, 9);
  });

  it('the isometric plane is squashed to half height', () => {
    const m = planeAffine({ scale: 1, tx: 0, ty: 0 }, iso(0, 0), 0);
    expect(m.slice(0, 4)).toEqual([1, 0, -0, 0.5]);
  });
});

describe('framing', () => {
  it('fit puts the whole square on the smaller side, centred, in both projections', () => {
    for (const proj of [flat, iso()]) {
      const c = fit(size, proj);
      expect(c.scale).toBeCloseTo(800 / 900, 12);
      const [x, y] = project(c, proj, 450, 450, proj.z0);
      expect([x, y]).toEqual([expect.closeTo(500, 9), expect.closeTo(400, 9)]);
    }
  });

  it.each([
    ['keeps a larger scale', 3, undefined, 3],
    ['raises a smaller one to 2.2', 1, undefined, 2.2],
    ['takes a given scale', 5, 1.2, 1.2],
  ])('centre on a point %s', (_n, from, given, want) => {
    const c = centreOn({ scale: from, tx: 0, ty: 0 }, flat, size, 300, 600, 0, given);
    expect(c.scale).toBe(want);
    expect(project(c, flat, 300, 600, 0)).toEqual([expect.closeTo(500, 9), expect.closeTo(400, 9)]);
  });

  it('centres a point at its height in the isometric view', () => {
    const c = centreOn(cam, iso(), size, 300, 600, 190);
    expect(project(c, iso(), 300, 600, 190)).toEqual([expect.closeTo(500, 9), expect.closeTo(400, 9)]);
  });

  it('frames a square at 60 % of the smaller side', () => {
    const f = viewFrame({ bounds: [0, 1800, 0, 1800] }, true);
    const c = frameSquare(cam, flat, size, f, [400, 600, 200], 0);
    // 200 game units = 100 view units → 0.6 × 800 px
    expect(c.scale).toBeCloseTo(4.8, 12);
    expect(project(c, flat, 250, 350, 0)).toEqual([expect.closeTo(500, 9), expect.closeTo(400, 9)]);
  });
});

describe('zoom', () => {
  it.each([
    ['pixels', 100, 0, 100],
    ['lines count 16 px', 3, 1, 48],
    ['pages count 400 px', 1, 2, 400],
    ['not a number', NaN, 0, 0],
  ])('wheel delta in %s', (_n, delta, mode, px) => {
    expect(wheelPixels(delta, mode)).toBe(px);
  });

  it('the wheel with Ctrl zooms 2.5 times faster', () => {
    const plain = Math.log(wheelTarget(2, -50, false) / 2);
    const ctrl = Math.log(wheelTarget(2, -50, true) / 2);
    expect(plain).toBeCloseTo(50 * 0.0028, 12);
    expect(ctrl / plain).toBeCloseTo(2.5, 12);
  });

  it.each([
    ['zoom limits', 80, -10000, 90],
    ['lower limit', 0.5, 10000, 0.3],
  ])('wheel target respects the %s', (_n, from, delta, want) => {
    expect(wheelTarget(from, delta, false)).toBe(want);
  });

  it.each([
    ['flat', flat],
    ['isometric', iso(0.7, 50)],
  ])('eases about its anchor until within 0.2 %% (%s)', (_n, proj) => {
    let c: Camera = { scale: 1, tx: 10, ty: 20 };
    const before = unproject(c, proj, 300, 250);
    let z = startZoom(c, proj, 1.7, 300, 250);
    let steps = 0;
    while (z && steps < 1000) {
      const r = stepZoom(c, proj, z, 16);
      const expected = c.scale + (1.7 - c.scale) * (1 - Math.exp(-16 / 70));
      c = r.cam;
      z = r.zoom;
      if (z) expect(c.scale).toBeCloseTo(expected, 12);
      // the view point under the anchor stays there
      const [u, v] = unproject(c, proj, 300, 250);
      expect(u).toBeCloseTo(before[0], 9);
      expect(v).toBeCloseTo(before[1], 9);
      steps++;
    }
    expect(c.scale).toBe(1.7);
    // (0.7 / 1.7) × e^(−16 n / 70) ≤ 0.002 from n = 24 steps
    expect(steps).toBe(24);
  });
});

describe('fling', () => {
  it('smooths the pointer velocity 0.6 old + 0.4 new, per ms', () => {
    expect(smoothVelocity({ vx: 1, vy: 0 }, 10, -20, 10)).toEqual({ vx: 0.6 + 0.4, vy: -0.8 });
  });

  it.each([
    ['a fast release right after the last move flings', { vx: 0.3, vy: 0 }, 59, true],
    ['a release 60 ms after the last move stops', { vx: 0.3, vy: 0 }, 60, false],
    ['a slow pan stops', { vx: 0.1, vy: 0.1 }, 10, false],
    ['just above 0.15 px/ms flings', { vx: 0.12, vy: 0.0901 }, 10, true],
  ])('%s', (_n, v, idle, flings) => {
    expect(releaseFling(v, idle) !== null).toBe(flings);
  });

  it('decays with 180 ms and ends below 0.03 px/ms', () => {
    let c: Camera = { scale: 1, tx: 0, ty: 0 };
    let f: ReturnType<typeof releaseFling> = { vx: 1, vy: 0 };
    const r = stepFling(c, f, 16);
    expect(r.cam.tx).toBeCloseTo(16, 12);
    expect(r.fling!.vx).toBeCloseTo(Math.exp(-16 / 180), 12);
    let steps = 0;
    while (f) {
      const s = stepFling(c, f, 16);
      c = s.cam;
      f = s.fling;
      steps++;
    }
    // e^(−16 n / 180) < 0.03 from n = 40
    expect(steps).toBe(40);
  });
});

describe('rotation', () => {
  it('turns 0.006 radians per pixel and stays within one turn', () => {
    expect(rotateBy(1, 100)).toBeCloseTo(1.6, 12);
    expect(rotateBy(0.1, -100)).toBeCloseTo(2 * Math.PI - 0.5, 12);
  });
});

describe('bad input never breaks the camera', () => {
  const start: Camera = { scale: 2, tx: 5, ty: 6 };
  it.each<[string, () => Camera]>([
    ['NaN point', () => centreOn(start, flat, size, NaN, 3, 0)],
    ['infinite height', () => centreOn(start, iso(), size, 1, 2, Infinity)],
    ['NaN pan', () => panBy(start, NaN, 1)],
    ['infinite place', () => placeAt(start, flat, 1, 1, 0, Infinity, 0)],
    ['NaN scale', () => centreOn(start, flat, size, 1, 2, 0, NaN)],
  ])('%s is rejected', (_n, f) => {
    const c = f();
    expect([c.scale, c.tx, c.ty].every(Number.isFinite)).toBe(true);
  });

  it('a point millions of units away is pulled in, so the map stays reachable', () => {
    const f = viewFrame({ bounds: [-1000, 1000, -1000, 1000] }, true);
    const [u, v] = toView(f, 5e6, -3e9);
    const c = centreOn(start, flat, size, u, v, 0);
    expect([c.scale, c.tx, c.ty].every(Number.isFinite)).toBe(true);
    // the view square's centre is within a few screens of the canvas
    const [x, y] = project(c, flat, 450, 450, 0);
    expect(Math.abs(x)).toBeLessThan(10 * size.width);
    expect(Math.abs(y)).toBeLessThan(10 * size.width);
  });

  it('a zoom with a non-finite anchor does not start', () => {
    expect(startZoom(start, flat, 3, NaN, 10)).toBeNull();
    expect(startZoom(start, flat, Infinity, 10, 10)).toBeNull();
  });
});
