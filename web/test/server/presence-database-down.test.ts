// A presence server whose PostgreSQL goes down while it runs: clients are told to come
// back later (503 with Retry-After), not that the server broke, and the log says so
// without a line per request.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startPresenceServer, testPing, type PresenceServer } from '../support/presence-server';
import { postgresBin, startPostgres, type Postgres } from './postgres';

const install = '00000000-0000-4000-8000-0000000000d5';

async function post(server: PresenceServer, path: string, body: unknown) {
  const res = await fetch(server.url + path, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });
  return { status: res.status, retryAfter: res.headers.get('retry-after'), body: (await res.json().catch(() => null)) as any };
}

const pings = (x: number) => ({ installId: install, appVersion: '0.1.0', pings: [testPing('951', { x })], sightings: [] });

/** The server's failed-request lines so far, as parsed JSON. */
function failureLines(server: PresenceServer): Array<Record<string, any>> {
  return server
    .stderr()
    .split('\n')
    .filter((l) => l.includes('"request_failed"'))
    .map((l) => JSON.parse(l));
}

describe.skipIf(!postgresBin())('presence server with its PostgreSQL down', () => {
  let pg: Postgres;
  let server: PresenceServer;

  beforeAll(async () => {
    pg = startPostgres();
    server = await startPresenceServer({ db: pg.url });
  }, 900_000);

  afterAll(async () => {
    await server?.dispose();
    pg?.stop();
  });

  it('answers 503 with Retry-After while the database is down, logs the failures once per kind, and recovers', async () => {
    expect((await post(server, '/v1/pings', pings(1))).status).toBe(200);
    // A client's own mistake is a failed request too.
    expect((await post(server, '/v1/pings', '{not json')).status).toBe(400);

    pg.down();
    try {
      const answers = [];
      for (let i = 0; i < 12; i++) answers.push(await post(server, '/v1/pings', pings(2 + i)));
      answers.push(await post(server, '/v1/friends', { installId: install, server: 'he4000', characterId: '77', action: 'add' }));
      for (const a of answers) {
        expect(a.status).toBe(503);
        expect(Number(a.retryAfter)).toBeGreaterThan(0);
        expect(a.body.error).toMatch(/database is unavailable/);
      }
    } finally {
      pg.up();
    }

    const lines = failureLines(server);
    const bad = lines.filter((l) => l.status === 400);
    expect(bad).toHaveLength(1);
    expect(bad[0]).toMatchObject({ level: 'warn', method: 'POST', path: '/v1/pings', reason: 'invalid JSON' });
    // Twelve failed pings, one line: the rest are counted on the next line of the kind.
    const down = lines.filter((l) => l.status === 503 && l.path === '/v1/pings');
    expect(down).toHaveLength(1);
    expect(down[0]!.reason).toMatch(/database|connection|server/i);
    expect(lines.filter((l) => l.status === 503 && l.path === '/v1/friends')).toHaveLength(1);
    expect(lines.some((l) => l.status === 500)).toBe(false);

    // Back as soon as the database is.
    const deadline = Date.now() + 10_000;
    let status = 0;
    while (Date.now() < deadline && (status = (await post(server, '/v1/pings', pings(20))).status) !== 200) {
      await new Promise((r) => setTimeout(r, 100));
    }
    expect(status).toBe(200);
  }, 60_000);
});
