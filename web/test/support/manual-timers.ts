/**
 * Timers a test fires by hand: the uplink's waits (3 s, 500 ms, back-off up to 120 s)
 * are recorded instead of slept, while requests still go to the real server.
 */
export class ManualTimers {
  private next = 1;
  private pending = new Map<number, { fn: () => void; ms: number }>();
  /** Every delay ever armed, in order. */
  readonly armed: number[] = [];

  set = (fn: () => void, ms: number): unknown => {
    const id = this.next++;
    this.pending.set(id, { fn, ms });
    this.armed.push(ms);
    return id;
  };

  clear = (handle: unknown): void => {
    this.pending.delete(handle as number);
  };

  get count(): number {
    return this.pending.size;
  }

  /** Fires the oldest pending timer; returns its delay, or undefined when none is armed. */
  fire(): number | undefined {
    const first = this.pending.entries().next();
    if (first.done) return undefined;
    const [id, t] = first.value;
    this.pending.delete(id);
    t.fn();
    return t.ms;
  }
}

/** Polls until the condition holds; fails with the label after the timeout. */
export async function until(cond: () => boolean, label = 'condition', timeoutMs = 10000, stepMs = 10): Promise<void> {
  const end = Date.now() + timeoutMs;
  while (!cond()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${label}`);
    await new Promise((r) => setTimeout(r, stepMs));
  }
}
