// Map tiles: which maps to draw where (a pure plan per frame), the images behind
// them (loaded once per path, prepared in idle time), and the drawing. A map whose
// image has not loaded (or never will: the tile server may be out of reach) is drawn
// as a schematic plate in the same place, so the map stays legible offline; its
// real image replaces the plate as soon as it arrives.

import {
  activeLevels,
  biomePalettes,
  floorGroups,
  hiddenByLevels,
  isFloor,
  mapSquare,
  nearestLevel,
  tileUrl,
  type LevelModel,
  type LevelPicks,
  type MapTile,
  type Planet,
  type PlanetMapSet,
} from '../../world';
import {
  applyAffine,
  planeAffine,
  screenBox,
  toView,
  type Camera,
  type Projection,
  type Size,
  type ViewFrame,
} from './camera';
import { fastImage, makeCanvas } from './pins';
import { generatedPlanetPicture } from './planetPicture';
import { stackedHeight } from './picking';

export interface TileOp {
  readonly tile: MapTile;
  /** Game height of the plane it is drawn in. */
  readonly z: number;
  readonly opacity: number;
  readonly floor: boolean;
  /** Isometric floors only: the user's own floor. */
  readonly own: boolean;
  /** Isometric floors: outline, guide lines down to the base, a label tag. */
  readonly outline: boolean;
  readonly guides: boolean;
  readonly tag: boolean;
  /** Whether the image (or its plate) is drawn; an isometric floor may show its outline only. */
  readonly image: boolean;
}

export interface TilePlanInput {
  readonly entry: PlanetMapSet;
  readonly model: LevelModel;
  readonly cam: Camera;
  readonly proj: Projection;
  readonly frame: ViewFrame;
  readonly size: Size;
  readonly picks: LevelPicks;
  /** Reference height, map units. */
  readonly refZ: number | undefined;
  readonly ownFloorId: string | null;
  /** Isometric level spacing, game units. */
  readonly spacing: number;
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));
const width = (t: MapTile) => t.bounds[1] - t.bounds[0];

const groupsCache = new WeakMap<PlanetMapSet, MapTile[][]>();
function groupsOf(entry: PlanetMapSet): MapTile[][] {
  let g = groupsCache.get(entry);
  if (!g) {
    g = floorGroups(entry);
    groupsCache.set(entry, g);
  }
  return g;
}

const baseCache = new WeakMap<PlanetMapSet, MapTile[]>();
/** Maps that are not floors, by depth and then widest first (stable). */
export function baseMaps(entry: PlanetMapSet): MapTile[] {
  let b = baseCache.get(entry);
  if (!b) {
    b = entry.maps.filter((m) => !isFloor(m)).sort((a, c) => a.depth - c.depth || width(c) - width(a));
    baseCache.set(entry, b);
  }
  return b;
}

function squareBounds(t: MapTile): [number, number, number, number] {
  const [x0, y0, s] = mapSquare(t);
  return [x0, x0 + s, y0, y0 + s];
}

function onScreen(box: readonly [number, number, number, number], size: Size): boolean {
  return box[1] >= 0 && box[0] <= size.width && box[3] >= 0 && box[2] <= size.height;
}

/** Game-unit bounds of a map's own extent (not its square). */
export function gameBounds(t: MapTile): [number, number, number, number] {
  return [t.bounds[0] * 10, t.bounds[1] * 10, t.bounds[2] * 10, t.bounds[3] * 10];
}

/** Stacked heights of every floor in the isometric view (game units). */
export function stackedHeights(model: LevelModel, z0: number, spacing: number): Map<string, number> {
  const out = new Map<string, number>();
  for (const f of model.floors) out.set(f.id, stackedHeight(z0, model.levelIdx.get(f.id) ?? 0, spacing));
  return out;
}

export function planTiles(input: TilePlanInput): TileOp[] {
  const { entry, model, cam, proj, frame, size } = input;
  const ops: TileOp[] = [];
  const plain = (tile: MapTile, z: number, opacity: number, floor: boolean): TileOp => ({
    tile,
    z,
    opacity,
    floor,
    own: false,
    outline: false,
    guides: false,
    tag: false,
    image: true,
  });

  if (!proj.iso) {
    for (const t of baseMaps(entry)) {
      const opacity = t.depth === 0 ? 1 : clamp01((cam.scale - 1.3) / 1.2);
      if (opacity <= 0) continue;
      if (!onScreen(screenBox(cam, proj, frame, squareBounds(t), 0), size)) continue;
      ops.push(plain(t, 0, opacity, false));
    }
    const hidden = hiddenByLevels(model, activeLevels(model, input.picks, input.refZ, false));
    for (const group of groupsOf(entry)) {
      const t = nearestLevel(group, input.refZ);
      if (!t || hidden(t)) continue;
      const px = (mapSquare(t)[2] / frame.mpp) * cam.scale;
      if (px < 120) continue;
      if (!onScreen(screenBox(cam, proj, frame, squareBounds(t), 0), size)) continue;
      ops.push(plain(t, 0, Math.min(1, (px - 120) / 120), true));
    }
    return ops;
  }

  for (const t of baseMaps(entry)) {
    if (!onScreen(screenBox(cam, proj, frame, squareBounds(t), proj.z0), size)) continue;
    ops.push(plain(t, proj.z0, t.depth === 0 ? 0.95 : 0.85, false));
  }
  const hidden = hiddenByLevels(model, activeLevels(model, input.picks, input.refZ, true));
  const heights = stackedHeights(model, proj.z0, input.spacing);
  const floors = [...model.floors].sort((a, b) => heights.get(a.id)! - heights.get(b.id)!);
  for (const t of floors) {
    if (hidden(t)) continue;
    const z = heights.get(t.id)!;
    const outline = screenBox(cam, proj, frame, gameBounds(t), z);
    const w = outline[1] - outline[0];
    if (w < 24) continue;
    const own = t.id === input.ownFloorId;
    const sq = screenBox(cam, proj, frame, squareBounds(t), z);
    const image = sq[1] - sq[0] >= 26 && onScreen(sq, size);
    // a floor entirely off screen contributes nothing, not even its guides
    if (!image && !onScreen(outline, size)) continue;
    ops.push({
      tile: t,
      z,
      opacity: own ? 1 : 0.92,
      floor: true,
      own,
      outline: true,
      guides: z - proj.z0 > input.spacing / 2,
      tag: w > 150 || own,
      image,
    });
  }
  return ops;
}

// ---- images ----------------------------------------------------------------------

type AnyCanvas = HTMLCanvasElement | OffscreenCanvas;
type Canvas2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;
type Drawable = HTMLImageElement | ImageBitmap | AnyCanvas;

interface TileEntry {
  state: 'loading' | 'ok' | 'error';
  image: Drawable | null;
  prepared: Drawable | null;
  prepScheduled: boolean;
}

/** The silhouette alpha of a source alpha: (alpha − 40) × 2.5, clamped. */
export function silhouetteAlpha(a: number): number {
  return Math.max(0, Math.min(255, (a - 40) * 2.5));
}

/** Image plus a dark rim (its silhouette at 1.02 and 1:1) that hides the map beneath a building. */
export function prepareTile(image: Drawable): AnyCanvas | null {
  const w = (image as { width: number }).width;
  const h = (image as { height: number }).height;
  if (!(w > 0 && h > 0)) return null;
  const sil = makeCanvas(w, h);
  const sg = sil.getContext('2d', { willReadFrequently: true }) as Canvas2D;
  sg.drawImage(image as CanvasImageSource, 0, 0, w, h);
  try {
    const px = sg.getImageData(0, 0, w, h);
    const d = px.data;
    for (let i = 0; i < d.length; i += 4) {
      d[i] = 14;
      d[i + 1] = 20;
      d[i + 2] = 32;
      d[i + 3] = silhouetteAlpha(d[i + 3]!);
    }
    sg.putImageData(px, 0, 0);
  } catch {
    // A cross-origin image without CORS cannot be read back: draw it as loaded.
    return null;
  }
  const out = makeCanvas(w, h);
  const g = out.getContext('2d') as Canvas2D;
  g.save();
  g.translate(w / 2, h / 2);
  g.scale(1.02, 1.02);
  g.drawImage(sil, -w / 2, -h / 2);
  g.restore();
  g.drawImage(sil, 0, 0);
  g.drawImage(image as CanvasImageSource, 0, 0, w, h);
  return out;
}

const idle = (fn: () => void) => {
  const ric = (globalThis as { requestIdleCallback?: (cb: () => void, o: { timeout: number }) => number })
    .requestIdleCallback;
  if (ric) ric(fn, { timeout: 250 });
  else setTimeout(fn, 16);
};

/** Images by tile path, for the life of the page. */
export class TileStore {
  private readonly entries = new Map<string, TileEntry>();
  private readonly listeners = new Set<() => void>();

  constructor(private readonly urlOf: (path: string) => string = tileUrl) {}

  onChange(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => void this.listeners.delete(fn);
  }

  private changed(): void {
    for (const fn of this.listeners) fn();
  }

  /** The image to draw for a tile (prepared when ready), or null while it has none; starts loading. */
  get(tile: MapTile): Drawable | null {
    let e = this.entries.get(tile.file);
    if (!e) {
      e = { state: 'loading', image: null, prepared: null, prepScheduled: false };
      this.entries.set(tile.file, e);
      this.load(tile.file, e);
      return null;
    }
    if (e.state !== 'ok') return null;
    if (tile.kind === 'world' && tile.depth === 0) return e.image;
    if (!e.prepScheduled) {
      e.prepScheduled = true;
      idle(() => {
        e!.prepared = prepareTile(e!.image!);
        if (e!.prepared) this.changed();
      });
    }
    return e.prepared ?? e.image;
  }

  state(path: string): 'none' | 'loading' | 'ok' | 'error' {
    return this.entries.get(path)?.state ?? 'none';
  }

  private load(path: string, e: TileEntry): void {
    if (typeof Image === 'undefined') {
      e.state = 'error';
      return;
    }
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.decoding = 'async';
    img.src = this.urlOf(path);
    img.decode().then(
      () => {
        e.state = 'ok';
        e.image = img;
        this.changed();
      },
      () => {
        e.state = 'error';
        this.changed();
      },
    );
  }
}

let shared: TileStore | null = null;
export function tileStore(): TileStore {
  if (!shared) shared = new TileStore();
  return shared;
}

// ---- drawing ---------------------------------------------------------------------

export interface TilesModel {
  readonly ops: readonly TileOp[];
  readonly cam: Camera;
  readonly proj: Projection;
  readonly frame: ViewFrame;
  readonly planet: Planet;
  readonly dpr: number;
  /** The image for a tile, or null to draw its schematic plate. */
  readonly imageOf: (tile: MapTile) => Drawable | null;
  /** Cap on plate names drawn per frame (text is the costly part of a plate). */
  readonly maxNames?: number;
  /** Hears when a built canvas got its faster bitmap form. */
  readonly onReady?: () => void;
  /**
   * Takes the plates' names instead of drawing them, for a caller that draws the
   * maps once and the names on every frame (`drawTileNames`).
   */
  readonly names?: TileName[];
}

/**
 * A plate's name with the screen geometry it is placed by. Flat: the plate's top-left
 * corner (x, y) and its right and bottom edges; isometric: the plate's centre and its
 * width (x, y, right = width, bottom unused).
 */
export interface TileName {
  readonly text: string;
  readonly iso: boolean;
  readonly x: number;
  readonly y: number;
  readonly right: number;
  readonly bottom: number;
}

/**
 * Draws plate names shifted by (dx, dy): a flat name sits in its plate's top-left
 * corner, or in the plate's visible part when that corner is off screen.
 */
export function drawTileNames(ctx: Canvas2D, names: readonly TileName[], dpr: number, dx = 0, dy = 0, cap = 40): void {
  ctx.globalAlpha = 1;
  const placed: Array<{ text: string; x: number; y: number; w: number; iso: boolean }> = [];
  for (const n of names) {
    if (n.iso) {
      placed.push({ text: n.text, x: n.x + dx, y: n.y + dy, w: n.right / 2, iso: true });
      continue;
    }
    const x = Math.max(n.x + dx + 8, 8);
    const y = Math.max(n.y + dy + 16, 16);
    const right = n.right + dx;
    if (right - x > 60 && n.bottom + dy - y > 8) placed.push({ text: n.text, x, y, w: right - x - 8, iso: false });
  }
  for (const n of placed.slice(-cap)) {
    const label = nameSprite(n.text, n.w, dpr);
    if (!label) continue;
    const x = n.iso ? n.x - label.w / 2 : n.x;
    ctx.drawImage(label.canvas, Math.round(x), Math.round(n.y - label.h / 2), label.w, label.h);
  }
}

const font = "'Inter Variable', Inter, system-ui, sans-serif";

function corners(m: ReturnType<typeof planeAffine>, frame: ViewFrame, b: readonly [number, number, number, number]) {
  const [u0, v0] = toView(frame, b[0], b[2]);
  const [u1, v1] = toView(frame, b[1], b[3]);
  return [applyAffine(m, u0, v0), applyAffine(m, u1, v0), applyAffine(m, u1, v1), applyAffine(m, u0, v1)];
}

function polygon(ctx: Canvas2D, pts: ReadonlyArray<readonly [number, number]>): void {
  ctx.beginPath();
  ctx.moveTo(pts[0]![0], pts[0]![1]);
  for (let i = 1; i < pts.length; i++) ctx.lineTo(pts[i]![0], pts[i]![1]);
  ctx.closePath();
}

function hexRgb(hex: string): [number, number, number] {
  const n = parseInt(hex.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

/** Plate colours by kind and depth: deeper maps stand out lighter from their parents. */
export function plateFill(tile: MapTile, planet: Planet, floor: boolean): string {
  const [r, g, b] = hexRgb(biomePalettes[planet.biome].accent);
  if (floor) {
    const k = Math.min(4, tile.depth);
    return `rgba(${18 + k * 6}, ${26 + k * 7}, ${42 + k * 9}, 0.94)`;
  }
  const a = 0.1 + Math.min(4, tile.depth) * 0.05;
  return `rgba(${r}, ${g}, ${b}, ${a})`;
}

/**
 * Draws the planned maps in order. Isometric floors that share a stacked height are
 * drawn as one level: the guide lines of the level first, then its floors one by one,
 * then their outlines and tags, so a level of a hundred floors costs a handful of
 * strokes rather than two hundred.
 */
export function drawTiles(ctx: Canvas2D, model: TilesModel): void {
  const { cam, proj, frame, dpr } = model;
  const names: TileName[] = [];
  const ops = model.ops;
  for (let i = 0; i < ops.length; ) {
    let j = i + 1;
    if (proj.iso && ops[i]!.floor) while (j < ops.length && ops[j]!.floor && ops[j]!.z === ops[i]!.z) j++;
    const level = ops.slice(i, j).map((op) => {
      const m = planeAffine(cam, proj, op.z);
      return { op, m, outline: corners(m, frame, gameBounds(op.tile)), drewImage: false };
    });
    i = j;

    if (proj.iso) {
      const base = planeAffine(cam, proj, proj.z0);
      for (const own of [false, true]) {
        const guided = level.filter((f) => f.op.guides && f.op.own === own);
        if (guided.length === 0) continue;
        ctx.globalAlpha = 1;
        ctx.strokeStyle = own ? 'rgba(143, 220, 255, 0.45)' : 'rgba(143, 220, 255, 0.16)';
        ctx.lineWidth = 1;
        ctx.beginPath();
        for (const f of guided) {
          const down = corners(base, frame, gameBounds(f.op.tile));
          for (let k = 0; k < 4; k++) {
            ctx.moveTo(f.outline[k]![0], f.outline[k]![1]);
            ctx.lineTo(down[k]![0], down[k]![1]);
          }
        }
        ctx.stroke();
      }
    }

    for (const f of level) {
      const { op, m, outline } = f;
      if (!op.image) continue;
      const [x0, y0, side] = mapSquare(op.tile);
      const [u0, v0] = toView(frame, x0, y0);
      const sideU = side / frame.mpp;
      ctx.globalAlpha = op.opacity;
      const img = model.imageOf(op.tile);
      if (img) {
        ctx.setTransform(m[0] * dpr, m[1] * dpr, m[2] * dpr, m[3] * dpr, m[4] * dpr, m[5] * dpr);
        const src = img instanceof HTMLImageElement ? img : fastImage(img, model.onReady);
        ctx.drawImage(src as CanvasImageSource, u0, v0, sideU, sideU);
        ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
        f.drewImage = true;
      } else if (op.tile.kind === 'world' && op.tile.depth === 0) {
        // The world map's plate is the planet's generated picture in the map's square.
        const pic = fastImage(generatedPlanetPicture(model.planet, frame), model.onReady, true);
        ctx.setTransform(m[0] * dpr, m[1] * dpr, m[2] * dpr, m[3] * dpr, m[4] * dpr, m[5] * dpr);
        ctx.drawImage(pic, u0, v0, sideU, sideU);
        ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
        f.drewImage = true;
      } else {
        polygon(ctx, outline);
        ctx.fillStyle = plateFill(op.tile, model.planet, op.floor);
        ctx.fill();
        if (!op.outline) {
          ctx.lineWidth = 1;
          ctx.strokeStyle = op.floor ? 'rgba(143, 220, 255, 0.5)' : 'rgba(233, 200, 122, 0.4)';
          ctx.stroke();
        }
        f.drewImage = true;
        const w = Math.max(...outline.map((p) => p[0])) - Math.min(...outline.map((p) => p[0]));
        if (!proj.iso && w > 110) {
          const [cx, cy] = outline[0]!;
          names.push({ text: op.tile.label, iso: false, x: cx, y: cy, right: outline[2]![0], bottom: outline[2]![1] });
        } else if (proj.iso && !op.floor && w > 160) {
          const cx = outline.reduce((s, p) => s + p[0], 0) / 4;
          const cy = outline.reduce((s, p) => s + p[1], 0) / 4;
          names.push({ text: op.tile.label, iso: true, x: cx, y: cy, right: w, bottom: 0 });
        }
      }
    }

    ctx.globalAlpha = 1;
    for (const f of level) {
      if (!f.op.outline || !f.op.own) continue;
      polygon(ctx, f.outline);
      ctx.fillStyle = 'rgba(143, 220, 255, 0.07)';
      ctx.fill();
      ctx.lineWidth = 2;
      ctx.strokeStyle = '#8fdcff';
      ctx.stroke();
    }
    for (const drawn of [true, false]) {
      const outlined = level.filter((f) => f.op.outline && !f.op.own && f.drewImage === drawn);
      if (outlined.length === 0) continue;
      ctx.beginPath();
      for (const f of outlined) {
        ctx.moveTo(f.outline[0]![0], f.outline[0]![1]);
        for (let k = 1; k < 4; k++) ctx.lineTo(f.outline[k]![0], f.outline[k]![1]);
        ctx.closePath();
      }
      ctx.lineWidth = 1;
      ctx.strokeStyle = drawn ? 'rgba(143, 220, 255, 0.45)' : 'rgba(143, 220, 255, 0.25)';
      ctx.stroke();
    }
    for (const f of level) {
      if (!f.op.tag) continue;
      let corner = f.outline[0]!;
      for (const p of f.outline) if (p[1] - p[0] > corner[1] - corner[0]) corner = p;
      drawTag(ctx, f.op.tile.label, corner[0], corner[1], f.op.own, dpr);
    }
  }
  ctx.globalAlpha = 1;
  if (model.names) model.names.push(...names);
  else drawTileNames(ctx, names, dpr, 0, 0, model.maxNames);
}

type Sprite = { canvas: AnyCanvas | ImageBitmap; w: number; h: number };
const labelCache = new Map<string, Sprite | null>();
const labelLimit = 2000;

function spriteCanvas(w: number, h: number, dpr: number): [AnyCanvas, Canvas2D] {
  const c = makeCanvas(Math.ceil(w * dpr), Math.ceil(h * dpr));
  const g = c.getContext('2d') as Canvas2D;
  g.scale(dpr, dpr);
  return [c, g];
}

function freeze(c: AnyCanvas): AnyCanvas | ImageBitmap {
  return typeof OffscreenCanvas !== 'undefined' && c instanceof OffscreenCanvas ? c.transferToImageBitmap() : c;
}

const measure = (() => {
  let g: Canvas2D | null = null;
  return (font: string, text: string) => {
    g ??= makeCanvas(1, 1).getContext('2d') as Canvas2D;
    g.font = font;
    return g.measureText(text).width;
  };
})();

/** A plate's name, cut to the room it has (in 8 px steps), drawn once. */
function nameSprite(text: string, room: number, dpr: number): Sprite | null {
  const key = `${dpr}|${Math.floor(room / 8)}|${text}`;
  const hit = labelCache.get(key);
  if (hit !== undefined) return hit;
  if (labelCache.size > labelLimit) labelCache.clear();
  const f = `600 12px ${font}`;
  const w = Math.floor(room / 8) * 8;
  let t = text;
  if (measure(f, t) > w) {
    while (t.length > 3 && measure(f, t + '…') > w) t = t.slice(0, -1);
    t = t.length > 3 ? t + '…' : '';
  }
  if (!t) {
    labelCache.set(key, null);
    return null;
  }
  const tw = Math.ceil(measure(f, t)) + 6;
  const h = 18;
  const [c, g] = spriteCanvas(tw, h, dpr);
  g.font = f;
  g.textBaseline = 'middle';
  g.lineWidth = 3;
  g.strokeStyle = 'rgba(6, 9, 26, 0.8)';
  g.strokeText(t, 3, h / 2);
  g.fillStyle = 'rgba(244, 241, 232, 0.82)';
  g.fillText(t, 3, h / 2);
  const sprite = { canvas: freeze(c), w: tw, h };
  labelCache.set(key, sprite);
  return sprite;
}

const tagCache = new Map<string, Sprite>();
function tagSprite(text: string, own: boolean, dpr: number): Sprite {
  const key = `${dpr}|${own ? 1 : 0}|${text}`;
  const hit = tagCache.get(key);
  if (hit) return hit;
  if (tagCache.size > labelLimit) tagCache.clear();
  const f = `600 11px ${font}`;
  const w = Math.ceil(measure(f, text)) + 14;
  const h = 20;
  const [c, g] = spriteCanvas(w, h, dpr);
  g.fillStyle = own ? 'rgba(16, 70, 92, 0.92)' : 'rgba(8, 11, 18, 0.82)';
  g.beginPath();
  g.roundRect(0.5, 0.5, w - 1, h - 1, 5);
  g.fill();
  g.lineWidth = 1;
  g.strokeStyle = own ? '#8fdcff' : 'rgba(143, 220, 255, 0.3)';
  g.stroke();
  g.font = f;
  g.fillStyle = own ? '#e6f7ff' : '#c9d3e3';
  g.textBaseline = 'middle';
  g.fillText(text, 7, h / 2 + 0.5);
  const sprite = { canvas: freeze(c), w, h };
  tagCache.set(key, sprite);
  return sprite;
}

function drawTag(ctx: Canvas2D, text: string, x: number, y: number, own: boolean, dpr: number): void {
  const tag = tagSprite(text, own, dpr);
  ctx.globalAlpha = 1;
  ctx.drawImage(tag.canvas, Math.round(x), Math.round(y + 4), tag.w, tag.h);
}

/** Faint grid lines every 100 (or 500) game units once the map is zoomed in enough. */
export function drawGrid(ctx: Canvas2D, cam: Camera, proj: Projection, frame: ViewFrame, size: Size): void {
  const ppu = cam.scale / frame.mpp;
  if (!(ppu > 0.08)) return;
  const step = ppu > 0.5 ? 100 : 500;
  const m = planeAffine(cam, proj, proj.z0);
  // visible game range from the screen corners
  const inv = (sx: number, sy: number) => {
    const det = m[0] * m[3] - m[1] * m[2];
    const x = sx - m[4];
    const y = sy - m[5];
    const u = (m[3] * x - m[2] * y) / det;
    const v = (m[0] * y - m[1] * x) / det;
    return [(u - 450) * frame.mpp + frame.cx, (v - 450) * frame.mpp + frame.cy] as const;
  };
  const pts = [inv(0, 0), inv(size.width, 0), inv(0, size.height), inv(size.width, size.height)];
  const gx0 = Math.floor(Math.min(...pts.map((p) => p[0])) / step) * step;
  const gx1 = Math.max(...pts.map((p) => p[0]));
  const gy0 = Math.floor(Math.min(...pts.map((p) => p[1])) / step) * step;
  const gy1 = Math.max(...pts.map((p) => p[1]));
  if ((gx1 - gx0) / step > 400 || (gy1 - gy0) / step > 400) return;
  ctx.strokeStyle = 'rgba(255, 255, 255, 0.05)';
  ctx.lineWidth = 1;
  ctx.beginPath();
  const at = (x: number, y: number) => {
    const [u, v] = toView(frame, x, y);
    return applyAffine(m, u, v);
  };
  for (let x = gx0; x <= gx1; x += step) {
    const a = at(x, gy0);
    const b = at(x, gy1);
    ctx.moveTo(a[0], a[1]);
    ctx.lineTo(b[0], b[1]);
  }
  for (let y = gy0; y <= gy1; y += step) {
    const a = at(gx0, y);
    const b = at(gx1, y);
    ctx.moveTo(a[0], a[1]);
    ctx.lineTo(b[0], b[1]);
  }
  ctx.stroke();
}
