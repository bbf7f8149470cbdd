// The map's plain drawing functions on offscreen canvases in Chromium: pins, tiles
// (images and schematic plates), the heat canvas and the generated planet picture.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type Page } from 'playwright-core';
import { createServer, type ViteDevServer } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chromiumOptions } from '../../../test/support/chromium';

const webRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
let vite: ViteDevServer;
let browser: Browser;
let page: Page;
let dir: string;

beforeAll(async () => {
  dir = mkdtempSync(path.join(tmpdir(), 'tolven-map-draw-'));
  process.env.VITE_TILE_URL = 'http://127.0.0.1:9/';
  vite = await createServer({
    root: webRoot,
    configFile: false,
    logLevel: 'silent',
    cacheDir: path.join(dir, 'vite-cache'),
    server: { host: '127.0.0.1', port: 0, hmr: false },
    plugins: [
      {
        name: 'blank-page',
        configureServer(server) {
          server.middlewares.use('/__blank', (_req, res) => {
            res.setHeader('content-type', 'text/html');
            res.end('<!doctype html><title>draw</title>');
          });
        },
      },
    ],
  });
  await vite.listen();
  const { port } = vite.httpServer!.address() as { port: number };
  browser = await chromium.launch(chromiumOptions);
  page = await browser.newPage();
  page.setDefaultTimeout(60_000);
  await page.goto(`http://127.0.0.1:${port}/__blank`, { timeout: 120_000 });
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await vite?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// Page code is passed as text: a function here would go through the test runner's transform.
const run = <T>(body: string): Promise<T> => page.evaluate(`(async () => { ${body} })()`) as Promise<T>;

describe('drawing on offscreen canvases', () => {
  it('draws pins: the status colour at the centre, a beacon ring, nothing outside', async () => {
    const got = await run<{ centre: number[]; ring: number[]; far: number[]; seen: number[] }>(`
      const { drawPins, planPins } = await import('/ui/map/pins.ts');
      const c = new OffscreenCanvas(200, 100);
      const g = c.getContext('2d');
      const now = Date.now();
      const p = (key, over) => ({ key, id: key, name: 'Kesh Varro', server: 'he4000', cls: null, disc: null, faction: null,
        planetId: '1', areaName: '', x: 0, y: 0, z: 0, heading: 0, status: 'ic', lfrp: false, instance: null, hue: 120, lastActive: now, ...over });
      const players = [p('a', { x: 50, y: 50, lfrp: true }), p('b', { x: 150, y: 50, isSeen: true })];
      const pins = planPins(players, { screenOf: (q) => [q.x, q.y], width: 200, height: 100, hoverKey: null, search: '', scale: 1, now });
      drawPins(g, { pins, t: 0, iso: false, dpr: 1 });
      const px = (x, y) => [...g.getImageData(x, y, 1, 1).data];
      // the status dot at the lower right of pin a (radius 9: dot at +6.5, +6.5)
      return { centre: px(56, 56), ring: px(50 + 12, 50), far: px(100, 5), seen: px(150, 50) };
    `);
    expect(got.centre.slice(0, 3)).toEqual([35, 165, 90]);
    // the beacon's first ring at 1.3 × 9 ≈ 11.7 px in the LFRP colour (faded but blue-dominant)
    expect(got.ring[2]!).toBeGreaterThan(got.ring[0]!);
    expect(got.far[3]).toBe(0);
    // a seen player's dark disc
    expect(got.seen.slice(0, 3).every((v) => v < 60)).toBe(true);
  });

  it('draws a name tag where the placement put it: the second of two pins on one spot above, not over the first', async () => {
    const got = await run<{ tags: Array<{ key: string; x: number; y: number; w: number; h: number }>; above: number[] }>(`
      const { drawPins, planPins } = await import('/ui/map/pins.ts');
      const c = new OffscreenCanvas(240, 140);
      const g = c.getContext('2d');
      const now = Date.now();
      const p = (key, over) => ({ key, id: key, name: 'Tarrin Solus', server: 'he4000', cls: null, disc: null, faction: null,
        planetId: '1', areaName: '', x: 120, y: 70, z: 0, heading: 0, status: 'ic', lfrp: false, instance: null, hue: 120, lastActive: now, ...over });
      const pins = planPins([p('other', {}), p('me', { isMe: true, name: 'Ilyra Dane' })],
        { screenOf: (q) => [q.x, q.y], width: 240, height: 140, hoverKey: null, search: '', scale: 1, now });
      drawPins(g, { pins, t: 0, iso: false, dpr: 1 });
      const px = (x, y) => [...g.getImageData(x, y, 1, 1).data];
      const tags = pins.map((q) => ({ key: q.player.key, ...q.tag }));
      const other = tags.find((t) => t.key === 'other');
      return { tags, above: px(other.x + 3, other.y + other.h / 2) };
    `);
    const [other, me] = [got.tags.find((t) => t.key === 'other')!, got.tags.find((t) => t.key === 'me')!];
    // the own pin ranks first and keeps the place below; the other tag goes above the pins
    expect(me.y).toBeGreaterThan(70);
    expect(other.y + other.h).toBeLessThan(70);
    // the tag's dark box is painted there, clear of the pins' glow
    expect(got.above[3]).toBeGreaterThan(150);
    expect(got.above.slice(0, 3).every((v) => v < 40)).toBe(true);
  });

  it('draws a real image where it has one and a plate where it has none', async () => {
    const got = await run<{ image: number[]; plate: number[] }>(`
      const world = await import('/world/index.ts');
      const cam = await import('/ui/map/camera.ts');
      const { planTiles, drawTiles } = await import('/ui/map/tiles.ts');
      const planet = world.planetBySlug('korriban');
      const entry = world.planetMaps(planet.id);
      const model = world.buildLevelModel(entry);
      const frame = cam.viewFrame(planet, true);
      const size = { width: 1000, height: 1000 };
      const proj = cam.flatProjection(frame.mpp);
      const camera = { scale: 2.5, tx: 500 - 2.5 * 500, ty: 500 - 2.5 * 516 };
      const ops = planTiles({ entry, model, cam: camera, proj, frame, size, picks: new Map(), refZ: undefined, ownFloorId: null, spacing: 75 });
      const red = new OffscreenCanvas(8, 8);
      const rg = red.getContext('2d');
      rg.fillStyle = 'rgb(250, 0, 0)';
      rg.fillRect(0, 0, 8, 8);
      const c = new OffscreenCanvas(1000, 1000);
      const g = c.getContext('2d');
      // the Valley has an image; everything else (the world map included) is drawn from the data
      drawTiles(g, { ops, cam: camera, proj, frame, planet, dpr: 1, imageOf: (t) => (t.name === 'map_korriban_valley' ? red : null) });
      const at = (x, y) => {
        const [u, v] = cam.toView(frame, x, y);
        const [sx, sy] = cam.project(camera, proj, u, v, 0);
        return [...g.getImageData(Math.round(sx), Math.round(sy), 1, 1).data];
      };
      return { image: at(462, 10), plate: at(-100, 250) };
    `);
    expect(got.image.slice(0, 3)).toEqual([250, 0, 0]);
    // Dreshdae's plate: drawn, and not the image
    expect(got.plate[3]).toBe(255);
    expect(got.plate[0]).toBeLessThan(200);
  });

  it('renders a heat canvas once, transparent where little heat fell, and takes 50,000 cells', async () => {
    const got = await run<{ same: boolean; hot: number[]; clear: number[]; bigHot: number }>(`
      const { parseHeat, renderHeat, renderHeatAsync } = await import('/ui/map/heat.ts');
      const frame = { cx: 0, cy: 0, mpp: 10 };
      const grid = parseHeat({ cell: 50, cells: [[0, 0, 9, 30, 100]], players: 20, minPlayers: 10 });
      const a = renderHeat(grid, frame);
      const same = renderHeat(grid, frame) === a;
      const g = a.getContext('2d');
      // the cell's centre (25, 25) game units → view 452.5 → × 4096 / 900
      const k = 4096 / 900;
      const hot = [...g.getImageData(Math.round(452.5 * k), Math.round(452.5 * k), 1, 1).data];
      const clear = [...g.getImageData(Math.round(452.5 * k) + 60, Math.round(452.5 * k), 1, 1).data];
      const cells = Array.from({ length: 50000 }, (_, i) => [(i % 250) - 125, Math.floor(i / 250) - 100, 3 + (i % 5), 1 + (i % 9), 4]);
      const big = parseHeat({ cell: 50, cells, players: 5000, minPlayers: 10 });
      const canvas = await renderHeatAsync(big, frame);
      const bigHot = canvas.getContext('2d').getImageData(2048, 2048, 1, 1).data[3];
      return { same, hot, clear, bigHot };
    `);
    expect(got.same).toBe(true);
    // full intensity at the centre: the ramp's top colour (near-white, nearly opaque)
    expect(got.hot[0]).toBe(255);
    expect(got.hot[1]).toBeGreaterThan(220);
    expect(got.hot[3]).toBeGreaterThan(235);
    expect(got.clear).toEqual([0, 0, 0, 0]);
    expect(got.bigHot).toBeGreaterThan(0);
  }, 120_000);

  it('a blob stays within its bound however large the cell is against the planet', async () => {
    // The largest cell taken, on a frame as fine as the smallest planet's: uncapped, its
    // blob would be about 9,000 px in radius and cover the whole canvas.
    const got = await run<{ centre: number; far: number }>(`
      const { parseHeat, renderHeat, maxHeatCell, maxBlobRadius } = await import('/ui/map/heat.ts');
      const frame = { cx: maxHeatCell / 2, cy: maxHeatCell / 2, mpp: 0.73 };
      const grid = parseHeat({ cell: maxHeatCell, cells: [[0, 0, 9, 30, 100]], players: 20, minPlayers: 10 });
      const g = renderHeat(grid, frame).getContext('2d');
      const alpha = (x, y) => g.getImageData(x, y, 1, 1).data[3];
      return { centre: alpha(2048, 2048), far: alpha(2048 + maxBlobRadius + 20, 2048) };
    `);
    expect(got.centre).toBeGreaterThan(200);
    expect(got.far).toBe(0);
  }, 120_000);

  it('paints the same picture for the same planet, another for another', async () => {
    const got = await run<{ again: boolean; differs: boolean; opaque: number }>(`
      const world = await import('/world/index.ts');
      const cam = await import('/ui/map/camera.ts');
      const pic = await import('/ui/map/planetPicture.ts');
      const sig = (c) => {
        const d = c.getContext('2d').getImageData(0, 0, 900, 900).data;
        let h = 0;
        for (let i = 0; i < d.length; i += 97) h = (h * 31 + d[i]) >>> 0;
        return h;
      };
      const hoth = world.planetBySlug('hoth');
      const a = pic.generatedPlanetPicture(hoth, cam.viewFrame(hoth, false));
      // a copy of the planet under another slug is painted afresh from its own seed
      const b = pic.generatedPlanetPicture({ ...hoth, slug: 'hoth-twin' }, cam.viewFrame(hoth, false));
      const c = pic.generatedPlanetPicture({ ...hoth, slug: 'hoth' }, cam.viewFrame(hoth, false));
      return { again: c === a, differs: sig(a) !== sig(b), opaque: a.getContext('2d').getImageData(450, 450, 1, 1).data[3] };
    `);
    expect(got).toEqual({ again: true, differs: true, opaque: 255 });
  });

  it('draws a picture whose canvas gave back its pixels from its bitmap, the same as before', async () => {
    const got = await run<{ before: number[]; after: number[]; source: number[]; bitmap: boolean }>(`
      const world = await import('/world/index.ts');
      const cam = await import('/ui/map/camera.ts');
      const pic = await import('/ui/map/planetPicture.ts');
      const pins = await import('/ui/map/pins.ts');
      const tatooine = world.planetBySlug('tatooine');
      const src = pic.generatedPlanetPicture(tatooine, cam.viewFrame(tatooine, false));
      const probe = (image) => {
        const c = new OffscreenCanvas(900, 900);
        const g = c.getContext('2d');
        g.drawImage(image, 0, 0);
        return [...g.getImageData(450, 450, 1, 1).data];
      };
      const before = probe(pins.fastImage(src, undefined, true));
      await new Promise((done) => {
        const wait = () => (pins.fastImage(src, undefined, true) !== src ? done() : setTimeout(wait, 10));
        wait();
      });
      const image = pins.fastImage(src, undefined, true);
      return { before, after: probe(image), source: [src.width, src.height], bitmap: image instanceof ImageBitmap };
    `);
    expect(got.bitmap).toBe(true);
    expect(got.source).toEqual([0, 0]);
    expect(got.before[3]).toBe(255);
    expect(got.after).toEqual(got.before);
  });
});
