// The map's canvas side: camera, pointer and keys, the frame loop and the drawing,
// fed with plain data by the React view. It keeps no store state of its own; what
// the overlays need (projection, level picker, hover card position) goes out through
// `onUi`, and what the user asks for (hover, profile) through the callbacks.

import type { PlayerView } from '../../presence';
import {
  buildLevelModel,
  mapSquare,
  type LevelModel,
  type LevelStack,
  type MapTile,
  type Planet,
  type PlanetMapSet,
} from '../../world';
import {
  buttonZoomStep,
  centreOn,
  clampScale,
  dragThreshold,
  fit,
  frameSquare,
  panBy,
  planeAffine,
  releaseFling,
  rotateBy,
  smoothVelocity,
  startTheta,
  startZoom,
  stepFling,
  stepZoom,
  toGame,
  toView,
  unproject,
  viewFrame,
  viewSide,
  wheelPixels,
  wheelTarget,
  type Camera,
  type Fling,
  type Projection,
  type Size,
  type ViewFrame,
  type Zoom,
} from './camera';
import { frameStep, shouldDraw } from './loop';
import {
  floorOf,
  groundOf,
  isoBaseHeight,
  levelSpacing,
  pickNearest,
  pickerStack,
  referenceHeight,
  shownLevel,
  spacingSlider,
  stepLevel,
  type ScreenPin,
} from './picking';
import { drawPins, fastImage, hasAnimatedPin, makeCanvas, pinLook, planPins, showNames, snap, type PinPlan } from './pins';
import { Stopwatch } from './stopwatch';
import { generatedPlanetPicture } from './planetPicture';
import { drawGrid, drawTileNames, drawTiles, planTiles, stackedHeights, tileStore, type TileName, type TileStore } from './tiles';

type AnyCanvas = HTMLCanvasElement | OffscreenCanvas;

export interface EngineData {
  readonly planet: Planet;
  readonly entry: PlanetMapSet | undefined;
  readonly players: readonly PlayerView[];
  /** The active character, whether or not it is on this planet. */
  readonly active: PlayerView | null;
  readonly hoverKey: string | null;
  readonly search: string;
  readonly showPhases: boolean;
  readonly followMe: boolean;
  readonly heat: AnyCanvas | null;
  /** Keys of the user's friends (their name tags give way last). */
  readonly friends?: ReadonlySet<string> | null;
}

export interface EngineUi {
  readonly iso: boolean;
  readonly slider: number;
  readonly stack: LevelStack | null;
  /** Level shown in the picker's stack, and whether the user picked it. */
  readonly shownId: string | null;
  readonly picked: boolean;
  readonly hover: { x: number; y: number } | null;
}

export interface EngineCallbacks {
  setHover(key: string | null): void;
  openProfile(key: string): void;
  onUi(ui: EngineUi): void;
}

/**
 * What the last drawn frame did, for the map benchmark and the browser tests (draw
 * times, the camera, the pins' screen positions); nothing in the program reads it.
 */
export interface MapStats {
  frames: number;
  drawMs: number[];
  cam: Camera | null;
  pins: ScreenPin[];
  /** The name tags drawn (CSS px boxes), by pin key. */
  tags: Array<{ key: string; x: number; y: number; w: number; h: number }>;
  /**
   * Set by the benchmark: draw times to a fraction of a millisecond on this engine's
   * whole-millisecond clock, at the price of a busy wait of up to 2 ms around each
   * frame (see `Stopwatch`).
   */
  fineTiming?: boolean;
}
export const mapStats: MapStats = { frames: 0, drawMs: [], cam: null, pins: [], tags: [] };
if (typeof window !== 'undefined') (window as unknown as { tolvenMapStats?: MapStats }).tolvenMapStats = mapStats;

export const followWaitMs = 1500;
/**
 * Extra room (CSS px) around the canvas in the map and pin layers once the map has been
 * panned: how far a pan may go before they are redrawn. Until the first pan the layers are
 * the canvas's size, as a map that is only looked at never needs the room (at 1380 × 860
 * it would be some 9 MB of pixels in the two layers).
 */
const layerMargin = 256;

function sameKeys(a: readonly unknown[], b: readonly unknown[]): boolean {
  return a.length === b.length && a.every((k, i) => k === b[i]);
}

/**
 * A drawing kept a little larger than the canvas (by `margin` on every side: `layerMargin`,
 * or nothing before the first pan) and copied while only the camera's offset changes. `key`
 * is what it was drawn for, `tx`/`ty` the offset it was drawn at; `image` is the finished
 * drawing (a bitmap where the canvas can hand one over).
 */
type PanLayer = {
  canvas: HTMLCanvasElement | OffscreenCanvas;
  g: CanvasRenderingContext2D;
  image: HTMLCanvasElement | OffscreenCanvas | ImageBitmap;
  w: number;
  h: number;
  dpr: number;
  margin: number;
  key: unknown[];
  tx: number;
  ty: number;
};

/** Whether `layer` still serves a frame drawn for `key` at the camera offset `tx`, `ty`. */
function layerServes(layer: PanLayer | null, key: unknown[], tx: number, ty: number): boolean {
  return layer !== null && sameKeys(key, layer.key) && Math.abs(tx - layer.tx) <= layer.margin && Math.abs(ty - layer.ty) <= layer.margin;
}

/** `layer` when it has this size, else a new empty one with `extra`. `w`, `h`: the canvas's CSS size. */
function layerOfSize<E extends object>(layer: (PanLayer & E) | null, w: number, h: number, margin: number, dpr: number, extra: E): PanLayer & E {
  const lw = w + 2 * margin;
  const lh = h + 2 * margin;
  if (layer && layer.w === lw && layer.h === lh && layer.dpr === dpr) return layer;
  // The old layer's pixels go now rather than whenever the garbage collector gets to them.
  if (layer && 'close' in layer.image) layer.image.close();
  const canvas = makeCanvas(Math.round(lw * dpr), Math.round(lh * dpr));
  const fresh: PanLayer = { canvas, g: canvas.getContext('2d') as CanvasRenderingContext2D, image: canvas, w: lw, h: lh, dpr, margin, key: [], tx: 0, ty: 0 };
  return { ...fresh, ...extra };
}

/** Ends a layer's drawing: its image for the frames to come, and what it was drawn for. */
function finishLayer(layer: PanLayer, key: unknown[], tx: number, ty: number): void {
  if ('close' in layer.image) layer.image.close();
  layer.image = 'transferToImageBitmap' in layer.canvas ? layer.canvas.transferToImageBitmap() : layer.canvas;
  layer.key = key;
  layer.tx = tx;
  layer.ty = ty;
}
const isoEntryScale = 3.5;

interface Drag {
  id: number;
  x: number;
  y: number;
  startX: number;
  startY: number;
  moved: boolean;
  rotate: boolean;
  lastMove: number;
  v: Fling;
}

export class MapEngine {
  private ctx: CanvasRenderingContext2D;
  private size: Size = { width: 0, height: 0 };
  private dpr = 1;
  private data: EngineData | null = null;
  private frame: ViewFrame = { cx: 0, cy: 0, mpp: 1 };
  private model: LevelModel = buildLevelModel(undefined);
  private modelKey: unknown[] = [];
  private cam: Camera = { scale: 1, tx: 0, ty: 0 };
  private iso = false;
  private theta = startTheta;
  private z0 = 0;
  private slider: number = spacingSlider.initial;
  private zoom: Zoom | null = null;
  private drag: Drag | null = null;
  private fling: Fling | null = null;
  private picks = new Map<string, string>();
  private dirty = true;
  private fitted = false;
  private raf = 0;
  private lastFrame: number | null = null;
  private lastDraw = -Infinity;
  private pins: PinPlan[] = [];
  /** Where the planned pins stand on screen relative to their plan (the layer's shift). */
  private pinShift: [number, number] = [0, 0];
  private layer: (PanLayer & { plan: PinPlan[] }) | null = null;
  private lastPinKey: unknown[] = [];
  /** Wall-clock time the pins last drawn were drawn for (their ages), and whether names showed. */
  private pinsDrawn: { wall: number; names: boolean } | null = null;
  private hoverPos: { x: number; y: number } | null = null;
  private ui: EngineUi | null = null;
  private followKey: string | null = null;
  private followTimer: ReturnType<typeof setTimeout> | null = null;
  private floorCache = new WeakMap<PlayerView, { entry: PlanetMapSet | undefined; tile: MapTile | undefined }>();
  private heightsKey: unknown[] = [];
  private heights = new Map<string, number>();
  private unsubscribeTiles: () => void;
  private animated = false;
  private stopwatch: Stopwatch | null = null;
  /** Map images that arrived or got prepared: the map layer is out of date. */
  private tilesVersion = 0;
  private lastMapKey: unknown[] = [];
  /** The camera's offset at the last drawn frame, and whether it ever changed since: the layers' margin. */
  private lastOffset: [number, number] | null = null;
  private panned = false;
  private mapLayer: (PanLayer & { names: TileName[] }) | null = null;

  constructor(
    private readonly canvas: HTMLCanvasElement,
    private readonly cb: EngineCallbacks,
    private readonly tiles: TileStore = tileStore(),
  ) {
    this.ctx = canvas.getContext('2d')!;
    this.unsubscribeTiles = tiles.onChange(() => {
      this.tilesVersion++;
      this.invalidate();
    });
  }

  start(): void {
    if (this.raf) return;
    const tick = (now: number) => {
      this.raf = requestAnimationFrame(tick);
      this.frameTick(now);
    };
    this.raf = requestAnimationFrame(tick);
  }

  dispose(): void {
    cancelAnimationFrame(this.raf);
    this.raf = 0;
    if (this.followTimer) clearTimeout(this.followTimer);
    this.unsubscribeTiles();
  }

  invalidate(): void {
    this.dirty = true;
  }

  // ---- inputs from the view --------------------------------------------------------

  resize(width: number, height: number, dpr: number): void {
    if (!(width > 0 && height > 0)) return;
    const first = this.size.width === 0;
    this.size = { width, height };
    this.dpr = dpr > 0 && Number.isFinite(dpr) ? dpr : 1;
    this.canvas.width = Math.round(width * this.dpr);
    this.canvas.height = Math.round(height * this.dpr);
    if (first || !this.fitted) this.fitPlanet();
    this.dirty = true;
  }

  setData(d: EngineData): void {
    const prev = this.data;
    this.data = d;
    const unchanged = prev !== null && this.sameData(prev, d);
    const planetChanged = !prev || prev.planet !== d.planet;
    if (planetChanged) {
      this.frame = viewFrame(d.planet, !!d.entry && d.entry.maps.length > 0);
      this.zoom = null;
      this.fling = null;
      if (!this.hasMaps()) this.iso = false;
      if (this.iso) this.z0 = isoBaseHeight(this.meHere(), this.model.floors);
      this.fitPlanet();
    }
    // The level model follows the planet's entry (a new one when phases change) and the search.
    const key = [d.entry, d.search, d.showPhases];
    if (key.some((k, i) => k !== this.modelKey[i])) {
      this.model = buildLevelModel(d.entry);
      this.modelKey = key;
      if (planetChanged && this.iso) this.z0 = isoBaseHeight(this.meHere(), this.model.floors);
    }
    this.animated = hasAnimatedPin(d.players);
    this.follow();
    if (!unchanged || this.pinsAged()) this.dirty = true;
  }

  /**
   * Whether new data holds nothing new: the same players (a new list with the same
   * records, as the store's coarse clock hands over every 30 s) and the same rest.
   */
  private sameData(a: EngineData, b: EngineData): boolean {
    if (
      a.planet !== b.planet ||
      a.entry !== b.entry ||
      a.active !== b.active ||
      a.hoverKey !== b.hoverKey ||
      a.search !== b.search ||
      a.showPhases !== b.showPhases ||
      a.followMe !== b.followMe ||
      a.heat !== b.heat ||
      a.friends !== b.friends ||
      a.players.length !== b.players.length
    ) {
      return false;
    }
    return a.players.every((p, i) => p === b.players[i]);
  }

  /** Whether a pin drawn now would look other than in the last drawn pins (idle, stale ring, age). */
  private pinsAged(): boolean {
    const L = this.pinsDrawn;
    const d = this.data;
    if (!L || !d) return true;
    const wall = Date.now();
    return d.players.some((p) => {
      const named = L.names || p.isMe === true || p.key === d.hoverKey;
      return pinLook(p, L.wall, named) !== pinLook(p, wall, named);
    });
  }

  private hasMaps(): boolean {
    const e = this.data?.entry;
    return !!e && e.maps.length > 0;
  }

  private meHere(): PlayerView | undefined {
    return this.data?.players.find((p) => p.isMe);
  }

  private proj(): Projection {
    return { iso: this.iso, theta: this.theta, z0: this.z0, mpp: this.frame.mpp };
  }

  // ---- framing ---------------------------------------------------------------------

  fitPlanet(): void {
    if (this.size.width === 0) return;
    this.cam = fit(this.size, this.proj());
    this.zoom = null;
    this.fitted = true;
    this.dirty = true;
  }

  zoomBy(factor: number): void {
    const from = this.zoom?.target ?? this.cam.scale;
    this.zoom = startZoom(this.cam, this.proj(), clampScale(from * factor), this.size.width / 2, this.size.height / 2, this.zoom);
    this.dirty = true;
  }

  zoomIn(): void {
    this.zoomBy(buttonZoomStep);
  }

  zoomOut(): void {
    this.zoomBy(1 / buttonZoomStep);
  }

  /** Height to draw a player at in the current projection. */
  private heightOf(p: PlayerView): number {
    if (!this.iso) return 0;
    const tile = this.floorFor(p);
    return tile ? (this.heightMap().get(tile.id) ?? this.z0) : this.z0;
  }

  private floorFor(p: PlayerView): MapTile | undefined {
    const entry = this.data?.entry;
    const hit = this.floorCache.get(p);
    if (hit && hit.entry === entry) return hit.tile;
    const tile = this.data ? floorOf(this.data.planet.id, p) : undefined;
    this.floorCache.set(p, { entry, tile });
    return tile;
  }

  private heightMap(): Map<string, number> {
    const spacing = levelSpacing(this.slider);
    const key = [this.model, this.z0, spacing];
    if (key.some((k, i) => k !== this.heightsKey[i])) {
      this.heights = stackedHeights(this.model, this.z0, spacing);
      this.heightsKey = key;
    }
    return this.heights;
  }

  centreOnMe(scale?: number): void {
    const me = this.meHere();
    if (!me) return;
    const g = groundOf(me);
    if (!g) return;
    const [u, v] = toView(this.frame, g[0], g[1]);
    this.cam = centreOn(this.cam, this.proj(), this.size, u, v, this.heightOf(me), scale);
    this.zoom = null;
    this.fling = null;
    this.dirty = true;
  }

  frameFloor(tile: MapTile): void {
    const z = this.iso ? (this.heightMap().get(tile.id) ?? this.z0) : 0;
    this.cam = frameSquare(this.cam, this.proj(), this.size, this.frame, mapSquare(tile), z);
    this.zoom = null;
    this.fling = null;
    this.dirty = true;
  }

  setIso(flag: boolean): void {
    if (flag === this.iso || (flag && !this.hasMaps())) return;
    this.iso = flag;
    this.zoom = null;
    this.fling = null;
    if (flag) {
      const me = this.meHere();
      this.z0 = isoBaseHeight(me, this.model.floors);
      if (me) this.centreOnMe(Math.max(this.cam.scale, isoEntryScale));
      else this.cam = centreOn(this.cam, this.proj(), this.size, viewSide / 2, viewSide / 2, this.z0, this.cam.scale);
    } else {
      this.cam = centreOn(this.cam, this.proj(), this.size, viewSide / 2, viewSide / 2, 0, this.cam.scale);
    }
    this.dirty = true;
  }

  setSlider(v: number): void {
    if (!Number.isFinite(v)) return;
    this.slider = Math.min(spacingSlider.max, Math.max(spacingSlider.min, v));
    this.dirty = true;
  }

  pickLevel(stackKey: string, levelId: string | null): void {
    if (levelId === null) this.picks.delete(stackKey);
    else this.picks.set(stackKey, levelId);
    this.picks = new Map(this.picks);
    this.dirty = true;
  }

  /** "]" (up) or "[" (down) in the picker's stack. */
  stepLevel(up: boolean): void {
    const ui = this.ui;
    if (!ui?.stack) return;
    const shown = ui.shownId ? ui.stack.levels.find((l) => l.id === ui.shownId) : undefined;
    const next = stepLevel(ui.stack, shown, up);
    if (next) this.pickLevel(ui.stack.key, next.id);
  }

  // ---- follow me -------------------------------------------------------------------

  private follow(): void {
    const d = this.data!;
    if (!d.followMe || !d.active) {
      this.followKey = null;
      if (this.followTimer) clearTimeout(this.followTimer);
      this.followTimer = null;
      return;
    }
    const me = this.meHere();
    const floor = me ? floorOf(d.planet.id, me) : undefined;
    const key = `${d.planet.id}:${floor?.id ?? ''}`;
    if (this.followKey === null) {
      this.followKey = key;
      return;
    }
    if (key === this.followKey) return;
    const leftFloor = this.followKey.split(':')[1] !== '' && !floor;
    this.followKey = key;
    if (this.followTimer) clearTimeout(this.followTimer);
    this.followTimer = setTimeout(() => {
      this.followTimer = null;
      const now = this.meHere();
      const tile = now && this.data ? floorOf(this.data.planet.id, now) : undefined;
      this.picks = new Map();
      if (tile) this.frameFloor(tile);
      else if (now && leftFloor) this.centreOnMe(2.2);
      this.dirty = true;
    }, followWaitMs);
  }

  // ---- pointer and keys ------------------------------------------------------------

  pointerDown(e: { pointerId: number; x: number; y: number; button: number; shiftKey: boolean }, now: number): void {
    this.fling = null;
    this.drag = {
      id: e.pointerId,
      x: e.x,
      y: e.y,
      startX: e.x,
      startY: e.y,
      moved: false,
      rotate: this.iso && (e.button === 2 || e.shiftKey),
      lastMove: now,
      v: { vx: 0, vy: 0 },
    };
  }

  pointerMove(e: { x: number; y: number }, now: number): void {
    const d = this.drag;
    if (!Number.isFinite(e.x) || !Number.isFinite(e.y)) return;
    if (!d) {
      const key = pickNearest(this.screenPins(), e.x, e.y);
      if (key !== (this.data?.hoverKey ?? null)) this.cb.setHover(key);
      return;
    }
    const dx = e.x - d.x;
    const dy = e.y - d.y;
    if (!d.moved && Math.abs(e.x - d.startX) + Math.abs(e.y - d.startY) > dragThreshold) d.moved = true;
    d.x = e.x;
    d.y = e.y;
    if (!d.moved) return;
    if (d.rotate) {
      // rotate about the canvas centre so the view turns in place
      const cx = this.size.width / 2;
      const cy = this.size.height / 2;
      const [u, v] = unproject(this.cam, this.proj(), cx, cy);
      this.theta = rotateBy(this.theta, dx);
      this.cam = centreOn(this.cam, this.proj(), this.size, u, v, this.z0, this.cam.scale);
    } else {
      this.cam = panBy(this.cam, dx, dy);
      if (this.zoom) this.zoom = { ...this.zoom, ax: this.zoom.ax + dx, ay: this.zoom.ay + dy };
      d.v = smoothVelocity(d.v, dx, dy, Math.max(1, now - d.lastMove));
    }
    d.lastMove = now;
    this.dirty = true;
  }

  pointerUp(e: { x: number; y: number }, now: number): void {
    const d = this.drag;
    this.drag = null;
    if (!d) return;
    if (!d.moved) {
      const key = pickNearest(this.screenPins(), e.x, e.y);
      if (key) this.cb.openProfile(key);
      return;
    }
    if (!d.rotate) this.fling = releaseFling(d.v, now - d.lastMove);
    this.dirty = true;
  }

  pointerLeave(): void {
    this.drag = null;
    if (this.data?.hoverKey) this.cb.setHover(null);
  }

  wheel(e: { x: number; y: number; deltaY: number; deltaMode: number; ctrlKey: boolean }): void {
    const px = wheelPixels(e.deltaY, e.deltaMode);
    if (px === 0) return;
    const from = this.zoom?.target ?? this.cam.scale;
    this.zoom = startZoom(this.cam, this.proj(), wheelTarget(from, px, e.ctrlKey), e.x, e.y, this.zoom);
    this.dirty = true;
  }

  // ---- frame -----------------------------------------------------------------------

  private screenPins(): ScreenPin[] {
    const [dx, dy] = this.pinShift;
    return this.pins.map((p) => ({ key: p.player.key, x: p.x + dx, y: p.y + dy }));
  }

  private screenTags(): MapStats['tags'] {
    const [dx, dy] = this.pinShift;
    return this.pins.flatMap((p) => (p.tag ? [{ key: p.player.key, x: p.tag.x + dx, y: p.tag.y + dy, w: p.tag.w, h: p.tag.h }] : []));
  }

  /** Runs one animation frame: moves, decides, draws. Exposed for tests. */
  frameTick(now: number): boolean {
    const dt = frameStep(now, this.lastFrame);
    this.lastFrame = now;
    if (this.fling) {
      const r = stepFling(this.cam, this.fling, dt);
      this.cam = r.cam;
      this.fling = r.fling;
      this.dirty = true;
    }
    const moving = !!this.zoom || !!(this.drag && this.drag.moved) || !!this.fling;
    if (!shouldDraw({ dirty: this.dirty, moving, animated: this.animated, now, lastDraw: this.lastDraw })) return false;
    if (this.zoom) {
      const r = stepZoom(this.cam, this.proj(), this.zoom, dt);
      this.cam = r.cam;
      this.zoom = r.zoom;
    }
    this.dirty = false;
    this.lastDraw = now;
    const watch = mapStats.fineTiming ? (this.stopwatch ??= new Stopwatch(() => performance.now())) : null;
    const t0 = watch ? watch.start() : performance.now();
    this.draw(now, moving);
    const spent = watch ? watch.stop(t0) : performance.now() - t0;
    mapStats.frames++;
    mapStats.drawMs.push(spent);
    mapStats.cam = this.cam;
    mapStats.pins = this.screenPins();
    mapStats.tags = this.screenTags();
    if (mapStats.drawMs.length > 4000) mapStats.drawMs.splice(0, 2000);
    return true;
  }

  private draw(now: number, moving: boolean): void {
    const d = this.data;
    const ctx = this.ctx;
    const { width, height } = this.size;
    if (!d || width === 0) return;
    const dpr = this.dpr;
    const proj = this.proj();
    const me = this.meHere();
    const hovered = d.hoverKey ? d.players.find((p) => p.key === d.hoverKey) : undefined;
    const refZ = referenceHeight(hovered, me);
    const ownFloor = me ? this.floorFor(me) : undefined;

    // What the map under the pins depends on, apart from the camera's offset.
    const key = [d.planet, d.entry, this.model, this.frame, this.cam.scale, this.theta, this.z0, this.slider, this.iso,
      this.picks, refZ, ownFloor, width, height, dpr, moving, this.tilesVersion, d.heat];
    const steady = sameKeys(key, this.lastMapKey);
    this.lastMapKey = key;
    const offset = this.lastOffset;
    if (offset && (offset[0] !== this.cam.tx || offset[1] !== this.cam.ty)) this.panned = true;
    this.lastOffset = [this.cam.tx, this.cam.ty];
    const M = this.panned ? layerMargin : 0;
    let L = this.mapLayer;
    const fresh = layerServes(L, key, this.cam.tx, this.cam.ty);
    if (!fresh && steady) {
      // The map held still or moved without changing for a second frame in a row (a pan
      // or a fling): from now on it is copied from a layer as long as only its offset changes.
      L = this.mapLayer = layerOfSize(L, width, height, M, dpr, { names: [] as TileName[] });
      const names: TileName[] = [];
      const cam = { scale: this.cam.scale, tx: this.cam.tx + M, ty: this.cam.ty + M };
      this.drawMap(L.g, L.canvas.width, L.canvas.height, cam, { width: L.w, height: L.h }, moving, refZ, ownFloor, names);
      finishLayer(L, key, this.cam.tx, this.cam.ty);
      L.names = names;
    }
    if (fresh || (!fresh && steady)) {
      const dx = snap(this.cam.tx - L!.tx - L!.margin, dpr);
      const dy = snap(this.cam.ty - L!.ty - L!.margin, dpr);
      ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
      ctx.globalAlpha = 1;
      ctx.drawImage(L!.image, dx, dy, L!.image.width / dpr, L!.image.height / dpr);
      ctx.imageSmoothingEnabled = true;
      ctx.imageSmoothingQuality = moving ? 'low' : 'high';
      drawTileNames(ctx, L!.names, dpr, dx, dy);
    } else {
      this.drawMap(ctx, this.canvas.width, this.canvas.height, this.cam, this.size, moving, refZ, ownFloor);
    }

    this.drawPinLayer(ctx, now, proj, width, height, dpr);
    this.publishUi(refZ);
  }

  /**
   * The map under the pins: the background, the maps (or the generated picture) and
   * the heat layer, for a camera on a canvas of the given CSS size. Plate names go to
   * `names` when given (the caller draws them), else onto the canvas.
   */
  private drawMap(
    ctx: CanvasRenderingContext2D,
    pixelWidth: number,
    pixelHeight: number,
    cam: Camera,
    size: Size,
    moving: boolean,
    refZ: number | undefined,
    ownFloor: MapTile | undefined,
    names?: TileName[],
  ): void {
    const d = this.data!;
    const dpr = this.dpr;
    const proj = this.proj();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = 1;
    ctx.fillStyle = '#0b0d12';
    ctx.fillRect(0, 0, pixelWidth, pixelHeight);
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = moving ? 'low' : 'high';
    if (!this.hasMaps()) {
      const pic = fastImage(generatedPlanetPicture(d.planet, this.frame), () => this.invalidate(), true);
      const m = planeAffine(cam, proj, proj.z0);
      ctx.setTransform(m[0] * dpr, m[1] * dpr, m[2] * dpr, m[3] * dpr, m[4] * dpr, m[5] * dpr);
      ctx.drawImage(pic, 0, 0, viewSide, viewSide);
      ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
      drawGrid(ctx, cam, proj, this.frame, size);
    } else {
      ctx.fillStyle = this.iso ? '#0b1018' : '#0e1420';
      ctx.fillRect(0, 0, size.width, size.height);
      const ops = planTiles({
        entry: d.entry!,
        model: this.model,
        cam,
        proj,
        frame: this.frame,
        size,
        picks: this.picks,
        refZ,
        ownFloorId: ownFloor?.id ?? null,
        spacing: levelSpacing(this.slider),
      });
      drawTiles(ctx, {
        ops,
        cam,
        proj,
        frame: this.frame,
        planet: d.planet,
        dpr,
        imageOf: (t) => this.tiles.get(t),
        onReady: () => this.invalidate(),
        names,
      });
    }
    if (d.heat) {
      const m = planeAffine(cam, proj, proj.z0);
      ctx.globalAlpha = 0.9;
      ctx.setTransform(m[0] * dpr, m[1] * dpr, m[2] * dpr, m[3] * dpr, m[4] * dpr, m[5] * dpr);
      ctx.drawImage(fastImage(d.heat, () => this.invalidate()), 0, 0, viewSide, viewSide);
      ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
      ctx.globalAlpha = 1;
    }
  }

  /**
   * Pins: the static part (bodies, tags, stale rings) is drawn into a layer a little
   * larger than the canvas and reused while the map only moves sideways (a pan or a
   * fling), so a crowd costs one image per frame; it is drawn again when anything else
   * changes, when the map moved further than the margin, or when its time step passes
   * (tags count seconds while names show, stale rings grow by a pixel in 20 s). The
   * animated part (beacon rings, the own pulse) is drawn beneath it every frame. The
   * layer lands on whole device pixels, so it is copied rather than resampled. It is
   * built once the pins stayed the same for a second frame; while they change with
   * every frame (a zoom, a turn) they are drawn straight onto the canvas.
   * Ages count on the wall clock (`lastActive` is one); animations on the frame's time.
   */
  private drawPinLayer(ctx: CanvasRenderingContext2D, now: number, proj: Projection, width: number, height: number, dpr: number): void {
    const d = this.data!;
    const M = this.panned ? layerMargin : 0;
    const wall = Date.now();
    const names = showNames(d.players.length, this.cam.scale);
    const bucket = Math.floor(wall / (names ? 1000 : 10000));
    const key = [d.players, d.hoverKey, d.friends, d.search, this.cam.scale, this.theta, this.z0, this.slider, this.iso, width, height, dpr, this.model, bucket];
    const steady = sameKeys(key, this.lastPinKey);
    this.lastPinKey = key;
    let L = this.layer;
    const fresh = layerServes(L, key, this.cam.tx, this.cam.ty);
    // One plane transform for the frame: a pin's height only lifts it on screen.
    const base = planeAffine(this.cam, proj, proj.z0);
    const liftPx = proj.iso ? this.cam.scale / this.frame.mpp : 0;
    const { cx, cy, mpp } = this.frame;
    const plan = (w: number, h: number, margin: number) =>
      planPins(d.players, {
        screenOf: (p) => {
          const g = groundOf(p);
          if (!g) return null;
          const u = (g[0] - cx) / mpp + viewSide / 2;
          const v = (g[1] - cy) / mpp + viewSide / 2;
          const lift = liftPx === 0 ? 0 : (this.heightOf(p) - proj.z0) * liftPx;
          return [base[0] * u + base[2] * v + base[4] + margin, base[1] * u + base[3] * v + base[5] - lift + margin];
        },
        width: w,
        height: h,
        hoverKey: d.hoverKey,
        search: d.search,
        scale: this.cam.scale,
        now: wall,
        // the planet's count decides the names, not the pins that fit on the canvas
        count: d.players.length,
        friends: d.friends,
      });
    this.pinsDrawn = { wall, names };
    if (!fresh && !steady) {
      // The pins change from one frame to the next (a zoom, a turn, new records): drawn
      // straight onto the canvas, as a layer would serve this one frame only.
      this.pins = plan(width, height, 0);
      this.pinShift = [0, 0];
      drawPins(ctx, { pins: this.pins, t: now, iso: this.iso, dpr });
      return;
    }
    if (!fresh) {
      L = this.layer = layerOfSize(L, width, height, M, dpr, { plan: [] as PinPlan[] });
      L.plan = plan(L.w, L.h, M);
      L.g.setTransform(1, 0, 0, 1, 0, 0);
      L.g.clearRect(0, 0, L.canvas.width, L.canvas.height);
      L.g.setTransform(dpr, 0, 0, dpr, 0, 0);
      drawPins(L.g, { pins: L.plan, t: now, iso: this.iso, dpr, parts: 'static' });
      finishLayer(L, key, this.cam.tx, this.cam.ty);
    }
    const dx = snap(this.cam.tx - L!.tx - L!.margin, dpr);
    const dy = snap(this.cam.ty - L!.ty - L!.margin, dpr);
    this.pins = L!.plan;
    this.pinShift = [dx, dy];
    drawPins(ctx, { pins: L!.plan, t: now, iso: this.iso, dpr, parts: 'animated', dx, dy, view: { width, height } });
    ctx.drawImage(L!.image, dx, dy, L!.image.width / dpr, L!.image.height / dpr);
  }

  private publishUi(refZ: number | undefined): void {
    const d = this.data!;
    let stack: LevelStack | null = null;
    let shownId: string | null = null;
    let picked = false;
    if (this.hasMaps()) {
      const flat: Projection = { ...this.proj(), iso: false };
      const [u, v] = unproject(this.cam, flat, this.size.width / 2, this.size.height / 2, 0);
      const [x, y] = toGame(this.frame, u, v);
      stack = pickerStack(this.model, d.planet.id, this.meHere(), x, y) ?? null;
      if (stack) {
        picked = this.picks.has(stack.key);
        shownId = shownLevel(this.model, stack, this.picks, refZ, this.iso)?.id ?? null;
      }
    }
    const hp = d.hoverKey ? this.pins.find((p) => p.player.key === d.hoverKey) : undefined;
    let hover = this.hoverPos;
    if (!hp) hover = null;
    else {
      const x = hp.x + this.pinShift[0];
      const y = hp.y + this.pinShift[1];
      if (!hover || Math.abs(hover.x - x) > 0.5 || Math.abs(hover.y - y) > 0.5) hover = { x, y };
    }
    this.hoverPos = hover;
    const prev = this.ui;
    if (
      prev &&
      prev.iso === this.iso &&
      prev.slider === this.slider &&
      prev.stack === stack &&
      prev.shownId === shownId &&
      prev.picked === picked &&
      prev.hover === hover
    ) {
      return;
    }
    this.ui = { iso: this.iso, slider: this.slider, stack, shownId, picked, hover };
    this.cb.onUi(this.ui);
  }

  /** For tests and the benchmark: the camera and the last planned pins. */
  snapshot() {
    return { cam: this.cam, iso: this.iso, theta: this.theta, z0: this.z0, pins: this.screenPins(), picks: new Map(this.picks) };
  }
}
