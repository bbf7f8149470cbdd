// Sub-millisecond timing on a coarse clock. Web engines round performance.now() (the
// desktop host's web view to whole milliseconds), too coarse for frames of a few ms.
// The stopwatch starts right on a tick of the clock and, when stopped, counts the spins
// of a busy loop until the clock ticks again, then the spins of one whole tick: their
// ratio is the part of the last tick that had not yet passed when the work ended. The
// loop's speed is measured anew each time because it changes as the script engine
// compiles the loop and as the processor changes speed. It busy-waits up to three
// ticks per measure, so only the map benchmark turns it on.

export class Stopwatch {
  constructor(private readonly clock: () => number) {}

  /** Spins until the clock moves past `from`; returns the spins and the new reading. */
  private spin(from: number): [number, number] {
    let n = 0;
    let t = this.clock();
    while (t === from) {
      n++;
      t = this.clock();
    }
    return [n, t];
  }

  /** Waits for the next tick and returns its reading: the start of a measure. */
  start(): number {
    return this.spin(this.clock())[1];
  }

  /** Time since `start` (clock units), to a small fraction of a tick. */
  stop(start: number): number {
    const last = this.clock();
    const [n, next] = this.spin(last);
    const [whole, after] = this.spin(next);
    const coarse = last - start;
    const tick = after - next;
    if (!(whole > 0) || !(tick > 0)) return coarse;
    // the work ended n spins before the clock read `next`, and after it read `last`
    const fine = next - (n / whole) * tick - start;
    return Math.min(coarse + (next - last), Math.max(coarse, fine));
  }
}
