// The real presence server over HTTP and WebSocket on loopback.
import { spawnSync } from 'node:child_process';
import { chmodSync, rmSync } from 'node:fs';
import { connect } from 'node:net';
import WebSocket from 'ws';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import {
  LiveClient,
  removeTempDirs,
  startPresenceServer,
  tempDbPath,
  testPing,
  type PresenceServer,
} from '../support/presence-server';

const INSTALL_A = '0f8fad5b-d9cb-469f-a165-70867728950e';
const INSTALL_B = '7c9e6679-7425-40de-944b-e07fc1f90ae7';
const KORRIBAN = '137438953622';
const TYTHON = '137438953533';
const MINUTE = 60_000;
const UNBOUNDED = ['--max-live-per-install', '100000', '--new-installs-per-address', '0', '--new-characters-per-address', '0'];

/** A distinct installation id per number. */
function installNo(n: number): string {
  return `${n.toString(16).padStart(8, '0')}-0000-4000-8000-000000000000`;
}

const ping = testPing;

async function post(server: PresenceServer, path: string, body: unknown, headers: Record<string, string> = {}) {
  const res = await fetch(server.url + path, {
    method: 'POST',
    headers: { 'content-type': 'application/json', ...headers },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });
  return { status: res.status, headers: res.headers, body: await res.json().catch(() => null) };
}

function sendPings(server: PresenceServer, installId: string, pings: unknown[], extra: Record<string, unknown> = {}) {
  return post(server, '/v1/pings', { installId, appVersion: '0.1.0', ...extra, pings, sightings: [] });
}

async function registry(server: PresenceServer, gameServer = 'he4000'): Promise<any[]> {
  const res = await fetch(`${server.url}/v1/registry?server=${gameServer}`);
  expect(res.status).toBe(200);
  return (await res.json()).characters;
}

async function advanceClock(server: PresenceServer, advanceMs: number) {
  const res = await post(server, '/v1/_test/clock', { advanceMs });
  expect(res.status).toBe(200);
}

afterAll(() => removeTempDirs());

describe('presence server: live channel, ownership, deletion', () => {
  let server: PresenceServer;
  const clients: LiveClient[] = [];
  const subscribe = async (gameServer = 'he4000') => {
    const c = await LiveClient.open(server, gameServer);
    clients.push(c);
    return c;
  };

  beforeAll(async () => {
    // Many characters from one installation and address here: the live and
    // daily bounds are tested on their own below.
    server = await startPresenceServer({ args: ['--test-clock', ...UNBOUNDED] });
  }, 900_000);
  afterEach(() => {
    for (const c of clients.splice(0)) c.close();
  });
  afterAll(async () => {
    expect(await server.stop()).toBe(0);
  });

  it('sends a snapshot first, then pings and leaves in order; invisible never leaks a position', async () => {
    await sendPings(server, INSTALL_A, [ping('100', { lfrp: true, instance: 2 })]);
    const early = await subscribe();
    const other = await subscribe('he4001');
    expect(early.messages[0]).toEqual({
      type: 'snapshot',
      players: [
        expect.objectContaining({
          key: 'he4000:100', characterId: '100', name: 'Char100', server: 'he4000', cls: 'Sage', disc: 'Seer',
          faction: 'rep', areaId: KORRIBAN, areaName: 'Korriban', x: 120, y: -340, h: 12, status: 'ic',
          lfrp: true, instance: 2, lastActive: expect.any(Number),
        }),
      ],
    });

    // A batch's records of one character go out as its final state, once.
    const r = await sendPings(server, INSTALL_B, [ping('200', { x: 1, y: 2 }), ping('200', { x: 3, y: 4 })]);
    expect(r).toMatchObject({ status: 200, body: { conflicts: [] } });
    await sendPings(server, INSTALL_B, [ping('200', { x: 5, y: 6 })]);
    await early.waitFor((m) => m.type === 'ping' && m.player.x === 5);
    const late = await subscribe();
    expect(late.messages[0].players.map((p: any) => p.key).sort()).toEqual(['he4000:100', 'he4000:200']);

    await sendPings(server, INSTALL_B, [ping('200', { kind: 'status', status: 'invisible', x: 4242, y: 4343, h: 44 })]);
    await early.waitFor((m) => m.type === 'leave');
    await late.waitFor((m) => m.type === 'leave');
    expect(early.messages.map((m) => m.type)).toEqual(['snapshot', 'ping', 'ping', 'leave']);
    expect(early.messages.slice(1, 3).map((m) => m.player.x)).toEqual([3, 5]);
    expect(early.messages[3]).toEqual({ type: 'leave', key: 'he4000:200' });
    expect(late.messages.map((m) => m.type)).toEqual(['snapshot', 'leave']);

    // The invisible position reaches nobody: not the channel, not the registry, not a new snapshot.
    const fresh = await subscribe();
    const everything = JSON.stringify([early.messages, late.messages, fresh.messages, await registry(server)]);
    // Whole values only: a millisecond timestamp may hold these digits by chance.
    expect(everything).not.toMatch(/:(4242|4343)[,}\]]/);
    expect(fresh.messages[0].players.map((p: any) => p.key)).toEqual(['he4000:100']);
    expect((await registry(server)).map((p) => p.key)).toEqual(['he4000:100']);
    expect(other.messages).toEqual([{ type: 'snapshot', players: [] }]);
  });

  it('lets a character leave after 45 silent minutes while the registry keeps it', async () => {
    await sendPings(server, INSTALL_A, [ping('300')]);
    const sub = await subscribe();
    expect(sub.messages[0].players.map((p: any) => p.key)).toContain('he4000:300');
    await advanceClock(server, 46 * MINUTE);
    await sub.waitFor((m) => m.type === 'leave' && m.key === 'he4000:300');
    const after = await subscribe();
    expect(after.messages[0].players).toEqual([]);
    const listed = (await registry(server)).find((p) => p.key === 'he4000:300');
    expect(listed).toMatchObject({ name: 'Char300', status: 'ic', lastActive: expect.any(Number) });
  });

  it('refuses another install for 24 hours, then lets it take over', async () => {
    expect((await sendPings(server, INSTALL_A, [ping('400')])).body.conflicts).toEqual([]);
    const sub = await subscribe();
    const claim = await sendPings(server, INSTALL_B, [ping('400', { characterName: 'Thief', x: 999 }), ping('401')]);
    expect(claim.status).toBe(200);
    expect(claim.body.conflicts).toEqual(['400']);
    expect((await registry(server)).find((p) => p.key === 'he4000:400').name).toBe('Char400');
    await sub.waitFor((m) => m.type === 'ping' && m.player.key === 'he4000:401');
    expect(sub.messages.some((m) => m.type === 'ping' && m.player.x === 999)).toBe(false);

    await advanceClock(server, 23 * 60 * MINUTE);
    expect((await sendPings(server, INSTALL_B, [ping('400', { characterName: 'Thief' })])).body.conflicts).toEqual(['400']);
    await advanceClock(server, 61 * MINUTE);
    expect((await sendPings(server, INSTALL_B, [ping('400', { characterName: 'Thief' })])).body.conflicts).toEqual([]);
    expect((await registry(server)).find((p) => p.key === 'he4000:400').name).toBe('Thief');
    expect((await sendPings(server, INSTALL_A, [ping('400')])).body.conflicts).toEqual(['400']);
  });

  it('deletes an install: leave for its live characters, counts in the answer, gone from the registry', async () => {
    const install = 'a3bb189e-8bf9-4888-9912-ace4e6543002';
    await sendPings(server, install, [ping('500'), ping('501', { x: 7 }), ping('501', { x: 8 })]);
    await post(server, '/v1/friends', { installId: install, server: 'he4000', characterId: '100', action: 'add' });
    await post(server, '/v1/feedback', {
      installId: install, appVersion: '0.1.0', kind: 'offboarding', reasons: ['privacy'], rating: null, comment: null,
    });
    const sub = await subscribe();
    const res = await fetch(server.url + '/v1/me', { method: 'DELETE', headers: { 'x-install-id': install } });
    expect(res.status).toBe(200);
    expect(await res.json()).toEqual({ characters: 2, pings: 3 });
    await sub.waitFor((m) => m.type === 'leave' && m.key === 'he4000:500');
    await sub.waitFor((m) => m.type === 'leave' && m.key === 'he4000:501');
    const keys = (await registry(server)).map((p) => p.key);
    expect(keys).not.toContain('he4000:500');
    expect(keys).not.toContain('he4000:501');
    const again = await fetch(server.url + '/v1/me', { method: 'DELETE', headers: { 'x-install-id': install } });
    expect(await again.json()).toEqual({ characters: 0, pings: 0 });
    const bad = await fetch(server.url + '/v1/me', { method: 'DELETE', headers: { 'x-install-id': 'nope' } });
    expect(bad.status).toBe(400);
    expect((await bad.json()).field).toBe('x-install-id');
  });

  it('drops a subscriber that stops reading instead of buffering for it', async () => {
    const subscribers = async () => (await (await fetch(server.url + '/healthz')).json()).subscribers as number;
    const stalled = await subscribe('he4002');
    const reader = await subscribe('he4002');
    const before = await subscribers();
    // Stop reading on the stalled socket: the kernel buffers fill, then the server's queue.
    (stalled.ws as unknown as { _socket: { pause(): void } })._socket.pause();
    const install = 'e5f6a7b8-c9d0-4e1f-8a2b-3c4d5e6f7a8b';
    const long = 'Korriban '.padEnd(128, 'x');
    let rounds = 0;
    while ((await subscribers()) === before) {
      expect(rounds).toBeLessThan(400); // 80,000 messages of about 600 bytes: far beyond any buffer
      const batch = Array.from({ length: 200 }, (_, i) =>
        ping(String(700_000 + i), { server: 'he4002', x: rounds, y: i, areaName: long, characterName: `Slow${i}`.padEnd(60, 'z') }),
      );
      expect((await sendPings(server, install, batch)).status).toBe(200);
      rounds++;
    }
    expect(await subscribers()).toBe(before - 1);
    await reader.waitFor((m) => m.type === 'ping' && m.player.x === rounds - 1 && m.player.y === 199, 20_000);
    expect(reader.messages.filter((m) => m.type === 'ping')).toHaveLength(rounds * 200);
    expect(reader.closed).toBe(false);
    (stalled.ws as unknown as { _socket: { resume(): void } })._socket.resume();
    await stalled.waitFor(() => stalled.closed, 20_000).catch(() => undefined);
    expect(stalled.closed).toBe(true);
  }, 90_000);

  it('answers heat and activity in the shapes the client reads', async () => {
    // Twelve people: the thresholds count installations.
    for (let i = 0; i < 12; i++)
      await sendPings(server, installNo(0x900 + i), [ping(String(900 + i), { areaId: TYTHON, areaName: 'Tython', x: 10 + i, y: 10 })]);
    const heat = await (await fetch(`${server.url}/v1/heat?server=he4000&area=${TYTHON}&days=365`)).json();
    expect(heat).toMatchObject({ cell: expect.any(Number), players: 12, minPlayers: 10 });
    const cell = heat.cells.find((c: number[]) => c[0] === 0 && c[1] === 0);
    expect(cell).toEqual([0, 0, 12, 1, 12]);
    const activity = await (await fetch(`${server.url}/v1/activity?server=he4000&days=90`)).json();
    expect(activity.days).toBeGreaterThanOrEqual(1);
    expect(activity.grid).toHaveLength(7);
    for (const row of activity.grid) expect(row).toHaveLength(24);
    expect(activity.grid.flat().reduce((a: number, b: number) => a + b, 0)).toBeGreaterThanOrEqual(12);
    const quiet = await (await fetch(`${server.url}/v1/activity?server=he3000&days=90`)).json();
    expect(quiet.grid).toBeUndefined();
  });
});

describe('presence server: bad input and abuse', () => {
  let server: PresenceServer;
  beforeAll(async () => {
    server = await startPresenceServer({ args: ['--rate-limit', '30'] });
  }, 900_000);
  afterAll(async () => {
    await server.stop();
  });

  it('answers 400 naming the field and stores nothing of a bad batch', async () => {
    const cases: Array<[unknown, string]> = [
      ['{not json', 'body'],
      [{ installId: 'x', appVersion: '0.1.0', pings: [], sightings: [] }, 'installId'],
      [{ installId: INSTALL_A, appVersion: '0.1.0', pings: [ping('1'), ping('2', { server: 'eu1' })], sightings: [] }, 'pings[1].server'],
      [{ installId: INSTALL_A, appVersion: '0.1.0', pings: [ping('1', { characterId: '12e4' })], sightings: [] }, 'pings[0].characterId'],
      [{ installId: INSTALL_A, appVersion: '0.1.0', pings: [ping('1', { instance: 9 })], sightings: [] }, 'pings[0].instance'],
      [{ installId: INSTALL_A, appVersion: '0.1.0', pings: [ping('1', { status: 'afk' })], sightings: [] }, 'pings[0].status'],
      [{ installId: INSTALL_A, appVersion: '0.1.0', pings: [ping('1', { characterName: 'x'.repeat(200) })], sightings: [] }, 'pings[0].characterName'],
      [{ installId: INSTALL_A, appVersion: '0.1.0', pings: [ping('1')], sightings: [{ server: 'he4000' }] }, 'sightings[0].seenBy'],
      [{ installId: INSTALL_A, appVersion: '0.1.0', pings: [ping('1', { x: 'NaN' })], sightings: [] }, 'pings[0].x'],
    ];
    for (const [body, field] of cases) {
      const res = await post(server, '/v1/pings', body);
      expect(res.status, field).toBe(400);
      expect(res.body.field).toBe(field);
      expect(res.body.error).toEqual(expect.any(String));
    }
    expect(await registry(server)).toEqual([]);

    const bad = [
      ['/v1/heat?server=he4000&area=korriban', 'area'],
      ['/v1/heat?server=he4000&area=1&days=0', 'days'],
      ['/v1/registry?server=4000', 'server'],
      ['/v1/activity?days=90', 'server'],
    ];
    for (const [path, field] of bad) {
      const res = await fetch(server.url + path);
      expect(res.status, path).toBe(400);
      expect((await res.json()).field).toBe(field);
    }
    expect((await fetch(server.url + '/v1/nothing')).status).toBe(404);
    expect((await fetch(server.url + '/v1/pings')).status).toBe(405);
  });

  it('takes a full history batch and refuses a larger body', async () => {
    const history = Array.from({ length: 2000 }, (_, i) =>
      ping(String(1_000_000 + (i % 50)), { kind: 'history', status: null, raw: `[${i}] `.padEnd(300, 'x') }),
    );
    const sightings = Array.from({ length: 5000 }, (_, i) => ({
      server: 'he4000', seenBy: '1000000', characterId: String(i + 1), characterName: `Seen${i}`,
      areaId: KORRIBAN, x: i, y: -i, h: 5, logTs: Date.now() - 86_400_000, raw: `[${i}] `.padEnd(300, 'y'),
    }));
    const full = await post(server, '/v1/pings', {
      installId: INSTALL_B, appVersion: '0.1.0', historical: true, pings: history, sightings,
    });
    expect(full.status).toBe(200);
    expect(full.body).toMatchObject({ conflicts: [], accepted: 2000 });
    const huge = await post(server, '/v1/pings', 'x'.repeat(9 * 1024 * 1024));
    expect(huge.status).toBe(413);
  });

  it('limits requests per install with 429', async () => {
    const install = '9b2d5a2e-1f3c-4d5e-8f70-123456789abc';
    const statuses: number[] = [];
    for (let i = 0; i < 35; i++) statuses.push((await sendPings(server, install, [])).status);
    expect(statuses.slice(0, 30).every((s) => s === 200)).toBe(true);
    expect(statuses.slice(30)).toContain(429);
    // Another install is not affected.
    expect((await sendPings(server, INSTALL_A, [])).status).toBe(200);
  });

  it('answers CORS for the app and the dev server only', async () => {
    for (const origin of ['tolven://localhost', 'http://localhost:1420', 'http://127.0.0.1:1420']) {
      const res = await fetch(server.url + '/v1/pings', {
        method: 'OPTIONS',
        headers: { origin, 'access-control-request-method': 'POST', 'access-control-request-headers': 'content-type' },
      });
      expect(res.status).toBe(204);
      expect(res.headers.get('access-control-allow-origin')).toBe(origin);
      expect(res.headers.get('access-control-allow-headers')).toContain('x-install-id');
      expect(res.headers.get('access-control-allow-methods')).toContain('DELETE');
    }
    const stranger = await fetch(server.url + '/v1/registry?server=he4000', { headers: { origin: 'https://evil.example' } });
    expect(stranger.headers.get('access-control-allow-origin')).toBeNull();
    const health = await fetch(server.url + '/healthz', { headers: { origin: 'tolven://localhost' } });
    expect(await health.json()).toEqual({ ok: true, database: 'ok', subscribers: 0 });
    expect(health.headers.get('access-control-allow-origin')).toBe('tolven://localhost');
  });
});

describe('presence server: crashes and shutdown', () => {
  it('loses no acknowledged record when killed with SIGKILL during a stream of batches', async () => {
    const db = tempDbPath();
    let server = await startPresenceServer({ db, args: UNBOUNDED });
    const acked = new Set<string>();
    let inFlight: string[] = [];
    let next = 0;
    let streaming = true;
    const stream = (async () => {
      for (; streaming; ) {
        const ids = Array.from({ length: 25 }, () => String(10_000 + next++));
        inFlight = ids;
        let res;
        try {
          res = await sendPings(server, INSTALL_A, ids.map((id) => ping(id)));
        } catch {
          return; // the server died under this request
        }
        if (res.status !== 200) throw new Error('unexpected status ' + res.status);
        for (const id of ids) acked.add(id);
      }
    })();
    const stopped = stream.finally(() => (streaming = false));
    while (acked.size < 400 && streaming) await new Promise((r) => setTimeout(r, 5));
    server.proc.kill('SIGKILL');
    await stopped;
    expect(await server.exited).toBeNull();

    server = await startPresenceServer({ db });
    try {
      const stored = new Set((await registry(server)).map((p) => p.characterId as string));
      const missing = [...acked].filter((id) => !stored.has(id));
      expect(missing).toEqual([]);
      // The batch cut short is all there or not at all.
      const partial = inFlight.filter((id) => stored.has(id)).length;
      expect([0, inFlight.length]).toContain(partial);
    } finally {
      await server.stop();
    }
  });

  it('finishes the request in flight on SIGTERM and exits cleanly', async () => {
    const server = await startPresenceServer({ args: UNBOUNDED });
    const sub = await LiveClient.open(server, 'he4000');
    const body = JSON.stringify({
      installId: INSTALL_B, appVersion: '0.1.0', pings: Array.from({ length: 500 }, (_, i) => ping(String(20_000 + i))), sightings: [],
    });
    // Headers and half the body go out before the signal, the rest after: the
    // request is surely in flight. A raw socket, since node's HTTP client may
    // hold back a partly written request.
    const answer = new Promise<{ status: number; body: string }>((resolve, reject) => {
      const { port } = new URL(server.url);
      let text = '';
      const socket = connect(Number(port), '127.0.0.1', () => {
        socket.write(
          `POST /v1/pings HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n` +
            `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n` + body.slice(0, body.length / 2),
        );
        setTimeout(() => {
          server.proc.kill('SIGTERM');
          setTimeout(() => socket.write(body.slice(body.length / 2)), 100);
        }, 100);
      });
      socket.on('data', (d) => (text += d.toString()));
      socket.on('error', reject);
      socket.on('close', () => {
        const status = Number(/^HTTP\/1\.1 (\d+)/.exec(text)?.[1] ?? 0);
        resolve({ status, body: text.slice(text.indexOf('\r\n\r\n') + 4) });
      });
    });
    const res = await answer;
    expect(res.status).toBe(200);
    expect(JSON.parse(res.body).accepted).toBe(500);
    expect(await server.exited).toBe(0);
    await sub.waitFor(() => sub.closed);
    const restarted = await startPresenceServer({ db: server.db });
    try {
      expect((await registry(restarted)).length).toBe(500);
    } finally {
      await restarted.stop();
    }
  });
});

/** Sends raw bytes on a fresh connection and returns everything the server wrote back before closing. */
function rawExchange(server: PresenceServer, bytes: string | Buffer, waitMs = 3000): Promise<string> {
  return new Promise((resolve, reject) => {
    const { port } = new URL(server.url);
    let text = '';
    const socket = connect(Number(port), '127.0.0.1', () => socket.write(bytes));
    const timer = setTimeout(() => socket.destroy(), waitMs);
    socket.on('data', (d) => (text += d.toString('latin1')));
    socket.on('error', (e) => (text ? undefined : reject(e)));
    socket.on('close', () => {
      clearTimeout(timer);
      resolve(text);
    });
  });
}

const statusOf = (answer: string) => Number(/^HTTP\/1\.[01] (\d{3})/.exec(answer)?.[1] ?? 0);

describe('presence server: one installation cannot stall or shut the live channel', () => {
  let server: PresenceServer;
  beforeAll(async () => {
    server = await startPresenceServer({ args: ['--new-installs-per-address', '0', '--new-characters-per-address', '0'] });
  }, 900_000);
  afterAll(async () => {
    await server.stop();
  });

  it('sends each character of a batch once, however many records the batch held', async () => {
    const subs = await Promise.all(Array.from({ length: 20 }, () => LiveClient.open(server, 'he3001')));
    try {
      const moves = Array.from({ length: 1999 }, (_, i) => ping('31', { server: 'he3001', x: i, y: i }));
      const res = await sendPings(server, INSTALL_A, [...moves, ping('32', { server: 'he3001', x: 7 })]);
      expect(res.status).toBe(200);
      for (const sub of subs) {
        await sub.waitFor((m) => m.type === 'ping' && m.player.key === 'he3001:32');
        const pings = sub.messages.filter((m) => m.type === 'ping');
        expect(pings.map((m) => [m.player.key, m.player.x])).toEqual([['he3001:31', 1998], ['he3001:32', 7]]);
      }
    } finally {
      for (const sub of subs) sub.close();
    }
  });

  it('shows at most 16 live characters of one installation', async () => {
    const install = installNo(0x1600);
    await sendPings(server, install, Array.from({ length: 20 }, (_, i) => ping(String(1600 + i), { server: 'he4003' })));
    const sub = await LiveClient.open(server, 'he4003');
    try {
      const keys = sub.messages[0].players.map((p: any) => p.key).sort();
      expect(keys).toEqual(Array.from({ length: 16 }, (_, i) => `he4003:${1604 + i}`));
      expect(await registry(server, 'he4003')).toHaveLength(20);
    } finally {
      sub.close();
    }
  });

  it('takes new subscribers on a channel whose snapshot is larger than any subscriber queue', async () => {
    // 8,000 live characters with every text at its limit: about 6 MiB of snapshot.
    const long = (n: number, c: string) => c.repeat(n);
    for (let b = 0; b < 4; b++) {
      const pings = Array.from({ length: 2000 }, (_, i) =>
        ping(String(800_000 + b * 2000 + i), {
          server: 'he3000', characterName: long(64, 'N'), class: long(64, 'C'), discipline: long(64, 'D'),
          areaName: long(128, 'A'),
        }),
      );
      // Each batch from its own installations, 16 characters apiece (the live bound).
      for (let k = 0; k < 2000; k += 16)
        expect((await sendPings(server, installNo(0x10000 + b * 2000 + k), pings.slice(k, k + 16))).status).toBe(200);
    }
    const newcomer = await LiveClient.open(server, 'he3000');
    try {
      expect(newcomer.messages[0].players).toHaveLength(8000);
      expect(JSON.stringify(newcomer.messages[0]).length).toBeGreaterThan(4 * 1024 * 1024);
      // Still subscribed: later changes arrive.
      await sendPings(server, installNo(0x10000), [ping('800000', { server: 'he3000', x: 4242 })]);
      await newcomer.waitFor((m) => m.type === 'ping' && m.player.x === 4242);
      expect(newcomer.closed).toBe(false);
    } finally {
      newcomer.close();
    }
  }, 120_000);
});

describe('presence server: limits per address', () => {
  it('counts every request of an address, whatever install id, body or method it has', async () => {
    const server = await startPresenceServer({ args: ['--address-rate-limit', '20'] });
    try {
      const statuses: number[] = [];
      for (let i = 0; i < 8; i++) statuses.push((await sendPings(server, installNo(0x7000 + i), [])).status);
      for (let i = 0; i < 6; i++) statuses.push((await post(server, '/v1/pings', '{not json')).status);
      for (let i = 0; i < 6; i++) statuses.push((await fetch(`${server.url}/v1/registry?server=he4000`)).status);
      expect(statuses).toEqual([...Array(8).fill(200), ...Array(6).fill(400), ...Array(6).fill(200)]);
      const over = await fetch(`${server.url}/v1/registry?server=he4000`);
      expect(over.status).toBe(429);
      expect(over.headers.get('retry-after')).toBe('5');
      expect((await sendPings(server, installNo(0x7100), [])).status).toBe(429);
      // A forwarded address from a peer that is not a configured proxy changes nothing.
      const forged = await fetch(`${server.url}/healthz`, { headers: { 'x-forwarded-for': '198.51.100.7' } });
      expect(forged.status).toBe(429);
    } finally {
      await server.stop();
    }
  });

  it('takes the forwarded address only from a configured proxy', async () => {
    const server = await startPresenceServer({ args: ['--address-rate-limit', '3', '--trusted-proxy', '127.0.0.1'] });
    try {
      const get = (forwarded: string) => fetch(`${server.url}/healthz`, { headers: { 'x-forwarded-for': forwarded } });
      for (let i = 0; i < 3; i++) expect((await get('198.51.100.7')).status).toBe(200);
      expect((await get('198.51.100.7')).status).toBe(429);
      // What the client wrote left of the proxy's entry does not make it someone else.
      expect((await get('203.0.113.1, 198.51.100.7')).status).toBe(429);
      expect((await get('198.51.100.8')).status).toBe(200);
    } finally {
      await server.stop();
    }
  });

  it('lets an address bring only so many new installations a day', async () => {
    // Loopback is left alone by default (local tools); not here.
    const server = await startPresenceServer({ args: ['--new-installs-per-address', '3', '--quota-exempt', 'none'] });
    try {
      const statuses: number[] = [];
      for (let i = 0; i < 4; i++) statuses.push((await sendPings(server, installNo(0x8000 + i), [ping(String(80 + i))])).status);
      expect(statuses).toEqual([200, 200, 200, 429]);
      expect((await registry(server)).map((p) => p.key).sort()).toEqual(['he4000:80', 'he4000:81', 'he4000:82']);
      // Known installations go on as before.
      expect((await sendPings(server, installNo(0x8000), [ping('80', { x: 1 })])).status).toBe(200);
    } finally {
      await server.stop();
    }
  });
});

describe('presence server: malformed requests and memory', () => {
  let server: PresenceServer;
  beforeAll(async () => {
    server = await startPresenceServer({ args: ['--bodies-in-flight-mib', '12'] });
  }, 900_000);
  afterAll(async () => {
    await server.stop();
  });

  it('answers malformed HTTP before closing', async () => {
    const cases: Array<[string, string | Buffer, number]> = [
      ['bad Content-Length', 'POST /v1/pings HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\n', 400],
      ['two Content-Lengths', 'POST /v1/pings HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}', 400],
      ['Content-Length with chunked', 'POST /v1/pings HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n', 400],
      ['oversize chunk', 'POST /v1/pings HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n', 400],
      ['headers over 8 KB', `GET /healthz HTTP/1.1\r\nHost: x\r\nX-Pad: ${'p'.repeat(9000)}\r\n\r\n`, 431],
      ['bare LF', 'GET /healthz HTTP/1.1\nHost: x\n\n', 400],
      ['HTTP/0.9', 'GET /healthz\r\n\r\n', 400],
      ['HTTP/2 preface', 'PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n', 505],
      ['NUL in the path', Buffer.from('GET /heal\0thz HTTP/1.1\r\nHost: x\r\n\r\n', 'latin1'), 400],
    ];
    for (const [name, bytes, status] of cases) expect(statusOf(await rawExchange(server, bytes)), name).toBe(status);
    const head = await rawExchange(server, 'HEAD /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n');
    expect(statusOf(head)).toBe(200);
    expect(head).toMatch(/content-length: [1-9]/i);
    expect(head.slice(head.indexOf('\r\n\r\n') + 4)).toBe('');
  });

  it('refuses deep nesting at once and caps the bytes of bodies in flight', async () => {
    const started = Date.now();
    const deep = await post(server, '/v1/pings', '['.repeat(4_000_000));
    expect(deep.status).toBe(400);
    expect(deep.body.field).toBe('body');
    expect(Date.now() - started).toBeLessThan(3000);

    // Two bodies of 6 MiB announced and held open take the 12 MiB; a third waits its turn.
    const { port } = new URL(server.url);
    const holders = [0, 1].map(
      () =>
        new Promise<ReturnType<typeof connect>>((res) => {
          const s = connect(Number(port), '127.0.0.1', () => {
            s.write(`POST /v1/pings HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: ${6 * 1024 * 1024}\r\n\r\n[`);
            setTimeout(() => res(s), 200);
          });
          s.on('error', () => undefined);
        }),
    );
    const open = await Promise.all(holders);
    try {
      const third = await rawExchange(server, `POST /v1/pings HTTP/1.1\r\nHost: x\r\nContent-Length: ${6 * 1024 * 1024}\r\n\r\n`);
      expect(statusOf(third)).toBe(503);
    } finally {
      for (const s of open) s.destroy();
    }
    // Once they are gone the room is back.
    await new Promise((r) => setTimeout(r, 200));
    expect((await sendPings(server, INSTALL_A, [])).status).toBe(200);
  });

  it('takes ids in one spelling only', async () => {
    for (const [over, field] of [
      [{ characterId: '02001' }, 'pings[0].characterId'],
      [{ server: 'he04000' }, 'pings[0].server'],
      [{ server: 'HE4000' }, 'pings[0].server'],
      [{ areaId: '0137438953622' }, 'pings[0].areaId'],
    ] as const) {
      const res = await sendPings(server, INSTALL_A, [ping('2001', over)]);
      expect(res.status, field).toBe(400);
      expect(res.body.field).toBe(field);
    }
    expect((await fetch(`${server.url}/v1/registry?server=he04000`)).status).toBe(400);
  });
});

describe('presence server: what an installation can ask about itself', () => {
  it('GET /v1/me lists the asking installation\'s characters, records and friends, nobody else\'s', async () => {
    const server = await startPresenceServer();
    try {
      const before = Date.now();
      await sendPings(server, INSTALL_A, [ping('501', { x: 1 }), ping('501', { x: 2 })]);
      await post(server, '/v1/pings', {
        installId: INSTALL_A, appVersion: '0.1.0', pings: [],
        sightings: [{ server: 'he4000', seenBy: '501', characterId: '777', characterName: 'Seen', areaId: KORRIBAN, x: 1, y: 2, h: 3, logTs: 1_700_000_000_000, raw: null }],
      });
      await post(server, '/v1/friends', { installId: INSTALL_A, server: 'he4001', characterId: '42', action: 'add' });
      await sendPings(server, INSTALL_B, [ping('502')]);

      const me = async (installId: string) => {
        const res = await fetch(`${server.url}/v1/me`, { headers: { 'x-install-id': installId } });
        expect(res.status).toBe(200);
        return res.json();
      };
      const mine = await me(INSTALL_A);
      expect(mine).toEqual({
        characters: [
          {
            server: 'he4000', characterId: '501', characterName: 'Char501', status: 'ic',
            positions: { count: 2, oldest: expect.any(Number), newest: expect.any(Number) },
            sightings: { count: 1, oldest: 1_700_000_000_000, newest: 1_700_000_000_000 },
          },
        ],
        friends: [{ server: 'he4001', characterId: '42', since: expect.any(Number) }],
      });
      expect(mine.characters[0].positions.oldest).toBeGreaterThanOrEqual(before);
      expect((await me(INSTALL_B)).characters.map((c: any) => c.characterId)).toEqual(['502']);
      // Quoted, so a millisecond timestamp that happens to hold the digits 501 does not trip it.
      const theirs = JSON.stringify(await me(INSTALL_B));
      expect(theirs).not.toContain('"501"');
      expect(theirs).not.toContain('Char501');
      expect(await me('11111111-2222-4333-8444-555555555555')).toEqual({ characters: [], friends: [] });
      const bad = await fetch(`${server.url}/v1/me`, { headers: { 'x-install-id': 'nope' } });
      expect(bad.status).toBe(400);

      // After deletion nothing is left to list.
      await fetch(server.url + '/v1/me', { method: 'DELETE', headers: { 'x-install-id': INSTALL_A } });
      expect(await me(INSTALL_A)).toEqual({ characters: [], friends: [] });
    } finally {
      await server.stop();
    }
  });

  it('drops a character from the registry 30 days after its last record', async () => {
    const server = await startPresenceServer({ args: ['--test-clock'] });
    try {
      await sendPings(server, INSTALL_A, [ping('601')]);
      await advanceClock(server, 29 * 24 * 60 * MINUTE);
      await sendPings(server, INSTALL_B, [ping('602')]);
      expect((await registry(server)).map((p) => p.key).sort()).toEqual(['he4000:601', 'he4000:602']);
      await advanceClock(server, 24 * 60 * MINUTE);
      expect((await registry(server)).map((p) => p.key)).toEqual(['he4000:602']);
    } finally {
      await server.stop();
    }
  });
});

describe('presence server: storage faults', () => {
  it('refuses to start a second server on the same SQLite file', async () => {
    const first = await startPresenceServer();
    try {
      await expect(startPresenceServer({ db: first.db })).rejects.toThrow(/another tolven-presence is already serving/);
      // The first one is unharmed.
      expect((await fetch(first.url + '/healthz')).status).toBe(200);
    } finally {
      await first.stop();
    }
    // Once it has stopped the file is free again.
    const again = await startPresenceServer({ db: first.db });
    await again.stop();
  });

  it('reports a database file that was removed while running', async () => {
    const server = await startPresenceServer();
    try {
      expect((await fetch(server.url + '/healthz')).status).toBe(200);
      rmSync(server.db);
      const res = await fetch(server.url + '/healthz');
      expect(res.status).toBe(503);
      const body = await res.json();
      expect(body.ok).toBe(false);
      expect(body.database).toContain('missing');
    } finally {
      await server.stop();
    }
  });

  it('reports a database it cannot write to', async (ctx) => {
    const db = tempDbPath();
    (await startPresenceServer({ db }).then((s) => s.stop()));
    // Root writes through file modes, so there the file is made immutable instead.
    const root = process.getuid?.() === 0;
    const lock = root
      ? spawnSync('chattr', ['+i', db]).status === 0
      : (chmodSync(db, 0o444), true);
    if (!lock) return ctx.skip();
    try {
      const server = await startPresenceServer({ db });
      try {
        const res = await fetch(server.url + '/healthz');
        expect(res.status).toBe(503);
        expect((await res.json()).database).toMatch(/read-only|readonly/);
        expect((await sendPings(server, INSTALL_A, [ping('701')])).status).toBe(500);
      } finally {
        await server.stop();
      }
    } finally {
      if (root) spawnSync('chattr', ['-i', db]);
      else chmodSync(db, 0o644);
    }
  });
});

describe('presence server: live subscribers a public server can hold', () => {
  /** Opens a socket and resolves with how the server closed it (or 'open' once a snapshot came). */
  function attempt(server: PresenceServer, gameServer = 'he4000'): Promise<{ ws?: WebSocket; code?: number; reason?: string }> {
    return new Promise((resolve) => {
      const ws = new WebSocket(`${server.wsUrl}/v1/live?server=${gameServer}`);
      ws.on('message', (d) => {
        if (JSON.parse(d.toString()).type === 'snapshot') resolve({ ws });
      });
      ws.on('close', (code, reason) => resolve({ code, reason: reason.toString() }));
      ws.on('error', () => undefined);
    });
  }

  it('refuses subscribers beyond the per-address and total limits with a reason', async () => {
    const server = await startPresenceServer({ args: ['--max-subscribers-per-address', '2', '--max-subscribers', '3'] });
    const open: WebSocket[] = [];
    try {
      for (let i = 0; i < 2; i++) open.push((await attempt(server)).ws!);
      const third = await attempt(server);
      expect(third).toEqual({ code: 1013, reason: 'too many live subscribers from this address' });
      // A slot given back is free again.
      open.shift()!.close();
      await new Promise((r) => setTimeout(r, 200));
      const again = await attempt(server);
      expect(again.ws).toBeDefined();
      open.push(again.ws!);
      const health = await (await fetch(server.url + '/healthz')).json();
      expect(health.subscribers).toBe(2);
    } finally {
      for (const ws of open) ws.close();
      await server.stop();
    }
    const small = await startPresenceServer({ args: ['--max-subscribers', '1'] });
    try {
      const first = await attempt(small);
      expect((await attempt(small, 'he4001'))).toEqual({ code: 1013, reason: 'server full, try again later' });
      first.ws!.close();
    } finally {
      await small.stop();
    }
  });
});
