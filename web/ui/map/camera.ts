// The map's coordinate systems and camera. Game positions (x, y, height z) become
// view units of a 900-unit square around the planet, and view units become screen
// pixels through either the flat or the isometric projection. Everything here is a
// plain function of plain records so the view, the drawing code and the tests agree.

import type { Planet } from '../../world';

/** Side of the view square, in view units. */
export const viewSide = 900;
const half = viewSide / 2;

export const minScale = 0.3;
export const maxScale = 90;
/** Zoom easing time constant (ms); a zoom ends within 0.2 % of its target. */
export const zoomTau = 70;
export const zoomDoneRatio = 0.002;
/** Scale factor per pixel of wheel delta; Ctrl (pinch) multiplies it. */
export const wheelFactor = 0.0028;
export const ctrlWheelBoost = 2.5;
export const wheelLinePx = 16;
export const wheelPagePx = 400;
export const buttonZoomStep = 1.7;
/** Fling decay time constant (ms) and the speed (px/ms) below which it stops. */
export const flingTau = 180;
export const flingStopSpeed = 0.03;
/** A release starts a fling only this soon (ms) after the last move, above this speed (px/ms). */
export const flingMaxIdleMs = 60;
export const flingMinSpeed = 0.15;
/** Pointer travel (|dx| + |dy|, px) that turns a press into a drag. */
export const dragThreshold = 2;
export const rotatePerPx = 0.006;
export const isoSquash = 0.5;
export const startTheta = Math.PI / 4;
/** Scale used when centring on a character without a given scale. */
export const centreScale = 2.2;
/** A framed floor's square takes this share of the canvas's smaller side. */
export const frameShare = 0.6;

export interface ViewFrame {
  /** Centre of the planet's bounds, game units. */
  readonly cx: number;
  readonly cy: number;
  /** Game units per view unit. */
  readonly mpp: number;
}

/** Planets without maps leave a margin around their generated picture. */
export function viewFrame(planet: Pick<Planet, 'bounds'>, hasMaps: boolean): ViewFrame {
  const [x0, x1, y0, y1] = planet.bounds;
  const extent = Math.max(x1 - x0, y1 - y0);
  const mpp = extent / (hasMaps ? viewSide : viewSide * 0.88);
  return { cx: (x0 + x1) / 2, cy: (y0 + y1) / 2, mpp: mpp > 0 && Number.isFinite(mpp) ? mpp : 1 };
}

export function toView(f: ViewFrame, x: number, y: number): [number, number] {
  return [(x - f.cx) / f.mpp + half, (y - f.cy) / f.mpp + half];
}

export function toGame(f: ViewFrame, u: number, v: number): [number, number] {
  return [(u - half) * f.mpp + f.cx, (v - half) * f.mpp + f.cy];
}

export interface Camera {
  /** Screen pixels per view unit. */
  readonly scale: number;
  /** Screen offset (CSS px) of view point (0, 0). */
  readonly tx: number;
  readonly ty: number;
}

export interface Projection {
  readonly iso: boolean;
  /** Rotation of the isometric view (radians). */
  readonly theta: number;
  /** Base height of the isometric view, game units. */
  readonly z0: number;
  readonly mpp: number;
}

export function flatProjection(mpp: number): Projection {
  return { iso: false, theta: startTheta, z0: 0, mpp };
}

/** [a, b, c, d, e, f] as canvas transforms take it: screen = (a u + c v + e, b u + d v + f). */
export type Affine = [number, number, number, number, number, number];

/**
 * The affine map from view units to screen pixels of the plane at game height z.
 * Flat: a plain scale and offset. Isometric: rotate about the square's centre,
 * squash vertically, and lift by the height above the base.
 */
export function planeAffine(cam: Camera, proj: Projection, z: number): Affine {
  const s = cam.scale;
  if (!proj.iso) return [s, 0, 0, s, cam.tx, cam.ty];
  const cos = Math.cos(proj.theta);
  const sin = Math.sin(proj.theta);
  const lift = (z - proj.z0) / proj.mpp;
  const a = s * cos;
  const c = -s * sin;
  const b = s * sin * isoSquash;
  const d = s * cos * isoSquash;
  const e = cam.tx + s * half - a * half - c * half;
  const f = cam.ty + s * (half - lift) - b * half - d * half;
  return [a, b, c, d, e, f];
}

export function applyAffine(m: Affine, u: number, v: number): [number, number] {
  return [m[0] * u + m[2] * v + m[4], m[1] * u + m[3] * v + m[5]];
}

export function invertAffine(m: Affine, sx: number, sy: number): [number, number] {
  const [a, b, c, d, e, f] = m;
  const det = a * d - b * c;
  const x = sx - e;
  const y = sy - f;
  return [(d * x - c * y) / det, (a * y - b * x) / det];
}

/** View point (u, v) at game height z to screen pixels. */
export function project(cam: Camera, proj: Projection, u: number, v: number, z: number): [number, number] {
  return applyAffine(planeAffine(cam, proj, z), u, v);
}

/** The view point under a screen point, on the plane at game height z (the base by default). */
export function unproject(cam: Camera, proj: Projection, sx: number, sy: number, z = proj.z0): [number, number] {
  return invertAffine(planeAffine(cam, proj, z), sx, sy);
}

const finite = (...v: number[]) => v.every(Number.isFinite);

export function clampScale(s: number): number {
  return Math.min(maxScale, Math.max(minScale, s));
}

/** The camera offset can never run further than this from the view square (px). */
const maxOffset = 1e7;

/** A camera with every value finite and in range, or the previous one. */
export function sane(next: Camera, prev: Camera): Camera {
  if (!finite(next.scale, next.tx, next.ty) || next.scale <= 0) return prev;
  const scale = clampScale(next.scale);
  const clamp = (t: number) => Math.max(-maxOffset, Math.min(maxOffset, t));
  return { scale, tx: clamp(next.tx), ty: clamp(next.ty) };
}

/** Places view point (u, v) at height z under screen point (sx, sy) at the camera's scale. */
export function placeAt(cam: Camera, proj: Projection, u: number, v: number, z: number, sx: number, sy: number): Camera {
  if (!finite(u, v, z, sx, sy)) return cam;
  const [px, py] = project({ scale: cam.scale, tx: 0, ty: 0 }, proj, u, v, z);
  return sane({ scale: cam.scale, tx: sx - px, ty: sy - py }, cam);
}

export interface Size {
  readonly width: number;
  readonly height: number;
}

/** The whole view square filling the canvas's smaller side, centred. */
export function fit(size: Size, proj: Projection): Camera {
  const scale = clampScale(Math.min(size.width, size.height) / viewSide || 1);
  return placeAt({ scale, tx: 0, ty: 0 }, proj, half, half, proj.z0, size.width / 2, size.height / 2);
}

// Points this far outside the square are pulled in: a corrupt position should still
// leave the map on screen.
const reach = viewSide * 2;
const pullIn = (t: number) => Math.max(-reach, Math.min(viewSide + reach, t));

/** Centre on a view point at game height z; scale the given one, else at least `centreScale`. */
export function centreOn(cam: Camera, proj: Projection, size: Size, u: number, v: number, z: number, scale?: number): Camera {
  if (!finite(u, v, z)) return cam;
  const s = scale !== undefined && Number.isFinite(scale) ? scale : Math.max(cam.scale, centreScale);
  return placeAt({ scale: clampScale(s), tx: cam.tx, ty: cam.ty }, proj, pullIn(u), pullIn(v), z, size.width / 2, size.height / 2);
}

/** Centre on a game square [x0, y0, side] so that it takes 60 % of the smaller side. */
export function frameSquare(cam: Camera, proj: Projection, size: Size, frame: ViewFrame, square: readonly [number, number, number], z: number): Camera {
  const [x0, y0, side] = square;
  const sideU = side / frame.mpp;
  if (!finite(x0, y0, side) || sideU <= 0) return cam;
  const [u, v] = toView(frame, x0 + side / 2, y0 + side / 2);
  return centreOn(cam, proj, size, u, v, z, (frameShare * Math.min(size.width, size.height)) / sideU);
}

export function panBy(cam: Camera, dx: number, dy: number): Camera {
  if (!finite(dx, dy)) return cam;
  return sane({ scale: cam.scale, tx: cam.tx + dx, ty: cam.ty + dy }, cam);
}

/** Wheel delta in pixels (deltaMode 1 counts lines, 2 pages). */
export function wheelPixels(delta: number, mode: number): number {
  if (!Number.isFinite(delta)) return 0;
  return delta * (mode === 1 ? wheelLinePx : mode === 2 ? wheelPagePx : 1);
}

/** The zoom target after a wheel step from the running target (or the scale). */
export function wheelTarget(from: number, deltaPx: number, ctrl: boolean): number {
  const k = wheelFactor * (ctrl ? ctrlWheelBoost : 1);
  const next = from * Math.exp(-deltaPx * k);
  return Number.isFinite(next) ? clampScale(next) : clampScale(from);
}

export interface Zoom {
  readonly target: number;
  /** Screen point that keeps its view point during the zoom. */
  readonly ax: number;
  readonly ay: number;
  /** The view point (at base height) under the anchor when the zoom began. */
  readonly u: number;
  readonly v: number;
}

export function startZoom(cam: Camera, proj: Projection, target: number, ax: number, ay: number, running?: Zoom | null): Zoom | null {
  if (!finite(target, ax, ay)) return running ?? null;
  // A zoom already running keeps its anchor's view point when the anchor stays put,
  // so repeated wheel steps do not drift.
  const keep = running && running.ax === ax && running.ay === ay;
  const [u, v] = keep ? [running.u, running.v] : unproject(cam, proj, ax, ay);
  if (!finite(u, v)) return running ?? null;
  return { target: clampScale(target), ax, ay, u, v };
}

/** One easing step; the zoom is null once it reached its target. */
export function stepZoom(cam: Camera, proj: Projection, zoom: Zoom, dt: number): { cam: Camera; zoom: Zoom | null } {
  const step = Number.isFinite(dt) && dt > 0 ? dt : 0;
  let scale = cam.scale + (zoom.target - cam.scale) * (1 - Math.exp(-step / zoomTau));
  let done = false;
  if (Math.abs(zoom.target - scale) <= zoom.target * zoomDoneRatio) {
    scale = zoom.target;
    done = true;
  }
  const next = placeAt({ scale: clampScale(scale), tx: cam.tx, ty: cam.ty }, proj, zoom.u, zoom.v, proj.z0, zoom.ax, zoom.ay);
  return { cam: next, zoom: done ? null : zoom };
}

export interface Fling {
  readonly vx: number;
  readonly vy: number;
}

/** Pointer velocity (px/ms), smoothed over the moves of a pan. */
export function smoothVelocity(old: Fling, dx: number, dy: number, dtMs: number): Fling {
  if (!(dtMs > 0) || !finite(dx, dy)) return old;
  return { vx: 0.6 * old.vx + 0.4 * (dx / dtMs), vy: 0.6 * old.vy + 0.4 * (dy / dtMs) };
}

/** A release fast and soon enough after the last move flings; otherwise the map stops. */
export function releaseFling(v: Fling, msSinceLastMove: number): Fling | null {
  if (!(msSinceLastMove < flingMaxIdleMs)) return null;
  return Math.hypot(v.vx, v.vy) > flingMinSpeed ? v : null;
}

export function stepFling(cam: Camera, fling: Fling, dt: number): { cam: Camera; fling: Fling | null } {
  const step = Number.isFinite(dt) && dt > 0 ? dt : 0;
  const next = panBy(cam, fling.vx * step, fling.vy * step);
  const k = Math.exp(-step / flingTau);
  const v = { vx: fling.vx * k, vy: fling.vy * k };
  return { cam: next, fling: Math.hypot(v.vx, v.vy) < flingStopSpeed ? null : v };
}

export function rotateBy(theta: number, dxPx: number): number {
  if (!Number.isFinite(dxPx)) return theta;
  const t = theta + dxPx * rotatePerPx;
  // kept within one turn so a long session cannot lose precision
  return ((t % (2 * Math.PI)) + 2 * Math.PI) % (2 * Math.PI);
}

/** Bounding box on screen of a game-space rectangle [x0, x1, y0, y1] at height z. */
export function screenBox(
  cam: Camera,
  proj: Projection,
  frame: ViewFrame,
  bounds: readonly [number, number, number, number],
  z: number,
): [number, number, number, number] {
  const m = planeAffine(cam, proj, z);
  const [u0, v0] = toView(frame, bounds[0], bounds[2]);
  const [u1, v1] = toView(frame, bounds[1], bounds[3]);
  const pts = [applyAffine(m, u0, v0), applyAffine(m, u1, v0), applyAffine(m, u1, v1), applyAffine(m, u0, v1)];
  let x0 = Infinity;
  let x1 = -Infinity;
  let y0 = Infinity;
  let y1 = -Infinity;
  for (const [x, y] of pts) {
    x0 = Math.min(x0, x);
    x1 = Math.max(x1, x);
    y0 = Math.min(y0, y);
    y1 = Math.max(y1, y);
  }
  return [x0, x1, y0, y1];
}
