// Work held back until the first frame: it runs once, after the frame is drawn (in a task
// of its own), or after the fallback time when no frame comes (a hidden window), and not
// at all once cancelled.
import { describe, expect, it } from 'vitest';
import { afterFirstFrame, firstFrameFallbackMs, type FrameScheduler } from '../../ui/shell/afterFirstFrame';

/** A hand-driven clock: frames and timers run only when the test says so. */
function fakeScheduler() {
  let next = 1;
  const frames = new Map<number, () => void>();
  const timers = new Map<number, { fn: () => void; at: number }>();
  let now = 0;
  const scheduler: FrameScheduler = {
    frame: (fn) => (frames.set(next, fn), next++),
    cancelFrame: (id) => void frames.delete(id),
    timer: (fn, ms) => (timers.set(next, { fn, at: now + ms }), next++) as unknown as ReturnType<typeof setTimeout>,
    cancelTimer: (id) => void timers.delete(id as unknown as number),
  };
  return {
    scheduler,
    drawFrame() {
      const due = [...frames.values()];
      frames.clear();
      for (const fn of due) fn();
    },
    advance(ms: number) {
      now += ms;
      for (const [id, t] of [...timers].sort((a, b) => a[1].at - b[1].at)) {
        if (t.at > now || !timers.has(id)) continue;
        timers.delete(id);
        t.fn();
      }
    },
    pending: () => frames.size + timers.size,
  };
}

type Step = 'frame' | `wait ${number}` | 'cancel';

describe('afterFirstFrame', () => {
  it.each<[string, Step[], number]>([
    ['not in the frame callback itself, but in the task after it', ['frame'], 0],
    ['after the frame was drawn', ['frame', 'wait 0'], 1],
    ['once, though the fallback time passes later', ['frame', 'wait 0', `wait ${firstFrameFallbackMs}`, 'frame'], 1],
    ['after the fallback time when no frame comes', [`wait ${firstFrameFallbackMs - 1}`], 0],
    ['after the fallback time when no frame comes (reached)', [`wait ${firstFrameFallbackMs}`], 1],
    ['once, when a frame comes after the fallback ran', [`wait ${firstFrameFallbackMs}`, 'frame', 'wait 0'], 1],
    ['never once cancelled before the frame', ['cancel', 'frame', `wait ${firstFrameFallbackMs}`], 0],
    ['never once cancelled between the frame and its task', ['frame', 'cancel', `wait ${firstFrameFallbackMs}`], 0],
  ])('runs %s', (_what, steps, runs) => {
    const clock = fakeScheduler();
    let count = 0;
    const cancel = afterFirstFrame(() => count++, clock.scheduler);
    for (const step of steps) {
      if (step === 'frame') clock.drawFrame();
      else if (step === 'cancel') cancel();
      else clock.advance(Number(step.slice(5)));
    }
    expect(count).toBe(runs);
  });

  it('leaves no frame or timer behind once it ran or was cancelled', () => {
    for (const end of ['ran', 'cancelled'] as const) {
      const clock = fakeScheduler();
      const cancel = afterFirstFrame(() => {}, clock.scheduler);
      if (end === 'ran') {
        clock.drawFrame();
        clock.advance(0);
      } else cancel();
      expect(clock.pending(), end).toBe(0);
    }
  });
});
