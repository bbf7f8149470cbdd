// The real presence server over HTTP and WebSocket on loopback.
import { connect } from 'node:net';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import {
  LiveClient,
  removeTempDirs,
  startPresenceServer,
  tempDbPath,
  type PresenceServer,
} from '../support/presence-server';

const INSTALL_A = '0f8fad5b-d9cb-469f-a165-70867728950e';
const INSTALL_B = '7c9e6679-7425-40de-944b-e07fc1f90ae7';
const KORRIBAN = '137438953622';
const TYTHON = '137438953533';
const MINUTE = 60_000;

function ping(characterId: string, over: Record<string, unknown> = {}) {
  return {
    kind: 'move',
    server: 'he4000',
    characterId,
    characterName: `Char${characterId}`,
    class: 'Sage',
    discipline: 'Seer',
    areaId: KORRIBAN,
    areaName: 'Korriban',
    areaMode: null,
    x: 120,
    y: -340,
    h: 12,
    heading: 90,
    hp: 100,
    hpMax: 100,
    status: 'ic',
    lfrp: false,
    instance: null,
    logTs: Date.now(),
    raw: null,
    ...over,
  };
}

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
    server = await startPresenceServer({ args: ['--test-clock'] });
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

    const r = await sendPings(server, INSTALL_B, [ping('200', { x: 1, y: 2 }), ping('200', { x: 3, y: 4 })]);
    expect(r).toMatchObject({ status: 200, body: { conflicts: [] } });
    await early.waitFor((m) => m.type === 'ping' && m.player.x === 3);
    const late = await subscribe();
    expect(late.messages[0].players.map((p: any) => p.key).sort()).toEqual(['he4000:100', 'he4000:200']);

    await sendPings(server, INSTALL_B, [ping('200', { kind: 'status', status: 'invisible', x: 4242, y: 4343, h: 44 })]);
    await early.waitFor((m) => m.type === 'leave');
    await late.waitFor((m) => m.type === 'leave');
    expect(early.messages.map((m) => m.type)).toEqual(['snapshot', 'ping', 'ping', 'leave']);
    expect(early.messages.slice(1, 3).map((m) => m.player.x)).toEqual([1, 3]);
    expect(early.messages[3]).toEqual({ type: 'leave', key: 'he4000:200' });
    expect(late.messages.map((m) => m.type)).toEqual(['snapshot', 'leave']);

    // The invisible position reaches nobody: not the channel, not the registry, not a new snapshot.
    const fresh = await subscribe();
    const everything = JSON.stringify([early.messages, late.messages, fresh.messages, await registry(server)]);
    expect(everything).not.toContain('4242');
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
    const heatInstall = 'd1b0a1e2-3c4d-4e5f-8a9b-0c1d2e3f4a5b';
    const pings = Array.from({ length: 12 }, (_, i) =>
      ping(String(900 + i), { areaId: TYTHON, areaName: 'Tython', x: 10 + i, y: 10 }),
    );
    await sendPings(server, heatInstall, pings);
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
    expect(await health.json()).toEqual({ ok: true, subscribers: 0 });
    expect(health.headers.get('access-control-allow-origin')).toBe('tolven://localhost');
  });
});

describe('presence server: crashes and shutdown', () => {
  it('loses no acknowledged record when killed with SIGKILL during a stream of batches', async () => {
    const db = tempDbPath();
    let server = await startPresenceServer({ db });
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
    const server = await startPresenceServer();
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
