// The map in Chromium over the real store, the real presence server and simulated
// players: pins stand where the server puts them, the hover card and a click on a
// pin, follow-me across a planet change, the heat layer from the server's own
// /v1/heat, and map images from a tile server next to schematic plates for the
// images it does not have.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { mapSquare, planetBySlug, planetMaps } from '../../../world';
import {
  GameLog,
  logLines,
  openMapPage,
  postPlayers,
  probe,
  solidPng,
  startRig,
  startTileServer,
  until,
  type MapRig,
  type SimPlayer,
} from './support';

const KORRIBAN = { name: 'Korriban', id: '137438953622' };
const TATOOINE = { name: 'Tatooine', id: '137438987025' };
const me = { name: 'Vessa Orn', id: '690000000777001' };
const meKey = `he4000:${me.id}`;

// Korriban's world map and the Valley come from the tile server; every other image is missing.
const MAGENTA: [number, number, number] = [230, 20, 200];
const TEAL: [number, number, number] = [20, 200, 190];

let rig: MapRig;
let tiles: Awaited<ReturnType<typeof startTileServer>>;
let page: Page;
let errors: string[];
let log: GameLog;

const sim = (n: number, over: Partial<SimPlayer>): SimPlayer => ({
  name: `Sim ${n}`,
  characterId: String(690000000100000 + n),
  areaId: KORRIBAN.id,
  areaName: KORRIBAN.name,
  x: 0,
  y: 0,
  h: 10,
  ...over,
});

async function canvasBox(p: Page) {
  const box = await p.locator('[data-testid="map-canvas"]').boundingBox();
  if (!box) throw new Error('no canvas');
  return box;
}

/** Where the fitted flat map puts a game point, worked out from the planet's bounds alone. */
function fittedScreen(slug: string, w: number, h: number, x: number, y: number): [number, number] {
  const [x0, x1, y0, y1] = planetBySlug(slug)!.bounds;
  const mpp = Math.max(x1 - x0, y1 - y0) / 900;
  const s = Math.min(w, h) / 900;
  const u = (x - (x0 + x1) / 2) / mpp + 450;
  const v = (y - (y0 + y1) / 2) / mpp + 450;
  return [(w - 900 * s) / 2 + u * s, (h - 900 * s) / 2 + v * s];
}

/** The map canvas's pixel at a CSS point (device pixel ratio 1 here). */
function pixel(p: Page, x: number, y: number): Promise<[number, number, number]> {
  return p.evaluate(
    ([px, py]) => {
      const c = document.querySelector('[data-testid="map-canvas"]') as HTMLCanvasElement;
      const d = c.getContext('2d')!.getImageData(Math.round(px!), Math.round(py!), 1, 1).data;
      return [d[0]!, d[1]!, d[2]!] as [number, number, number];
    },
    [x, y],
  );
}

const near = (a: readonly number[], b: readonly number[], tol = 24) => a.every((v, i) => Math.abs(v - b[i]!) <= tol);

beforeAll(async () => {
  tiles = await startTileServer({
    'maps/137438953622/map_korriban_main.webp': solidPng(64, MAGENTA),
    'maps/137438953622/map_korriban_valley.webp': solidPng(64, TEAL, 8),
  });
  rig = await startRig(tiles.url);
  log = new GameLog(rig);
  // The user's character stands in the open on Tatooine.
  log.append(logLines.area(me, 100, 200, 50, TATOOINE));
  ({ page, errors } = await openMapPage(rig, {
    server: 'he4000',
    planet: 'korriban',
    backfillOn: false,
    showSeen: false,
    legend: true,
    charStatus: { [meKey]: { status: 'ic', lfrp: false, instance: null } },
  }));
}, 120_000);

afterAll(async () => {
  await page?.close().catch(() => {});
  await rig?.dispose();
  await tiles?.close();
});

/** Where a point of Korriban's game plane is on the canvas for this camera (flat view). */
function korribanScreen(cam: { scale: number; tx: number; ty: number }, x: number, y: number): [number, number] {
  const [x0, x1, y0, y1] = planetBySlug('korriban')!.bounds;
  const mpp = Math.max(x1 - x0, y1 - y0) / 900;
  return [cam.tx + ((x - (x0 + x1) / 2) / mpp + 450) * cam.scale, cam.ty + ((y - (y0 + y1) / 2) / mpp + 450) * cam.scale];
}

/** Zooms the fitted Korriban map in over its Valley region and waits until the zoom has settled. */
async function zoomIntoValley(page: Page, box: { x: number; y: number; width: number; height: number }): Promise<void> {
  const [vx, vy] = fittedScreen('korriban', box.width, box.height, 462, 10);
  await page.mouse.move(box.x + vx, box.y + vy);
  await page.mouse.wheel(0, -400);
  await until('the zoom settles', async () => {
    const a = (await probe(page)).cam!.scale;
    await new Promise((r) => setTimeout(r, 300));
    return (await probe(page)).cam!.scale === a;
  });
}

describe('map view in Chromium', () => {
  it('follows the character to its planet and frames its floor only after the wait', async () => {
    await until('the planet follows the character to Tatooine', async () =>
      (await page.locator('.map-view').getAttribute('data-planet')) === 'tatooine');
    // Watch every frame in the page: when the character's pin first stands on Korriban,
    // and when the view first leaves the fitted scale.
    await page.evaluate((key) => {
      const w = ((window as any).followWatch = { pinAt: 0, framedAt: 0, fitted: 0 });
      const loop = () => {
        const s = (window as any).tolvenMapStats;
        const onKorriban = (document.querySelector('.map-view') as HTMLElement).dataset.planet === 'korriban';
        if (onKorriban && !w.pinAt && s.pins.some((p: { key: string }) => p.key === key)) {
          w.pinAt = performance.now();
          w.fitted = s.cam.scale;
        }
        if (w.pinAt && !w.framedAt && Math.abs(s.cam.scale - w.fitted) > 0.01) w.framedAt = performance.now();
        if (!w.framedAt) requestAnimationFrame(loop);
      };
      requestAnimationFrame(loop);
    }, meKey);
    log.append(logLines.area(me, -400, 0, 45, KORRIBAN));
    await until('the planet follows the character to Korriban', async () =>
      (await page.locator('.map-view').getAttribute('data-planet')) === 'korriban');
    const box = await canvasBox(page);
    const watch = await until('the floor is framed', () =>
      page.evaluate(() => ((window as any).followWatch.framedAt ? (window as any).followWatch : undefined)));
    expect(watch.fitted).toBeCloseTo(Math.min(box.width, box.height) / 900, 5);
    expect(watch.framedAt - watch.pinAt).toBeGreaterThan(1400);
    const framed = await probe(page);
    // Sith Academy · Level 2: a 32-unit map square (320 game units) at 60 % of the smaller side
    const mpp = (() => {
      const [x0, x1, y0, y1] = planetBySlug('korriban')!.bounds;
      return Math.max(x1 - x0, y1 - y0) / 900;
    })();
    expect(framed.cam!.scale).toBeCloseTo((0.6 * Math.min(box.width, box.height)) / (320 / mpp), 3);
    const own = framed.pins.find((p) => p.key === meKey)!;
    expect(Math.abs(own.x - box.width / 2)).toBeLessThan(40);
    expect(Math.abs(own.y - box.height / 2)).toBeLessThan(40);
    await expect(page.locator('[data-testid="map-info"]').textContent()).resolves.toContain('Sith Academy · Level 2');
    await expect(page.locator('[data-testid="map-levels"]').textContent()).resolves.toContain('Level 2');
  }, 60_000);

  it('draws pins where the server says, with a hover card, and opens the profile on a click', async () => {
    // the character walks out of the building into the Valley: after the wait the view
    // centres on it at scale 2.2; then the map is fitted again for a plain view
    log.append(logLines.move(me, 300, -200, 50));
    {
      const box = await canvasBox(page);
      const centred = await until('the view centres on the character', async () => {
        const p = await probe(page);
        const own = p.pins.find((q) => q.key === meKey);
        return p.cam && Math.abs(p.cam.scale - 2.2) < 1e-9 && own && Math.abs(own.x - box.width / 2) < 0.5 ? own : undefined;
      });
      expect(centred.y).toBeCloseTo(box.height / 2, 3);
    }
    await postPlayers(rig, [
      sim(1, { name: 'Kesh Varro', x: 520, y: 100, h: 20, status: 'ic', lfrp: true }),
      sim(2, { name: 'Ilyra Dane', x: -150, y: 420, h: 60, status: 'ooc', instance: 2 }),
      sim(3, { name: 'Quell', x: 0, y: -500, h: 30, status: 'ic' }),
      // elsewhere, or on no known planet: never drawn here
      sim(4, { name: 'Talon', areaId: TATOOINE.id, areaName: TATOOINE.name, x: 10, y: 10 }),
      sim(5, { name: 'Nowhere', areaId: '999999', areaName: 'Nowhere Station', x: 10, y: 10 }),
    ]);
    await page.locator('[data-tool="Fit"]').click();
    const box = await canvasBox(page);
    const pins = await until('four pins on Korriban', async () => {
      const p = await probe(page);
      return p.pins.length === 4 && Math.abs(p.cam!.scale - Math.min(box.width, box.height) / 900) < 1e-6 ? p.pins : undefined;
    });
    const want: Array<[string, number, number]> = [
      [meKey, 300, -200],
      ['he4000:690000000100001', 520, 100],
      ['he4000:690000000100002', -150, 420],
      ['he4000:690000000100003', 0, -500],
    ];
    for (const [key, x, y] of want) {
      const pin = pins.find((p) => p.key === key);
      expect(pin, key).toBeDefined();
      const [sx, sy] = fittedScreen('korriban', box.width, box.height, x, y);
      expect(pin!.x).toBeCloseTo(sx, 3);
      expect(pin!.y).toBeCloseTo(sy, 3);
    }

    const [kx, ky] = fittedScreen('korriban', box.width, box.height, 520, 100);
    await page.mouse.move(box.x + kx + 3, box.y + ky - 2);
    const card = page.locator('[data-testid="map-hover"]');
    await card.waitFor({ timeout: 5000 });
    const text = await card.textContent();
    expect(text).toContain('Kesh Varro');
    expect(text).toContain('Darth Malgus');
    expect(text).toContain('Looking for RP');
    expect(text).toContain('Korriban › Valley of the Dark Lords');
    await expect(page.locator('.member.is-hovered').textContent()).resolves.toContain('Kesh Varro');

    const [ix, iy] = fittedScreen('korriban', box.width, box.height, -150, 420);
    await page.mouse.move(box.x + ix, box.y + iy);
    await until('the card moves to Ilyra', async () => ((await card.textContent()) ?? '').includes('Ilyra Dane'));
    expect(await card.textContent()).toContain('Out of Character · instance 2');

    await page.mouse.click(box.x + ix + 2, box.y + iy + 2);
    await until('the profile opens', async () =>
      (await page.locator('[data-testid="modal"]').textContent()) === JSON.stringify({ kind: 'profile', key: 'he4000:690000000100002' }));

    // the members panel lists the same people by status, the own row first
    const ic = await page.locator('[data-group="ic"] .member-name-text').allTextContents();
    expect(ic).toEqual(['Vessa Orn', 'Kesh Varro', 'Quell']);
    await expect(page.locator('[data-group="ooc"] .member-name-text').allTextContents()).resolves.toEqual(['Ilyra Dane']);
  }, 60_000);

  it('shows real tiles from the tile server and schematic plates where images are missing', async () => {
    const box = await canvasBox(page);
    await until('both Korriban images were asked for', async () =>
      tiles.hits.has('maps/137438953622/map_korriban_main.webp') && tiles.hits.has('maps/137438953622/map_korriban_valley.webp'));
    await page.locator('[data-tool="Fit"]').click();
    await page.mouse.move(box.x + 2, box.y + box.height - 2);
    // world map image (a corner well away from pins, the info box and the tools)
    const [wx, wy] = fittedScreen('korriban', box.width, box.height, 780, 600);
    await until('the world image is drawn', async () => near(await pixel(page, wx, wy), MAGENTA));
    // the Valley region fades in once zoomed in; its image replaces its plate
    await zoomIntoValley(page, box);
    const cam = (await probe(page)).cam!;
    const at = (x: number, y: number) => korribanScreen(cam, x, y);
    const valley = at(462, 10);
    await until('the Valley image is drawn', async () => near(await pixel(page, ...valley), TEAL));
    // Dreshdae has no image on the tile server: its schematic plate shows instead
    const dreshdae = at(-100, 200);
    const plate = await pixel(page, ...dreshdae);
    expect(near(plate, MAGENTA, 60)).toBe(false);
    expect(near(plate, TEAL, 60)).toBe(false);
    expect(tiles.hits.get('maps/137438953622/map_korriban_dreshdae.webp') ?? 0).toBeLessThanOrEqual(1);
  }, 60_000);

  it('while dragged, the map moves with the pointer: an image edge stays where the camera puts it', async () => {
    await page.evaluate(() => (window as any).tolvenStore.selectPlanet('korriban'));
    await until('Korriban shows', async () => (await page.locator('.map-view').getAttribute('data-planet')) === 'korriban');
    await page.locator('[data-tool="Fit"]').click();
    const box = await canvasBox(page);
    await zoomIntoValley(page, box);
    // The Valley's image is teal with an 8 px clear margin on its 64 px: on its left edge,
    // 12/64 of its square in is teal and 3/64 in is the magenta world map beneath.
    const valley = planetMaps(KORRIBAN.id)!.maps.find((m) => m.file.endsWith('map_korriban_valley.webp'))!;
    const [sx, sy, side] = mapSquare(valley);
    const at = korribanScreen;
    const inside: [number, number] = [sx + (side * 12) / 64, sy + side / 2];
    const outside: [number, number] = [sx + (side * 3) / 64, sy + side / 2];
    const before = (await probe(page)).cam!;
    // the edge is sharp enough to tell a shift of a few pixels
    expect(at(before, ...inside)[0] - at(before, ...outside)[0]).toBeGreaterThan(8);
    await until('the Valley image is drawn', async () => near(await pixel(page, ...at(before, ...inside)), TEAL));

    // drag by 90 × 54 px in small steps and hold still with the button down: the map is
    // now drawn from its layer, moved by the drag
    const [px, py] = [box.x + box.width / 2, box.y + box.height / 2];
    await page.mouse.move(px, py);
    await page.mouse.down();
    for (let i = 1; i <= 15; i++) {
      await page.mouse.move(px + 6 * i, py + 3.6 * i);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(null))));
    }
    const cam = await until('the drag has moved the map', async () => {
      const c = (await probe(page)).cam!;
      return Math.abs(c.tx - before.tx - 90) < 1 && Math.abs(c.ty - before.ty - 54) < 1 ? c : undefined;
    });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(null)))));
    expect(near(await pixel(page, ...at(cam, ...inside)), TEAL)).toBe(true);
    expect(near(await pixel(page, ...at(cam, ...outside)), MAGENTA)).toBe(true);
    await page.mouse.up();
  }, 60_000);

  it('loads the heat layer from the server and draws it over the map', async () => {
    // the server answers with cells once ten people were seen here, three per cell
    const crowd = Array.from({ length: 12 }, (_, i) =>
      sim(100 + i, { name: `Crowd ${i}`, x: 700 + (i % 3) * 5, y: -560 + (i % 2) * 5, h: 10 }),
    );
    await postPlayers(rig, crowd);
    await page.locator('[data-tool="Fit"]').click();
    const box = await canvasBox(page);
    // beside the crowd's pins, inside the blob of their cell (centre 725, -575)
    const [cx, cy] = fittedScreen('korriban', box.width, box.height, 725, -575);
    const drawn = await until('the crowd is drawn', async () => {
      const p = await probe(page);
      return p.pins.length >= 16 ? p : undefined;
    });
    // twelve pins within a few pixels: as many tags as fit, none over another
    const meet = (a: (typeof drawn.tags)[number], b: (typeof drawn.tags)[number]) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
    expect(drawn.tags.length).toBeGreaterThanOrEqual(4);
    expect(drawn.tags.flatMap((a, i) => drawn.tags.slice(i + 1).filter((b) => meet(a, b)))).toEqual([]);
    // the crowd's name tags stand around it: the pixel is one they leave free
    const free = (x: number, y: number) =>
      drawn.tags.every((t) => x < t.x - 1 || x > t.x + t.w + 1 || y < t.y - 1 || y > t.y + t.h + 1) &&
      drawn.pins.every((p) => Math.hypot(p.x - x, p.y - y) > 22);
    const probes = [[-24, -6], [-24, -12], [24, -12], [-24, 12], [24, 12], [0, -34], [0, 34], [-30, 0], [30, 0]].map(([dx, dy]) => [cx + dx!, cy + dy!]);
    const [hx, hy] = probes.find(([x, y]) => free(x!, y!))!;
    expect(hx, 'a free pixel near the crowd').toBeDefined();
    const before = await pixel(page, hx, hy);
    await page.evaluate(() => (window as any).tolvenStore.setHeat(true));
    await until('heat ok', async () => (await page.locator('.map-view').getAttribute('data-heat')) === 'ok');
    // the blob warms the pixel over the magenta world image: more green, less blue
    await until('the heat blob is drawn', async () => {
      const [, g, b] = await pixel(page, hx, hy);
      return g - before[1] > 30 && before[2] - b > 30;
    });
    await expect(page.locator('[data-testid="map-legend"]').textContent()).resolves.toContain('Heatmap');
    expect(errors).toEqual([]);
  }, 60_000);

  it('draws an old position with its stale ring, and redraws on a clock tick only when a pin changed', async () => {
    // Alderaan, where the user's own (pulsing) pin never is: nothing on the map animates
    await page.evaluate(() => {
      const s = (window as any).tolvenStore;
      s.setHeat(false);
      s.setFollowMe(false);
      s.selectPlanet('alderaan');
    });
    await until('Alderaan shows', async () => (await page.locator('.map-view').getAttribute('data-planet')) === 'alderaan');
    await page.locator('[data-tool="Fit"]').click();
    const key = 'he4000:690000000200001';
    /** One player on Alderaan whose position is `age` ms old; resolves once a frame drew it. */
    const put = async (age: number) => {
      const before = (await probe(page)).frames;
      await page.evaluate(
        ([k, a]) => {
          const s = (window as any).tolvenStore;
          s.setState({
            livePlayers: {
              [k]: { key: k, id: k.split(':')[1], name: 'Oren Tash', server: 'he4000', cls: null, disc: null, faction: null,
                planetId: '137438987583', areaName: 'Alderaan', x: -300, y: -800, z: 40, heading: 0, status: 'ic', lfrp: false,
                instance: null, hue: 200, lastActive: Date.now() - a },
            },
          });
        },
        [key, age] as const,
      );
      return until('the pin is drawn', async () => {
        const p = await probe(page);
        return p.frames > before && p.pins.length === 1 && p.pins[0]!.key === key ? p.pins[0] : undefined;
      });
    };
    // the upper half of a circle of radius 21 about the pin, clear of its glow and its name tag
    const arc = async (x: number, y: number) => {
      const out: number[] = [];
      for (let deg = 200; deg <= 340; deg += 8) {
        const [r, g, b] = await pixel(page, x + 21 * Math.cos((deg * Math.PI) / 180), y + 21 * Math.sin((deg * Math.PI) / 180));
        out.push(r + g + b);
      }
      return out;
    };
    const fresh = await put(1000);
    const clear = await arc(fresh.x, fresh.y);
    // two minutes old: a dashed ring of radius 9 + 6 + 120000 / 20000 = 21
    const old = await put(120_000);
    expect([old.x, old.y]).toEqual([fresh.x, fresh.y]);
    const ringed = await arc(old.x, old.y);
    expect(ringed.filter((v, i) => v - clear[i]! > 15).length).toBeGreaterThanOrEqual(3);

    const settled = async () => {
      let last = -1;
      return until('the map is still', async () => {
        const f = (await probe(page)).frames;
        const still = f === last;
        last = f;
        await new Promise((r) => setTimeout(r, 300));
        return still ? f : undefined;
      });
    };
    // the store's clock hands over a new list of the same players: the ring (next step at
    // 125 s) and the tag's "2m" are unchanged, so no frame is drawn
    const quiet = await settled();
    await page.evaluate(() => (window as any).tolvenStore.setState({ clock: Date.now() }));
    await new Promise((r) => setTimeout(r, 600));
    expect((await probe(page)).frames).toBe(quiet);
    // at 50 s the tag counts seconds: a tick a second later draws the new age
    await put(50_000);
    await new Promise((r) => setTimeout(r, 1100));
    const before = await settled();
    await page.evaluate(() => (window as any).tolvenStore.setState({ clock: Date.now() }));
    await until('the clock tick draws the new age', async () => (await probe(page)).frames > before, 5000);
    expect(errors).toEqual([]);
  }, 60_000);
  it('keeps the hover card whole inside the map and off the map tools, next to pins at the edges', async () => {
    await page.evaluate(() => (window as any).tolvenStore.selectPlanet('alderaan'));
    await until('Alderaan shows', async () => (await page.locator('.map-view').getAttribute('data-planet')) === 'alderaan');
    await page.locator('[data-tool="Fit"]').click();
    const box = await canvasBox(page);
    const [x0, x1, y0, y1] = planetBySlug('alderaan')!.bounds;
    const cx = (x0 + x1) / 2;
    const cy = (y0 + y1) / 2;
    const half = Math.max(x1 - x0, y1 - y0) / 2;
    // the fitted square's right edge at the bottom, and its top right beside the tools
    const corners: Array<[string, number, number]> = [
      ['he4000:690000000300001', cx + half * 0.98, cy + half * 0.98],
      ['he4000:690000000300002', cx + half * 0.98, cy - half * 0.9],
    ];
    await page.evaluate((list) => {
      const s = (window as any).tolvenStore;
      const livePlayers: Record<string, unknown> = {};
      list.forEach(([k, x, y], i) => {
        livePlayers[k] = { key: k, id: k.split(':')[1], name: `Edge Walker ${i}`, server: 'he4000', cls: null, disc: null, faction: null,
          planetId: '137438987583', areaName: 'Alderaan', x, y, z: 40, heading: 0, status: 'ic', lfrp: false,
          instance: 3, hue: 30, lastActive: Date.now() - 120_000 };
      });
      s.setState({ livePlayers });
    }, corners);
    const tools = (await page.locator('.map-tools').boundingBox())!;
    const view = (await page.locator('.map-view').boundingBox())!;
    for (const [key] of corners) {
      const pin = await until(`the pin ${key}`, async () => (await probe(page)).pins.find((p) => p.key === key));
      await page.mouse.move(box.x + pin.x, box.y + pin.y);
      const card = page.locator('[data-testid="map-hover"]');
      await until('the card for the pin', async () => (await card.getAttribute('style'))?.includes('visibility') === false && ((await card.textContent()) ?? '').includes('Edge Walker'));
      const r = (await card.boundingBox())!;
      expect(r.x, key).toBeGreaterThanOrEqual(view.x);
      expect(r.y, key).toBeGreaterThanOrEqual(view.y);
      expect(r.x + r.width, key).toBeLessThanOrEqual(view.x + view.width);
      expect(r.y + r.height, key).toBeLessThanOrEqual(view.y + view.height);
      const coversTools = r.x < tools.x + tools.width && tools.x < r.x + r.width && r.y < tools.y + tools.height && tools.y < r.y + r.height;
      expect(coversTools, key).toBe(false);
      // beside the pin, not over it
      expect(r.x + r.width <= box.x + pin.x || r.x >= box.x + pin.x, key).toBe(true);
    }
    expect(errors).toEqual([]);
  }, 60_000);
  it('after the window grows, the canvas covers the new view and is drawn to its edges', async () => {
    await page.locator('[data-tool="Fit"]').click();
    const frames = (await probe(page)).frames;
    await page.setViewportSize({ width: 1700, height: 1060 });
    await until('a frame at the new size', async () => (await probe(page)).frames > frames);
    await new Promise((r) => setTimeout(r, 300));
    const got = await page.evaluate(() => {
      const c = document.querySelector('[data-testid="map-canvas"]') as HTMLCanvasElement;
      const view = document.querySelector('.map-view')!.getBoundingClientRect();
      const box = c.getBoundingClientRect();
      const g = c.getContext('2d')!;
      // every corner and the middle of every edge of the backing store is painted
      const pts = [[0, 0], [c.width - 1, 0], [0, c.height - 1], [c.width - 1, c.height - 1], [c.width >> 1, c.height - 1], [c.width - 1, c.height >> 1]];
      return {
        box: [box.width, box.height],
        view: [view.width, view.height],
        store: [c.width / devicePixelRatio, c.height / devicePixelRatio],
        alpha: pts.map(([x, y]) => g.getImageData(x!, y!, 1, 1).data[3]),
      };
    });
    expect(got.box).toEqual(got.view);
    expect(got.store).toEqual(got.box);
    expect(got.alpha).toEqual([255, 255, 255, 255, 255, 255]);
    await page.setViewportSize({ width: 1280, height: 800 });
  }, 60_000);
});
