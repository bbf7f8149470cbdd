// Player pins: the rules for how each pin looks (pure, tested by table), and the
// drawing itself. Every part of a pin is rendered once into a small sprite (the body
// with its glow, beacon ring, initials and status dot; the stale ring; the name tag;
// the beacon's expanding rings at each step of their cycle) and copied to whole
// device pixels, where a copy is a plain blit instead of a resampled draw, so
// hundreds of pins cost little more than an empty map.

import { activityOf, lfrpColor, presenceStatuses, type PlayerView } from '../../presence';

export const staleAgeMs = 45000;
export const maxStaleRing = 46;
export const namesUpTo = 18;
export const namesAboveScale = 2.2;
/** Pins further than this outside the canvas are not drawn (px). */
export const cullMargin = 40;
export const seenColour = '#8b8f98';
export const lfrpCycleMs = 1600;
export const pulsePeriod = 380;

export interface PinStyle {
  readonly age: number;
  readonly stale: boolean;
  readonly idle: boolean;
  readonly lfrp: boolean;
  readonly seen: boolean;
  readonly me: boolean;
  readonly hovered: boolean;
  readonly opacity: number;
  readonly colour: string;
  readonly radius: number;
  /** Radius of the dashed stale ring, or null. */
  readonly staleRing: number | null;
  /** The own pin pulses unless it carries the beacon. */
  readonly pulse: boolean;
}

export function statusColour(status: string): string {
  return (presenceStatuses as Record<string, { color: string } | undefined>)[status]?.color ?? seenColour;
}

export function isLfrp(p: Pick<PlayerView, 'lfrp' | 'status' | 'isSeen'>): boolean {
  return !p.isSeen && p.lfrp === true && p.status !== 'invisible';
}

/** Grows with the age of the position, up to `maxStaleRing`. */
export function staleRingRadius(radius: number, age: number): number {
  return Math.min(maxStaleRing, radius + 6 + age / 20000);
}

export function pinStyle(p: PlayerView, opts: { hovered: boolean; dimmed: boolean; now: number }): PinStyle {
  const last = Number.isFinite(p.lastActive) ? p.lastActive : 0;
  const age = Math.max(0, opts.now - last);
  const stale = age > staleAgeMs;
  const idle = activityOf(last, opts.now) === 'idle';
  const seen = p.isSeen === true;
  const me = p.isMe === true;
  const lfrp = isLfrp(p);
  let opacity = opts.dimmed ? 0.22 : idle ? 0.55 : 1;
  if (seen) opacity *= opts.hovered ? 0.95 : 0.7;
  const radius = me ? 12 : opts.hovered ? 11 : seen ? 8 : 9;
  return {
    age,
    stale,
    idle,
    lfrp,
    seen,
    me,
    hovered: opts.hovered,
    opacity,
    colour: seen ? seenColour : statusColour(p.status),
    radius,
    staleRing: stale ? staleRingRadius(radius, age) : null,
    pulse: me && !lfrp,
  };
}

/** Radius of the own pin's pulsing ring at time t (ms). */
export function pulseRadius(radius: number, t: number): number {
  return radius * 1.9 * (1 + 0.35 * (0.5 + 0.5 * Math.sin(t / pulsePeriod)));
}

/** The two beacon rings at time t: radius and opacity, half a cycle apart. */
export function beaconRings(radius: number, t: number): Array<{ r: number; alpha: number }> {
  return [0, 0.5].map((offset) => ringAt(radius, (((t / lfrpCycleMs + offset) % 1) + 1) % 1));
}

function ringAt(radius: number, phase: number): { r: number; alpha: number } {
  return { r: radius * (1.3 + 2.6 * phase), alpha: 0.55 * (1 - phase) };
}

/**
 * Steps of the beacon cycle drawn as sprites: 25 ms apart, so a ring is at most
 * 12.5 ms (under 0.2 px at radius 9) from where the exact time puts it.
 */
export const beaconSteps = 64;

/** The sprite step nearest to time t (0 … beaconSteps − 1). */
export function beaconStep(t: number): number {
  if (!Number.isFinite(t)) return 0;
  const phase = (((t / lfrpCycleMs) % 1) + 1) % 1;
  return Math.round(phase * beaconSteps) % beaconSteps;
}

/** The two rings of sprite step k: the rings of `beaconRings` at time k / beaconSteps of a cycle. */
export function beaconStepRings(radius: number, k: number): Array<{ r: number; alpha: number }> {
  return [0, 0.5].map((offset) => ringAt(radius, (k / beaconSteps + offset) % 1));
}

/**
 * A CSS coordinate moved to the nearest whole device pixel: an image of device-pixel
 * size put there is copied as is, not resampled (several times cheaper).
 */
export function snap(v: number, dpr: number): number {
  return Math.round(v * dpr) / dpr;
}

export function showNames(playerCount: number, scale: number): boolean {
  return playerCount <= namesUpTo || scale > namesAboveScale;
}

export function ageText(ms: number): string {
  return ms < 90000 ? `${Math.round(ms / 1000)}s` : `${Math.round(ms / 60000)}m`;
}

/** Longest name a tag shows in full; longer ones (never the game's own) end in "…" so the tag stays near its pin. */
export const tagNameLimit = 24;

export function nameTag(p: PlayerView, style: Pick<PinStyle, 'lfrp' | 'stale' | 'age'>): string {
  const chars = Array.from(p.name);
  const name = chars.length > tagNameLimit ? chars.slice(0, tagNameLimit - 1).join('') + '…' : p.name;
  let text = name + (p.isMe ? ' (you)' : '');
  if (style.lfrp) text += ' · LFRP';
  if (p.instance !== null && p.instance !== undefined) text += ` · inst ${p.instance}`;
  if (style.stale) text += ` · ${ageText(style.age)} ago`;
  return text;
}

/** First letters of the first two words, upper case. */
export function initialsOf(name: string): string {
  return name
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((w) => [...w][0]!.toUpperCase())
    .join('');
}

/**
 * The part of a pin's look that the clock alone changes: idle dimming, the stale ring
 * in the half-pixel steps it is drawn in, and the age in its name tag when the tag
 * shows. Equal looks at two times draw the same pin.
 */
export function pinLook(p: PlayerView, now: number, named: boolean): string {
  const s = pinStyle(p, { hovered: false, dimmed: false, now });
  const ring = s.staleRing === null ? '' : String(Math.round(s.staleRing * 2));
  return `${s.idle ? 'i' : ''}|${ring}|${named && s.stale ? ageText(s.age) : ''}`;
}

/** Whether any pin on the planet animates (own pin, or a beacon). */
export function hasAnimatedPin(players: readonly PlayerView[]): boolean {
  return players.some((p) => p.isMe || isLfrp(p));
}

export interface PinPlan {
  readonly player: PlayerView;
  readonly x: number;
  readonly y: number;
  readonly style: PinStyle;
  readonly showName: boolean;
  /** Where the name tag goes (CSS px, top-left corner and size); null when it is not drawn. */
  readonly tag: TagBox | null;
}

// ---- name tags ---------------------------------------------------------------------

export interface TagBox {
  readonly x: number;
  readonly y: number;
  readonly w: number;
  readonly h: number;
}

export const tagHeight = 18;
/** Room between a pin's edge and its tag (px). */
export const tagGap = 5;
/** Sides a tag tries, in order: below the pin is where it belongs, the rest only to make room. */
export const tagSides = ['below', 'above', 'right', 'left'] as const;
export type TagSide = (typeof tagSides)[number];

export function tagBoxAt(x: number, y: number, radius: number, w: number, side: TagSide): TagBox {
  const h = tagHeight;
  const off = radius + tagGap;
  switch (side) {
    case 'below':
      return { x: Math.round(x - w / 2), y: Math.round(y + off), w, h };
    case 'above':
      return { x: Math.round(x - w / 2), y: Math.round(y - off - h), w, h };
    case 'right':
      return { x: Math.round(x + off), y: Math.round(y - h / 2), w, h };
    case 'left':
      return { x: Math.round(x - off - w), y: Math.round(y - h / 2), w, h };
  }
}

export function boxesMeet(a: TagBox, b: TagBox): boolean {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

/**
 * Which tags keep their place when tags collide, lowest first: the hovered pin (the
 * one being looked at), the user's own, friends, beacons, In Character, the rest of
 * the sharing players, and last the people only the log mentions.
 */
export function tagRank(pin: Pick<PinPlan, 'player' | 'style'>, hovered: boolean, friend: boolean): number {
  if (hovered) return 0;
  if (pin.style.me) return 1;
  if (friend) return 2;
  if (pin.style.lfrp) return 3;
  if (pin.style.seen) return 6;
  return pin.player.status === 'ic' ? 4 : 5;
}

/** Cell of the grid that finds nearby tags without comparing every pair (px). */
const tagCell = 64;

/**
 * Places the tags of the named pins so that no two overlap: in rank order, each takes
 * the first of its sides where it meets no tag placed before it, and is left out when
 * none is free. The first tag placed always fits, so the hovered or own tag is always
 * drawn. `width` gives a tag's width for its text.
 */
export function placeTags(
  pins: readonly PinPlan[],
  opts: { width: (text: string, pin: PinPlan) => number; hoverKey: string | null; friends?: ReadonlySet<string> | null },
): PinPlan[] {
  const order = pins
    .map((pin, i) => ({ pin, i, rank: pin.showName ? tagRank(pin, pin.player.key === opts.hoverKey, opts.friends?.has(pin.player.key) ?? false) : -1 }))
    .filter((e) => e.rank >= 0)
    .sort((a, b) => a.rank - b.rank || a.i - b.i);
  const grid = new Map<string, TagBox[]>();
  const cells = (b: TagBox): string[] => {
    const out: string[] = [];
    for (let cx = Math.floor(b.x / tagCell); cx <= Math.floor((b.x + b.w) / tagCell); cx++) {
      for (let cy = Math.floor(b.y / tagCell); cy <= Math.floor((b.y + b.h) / tagCell); cy++) out.push(`${cx},${cy}`);
    }
    return out;
  };
  const free = (b: TagBox) => cells(b).every((c) => !(grid.get(c) ?? []).some((o) => boxesMeet(o, b)));
  const placed = new Map<number, TagBox>();
  for (const { pin, i } of order) {
    const w = opts.width(nameTag(pin.player, pin.style), pin);
    for (const side of tagSides) {
      const box = tagBoxAt(pin.x, pin.y, pin.style.radius, w, side);
      if (!free(box)) continue;
      placed.set(i, box);
      for (const c of cells(box)) {
        const list = grid.get(c);
        if (list) list.push(box);
        else grid.set(c, [box]);
      }
      break;
    }
  }
  return pins.map((pin, i) => {
    const tag = placed.get(i) ?? null;
    return tag === pin.tag ? pin : { ...pin, tag };
  });
}

/**
 * Pins to draw, in drawing order: everyone else, then the own pin, then the hovered
 * one. `screenOf` places a player on screen (null when it cannot be placed).
 */
export function planPins(
  players: readonly PlayerView[],
  opts: {
    screenOf: (p: PlayerView) => readonly [number, number] | null;
    width: number;
    height: number;
    hoverKey: string | null;
    search: string;
    scale: number;
    now: number;
    /** Players on the planet, when more than those given (the name rule counts them all). */
    count?: number;
    /** Keys of the user's friends: their tags give way only to the hovered and own ones. */
    friends?: ReadonlySet<string> | null;
    /** A tag's width for its text (px); by default measured in the tag's font. */
    tagWidth?: (text: string, lfrp: boolean) => number;
  },
): PinPlan[] {
  const names = showNames(opts.count ?? players.length, opts.scale);
  const needle = opts.search.trim().toLowerCase();
  const rest: PinPlan[] = [];
  let mine: PinPlan | null = null;
  let hovered: PinPlan | null = null;
  for (const p of players) {
    const at = opts.screenOf(p);
    if (!at) continue;
    const [x, y] = at;
    if (!Number.isFinite(x) || !Number.isFinite(y)) continue;
    if (x < -cullMargin || y < -cullMargin || x > opts.width + cullMargin || y > opts.height + cullMargin) continue;
    const isHovered = p.key === opts.hoverKey;
    const dimmed = needle !== '' && !(p.name ?? '').toLowerCase().includes(needle);
    const style = pinStyle(p, { hovered: isHovered, dimmed, now: opts.now });
    const plan = { player: p, x, y, style, showName: names || p.isMe === true || isHovered, tag: null };
    if (isHovered) hovered = plan;
    else if (p.isMe) mine = plan;
    else rest.push(plan);
  }
  if (mine) rest.push(mine);
  if (hovered) rest.push(hovered);
  const width = opts.tagWidth ?? tagWidth;
  return placeTags(rest, { width: (text, pin) => width(text, pin.style.lfrp), hoverKey: opts.hoverKey, friends: opts.friends });
}

// ---- drawing -------------------------------------------------------------------

const font = "'Inter Variable', Inter, system-ui, sans-serif";

type Canvas2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;
type AnyCanvas = HTMLCanvasElement | OffscreenCanvas;

export function makeCanvas(w: number, h: number): AnyCanvas {
  if (typeof OffscreenCanvas !== 'undefined') return new OffscreenCanvas(Math.max(1, w), Math.max(1, h));
  const c = document.createElement('canvas');
  c.width = Math.max(1, w);
  c.height = Math.max(1, h);
  return c;
}

function ctxOf(c: AnyCanvas): Canvas2D {
  return c.getContext('2d') as Canvas2D;
}

type Drawable = AnyCanvas | ImageBitmap;

/** Draws a sprite at its own pixel size with its top-left corner at CSS (x, y), on whole device pixels. */
function blit(ctx: Canvas2D, img: Drawable, x: number, y: number, dpr: number): void {
  ctx.drawImage(img, snap(x, dpr), snap(y, dpr), img.width / dpr, img.height / dpr);
}

/**
 * A finished sprite as an immutable bitmap where the engine offers one: drawing a
 * canvas makes some engines snapshot it on every call, a bitmap is drawn as is.
 */
function frozen(c: AnyCanvas): Drawable {
  if (typeof OffscreenCanvas !== 'undefined' && c instanceof OffscreenCanvas && 'transferToImageBitmap' in c) {
    return c.transferToImageBitmap();
  }
  return c;
}

const bitmaps = new WeakMap<object, ImageBitmap | null>();
/**
 * A large canvas that is built once (planet picture, heat canvas, prepared tile) as a
 * bitmap for drawing: the canvas itself until its bitmap is ready. `ready` hears when.
 * With `dropSource`, the caller draws the canvas only through here, so once the bitmap
 * exists the canvas's own pixels are given back (it keeps its place as the bitmap's key).
 */
export function fastImage<T extends object>(src: T, ready?: () => void, dropSource = false): T | ImageBitmap {
  const hit = bitmaps.get(src);
  if (hit) return hit;
  if (hit === undefined && typeof createImageBitmap === 'function') {
    bitmaps.set(src, null);
    createImageBitmap(src as unknown as ImageBitmapSource).then(
      (b) => {
        bitmaps.set(src, b);
        if (dropSource) {
          const canvas = src as unknown as { width: number; height: number };
          canvas.width = 0;
          canvas.height = 0;
        }
        ready?.();
      },
      () => undefined,
    );
  }
  return src;
}

function release(cache: Map<string, { canvas: Drawable }>): void {
  for (const v of cache.values()) if ('close' in v.canvas) v.canvas.close();
  cache.clear();
}

interface Sprite {
  canvas: Drawable;
  /** CSS px from the sprite's top-left corner to the pin centre. */
  half: number;
}

const sprites = new Map<string, Sprite>();
const tags = new Map<string, { canvas: Drawable; w: number; h: number }>();
const spriteLimit = 3000;

const initialsCache = new Map<string, string>();
function cachedInitials(name: string): string {
  let v = initialsCache.get(name);
  if (v === undefined) {
    if (initialsCache.size > 5000) initialsCache.clear();
    v = initialsOf(name);
    initialsCache.set(name, v);
  }
  return v;
}

function spriteFor(p: PlayerView, s: PinStyle, dpr: number): Sprite {
  const initials = cachedInitials(p.name ?? '');
  const hue = Number.isFinite(p.hue) ? Math.round(p.hue) : 0;
  const key = `${dpr}|${s.seen ? 's' : s.me ? 'm' : 'o'}|${s.colour}|${hue}|${s.radius}|${initials}|${s.hovered ? 1 : 0}|${s.lfrp ? 1 : 0}`;
  const hit = sprites.get(key);
  if (hit) return hit;
  if (sprites.size > spriteLimit) release(sprites);
  const r = s.radius;
  const half = Math.ceil(Math.max(2.2 * r, r + 6)) + 2;
  const canvas = makeCanvas(Math.ceil(2 * half * dpr), Math.ceil(2 * half * dpr));
  const g = ctxOf(canvas);
  g.scale(dpr, dpr);
  g.translate(half, half);
  if (s.seen) {
    g.beginPath();
    g.arc(0, 0, r, 0, Math.PI * 2);
    g.fillStyle = '#151922';
    g.fill();
    g.setLineDash([2.5, 2.5]);
    g.lineWidth = 1.5;
    g.strokeStyle = s.colour;
    g.stroke();
    g.setLineDash([]);
    g.fillStyle = '#aeb3bd';
    g.font = `600 8px ${font}`;
    g.textAlign = 'center';
    g.textBaseline = 'middle';
    g.fillText(initials, 0, 0.5);
  } else {
    const glow = g.createRadialGradient(0, 0, r * 0.6, 0, 0, r * 2.2);
    glow.addColorStop(0, withAlpha(s.colour, 0.55));
    glow.addColorStop(1, withAlpha(s.colour, 0));
    g.fillStyle = glow;
    g.beginPath();
    g.arc(0, 0, r * 2.2, 0, Math.PI * 2);
    g.fill();
    const body = g.createLinearGradient(-r, -r, r, r);
    body.addColorStop(0, `hsl(${hue}, 70%, 58%)`);
    body.addColorStop(1, `hsl(${hue + 40}, 70%, 40%)`);
    g.beginPath();
    g.arc(0, 0, r, 0, Math.PI * 2);
    g.fillStyle = body;
    g.fill();
    g.lineWidth = s.hovered || s.me ? 2.5 : 2;
    g.strokeStyle = s.me ? '#e0f2fe' : '#07090d';
    g.stroke();
    if (s.lfrp) {
      g.beginPath();
      g.arc(0, 0, r + 3.5, 0, Math.PI * 2);
      g.lineWidth = 1.5;
      g.strokeStyle = lfrpColor;
      g.stroke();
    }
    g.fillStyle = '#ffffff';
    g.font = `700 ${s.me ? 10 : 9}px ${font}`;
    g.textAlign = 'center';
    g.textBaseline = 'middle';
    g.fillText(initials, 0, 0.5);
    const dot = Math.max(3, 0.4 * r);
    g.beginPath();
    g.arc(r * 0.72, r * 0.72, dot, 0, Math.PI * 2);
    g.fillStyle = s.colour;
    g.fill();
    g.lineWidth = 1.5;
    g.strokeStyle = '#07090d';
    g.stroke();
  }
  const sprite = { canvas: frozen(canvas), half };
  sprites.set(key, sprite);
  return sprite;
}

let tagProbe: Canvas2D | null = null;
const tagWidths = new Map<string, number>();
/** A tag's width for its text: the text in the tag's font and 6 px of padding each side. */
export function tagWidth(text: string): number {
  let w = tagWidths.get(text);
  if (w === undefined) {
    if (tagWidths.size > 5000) tagWidths.clear();
    tagProbe ??= ctxOf(makeCanvas(1, 1));
    tagProbe.font = `600 11px ${font}`;
    w = Math.ceil(tagProbe.measureText(text).width) + 12;
    tagWidths.set(text, w);
  }
  return w;
}

function tagFor(text: string, lfrp: boolean, dpr: number) {
  const key = `${dpr}|${lfrp ? 1 : 0}|${text}`;
  const hit = tags.get(key);
  if (hit) return hit;
  if (tags.size > spriteLimit) release(tags);
  const w = tagWidth(text);
  const h = tagHeight;
  const canvas = makeCanvas(Math.ceil(w * dpr), Math.ceil(h * dpr));
  const g = ctxOf(canvas);
  g.scale(dpr, dpr);
  g.fillStyle = lfrp ? 'rgba(14, 92, 110, 0.92)' : 'rgba(8, 11, 18, 0.86)';
  g.beginPath();
  g.roundRect(0.5, 0.5, w - 1, h - 1, 6);
  g.fill();
  g.lineWidth = 1;
  g.strokeStyle = lfrp ? 'rgba(143, 220, 255, 0.55)' : 'rgba(255, 255, 255, 0.12)';
  g.stroke();
  g.fillStyle = lfrp ? '#dff6ff' : '#e6e8ee';
  g.font = `600 11px ${font}`;
  g.textBaseline = 'middle';
  g.fillText(text, 6, h / 2 + 0.5);
  const tag = { canvas: frozen(canvas), w, h };
  tags.set(key, tag);
  return tag;
}

function withAlpha(hex: string, alpha: number): string {
  const m = /^#([0-9a-f]{6})$/i.exec(hex);
  if (!m) return `rgba(139, 143, 152, ${alpha})`;
  const n = parseInt(m[1]!, 16);
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${alpha})`;
}

const staleRings = new Map<string, { canvas: Drawable; half: number }>();
/** Dashed stale ring, by half-pixel radius steps (it grows by 1 px in 20 s). */
function staleSprite(r: number, seen: boolean, dpr: number) {
  const rr = Math.round(r * 2) / 2;
  const key = `${dpr}|${seen ? 1 : 0}|${rr}`;
  const hit = staleRings.get(key);
  if (hit) return hit;
  const half = Math.ceil(rr) + 2;
  const c = makeCanvas(Math.ceil(2 * half * dpr), Math.ceil(2 * half * dpr));
  const g = ctxOf(c);
  g.scale(dpr, dpr);
  g.beginPath();
  g.arc(half, half, rr, 0, Math.PI * 2);
  g.setLineDash([3, 4]);
  g.lineWidth = 1.2;
  g.strokeStyle = seen ? seenColour : 'rgba(255, 255, 255, 0.28)';
  g.stroke();
  const sprite = { canvas: frozen(c), half };
  staleRings.set(key, sprite);
  return sprite;
}

const shadows = new Map<string, { canvas: Drawable; w: number; h: number }>();
function shadowSprite(rx: number, dpr: number) {
  const key = `${dpr}|${rx}`;
  const hit = shadows.get(key);
  if (hit) return hit;
  const w = rx * 2 + 2;
  const h = Math.ceil(rx * 0.9) + 2;
  const c = makeCanvas(Math.ceil(w * dpr), Math.ceil(h * dpr));
  const g = ctxOf(c);
  g.scale(dpr, dpr);
  g.fillStyle = 'rgba(0, 0, 0, 0.35)';
  g.beginPath();
  g.ellipse(w / 2, h / 2, rx, rx * 0.45, 0, 0, Math.PI * 2);
  g.fill();
  const sprite = { canvas: frozen(c), w, h };
  shadows.set(key, sprite);
  return sprite;
}

const beaconSprites = new Map<string, { canvas: Drawable; half: number }>();
/** Both rings of a beacon at one step of its cycle. */
function beaconSprite(radius: number, k: number, dpr: number) {
  const key = `${dpr}|${radius}|${k}`;
  const hit = beaconSprites.get(key);
  if (hit) return hit;
  if (beaconSprites.size > spriteLimit) release(beaconSprites);
  const rings = beaconStepRings(radius, k);
  // as large as the outer ring of this step: every pixel of a sprite is paid for per pin
  const half = Math.ceil(Math.max(...rings.map((r) => r.r)) + 1) + 1;
  const c = makeCanvas(Math.ceil(2 * half * dpr), Math.ceil(2 * half * dpr));
  const g = ctxOf(c);
  g.scale(dpr, dpr);
  g.lineWidth = 1.5;
  g.strokeStyle = lfrpColor;
  for (const ring of rings) {
    g.globalAlpha = ring.alpha;
    g.beginPath();
    g.arc(half, half, ring.r, 0, Math.PI * 2);
    g.stroke();
  }
  const sprite = { canvas: frozen(c), half };
  beaconSprites.set(key, sprite);
  return sprite;
}

/**
 * The expanding rings of every beacon, beneath all pin bodies: one sprite per pin,
 * none for a pin whose rings fall wholly outside the view.
 */
function drawBeacons(ctx: Canvas2D, pins: readonly PinPlan[], t: number, dx: number, dy: number, dpr: number, view?: ViewSize): void {
  const k = beaconStep(t);
  for (const pin of pins) {
    if (!pin.style.lfrp) continue;
    const sprite = beaconSprite(pin.style.radius, k, dpr);
    const x = pin.x + dx - sprite.half;
    const y = pin.y + dy - sprite.half;
    const size = 2 * sprite.half;
    if (view && (x > view.width || y > view.height || x + size < 0 || y + size < 0)) continue;
    ctx.globalAlpha = pin.style.opacity;
    blit(ctx, sprite.canvas, x, y, dpr);
  }
  ctx.globalAlpha = 1;
}

export interface PinsModel {
  readonly pins: readonly PinPlan[];
  /** Animation clock (ms). */
  readonly t: number;
  readonly iso: boolean;
  readonly dpr: number;
  /**
   * "all" (default), "static" (everything that does not move with time: shadows,
   * stale rings, bodies, name tags) or "animated" (the beacon rings and the own
   * pulse). The map keeps the static part in a layer and draws the animated part
   * beneath it every frame.
   */
  readonly parts?: 'all' | 'static' | 'animated';
  /** Shift of every pin (CSS px), for the animated part under a moved layer. */
  readonly dx?: number;
  readonly dy?: number;
  /** The visible area (CSS px) when pins were planned beyond it: the animated part skips what lies outside. */
  readonly view?: ViewSize;
}

export interface ViewSize {
  readonly width: number;
  readonly height: number;
}

/** Draws planned pins in CSS pixels (the context's transform maps them to the device). */
export function drawPins(ctx: Canvas2D, model: PinsModel): void {
  const { t, iso, dpr } = model;
  const parts = model.parts ?? 'all';
  if (parts !== 'static') {
    drawAnimated(ctx, model.pins, t, model.dx ?? 0, model.dy ?? 0, dpr, model.view);
    if (parts === 'animated') return;
  }
  for (const pin of model.pins) {
    const { x, y, style: s, player } = pin;
    ctx.globalAlpha = s.opacity;
    if (iso) {
      const sh = shadowSprite(s.me ? 12 : 9, dpr);
      blit(ctx, sh.canvas, x - sh.w / 2, y + s.radius * 0.9 - sh.h / 2, dpr);
    }
    if (s.staleRing !== null) {
      const ring = staleSprite(s.staleRing, s.seen, dpr);
      blit(ctx, ring.canvas, x - ring.half, y - ring.half, dpr);
    }
    const sprite = spriteFor(player, s, dpr);
    blit(ctx, sprite.canvas, x - sprite.half, y - sprite.half, dpr);
    if (pin.tag) {
      const tag = tagFor(nameTag(player, s), s.lfrp, dpr);
      blit(ctx, tag.canvas, pin.tag.x, pin.tag.y, dpr);
    }
  }
  ctx.globalAlpha = 1;
}

/** The own pin's pulse and every beacon's rings, beneath the pin bodies. */
function drawAnimated(ctx: Canvas2D, pins: readonly PinPlan[], t: number, dx: number, dy: number, dpr: number, view?: ViewSize): void {
  for (const pin of pins) {
    if (!pin.style.pulse) continue;
    ctx.globalAlpha = pin.style.opacity;
    ctx.beginPath();
    ctx.arc(pin.x + dx, pin.y + dy, pulseRadius(pin.style.radius, t), 0, Math.PI * 2);
    ctx.lineWidth = 1.5;
    ctx.strokeStyle = 'rgba(224, 242, 254, 0.45)';
    ctx.stroke();
  }
  drawBeacons(ctx, pins, t, dx, dy, dpr, view);
  ctx.globalAlpha = 1;
}
