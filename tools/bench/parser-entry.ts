// Throughput of the combat-log parser, engine-neutral: the caller supplies the bytes and
// a clock, so the same bundle runs in JavaScriptCore's shell and in Node.
import { gameTextDecoder } from '../../web/gamelink/decoder';
import { feedBytes, newSession, setSessionDay } from '../../web/gamelink/session';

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

/** Median MB/s (10^6 bytes per second) over `rounds` replays after a warm-up. */
export function throughput(bytes: Uint8Array, name: string, rounds: number, nowSeconds: () => number): number {
  for (let i = 0; i < 5; i++) replay(bytes, name);
  const rates: number[] = [];
  for (let i = 0; i < rounds; i++) {
    const t0 = nowSeconds();
    replay(bytes, name);
    rates.push(bytes.length / 1e6 / (nowSeconds() - t0));
  }
  rates.sort((a, b) => a - b);
  return rates[Math.floor(rates.length / 2)];
}
