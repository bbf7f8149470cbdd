// The live channel in the real host: the host carries the WebSocket, so a hostile server
// that sends a message without end (endless continuation frames, or one giant frame) is cut
// off at the size limit instead of growing the web view's network process; and a channel
// with neither messages nor pings (a silent server, a frozen presence server) is dropped
// after the silence limit and opened again, while a quiet but living server keeps it.

import { createHash } from 'node:crypto';
import { readFileSync, readdirSync } from 'node:fs';
import { createServer, type Server, type Socket } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startPresenceServer, type PresenceServer } from '../support/presence-server';
import { HostHarness, waitFor, type Session } from './harness';

const harness = new HostHarness();
let session: Session;
const servers: Server[] = [];
const presences: PresenceServer[] = [];

beforeAll(async () => {
  await harness.start();
  session = await harness.session(['--automation']);
  await waitFor(
    'the page and its test bridge',
    () => session.run<boolean>(`return !!(window.__TOLVEN__.bridge && window.__TOLVEN__.bridge.UplinkClient)`).then((ok) => ok || undefined),
    20000,
  );
}, 40000);

afterAll(async () => {
  await session?.end();
  for (const s of servers) s.close();
  for (const p of presences) await p.dispose();
  await harness.close();
});

type Attack = 'fragments' | 'giant' | 'silent';

interface Hostile {
  /** The base URL the page is given: by name, as the page's policy admits WebSockets to localhost. */
  url: string;
  connections: number;
  /** The close codes the client sent us, in order. */
  closeCodes: number[];
  bytesSent: number;
}

/** A WebSocket server written by hand, so it can do what a real one never would. */
async function hostileServer(attack: Attack): Promise<Hostile> {
  const state: Hostile = { url: '', connections: 0, closeCodes: [], bytesSent: 0 };
  const chunk = Buffer.alloc(64 * 1024, 0x61);
  const server = createServer((sock: Socket) => {
    let head = Buffer.alloc(0);
    let upgraded = false;
    sock.on('error', () => {});
    sock.on('data', (data: Buffer) => {
      if (upgraded) {
        // The client's frames are masked; a close frame's code is its first two payload bytes.
        if ((data[0]! & 0x0f) === 0x8 && (data[1]! & 0x7f) >= 2) {
          const mask = data.subarray(2, 6);
          state.closeCodes.push(((data[6]! ^ mask[0]!) << 8) | (data[7]! ^ mask[1]!));
        }
        return;
      }
      head = Buffer.concat([head, data]);
      const text = head.toString('latin1');
      if (!text.includes('\r\n\r\n')) return;
      upgraded = true;
      state.connections++;
      const key = /sec-websocket-key:\s*(\S+)/i.exec(text)![1]!;
      const accept = createHash('sha1').update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
      sock.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
      if (attack === 'silent') return;
      const giant = 256 * 1024 * 1024;
      let first = true;
      let left = giant;
      const pump = () => {
        while (!sock.destroyed) {
          let frame: Buffer;
          if (attack === 'fragments') {
            // A text message begun and continued, never finished.
            const header = Buffer.from([first ? 0x01 : 0x00, 127, 0, 0, 0, 0, 0, 1, 0, 0]);
            frame = Buffer.concat([header, chunk]);
          } else {
            if (left <= 0) return;
            const header = Buffer.from([0x81, 127, 0, 0, 0, 0, 0x10, 0, 0, 0]);
            frame = first ? Buffer.concat([header, chunk]) : chunk;
            left -= chunk.length;
          }
          first = false;
          state.bytesSent += frame.length;
          if (!sock.write(frame)) return void sock.once('drain', pump);
        }
      };
      pump();
    });
  });
  servers.push(server);
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', () => r()));
  state.url = `http://localhost:${(server.address() as { port: number }).port}`;
  return state;
}

/** Resident memory of the host and every process it started (its web and network processes), in MiB. */
function hostFamilyRssMiB(): number {
  const parents = new Map<number, number>();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      /* gone meanwhile */
    }
  }
  const family = new Set([session.hostPid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [pid, ppid] of parents) {
      if (family.has(ppid) && !family.has(pid)) {
        family.add(pid);
        grew = true;
      }
    }
  }
  let kib = 0;
  for (const pid of family) {
    try {
      kib += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
    } catch {
      /* gone meanwhile */
    }
  }
  return kib / 1024;
}

/**
 * The family's memory once the page has settled: a page just loaded (or just done with
 * something) still grows by tens of MiB for reasons of its own, which are not what is measured.
 */
async function settledRssMiB(): Promise<number> {
  let last = hostFamilyRssMiB();
  for (let steady = 0, tries = 0; steady < 3 && tries < 30; tries++) {
    await new Promise((r) => setTimeout(r, 1000));
    const now = hostFamilyRssMiB();
    steady = Math.abs(now - last) < 3 ? steady + 1 : 0;
    last = now;
  }
  return last;
}

/** Starts a client in the page that follows `url`; `name` finds it again. */
async function follow(name: string, url: string): Promise<void> {
  await session.run(
    `const [name, url] = arguments;
     const c = new window.__TOLVEN__.bridge.UplinkClient(url, true, { storage: null });
     const rec = { c, states: [], messages: 0 };
     c.onState = () => rec.states.push([c.status, Date.now()]);
     c.onLive = () => { rec.messages++; };
     c.subscribe('he4000');
     (window.__followers ??= {})[name] = rec;`,
    name,
    url,
  );
}

interface Follower {
  status: string;
  states: Array<[string, number]>;
  messages: number;
}

function follower(name: string): Promise<Follower> {
  return session.run<Follower>(
    `const rec = window.__followers[arguments[0]];
     return { status: rec.c.status, states: rec.states, messages: rec.messages };`,
    name,
  );
}

async function stopFollowing(name: string): Promise<void> {
  await session.run(`window.__followers[arguments[0]].c.closeLive();`, name);
}

describe('a live message without end', () => {
  it.each<Attack>(['fragments', 'giant'])(
    '(%s) is cut off at the limit, in bounded memory, and the channel opened again',
    async (attack) => {
      const hostile = await hostileServer(attack);
      const before = await settledRssMiB();
      await follow(attack, hostile.url);
      let peak = before;
      const until = Date.now() + 12000;
      while (Date.now() < until) {
        peak = Math.max(peak, hostFamilyRssMiB());
        await new Promise((r) => setTimeout(r, 200));
      }
      const seen = await follower(attack);
      await stopFollowing(attack);
      console.log(
        `live ${attack}: ${hostile.connections} connections, ${(hostile.bytesSent / 2 ** 20).toFixed(1)} MiB sent, ` +
          `host and web processes ${before.toFixed(0)} MiB before, peak ${peak.toFixed(0)} MiB`,
      );
      // Each connection is cut at the 8 MiB limit with "message too big", then opened again 5 s later.
      expect(hostile.connections).toBeGreaterThanOrEqual(2);
      expect(hostile.closeCodes[0]).toBe(1009);
      expect(hostile.bytesSent).toBeLessThan(hostile.connections * 24 * 2 ** 20);
      expect(seen.states.map(([s]) => s)).toContain('reconnecting');
      expect(seen.messages).toBe(0);
      expect(peak - before).toBeLessThan(64);
    },
    70000,
  );
});

describe('a live channel that goes quiet', () => {
  it(
    'is given up after 45 s without a message or ping (silent server, frozen presence server), not while pings come',
    async () => {
      const silent = await hostileServer('silent');
      const frozen = await startPresenceServer();
      const alive = await startPresenceServer();
      presences.push(frozen, alive);
      const byName = (p: PresenceServer) => p.url.replace('127.0.0.1', 'localhost');
      await follow('silent', silent.url);
      await follow('frozen', byName(frozen));
      await follow('alive', byName(alive));
      await waitFor('three live channels', async () => {
        const all = await Promise.all(['silent', 'frozen', 'alive'].map(follower));
        return all.every((f) => f.status === 'live') && all[1]!.messages > 0 && all[2]!.messages > 0 ? true : undefined;
      });
      const start = Date.now();
      let before = 0;
      frozen.proc.kill('SIGSTOP');
      try {
        const gaveUp = async (name: string) => {
          const f = await waitFor(`${name} to be given up`, async () => {
            const f = await follower(name);
            return f.status === 'reconnecting' ? f : undefined;
          }, 60000);
          return f.states.find(([s]) => s === 'reconnecting')![1] - start;
        };
        const [silentAfter, frozenAfter] = await Promise.all([gaveUp('silent'), gaveUp('frozen')]);
        console.log(`live silence: silent server given up after ${silentAfter} ms, frozen presence server after ${frozenAfter} ms`);
        // Not sooner than the limit (the silent one opened a moment before `start`), not much later.
        expect(silentAfter).toBeGreaterThan(40000);
        expect(frozenAfter).toBeGreaterThan(40000);
        expect(Math.max(silentAfter, frozenAfter)).toBeLessThan(55000);
        await waitFor('the silent server to be tried again', () => (silent.connections >= 2 ? true : undefined), 10000);
      } finally {
        before = (await follower('frozen')).messages;
        frozen.proc.kill('SIGCONT');
      }
      await waitFor('the thawed server to be followed again', async () => {
        const f = await follower('frozen');
        return f.status === 'live' && f.messages > before ? true : undefined;
      }, 20000);
      // The server that kept pinging kept its channel all along, with nothing else to say.
      const kept = await follower('alive');
      expect(kept.states.map(([s]) => s)).not.toContain('reconnecting');
      expect(kept.status).toBe('live');
      for (const name of ['silent', 'frozen', 'alive']) await stopFollowing(name);
    },
    120000,
  );
});
