// Three real presence server instances over one real PostgreSQL database: the live channel,
// ownership and limits hold across them, and they survive losing an instance or the database.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { LiveClient, startPresenceServer, testPing, type PresenceServer } from '../support/presence-server';
import { postgresBin, startPostgres, type Postgres } from './postgres';

const LIMITS = ['--max-live-per-install', '1000', '--new-installs-per-address', '0', '--new-characters-per-address', '0'];

function installNo(n: number): string {
  return `${n.toString(16).padStart(8, '0')}-0000-4000-8000-0000000000c1`;
}

function ping(characterId: string, x: number, over: Record<string, unknown> = {}) {
  return testPing(characterId, { x, ...over });
}

async function send(server: PresenceServer, install: string, pings: unknown[]) {
  const res = await fetch(server.url + '/v1/pings', {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ installId: install, appVersion: '0.1.0', pings, sightings: [] }),
  });
  return { status: res.status, body: (await res.json().catch(() => null)) as any };
}

async function me(server: PresenceServer, install: string) {
  const res = await fetch(server.url + '/v1/me', { headers: { 'x-install-id': install } });
  expect(res.status).toBe(200);
  return (await res.json()) as { characters: Array<{ characterId: string; status: string | null; positions: { count: number } }> };
}

/** What a subscriber shows for each character after every message so far: key -> x (null once left). */
function view(client: LiveClient, from = 0): Map<string, number | null> {
  const players = new Map<string, number | null>();
  for (const m of client.messages.slice(from)) {
    if (m.type === 'snapshot') {
      players.clear();
      for (const p of m.players) players.set(p.key, p.x);
    } else if (m.type === 'ping') players.set(m.player.key, m.player.x);
    else if (m.type === 'leave') players.set(m.key, null);
  }
  return players;
}

async function until(check: () => boolean | Promise<boolean>, what: string, timeoutMs = 8000) {
  const deadline = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

describe.skipIf(!postgresBin())('three instances on one PostgreSQL', () => {
  let pg: Postgres;
  let nodes: PresenceServer[] = [];
  const clients: LiveClient[] = [];

  const startNode = (extra: string[] = []) => startPresenceServer({ db: pg.url, args: [...LIMITS, ...extra] });
  const subscribe = async (node: PresenceServer) => {
    const c = await LiveClient.open(node, 'he4000');
    c.ws.on('error', () => {}); // a killed instance resets the socket; closing is what counts
    clients.push(c);
    return c;
  };

  beforeAll(async () => {
    pg = startPostgres();
    // The first alone: it builds the server when its binary is missing (slow, once).
    nodes = [await startNode()];
    nodes.push(...(await Promise.all([startNode(), startNode()])));
  }, 900_000);

  afterEach(() => {
    for (const c of clients.splice(0)) c.close();
  });

  afterAll(async () => {
    await Promise.all(nodes.map((n) => n.dispose()));
    pg?.stop();
  });

  it('delivers a change accepted by any instance to the subscribers of every instance, in order and once', async () => {
    const [a, b, c] = nodes as [PresenceServer, PresenceServer, PresenceServer];
    const subs = await Promise.all([a, b, c].map(subscribe));
    const install = installNo(1);

    // One character moved through all three instances in turn: each subscriber sees its
    // positions in the order they were accepted, none twice (a change already overtaken
    // by a newer one may be left out), and ends on the last.
    const xs = [10, 20, 30, 40, 50, 60];
    for (const [i, x] of xs.entries()) expect((await send(nodes[i % 3]!, install, [ping('501', x)])).status).toBe(200);
    for (const s of subs) {
      await s.waitFor((m) => m.type === 'ping' && m.player.key === 'he4000:501' && m.player.x === 60);
      const seen = s.messages.filter((m) => m.type === 'ping' && m.player.key === 'he4000:501').map((m) => m.player.x);
      expect(seen.every((x: number, i: number) => i === 0 || x > seen[i - 1])).toBe(true);
      expect(seen.every((x: number) => xs.includes(x))).toBe(true);
    }

    // A batch too large for one notification goes packed; one whose packed form is still too
    // large (names nothing shrinks) goes by id through the database. Either way the other
    // instances show each of its characters, in the batch's order.
    const storedAnnouncements = () => Number(pg.queryValue('SELECT count(*) FROM live_events'));
    let seed = 7;
    const noise = (n: number) =>
      Array.from({ length: n }, () => {
        seed = (seed * 1103515245 + 12345) % 2 ** 31;
        return 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789'[seed % 62];
      }).join('');
    const batches = [
      { install: installNo(2), stored: 0, pings: Array.from({ length: 80 }, (_, i) => ping(String(600 + i), i + 0.5, { characterName: `Long${'x'.repeat(40)}${i}` })) },
      { install: installNo(3), stored: 1, pings: Array.from({ length: 200 }, (_, i) => ping(String(1000 + i), i, { characterName: noise(60) })) },
    ];
    for (const batch of batches) {
      const before = storedAnnouncements();
      expect((await send(b, batch.install, batch.pings)).status).toBe(200);
      expect(storedAnnouncements() - before).toBe(batch.stored);
      const batchIds = new Set(batch.pings.map((p) => p.characterId));
      const lastKey = `he4000:${batch.pings[batch.pings.length - 1]!.characterId}`;
      for (const s of [subs[0]!, subs[2]!]) {
        await s.waitFor((m) => m.type === 'ping' && m.player.key === lastKey);
        const seen = s.messages.filter((m) => m.type === 'ping' && batchIds.has(m.player.characterId));
        expect(seen.map((m) => m.player.characterId)).toEqual(batch.pings.map((p) => p.characterId));
        expect(seen.map((m) => m.player.name)).toEqual(batch.pings.map((p) => p.characterName));
      }
    }

    // Leaving reaches everyone too, and a newcomer on another instance starts from the same state.
    expect((await send(c, install, [ping('501', 60, { status: 'invisible' })])).status).toBe(200);
    for (const s of subs) await s.waitFor((m) => m.type === 'leave' && m.key === 'he4000:501');
    const late = await subscribe(a);
    const snapshot = late.messages[0].players.map((p: any) => p.key);
    expect(snapshot).not.toContain('he4000:501');
    expect(snapshot).toContain('he4000:679');
  });

  it('decides ownership in the database: a conflict across instances resolves as on one', async () => {
    const [a, b] = nodes as [PresenceServer, PresenceServer];
    const x = installNo(10);
    const y = installNo(11);

    // Taken on A, refused on B.
    expect((await send(a, x, [ping('701', 1)])).body.conflicts).toEqual([]);
    expect((await send(b, y, [ping('701', 2)])).body.conflicts).toEqual(['701']);

    // Both claim new characters at the same moment through different instances:
    // each character has exactly one owner, and the other is told.
    const ids = Array.from({ length: 12 }, (_, i) => String(720 + i));
    const [fromX, fromY] = await Promise.all([
      send(a, x, ids.map((id) => ping(id, 5))),
      send(b, y, [...ids].reverse().map((id) => ping(id, 6))),
    ]);
    expect(fromX.status).toBe(200);
    expect(fromY.status).toBe(200);
    const owned = async (install: string) =>
      new Set((await me(a, install)).characters.filter((c) => c.status === 'ic').map((c) => c.characterId));
    const [ownX, ownY] = [await owned(x), await owned(y)];
    for (const id of ids) {
      expect(ownX.has(id) !== ownY.has(id)).toBe(true);
      const told = [fromX.body.conflicts.includes(id), fromY.body.conflicts.includes(id)];
      expect(told).toEqual([ownY.has(id), ownX.has(id)]);
    }
  });

  // Limits counted per instance would let a client spread over three get three times as much.
  it.each([
    {
      limit: 'requests per installation',
      args: ['--rate-limit', '4'],
      request: (n: PresenceServer, i: number) => send(n, installNo(30), [ping('801', i)]),
      allowed: 4,
    },
    {
      limit: 'new installations per address and day',
      args: ['--new-installs-per-address', '2', '--quota-exempt', 'none'],
      request: (n: PresenceServer, i: number) => send(n, installNo(40 + i), [ping(String(810 + i), i)]),
      allowed: 2,
    },
  ])('counts $limit across instances', async ({ args, request, allowed }) => {
    const limited = await Promise.all([startNode(args), startNode(args), startNode(args)]);
    try {
      const statuses: number[] = [];
      for (let i = 0; i < 6; i++) statuses.push((await request(limited[i % 3]!, i)).status);
      expect(statuses).toEqual([...Array(allowed).fill(200), ...Array(6 - allowed).fill(429)]);
    } finally {
      await Promise.all(limited.map((n) => n.dispose()));
    }
  });

  it('shows a batch over the live bound alike on every instance: its newest, the rest leave', async () => {
    const bounded = await Promise.all([startNode(['--max-live-per-install', '3']), startNode(['--max-live-per-install', '3'])]);
    try {
      const [d, e] = bounded as [PresenceServer, PresenceServer];
      const subs = [await subscribe(d), await subscribe(e)];
      const install = installNo(70);
      const ours = (key: string) => key.startsWith('he4000:310');
      expect((await send(d, install, [ping('3101', 1), ping('3102', 1)])).status).toBe(200);
      for (const s of subs) await s.waitFor((m) => m.type === 'ping' && m.player.key === 'he4000:3102');
      const from = subs.map((s) => s.messages.length);

      // 3101 was showing and gives way within the batch, 3103 never shows, 3102 is the longest quiet.
      const batch = ['3101', '3103', '3104', '3105', '3106'].map((id) => ping(id, 2));
      expect((await send(d, install, batch)).status).toBe(200);
      for (const [i, s] of subs.entries()) {
        await s.waitFor((m) => m.type === 'ping' && m.player.key === 'he4000:3106');
        const told = s.messages
          .slice(from[i])
          .map((m) => (m.type === 'ping' ? ['ping', m.player.key] : [m.type, m.key]))
          .filter(([, key]) => ours(key));
        expect(told).toEqual([
          ['leave', 'he4000:3102'],
          ['leave', 'he4000:3101'],
          ['ping', 'he4000:3104'],
          ['ping', 'he4000:3105'],
          ['ping', 'he4000:3106'],
        ]);
      }
      const late = await subscribe(e);
      expect(late.messages[0].players.map((p: any) => p.key).filter(ours).sort()).toEqual([
        'he4000:3104',
        'he4000:3105',
        'he4000:3106',
      ]);
    } finally {
      await Promise.all(bounded.map((n) => n.dispose()));
    }
  });

  it('loses no acknowledged record when an instance is killed, and its subscribers resume elsewhere', async () => {
    const extra = await startNode();
    const [a, b] = nodes as [PresenceServer, PresenceServer];
    const onVictim = [await subscribe(extra), await subscribe(extra)];
    const watcher = await subscribe(a);
    const writers = [0, 1, 2].map((w) => ({ install: installNo(50 + w), id: String(900 + w), sent: 0, acked: 0, lastAcked: 0 }));
    const targets = [a, b, extra];
    let stop = false;
    const loops = writers.map(async (w, i) => {
      let target = targets[i]!;
      while (!stop) {
        const x = ++w.sent;
        try {
          const res = await send(target, w.install, [ping(w.id, x)]);
          if (res.status === 200) {
            w.acked++;
            w.lastAcked = x;
          }
        } catch {
          target = a; // the instance is gone: carry on through another
        }
      }
    });
    await until(() => writers.every((w) => w.acked >= 5), 'every writer to get through');
    extra.proc.kill('SIGKILL');
    await extra.exited;
    const ackedAtKill = writers.map((w) => w.acked);

    // The dropped subscribers reconnect to another instance and start from a snapshot.
    await until(() => onVictim.every((s) => s.closed), 'the subscribers to notice');
    const resumed = await Promise.all(onVictim.map(() => subscribe(b)));
    await until(() => writers.every((w, i) => w.acked >= ackedAtKill[i]! + 5), 'writing to go on');
    stop = true;
    await Promise.all(loops);

    for (const w of writers) {
      const stored = (await me(b, w.install)).characters.find((c) => c.characterId === w.id)!;
      expect(stored.positions.count).toBeGreaterThanOrEqual(w.acked);
      expect(stored.positions.count).toBeLessThanOrEqual(w.sent);
    }
    for (const s of [...resumed, watcher]) {
      await until(
        () => writers.every((w) => view(s).get(`he4000:${w.id}`) === w.lastAcked),
        'every subscriber to show the last acknowledged positions',
      );
      expect(s.messages[0].type).toBe('snapshot');
    }
    await extra.dispose();
  }, 30_000);

  it('recovers from a PostgreSQL restart without being restarted', async () => {
    const subs = await Promise.all(nodes.map(subscribe));
    const install = installNo(60);
    expect((await send(nodes[0]!, install, [ping('950', 1)])).status).toBe(200);
    for (const s of subs) await s.waitFor((m) => m.type === 'ping' && m.player.key === 'he4000:950');
    const before = subs.map((s) => s.messages.length);

    pg.down();
    // Every connection of every instance goes: the health answers say so, a write fails.
    const down = await Promise.all(nodes.map((n) => fetch(n.url + '/healthz').then(async (r) => [r.status, await r.json()] as const)));
    for (const [status, body] of down) {
      expect(status).toBe(503);
      expect(body.database).not.toBe('ok');
    }
    expect((await send(nodes[1]!, install, [ping('950', 1.5)])).status).toBeGreaterThanOrEqual(500);
    await sleep(600);
    pg.up();
    // Written as soon as the database takes it again: instances whose feed was still
    // reconnecting catch it by reading the database anew.
    await until(async () => (await send(nodes[0]!, install, [ping('950', 2)])).status === 200, 'a write after the restart');

    for (const [i, s] of subs.entries()) {
      await until(() => view(s).get('he4000:950') === 2, `subscriber ${i} to show the new position`);
      // A fresh snapshot after the reconnect, and the new position not delivered twice.
      await s.waitFor((m) => m.type === 'snapshot' && s.messages.indexOf(m) >= before[i]!);
      const after = s.messages.slice(before[i]);
      const snapIndex = after.findIndex((m) => m.type === 'snapshot');
      const inSnapshot = after[snapIndex].players.some((p: any) => p.key === 'he4000:950' && p.x === 2);
      const isNew = (m: any) => m.type === 'ping' && m.player.key === 'he4000:950' && m.player.x === 2;
      expect(after.filter(isNew).length).toBeLessThanOrEqual(1);
      expect(after.slice(snapIndex + 1).filter(isNew).length).toBe(inSnapshot ? 0 : 1);
    }
    await until(async () => {
      const health = await Promise.all(nodes.map((n) => fetch(n.url + '/healthz').then((r) => r.json() as any)));
      return health.every((h) => h.ok && h.database === 'ok' && h.liveFeed === 'ok');
    }, 'every instance to report healthy (the write probe runs every 10 s)', 15_000);
    // And the channel works as before.
    expect((await send(nodes[2]!, install, [ping('950', 3)])).status).toBe(200);
    for (const s of subs) await s.waitFor((m) => m.type === 'ping' && m.player.key === 'he4000:950' && m.player.x === 3);
  }, 40_000);
});
