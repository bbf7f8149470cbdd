import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { buildPing, buildSighting, fetchRegistry, UplinkClient, type Ping, type UplinkStatus } from '../../presence';
import { ManualTimers, until } from '../support/manual-timers';
import { MemoryStorage } from '../support/memory-storage';
import { startPresenceServer, type PresenceServer } from '../support/presence-server';

let server: PresenceServer;
beforeAll(async () => {
  server = await startPresenceServer();
});
afterAll(async () => {
  await server?.dispose();
});

let nextId = 690000000100000;
const newCharacterId = () => String(nextId++);

function sessionOf(characterId: string, x: number) {
  return {
    ownerId: characterId,
    ownerName: 'Vessa',
    server: 'he4000',
    cls: 'Sith Warrior',
    disc: 'Juggernaut',
    area: { name: 'Nar Shaddaa', id: '137438987989', mode: null, modeId: null },
    pos: { x, y: -785.4, z: 12.05, heading: 87.3, hp: 100, hpMax: 100, at: '21:04:17.250', atMs: Date.now() },
  };
}

const movePing = (characterId: string, x: number): Ping => buildPing('move', sessionOf(characterId, x), 'ic', false, null, null)!;

function client(storage: MemoryStorage, timers: ManualTimers, url = server.url, enabled = true): UplinkClient {
  return new UplinkClient(url, enabled, { storage, timers });
}

/** Fires the armed send and waits for the batch it starts to end. */
async function fireBatch(c: UplinkClient, timers: ManualTimers): Promise<number | undefined> {
  const delay = timers.fire();
  await until(() => c.status !== 'sending', 'the batch to end');
  return delay;
}

async function registered(characterId: string) {
  return (await fetchRegistry(server.url, 'he4000')).find((p) => p.characterId === characterId);
}

describe('uplink queue', () => {
  it('a queue stored by one client is sent, oldest first, by the next one made on the same storage', async () => {
    const storage = new MemoryStorage();
    const id = newCharacterId();
    const timers = new ManualTimers();
    const before = client(storage, timers, server.url, false);
    for (const x of [1, 2, 3]) before.push(movePing(id, x));
    expect(timers.count).toBe(0);
    expect(JSON.parse(storage.getItem('tolven:uplink:queue')!).pings).toHaveLength(3);

    const after = client(storage, timers);
    expect(after.installId).toBe(before.installId);
    expect(after.queued).toBe(3);
    expect(timers.count).toBe(0);
    after.push(movePing(id, 4));
    expect(await fireBatch(after, timers)).toBe(3000);
    expect(after.status).toBe('idle');
    expect(after.sent).toBe(4);
    expect(after.queued).toBe(0);
    expect(JSON.parse(storage.getItem('tolven:uplink:queue')!)).toEqual({ pings: [], sightings: [] });
    expect((await registered(id))?.x).toBe(4);
  });

  it('450 pings go out as 200, 200 and 50, each next batch 500 ms after the last success', async () => {
    const timers = new ManualTimers();
    const c = client(new MemoryStorage(), timers);
    const id = newCharacterId();
    for (let i = 0; i < 450; i++) c.push(movePing(id, i));
    const sentAfter: number[] = [];
    const delays: Array<number | undefined> = [];
    while (timers.count > 0) {
      delays.push(await fireBatch(c, timers));
      sentAfter.push(c.sent);
    }
    expect(delays).toEqual([3000, 500, 500]);
    expect(sentAfter).toEqual([200, 400, 450]);
    expect((await registered(id))?.x).toBe(449);
  });

  it('a garbled log time never produces a record the server refuses, so nothing stalls the queue', async () => {
    const timers = new ManualTimers();
    const c = client(new MemoryStorage(), timers);
    const id = newCharacterId();
    const garbled = { ...sessionOf(id, 7), pos: { ...sessionOf(id, 7).pos, atMs: NaN } };
    const ping = buildPing('move', garbled, 'ic', false, null, null)!;
    c.push(ping);
    expect(buildSighting({ id: '690000000009998', name: 'Orrin', x: 1, y: 2, z: 3, atMs: NaN }, garbled, null)).toBeUndefined();
    c.pushSighting(buildSighting({ id: '690000000009998', name: 'Orrin', x: 1, y: 2, z: 3, atMs: Date.now() }, garbled, null)!);
    await fireBatch(c, timers);
    expect([c.status, c.queued, c.sent, c.lastError]).toEqual(['idle', 0, 2, '']);
    expect((await registered(id))?.x).toBe(7);
  });

  it('keeps everything while the server is down, retrying after 5, 10, 20, 40, 80, 120, 120 s', async () => {
    const down = await startPresenceServer();
    try {
      const storage = new MemoryStorage();
      const timers = new ManualTimers();
      const c = client(storage, timers, down.url);
      const states: Array<[UplinkStatus, string]> = [];
      c.onState = () => states.push([c.status, c.lastError]);
      await down.stop();
      const id = newCharacterId();
      for (let i = 0; i < 5; i++) c.push(movePing(id, i));
      const sighting = buildSighting({ id: '690000000009999', name: 'Orrin', x: 1, y: 2, z: 3, atMs: Date.now() }, sessionOf(id, 0), null)!;
      c.pushSighting(sighting);

      const delays: Array<number | undefined> = [];
      for (let i = 0; i < 8; i++) delays.push(await fireBatch(c, timers));
      expect(delays).toEqual([3000, 5000, 10000, 20000, 40000, 80000, 120000, 120000]);
      expect(c.status).toBe('error');
      expect(c.lastError).not.toBe('');
      expect(c.queued).toBe(6);
      expect(JSON.parse(storage.getItem('tolven:uplink:queue')!).pings).toHaveLength(5);
      expect(states.filter(([s]) => s === 'sending')).toHaveLength(8);

      await down.restart();
      expect(await fireBatch(c, timers)).toBe(120000);
      expect([c.status, c.queued, c.sent, c.lastError]).toEqual(['idle', 0, 6, '']);
      expect(c.backoff).toBe(5000);
      expect((await fetchRegistry(down.url, 'he4000')).find((p) => p.characterId === id)?.x).toBe(4);
    } finally {
      await down.dispose();
    }
  });

  it('a batch that ends after sharing was switched off leaves the status off', async () => {
    const timers = new ManualTimers();
    const c = client(new MemoryStorage(), timers);
    c.push(movePing(newCharacterId(), 1));
    timers.fire();
    expect(c.status).toBe('sending');
    c.configure(server.url, false);
    await until(() => c.sent === 1, 'the batch in flight');
    expect(c.status).toBe('off');
    expect(timers.count).toBe(0);
  });

  it('announces a conflict list once, and again when the list changes', async () => {
    const owner = client(new MemoryStorage(), new ManualTimers());
    const [a, b] = [newCharacterId(), newCharacterId()];
    await owner.send([movePing(a, 1), movePing(b, 1)], [], false);

    const timers = new ManualTimers();
    const other = client(new MemoryStorage(), timers);
    const announced: string[][] = [];
    other.onConflict = (ids) => announced.push(ids);
    for (const batch of [[a], [a], [a, b]]) {
      for (const id of batch) other.push(movePing(id, 2));
      await fireBatch(other, timers);
    }
    expect(announced).toEqual([[a], [a, b]]);
    expect(other.lastConflicts).toBe(`${a},${b}`);
  });
});

describe('data deletion and one-off requests', () => {
  it('deleteMyData works with sharing off and forgets the install id and sent logs', async () => {
    const storage = new MemoryStorage();
    const timers = new ManualTimers();
    const c = client(storage, timers);
    const id = newCharacterId();
    await c.send([movePing(id, 5)], [], false);
    expect(await registered(id)).toBeDefined();

    storage.setItem('tolven:backfill:done', '{"combat_x.txt":"he4000:1"}');
    c.configure(server.url, false);
    expect(c.status).toBe('off');
    c.push(movePing(id, 6));
    expect(timers.count).toBe(0);
    const answer = await c.deleteMyData();
    expect(answer.characters).toBe(1);
    expect(typeof answer.pings).toBe('number');
    expect(c.queued).toBe(0);
    expect(storage.getItem('tolven:installId')).toBeNull();
    expect(storage.getItem('tolven:backfill:done')).toBeNull();
    expect(JSON.parse(storage.getItem('tolven:uplink:queue')!)).toEqual({ pings: [], sightings: [] });
    expect(await registered(id)).toBeUndefined();
    expect(new UplinkClient(server.url, true, { storage }).installId).not.toBe(c.installId);

    await expect(new UplinkClient('', true, { storage }).deleteMyData()).rejects.toThrow('no server configured');
  });

  it('send refuses while off; friend and feedback never fail', async () => {
    const off = new UplinkClient(server.url, false, { storage: new MemoryStorage() });
    await expect(off.send([], [], true)).rejects.toThrow('uplink off');
    const on = new UplinkClient(server.url, true, { storage: new MemoryStorage() });
    await expect(on.friend('he4000', newCharacterId(), 'add')).resolves.toBeUndefined();
    await expect(on.feedback('offboarding', ['quiet', 'other'], null, '')).resolves.toBeUndefined();
    await expect(new UplinkClient('http://127.0.0.1:9', true).friend('he4000', '1', 'add')).resolves.toBeUndefined();
  });
});

describe('answers that are not the presence server', () => {
  let junk: Server;
  let junkUrl: string;
  beforeAll(async () => {
    // A captive portal or proxy page: success status, HTML body.
    junk = createServer((req, res) => {
      req.resume();
      res.writeHead(req.url?.startsWith('/v1/registry') || req.url === '/v1/pings' ? 200 : 502, { 'content-type': 'text/html' });
      res.end('<html>Please log in</html>');
    });
    await new Promise<void>((r) => junk.listen(0, '127.0.0.1', r));
    junkUrl = `http://127.0.0.1:${(junk.address() as AddressInfo).port}/`;
  });
  afterAll(() => new Promise<void>((r) => junk.close(() => r())));

  it('become an error status with the batch kept, or a rejected registry load', async () => {
    const timers = new ManualTimers();
    const c = client(new MemoryStorage(), timers, junkUrl);
    c.push(movePing(newCharacterId(), 1));
    await fireBatch(c, timers);
    expect(c.status).toBe('error');
    expect(c.queued).toBe(1);
    expect(timers.armed.at(-1)).toBe(5000);
    await expect(fetchRegistry(junkUrl, 'he4000')).rejects.toThrow();
    await expect(fetchRegistry(junkUrl + 'x', 'he4000')).rejects.toThrow('HTTP 502');
    await expect(c.deleteMyData()).rejects.toThrow('HTTP 502');
  });

  it('storage that is full or unusable never stops the client', async () => {
    const broken = new MemoryStorage();
    broken.broken = true;
    const timers = new ManualTimers();
    const c = client(broken, timers);
    expect(c.installId).toMatch(/^[0-9a-f-]{36}$/);
    c.push(movePing(newCharacterId(), 1));
    await fireBatch(c, timers);
    expect([c.status, c.sent]).toEqual(['idle', 1]);

    const full = new MemoryStorage(200);
    const f = client(full, new ManualTimers());
    for (let i = 0; i < 5; i++) f.push(movePing(newCharacterId(), i));
    expect(f.queued).toBe(5);
  });
});
