// When the frame loop draws: only when something changed or moves, and animated
// pins at most every 32 ms, so an idle map costs nothing.

export const animFrameMs = 32;
export const maxStepMs = 50;
export const firstStepMs = 16;

export interface LoopState {
  /** Something marked the map for redrawing. */
  readonly dirty: boolean;
  /** A zoom, drag or fling is running. */
  readonly moving: boolean;
  readonly animated: boolean;
  readonly now: number;
  readonly lastDraw: number;
}

export function shouldDraw(s: LoopState): boolean {
  if (s.dirty || s.moving) return true;
  return s.animated && s.now - s.lastDraw >= animFrameMs;
}

/** Time step of a frame: the time since the last, capped; 16 ms for the first. */
export function frameStep(now: number, last: number | null): number {
  if (last === null || !Number.isFinite(now - last)) return firstStepMs;
  return Math.min(maxStepMs, Math.max(0, now - last));
}
