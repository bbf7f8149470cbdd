import { describe, expect, it } from 'vitest';
import { Stopwatch } from './stopwatch';

/**
 * A clock that rounds down to `tick` and whose every reading takes `cost` of true
 * time (the busy loop's whole cost), with `work` moving true time on.
 */
function fakeClock(tick: number, cost: number, start = 1000.37) {
  let now = start;
  return {
    read: () => {
      now += cost;
      return Math.floor(now / tick) * tick;
    },
    work: (ms: number) => {
      now += ms;
    },
  };
}

describe('stopwatch on a coarse clock', () => {
  it.each([
    // tick, cost of a reading, true durations
    ['whole milliseconds', 1, 0.0004, [0.05, 0.3, 0.999, 1.0, 2.7, 5.05, 9.49, 17.2]],
    ['whole milliseconds, a slow loop', 1, 0.01, [0.3, 2.7, 9.49]],
    ['a 100 µs clock', 0.1, 0.0004, [0.03, 0.37, 4.21]],
  ])('%s: recovers the true time to a few readings', (_n, tick, cost, durations) => {
    const clock = fakeClock(tick, cost);
    const watch = new Stopwatch(clock.read);
    for (const d of durations) {
      const t0 = watch.start();
      clock.work(d);
      const got = watch.stop(t0);
      // the coarse clock alone would be off by up to a whole tick
      expect(Math.abs(got - d), `${d} ms`).toBeLessThan(4 * cost + 1e-9);
    }
  });

  it('never reports less than the clock saw nor more than a tick beyond it', () => {
    // readings that cost nothing: the loop speed cannot be measured, the coarse time stands
    let t = 5;
    const watch = new Stopwatch(() => Math.floor((t += 0.25)));
    const t0 = watch.start();
    t += 3.4;
    const got = watch.stop(t0);
    expect(got).toBeGreaterThanOrEqual(3);
    expect(got).toBeLessThanOrEqual(4);
  });
});
