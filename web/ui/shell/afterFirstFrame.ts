// Work the first screen does not need waits until that screen has reached the window
// (the planet rows below the fold).

export interface FrameScheduler {
  frame(fn: () => void): number;
  cancelFrame(id: number): void;
  timer(fn: () => void, ms: number): ReturnType<typeof setTimeout>;
  cancelTimer(id: ReturnType<typeof setTimeout>): void;
}

const browser: FrameScheduler = {
  frame: (fn) => requestAnimationFrame(fn),
  cancelFrame: (id) => cancelAnimationFrame(id),
  timer: (fn, ms) => setTimeout(fn, ms),
  cancelTimer: (id) => clearTimeout(id),
};

/**
 * A hidden window (started minimised) draws no frames, so the work also runs after
 * `fallbackMs` without one.
 */
export const firstFrameFallbackMs = 1000;

/**
 * Runs `fn` once: in a task of its own just after the next frame was drawn, or after
 * `firstFrameFallbackMs` when no frame comes. Returns a function that cancels it.
 */
export function afterFirstFrame(fn: () => void, scheduler: FrameScheduler = browser): () => void {
  let done = false;
  let task: ReturnType<typeof setTimeout> | null = null;
  const run = () => {
    if (done) return;
    done = true;
    cancel();
    fn();
  };
  // The callback of a frame runs before that frame is drawn; the task after it, once it is.
  const frame = scheduler.frame(() => {
    if (!done) task = scheduler.timer(run, 0);
  });
  const fallback = scheduler.timer(run, firstFrameFallbackMs);
  function cancel() {
    scheduler.cancelFrame(frame);
    scheduler.cancelTimer(fallback);
    if (task !== null) scheduler.cancelTimer(task);
  }
  return () => {
    done = true;
    cancel();
  };
}
