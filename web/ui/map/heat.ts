// The heat layer: where people roleplay on a server's planet, from the presence
// server's cell counts, rendered once into a large canvas over the view square and
// then drawn by the map every frame with the camera's transform.

import { toView, viewSide, type ViewFrame } from './camera';
import { makeCanvas } from './pins';
import { answerCaps, answerJson, requestAnswer } from '../../presence/request';

export type HeatState = 'off' | 'loading' | 'ok' | 'few' | 'empty' | 'error';

export interface HeatCell {
  readonly cx: number;
  readonly cz: number;
  readonly people: number;
  readonly days: number;
  readonly samples: number;
  readonly w: number;
}

export interface HeatGrid {
  /** Cell size, game units. */
  readonly cell: number;
  readonly cells: readonly HeatCell[];
  readonly players: number;
  readonly minPlayers: number;
  /** Largest weight (1 when all are 0). */
  readonly max: number;
}

export const heatCacheMs = 90000;
export const heatCanvasSize = 4096;
export const defaultMinPlayers = 10;
/** More cells than this are dropped (the densest kept): no answer may stall the page. */
export const maxHeatCells = 60000;
/**
 * The largest cell edge taken from a server, game units (the server's cells are 50): the
 * cell sets the size of every blob drawn, and a huge one would cost hundreds of megabytes.
 */
export const maxHeatCell = 1000;
/** The largest blob radius drawn, pixels of the heat canvas (a 50-unit cell on the smallest planet is about 470). */
export const maxBlobRadius = 1024;

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/**
 * A grid from the server's JSON. Malformed cells are skipped; an answer that is not
 * an object or has no usable cell size fails.
 */
export function parseHeat(json: unknown): HeatGrid {
  if (!json || typeof json !== 'object' || Array.isArray(json)) throw new Error('malformed heat answer');
  const o = json as Record<string, unknown>;
  const cell = num(o.cell);
  if (cell === null || cell <= 0 || cell > maxHeatCell) throw new Error('malformed heat answer');
  const raw = Array.isArray(o.cells) ? o.cells : [];
  const cells: HeatCell[] = [];
  let max = 0;
  for (const c of raw) {
    if (!Array.isArray(c) || c.length < 5) continue;
    const [cx, cz, people, days, samples] = c.slice(0, 5).map(num);
    if (cx === null || cz === null || people === null || days === null || samples === null) continue;
    const w = Math.sqrt(Math.max(0, people)) * Math.log2(1 + Math.max(0, days));
    cells.push({ cx, cz, people, days, samples, w });
    if (w > max) max = w;
  }
  if (cells.length > maxHeatCells) {
    cells.sort((a, b) => b.w - a.w);
    cells.length = maxHeatCells;
  }
  return {
    cell,
    cells,
    players: num(o.players) ?? 0,
    minPlayers: num(o.minPlayers) ?? defaultMinPlayers,
    max: max > 0 ? max : 1,
  };
}

export function heatStateOf(grid: HeatGrid): HeatState {
  if (grid.cells.length > 0) return 'ok';
  return grid.players < grid.minPlayers ? 'few' : 'empty';
}

interface CacheEntry {
  at: number;
  grid: Promise<HeatGrid>;
}
const cache = new Map<string, CacheEntry>();

export function clearHeatCache(): void {
  cache.clear();
}

export function heatUrl(base: string, server: string, planetId: string, days = 365): string {
  const root = base.replace(/\/+$/, '');
  return `${root}/v1/heat?server=${encodeURIComponent(server)}&area=${encodeURIComponent(planetId)}&days=${encodeURIComponent(String(days))}`;
}

/** Answers from memory for 90 s per (base URL, server, planet, days). */
export function fetchHeat(
  base: string,
  server: string,
  planetId: string,
  days = 365,
  opts: { fetch?: typeof fetch; now?: () => number } = {},
): Promise<HeatGrid> {
  const now = (opts.now ?? Date.now)();
  const key = JSON.stringify([base.replace(/\/+$/, ''), server, planetId, days]);
  const hit = cache.get(key);
  if (hit && now - hit.at < heatCacheMs) return hit.grid;
  const doFetch = opts.fetch ?? fetch;
  const grid = (async () => {
    const res = await requestAnswer(heatUrl(base, server, planetId, days), {}, { cap: answerCaps.heat, fetch: doFetch });
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    return parseHeat(answerJson(res.body));
  })();
  cache.set(key, { at: now, grid });
  // A failure is not kept: the next request asks again.
  grid.catch(() => {
    if (cache.get(key)?.grid === grid) cache.delete(key);
  });
  return grid;
}

// ---- rendering -------------------------------------------------------------------

const stops: ReadonlyArray<readonly [number, number, number, number, number]> = [
  [0, 255, 200, 60, 0],
  [0.12, 255, 200, 60, 0.35],
  [0.45, 255, 120, 40, 0.7],
  [0.8, 255, 50, 70, 0.85],
  [1, 255, 240, 230, 0.95],
];

/** Colour and alpha (0..255) of the heat ramp at position a (0..1). */
export function heatRamp(a: number): [number, number, number, number] {
  const x = Math.min(1, Math.max(0, a));
  let i = 0;
  while (i < stops.length - 2 && x > stops[i + 1]![0]) i++;
  const s0 = stops[i]!;
  const s1 = stops[i + 1]!;
  const f = (x - s0[0]) / (s1[0] - s0[0]);
  const lerp = (k: number) => s0[k]! + (s1[k]! - s0[k]!) * f;
  return [Math.round(lerp(1)), Math.round(lerp(2)), Math.round(lerp(3)), Math.round(lerp(4) * 255)];
}

/** Colour for each accumulated alpha byte; 0.02 and below is transparent. */
const rampTable: Uint8ClampedArray = (() => {
  const t = new Uint8ClampedArray(256 * 4);
  for (let b = 0; b < 256; b++) {
    const a = b / 255;
    if (a <= 0.02) continue;
    t.set(heatRamp(a), b * 4);
  }
  return t;
})();

export function colourise(data: Uint8ClampedArray): void {
  for (let p = 0; p < data.length; p += 4) {
    const o = data[p + 3]! * 4;
    data[p] = rampTable[o]!;
    data[p + 1] = rampTable[o + 1]!;
    data[p + 2] = rampTable[o + 2]!;
    data[p + 3] = rampTable[o + 3]!;
  }
}

type AnyCanvas = HTMLCanvasElement | OffscreenCanvas;
type Canvas2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

const rendered = new WeakMap<HeatGrid, AnyCanvas>();
const blobs = new Map<number, AnyCanvas>();

/** White blob of alpha 1 at the centre, 0.5 at 0.35 of the radius, 0 at the rim. */
function blob(r: number): AnyCanvas {
  const key = Math.round(r * 4) / 4;
  const hit = blobs.get(key);
  if (hit) return hit;
  const size = Math.ceil(key * 2) + 2;
  const c = makeCanvas(size, size);
  const g = c.getContext('2d') as Canvas2D;
  const grad = g.createRadialGradient(size / 2, size / 2, 0, size / 2, size / 2, key);
  grad.addColorStop(0, 'rgba(255,255,255,1)');
  grad.addColorStop(0.35, 'rgba(255,255,255,0.5)');
  grad.addColorStop(1, 'rgba(255,255,255,0)');
  g.fillStyle = grad;
  g.fillRect(0, 0, size, size);
  blobs.set(key, c);
  return c;
}

interface Splat {
  canvas: AnyCanvas;
  g: Canvas2D;
  box: [number, number, number, number];
}

function splat(grid: HeatGrid, frame: ViewFrame): Splat {
  const k = heatCanvasSize / viewSide;
  const r = Math.min(maxBlobRadius, Math.max(6, (grid.cell / frame.mpp) * k * 1.5));
  const canvas = makeCanvas(heatCanvasSize, heatCanvasSize);
  const g = canvas.getContext('2d', { willReadFrequently: true }) as Canvas2D;
  g.globalCompositeOperation = 'lighter';
  const sprite = blob(r);
  const sh = (sprite.width as number) / 2;
  let x0 = Infinity;
  let x1 = -Infinity;
  let y0 = Infinity;
  let y1 = -Infinity;
  for (const c of grid.cells) {
    const [u, v] = toView(frame, (c.cx + 0.5) * grid.cell, (c.cz + 0.5) * grid.cell);
    const px = u * k;
    const py = v * k;
    if (!Number.isFinite(px) || !Number.isFinite(py)) continue;
    // far outside the canvas: nothing of it would show
    if (px < -r || py < -r || px > heatCanvasSize + r || py > heatCanvasSize + r) continue;
    g.globalAlpha = Math.min(1, 0.25 + (0.75 * c.w) / grid.max);
    g.drawImage(sprite, px - sh, py - sh);
    x0 = Math.min(x0, px - r);
    x1 = Math.max(x1, px + r);
    y0 = Math.min(y0, py - r);
    y1 = Math.max(y1, py + r);
  }
  g.globalAlpha = 1;
  g.globalCompositeOperation = 'source-over';
  const clampPx = (v: number) => Math.max(0, Math.min(heatCanvasSize, Math.round(v)));
  return { canvas, g, box: [clampPx(x0), clampPx(x1), clampPx(y0), clampPx(y1)] };
}

/** The grid's heat canvas (4096 × 4096 over the view square), built at the first call. */
export function renderHeat(grid: HeatGrid, frame: ViewFrame): AnyCanvas {
  const hit = rendered.get(grid);
  if (hit) return hit;
  const { canvas, g, box } = splat(grid, frame);
  const [x0, x1, y0, y1] = box;
  if (x1 > x0 && y1 > y0) {
    const img = g.getImageData(x0, y0, x1 - x0, y1 - y0);
    colourise(img.data);
    g.putImageData(img, x0, y0);
  }
  rendered.set(grid, canvas);
  return canvas;
}

/**
 * The same canvas built in bands of rows with a pause between them, so a huge
 * answer never blocks the page for long. Resolves null when cancelled.
 */
export async function renderHeatAsync(
  grid: HeatGrid,
  frame: ViewFrame,
  cancelled: () => boolean = () => false,
): Promise<AnyCanvas | null> {
  const hit = rendered.get(grid);
  if (hit) return hit;
  const pause = () => new Promise<void>((res) => setTimeout(res, 0));
  await pause();
  if (cancelled()) return null;
  const { canvas, g, box } = splat(grid, frame);
  const [x0, x1, y0, y1] = box;
  const band = 256;
  for (let y = y0; x1 > x0 && y < y1; y += band) {
    await pause();
    if (cancelled()) return null;
    const h = Math.min(band, y1 - y);
    const img = g.getImageData(x0, y, x1 - x0, h);
    colourise(img.data);
    g.putImageData(img, x0, y);
  }
  rendered.set(grid, canvas);
  return canvas;
}
