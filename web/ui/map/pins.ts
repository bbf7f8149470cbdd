// Player pins: the rules for how each pin looks (pure, tested by table), and the
// drawing itself. The static body of a pin (glow, disc, outline, beacon ring,
// initials, status dot) is rendered once into a small sprite and reused every
// frame, so hundreds of pins cost little more than an empty map while panning;
// only the animated rings, stale rings and name tags are drawn live.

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
  return [0, 0.5].map((offset) => {
    const phase = (((t / lfrpCycleMs + offset) % 1) + 1) % 1;
    return { r: radius * (1.3 + 2.6 * phase), alpha: 0.55 * (1 - phase) };
  });
}

export function showNames(playerCount: number, scale: number): boolean {
  return playerCount <= namesUpTo || scale > namesAboveScale;
}

export function ageText(ms: number): string {
  return ms < 90000 ? `${Math.round(ms / 1000)}s` : `${Math.round(ms / 60000)}m`;
}

export function nameTag(p: PlayerView, style: Pick<PinStyle, 'lfrp' | 'stale' | 'age'>): string {
  let text = p.name + (p.isMe ? ' (you)' : '');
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
  },
): PinPlan[] {
  const names = showNames(players.length, opts.scale);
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
    const plan = { player: p, x, y, style, showName: names || p.isMe === true || isHovered };
    if (isHovered) hovered = plan;
    else if (p.isMe) mine = plan;
    else rest.push(plan);
  }
  if (mine) rest.push(mine);
  if (hovered) rest.push(hovered);
  return rest;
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

interface Sprite {
  canvas: AnyCanvas;
  /** CSS px from the sprite's top-left corner to the pin centre. */
  half: number;
}

const sprites = new Map<string, Sprite>();
const tags = new Map<string, { canvas: AnyCanvas; w: number; h: number }>();
const spriteLimit = 3000;

function spriteFor(p: PlayerView, s: PinStyle, dpr: number): Sprite {
  const initials = initialsOf(p.name ?? '');
  const hue = Number.isFinite(p.hue) ? Math.round(p.hue) : 0;
  const key = `${dpr}|${s.seen ? 's' : s.me ? 'm' : 'o'}|${s.colour}|${hue}|${s.radius}|${initials}|${s.hovered ? 1 : 0}|${s.lfrp ? 1 : 0}`;
  const hit = sprites.get(key);
  if (hit) return hit;
  if (sprites.size > spriteLimit) sprites.clear();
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
  const sprite = { canvas, half };
  sprites.set(key, sprite);
  return sprite;
}

function tagFor(text: string, lfrp: boolean, dpr: number) {
  const key = `${dpr}|${lfrp ? 1 : 0}|${text}`;
  const hit = tags.get(key);
  if (hit) return hit;
  if (tags.size > spriteLimit) tags.clear();
  const probe = ctxOf(makeCanvas(1, 1));
  probe.font = `600 11px ${font}`;
  const w = Math.ceil(probe.measureText(text).width) + 12;
  const h = 18;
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
  const tag = { canvas, w, h };
  tags.set(key, tag);
  return tag;
}

function withAlpha(hex: string, alpha: number): string {
  const m = /^#([0-9a-f]{6})$/i.exec(hex);
  if (!m) return `rgba(139, 143, 152, ${alpha})`;
  const n = parseInt(m[1]!, 16);
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${alpha})`;
}

export interface PinsModel {
  readonly pins: readonly PinPlan[];
  /** Animation clock (ms). */
  readonly t: number;
  readonly iso: boolean;
  readonly dpr: number;
}

/** Draws planned pins in CSS pixels (the context's transform maps them to the device). */
export function drawPins(ctx: Canvas2D, model: PinsModel): void {
  const { t, iso, dpr } = model;
  for (const pin of model.pins) {
    const { x, y, style: s, player } = pin;
    ctx.globalAlpha = s.opacity;
    if (iso) {
      ctx.fillStyle = 'rgba(0, 0, 0, 0.35)';
      ctx.beginPath();
      ctx.ellipse(x, y + s.radius * 0.9, s.me ? 12 : 9, (s.me ? 12 : 9) * 0.45, 0, 0, Math.PI * 2);
      ctx.fill();
    }
    if (s.staleRing !== null) {
      ctx.beginPath();
      ctx.arc(x, y, s.staleRing, 0, Math.PI * 2);
      ctx.setLineDash([3, 4]);
      ctx.lineWidth = 1.2;
      ctx.strokeStyle = s.seen ? seenColour : 'rgba(255, 255, 255, 0.28)';
      ctx.stroke();
      ctx.setLineDash([]);
    }
    if (s.pulse) {
      const pr = pulseRadius(s.radius, t);
      ctx.beginPath();
      ctx.arc(x, y, pr, 0, Math.PI * 2);
      ctx.lineWidth = 1.5;
      ctx.strokeStyle = 'rgba(224, 242, 254, 0.45)';
      ctx.stroke();
    }
    if (s.lfrp) {
      ctx.lineWidth = 1.5;
      ctx.strokeStyle = lfrpColor;
      const base = ctx.globalAlpha;
      for (const ring of beaconRings(s.radius, t)) {
        ctx.globalAlpha = base * ring.alpha;
        ctx.beginPath();
        ctx.arc(x, y, ring.r, 0, Math.PI * 2);
        ctx.stroke();
      }
      ctx.globalAlpha = base;
    }
    const sprite = spriteFor(player, s, dpr);
    const size = sprite.half * 2;
    ctx.drawImage(sprite.canvas, x - sprite.half, y - sprite.half, size, size);
    if (pin.showName) {
      const tag = tagFor(nameTag(player, s), s.lfrp, dpr);
      ctx.drawImage(tag.canvas, Math.round(x - tag.w / 2), Math.round(y + s.radius + 5), tag.w, tag.h);
    }
  }
  ctx.globalAlpha = 1;
}
