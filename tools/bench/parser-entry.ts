// Throughput of the combat-log parser, engine-neutral: the caller supplies the bytes and
// a clock, so the same bundle runs in JavaScriptCore's shell and in Node.
import { gameTextDecoder } from '../../web/gamelink/decoder';
import { feedBytes } from '../../web/gamelink/feed';
import { newSession, setSessionDay } from '../../web/gamelink/session';
import type { FileBridge } from '../../web/gamelink/bridge';
import { LogTailer } from '../../web/gamelink/tailer';

const CHUNK = 4 * 1024 * 1024;

/** One replay of the whole log in 4 MiB chunks, as the history backfill reads it. */
function replay(bytes: Uint8Array, name: string): number {
  const session = newSession();
  setSessionDay(session, name);
  let rest: Uint8Array = new Uint8Array(0);
  for (let off = 0; off < bytes.length; off += CHUNK) {
    const chunk = bytes.subarray(off, Math.min(bytes.length, off + CHUNK));
    const buf = new Uint8Array(rest.length + chunk.length);
    buf.set(rest);
    buf.set(chunk, rest.length);
    rest = feedBytes(session, buf, gameTextDecoder, {
      onPos: () => {},
      onSighting: () => {},
    });
  }
  return session.lines;
}

/**
 * The best MB/s (10^6 bytes per second) of `rounds` replays after a warm-up: the machine
 * is shared, and the best round is the one least disturbed by other work.
 */
export function throughput(bytes: Uint8Array, name: string, rounds: number, nowSeconds: () => number): number {
  for (let i = 0; i < 5; i++) replay(bytes, name);
  const rates: number[] = [];
  for (let i = 0; i < rounds; i++) {
    const t0 = nowSeconds();
    replay(bytes, name);
    rates.push(bytes.length / 1e6 / (nowSeconds() - t0));
  }
  return Math.max(...rates);
}

/** Microseconds of CPU per tailer tick when the followed log did not grow. */
export async function idleTickMicros(bridge: FileBridge, dir: string, ticks: number, cpuMicros: () => number): Promise<number> {
  const tailer = new LogTailer(dir, {}, 750, bridge);
  await tailer.tick();
  await tailer.tick();
  if (!tailer.primed) throw new Error('the tailer did not catch up');
  const t0 = cpuMicros();
  for (let i = 0; i < ticks; i++) await tailer.tick();
  return (cpuMicros() - t0) / ticks;
}

/**
 * Milliseconds to apply one line whose source actor is "@a", `spaces` spaces and "x": a
 * shape the fast scanner hands to the regular expression. Best of three.
 */
export function paddedActorMs(spaces: number, nowSeconds: () => number): number {
  const line = new TextEncoder().encode(`[10:00:00.000] [@a${' '.repeat(spaces)}x] [] [] [x]\n`);
  let best = Infinity;
  for (let i = 0; i < 3; i++) {
    const t0 = nowSeconds();
    feedBytes(newSession(), line, gameTextDecoder);
    best = Math.min(best, (nowSeconds() - t0) * 1000);
  }
  return best;
}
