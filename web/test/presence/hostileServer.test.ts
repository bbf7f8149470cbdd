/**
 * The presence client against a server that misbehaves: answers that never end, no
 * answer at all, a real server frozen mid-run, and answers of the wrong shape. Every
 * request must end with an error the user can read, having read no more than its
 * endpoint's cap, and the retries must keep their back-off.
 */
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { fetchServerRecord } from '../../desktop/privacy';
import { answerCaps, applyLiveMessage, buildPing, fetchRegistry, mapRegistryPlayer, UplinkClient, type Ping } from '../../presence';
import { clearActivityCache, fetchActivity } from '../../ui/registry/activity';
import { clearHeatCache, fetchHeat, maxHeatCell, parseHeat } from '../../ui/map/heat';
import { HostileServer, safetyStopBytes } from '../support/hostile-server';
import { ManualTimers, until } from '../support/manual-timers';
import { MemoryStorage } from '../support/memory-storage';
import { startPresenceServer, type PresenceServer } from '../support/presence-server';
import { disposeStores, freshStorage, gameFolders, makeStore } from '../state/harness';

let hostile: HostileServer;
beforeAll(async () => {
  hostile = await HostileServer.start('endless');
});
afterAll(async () => {
  await hostile?.close();
});
afterEach(() => {
  clearActivityCache();
  clearHeatCache();
});

let nextId = 690000000300000;
const movePing = (x: number): Ping =>
  buildPing(
    'move',
    {
      ownerId: String(nextId++),
      ownerName: 'Vessa',
      server: 'he4000',
      cls: null,
      disc: null,
      area: { name: 'Korriban', id: '137438953622', mode: null, modeId: null },
      pos: { x, y: 1, z: 2, heading: 0, hp: 1, hpMax: 1, at: '', atMs: Date.now() },
    },
    'ic',
    false,
    null,
    null,
  )!;

/** Runs one queued batch of a fresh client and returns the client once the batch ended. */
async function oneBatch(url: string, options: { requestTimeoutMs?: number } = {}) {
  const timers = new ManualTimers();
  const client = new UplinkClient(url, true, { storage: new MemoryStorage(), timers, ...options });
  client.push(movePing(1));
  timers.fire();
  await until(() => client.status !== 'sending', 'the batch to end', 20000);
  return { client, timers };
}

async function uplinkError(url: string): Promise<void> {
  const { client } = await oneBatch(url);
  if (client.status === 'error') throw new Error(client.lastError);
}

/** Every request the front end makes that reads an answer, with that answer's cap. */
const endpoints: Array<{ name: string; path: string; cap: number; run: (url: string) => Promise<unknown> }> = [
  { name: 'a batch of pings', path: '/v1/pings', cap: answerCaps.pings, run: uplinkError },
  { name: 'the registry', path: '/v1/registry', cap: answerCaps.registry, run: (url) => fetchRegistry(url, 'he4000') },
  { name: 'the activity grid', path: '/v1/activity', cap: answerCaps.activity, run: (url) => fetchActivity(url, 'he4000') },
  { name: 'the heat cells', path: '/v1/heat', cap: answerCaps.heat, run: (url) => fetchHeat(url, 'he4000', '137438953622') },
  { name: "the server's record of this install", path: '/v1/me', cap: answerCaps.me, run: (url) => fetchServerRecord(url, 'install') },
  {
    name: 'data deletion',
    path: '/v1/me',
    cap: answerCaps.deleteMe,
    run: (url) => new UplinkClient(url, true, { storage: new MemoryStorage() }).deleteMyData(),
  },
];

describe('an answer that never ends', () => {
  it.each(endpoints)('$name stops reading at its cap and reports "answer too large"', async ({ path, cap, run }) => {
    hostile.mode = 'endless';
    const before = hostile.to(path).length;
    await expect(run(hostile.url)).rejects.toThrow('answer too large');
    const [request] = hostile.to(path).slice(before);
    // The client hung up: the server cannot push any more into it.
    await until(() => request!.closed, 'the client to drop the connection');
    // What got out before the hang-up is the cap plus what the sockets' buffers hold.
    expect(request!.written).toBeLessThan(cap + 16 * 1024 * 1024);
    expect(request!.written).toBeLessThan(safetyStopBytes);
  });

  it('a failure status with an endless body reports the status, and the retries back off', async () => {
    hostile.mode = 'endless-failure';
    const before = hostile.to('/v1/pings').length;
    const { client, timers } = await oneBatch(hostile.url);
    expect(client.status).toBe('error');
    expect(client.lastError).toBe('HTTP 500');
    expect(client.queued).toBe(1);
    hostile.mode = 'endless';
    for (const wait of [5000, 10000, 20000]) {
      // One retry armed, at the back-off: nothing goes out before it fires.
      expect(timers.count).toBe(1);
      expect(timers.fire()).toBe(wait);
      await until(() => client.status === 'error', 'the retry to fail');
      expect(client.lastError).toBe('answer too large');
    }
    expect(hostile.to('/v1/pings').length - before).toBe(4);
    expect(client.queued).toBe(1);
  });
});

describe('a server that does not answer', () => {
  it('a batch with no answer fails after the deadline, shows the error and backs off', async () => {
    hostile.mode = 'silent';
    const { client, timers } = await oneBatch(hostile.url, { requestTimeoutMs: 400 });
    expect(client.status).toBe('error');
    expect(client.lastError).toBe('no answer within 400 ms');
    expect(client.queued).toBe(1);
    expect(timers.armed.at(-1)).toBe(5000);
  });

  it.each([
    ['nothing at all', 'silent'],
    ['the headers and then no body', 'headers-only'],
  ] as const)('the registry request fails after the deadline when the server sends %s', async (_, mode) => {
    hostile.mode = mode;
    await expect(fetchRegistry(hostile.url, 'he4000', { timeoutMs: 400 })).rejects.toThrow('no answer within 400 ms');
    const last = hostile.to('/v1/registry').at(-1)!;
    await until(() => last.closed, 'the client to drop the connection');
  });
});

describe('the real presence server, frozen', () => {
  let real: PresenceServer;
  beforeAll(async () => {
    real = await startPresenceServer();
  });
  afterAll(async () => {
    real?.proc.kill('SIGCONT');
    await real?.dispose();
  });

  it('a batch sent while the server is stopped fails after the deadline; after it resumes, the retry goes through', async () => {
    const timers = new ManualTimers();
    const client = new UplinkClient(real.url, true, { storage: new MemoryStorage(), timers, requestTimeoutMs: 1000 });
    const ping = movePing(42);
    real.proc.kill('SIGSTOP');
    try {
      client.push(ping);
      timers.fire();
      await until(() => client.status !== 'sending', 'the batch to end');
      expect(client.status).toBe('error');
      expect(client.lastError).toBe('no answer within 1 s');
      expect(client.queued).toBe(1);
    } finally {
      real.proc.kill('SIGCONT');
    }
    expect(timers.fire()).toBe(5000);
    await until(() => client.status !== 'sending', 'the retry to end');
    expect(client.status).toBe('idle');
    expect(client.queued).toBe(0);
    const listed = await fetchRegistry(real.url, 'he4000');
    expect(listed.find((p) => p.characterId === ping.characterId)?.x).toBe(42);
  });
});

describe('answers of the wrong shape', () => {
  const good = { key: 'he4000:690000000301', characterId: '690000000301', name: 'Vessa', server: 'he4000', areaId: '137438953622', areaName: 'Korriban', x: 1, y: 2, h: 3, status: 'ic', lfrp: true, instance: 2, lastActive: 1_700_000_000_000 };

  it('the registry drops players without a usable key, id, name or server', async () => {
    const broken: Array<Record<string, unknown>> = [
      { name: { first: 'V' } },
      { name: 12 },
      { name: null },
      { key: 7 },
      { key: 'x'.repeat(100) },
      { characterId: 690000000301 },
      { characterId: '12ab' },
      { server: ['he4000'] },
    ];
    hostile.mode = 'fixed';
    hostile.fixed = { '/v1/registry': { characters: [good, ...broken.map((b) => ({ ...good, ...b })), 'text', null, 5] } };
    expect(await fetchRegistry(hostile.url, 'he4000')).toEqual([good]);
    hostile.fixed = { '/v1/registry': { characters: 'all of them' } };
    expect(await fetchRegistry(hostile.url, 'he4000')).toEqual([]);
    hostile.fixed = { '/v1/registry': [good] };
    await expect(fetchRegistry(hostile.url, 'he4000')).rejects.toThrow('invalid answer from the presence server');
  });

  const wrongOptionals = {
    ...good,
    name: 'N'.repeat(200),
    areaName: { name: 'Korriban' },
    areaId: 137438953622,
    cls: 5,
    faction: 'sith',
    x: '1',
    y: Infinity,
    h: null,
    status: 'busy',
    lfrp: 'yes',
    instance: 99,
    lastActive: 'yesterday',
    extra: { deep: true },
  };
  const cleaned = { key: good.key, characterId: good.characterId, name: 'N'.repeat(64), server: 'he4000', lfrp: false, instance: null };

  it('registry players: wrong optional fields read as absent, texts are cut to the limits of the records we send', async () => {
    hostile.mode = 'fixed';
    hostile.fixed = { '/v1/registry': { characters: [wrongOptionals] } };
    const [p] = await fetchRegistry(hostile.url, 'he4000');
    expect(p).toEqual(cleaned);
    const view = mapRegistryPlayer(p!);
    expect(view).toMatchObject({ name: 'N'.repeat(64), areaName: 'Unknown', planetId: null, status: 'invisible', x: 0 });
  });

  it('live players are checked the same way before they reach the live map', () => {
    const message = { type: 'snapshot', players: [{ ...good, key: 'he4000:1', characterId: '1', name: { n: 1 } }, wrongOptionals] };
    const { livePlayers } = applyLiveMessage({}, message, {});
    expect(Object.keys(livePlayers)).toEqual([good.key]);
    expect(livePlayers[good.key]).toMatchObject({ name: 'N'.repeat(64), areaName: 'Unknown', lfrp: false });
    expect(applyLiveMessage(livePlayers, { type: 'ping', player: { ...good, areaName: 42 } }, {}).livePlayers[good.key]!.areaName).toBe('Korriban');
    expect(applyLiveMessage(livePlayers, { type: 'ping', player: { ...good, name: 42 } }, {}).livePlayers).toBe(livePlayers);
  });

  it('conflicts keep only character ids, each once, and the toast names three and "+N more"', async () => {
    // As many as fit the answer's cap (a 100,000-id answer is refused as too large).
    const many = Array.from({ length: 15_000 }, (_, i) => String(700000000000 + i));
    hostile.mode = 'fixed';
    hostile.fixed = { '/v1/pings': { conflicts: ['690000000301', 690000000302, '690000000301', { id: 1 }, 'abc', null, ...many] } };
    freshStorage({ backfillOn: false, share: true });
    const store = makeStore(gameFolders(), { serverUrl: hostile.url });
    const toasts: string[] = [];
    store.onToast((t) => toasts.push(t.message));
    await store.boot();
    const uplink = store.runtime.uplink!;
    let reported: string[] = [];
    const announce = uplink.onConflict;
    uplink.onConflict = (ids) => {
      reported = ids;
      announce(ids);
    };
    uplink.push(movePing(3));
    await uplink.flush();
    expect(uplink.lastError).toBe('');
    expect(reported.slice(0, 2)).toEqual(['690000000301', '690000000302']);
    expect(reported).toHaveLength(15_002);
    const toast = toasts.find((t) => t.includes('already shared'));
    expect(toast).toBe(
      '690000000301, 690000000302, 700000000000 +14999 more: already shared from another device. This one takes over after a day of silence there.',
    );
    disposeStores();
  });

  it('refuses a heat answer whose cell size would make every blob enormous', () => {
    const cells = [[1, 2, 5, 3, 40]];
    expect(parseHeat({ cell: 50, cells }).cells).toHaveLength(1);
    for (const cell of [maxHeatCell * 10, 1e12, -50, 0, '50', null]) {
      expect(() => parseHeat({ cell, cells }), String(cell)).toThrow('malformed heat answer');
    }
  });

  it('the activity grid is used only as seven rows of 24 counts', async () => {
    const row = Array.from({ length: 24 }, (_, i) => i);
    const grids: Array<[unknown, boolean]> = [
      [Array(7).fill(row), true],
      [Array(7).fill([...row, 1]), false],
      [[...Array(6).fill(row), row.map(String)], false],
      [[...Array(6).fill(row), row.map((v) => -v - 1)], false],
      [Array(7).fill({ length: 24 }), false],
    ];
    hostile.mode = 'fixed';
    for (const [grid, usable] of grids) {
      clearActivityCache();
      hostile.fixed = { '/v1/activity': { grid, days: { n: 90 } } };
      const answer = await fetchActivity(hostile.url, 'he4000');
      expect(answer.days).toBe(90);
      expect(answer.grid !== undefined, JSON.stringify(grid).slice(0, 60)).toBe(usable);
    }
  });
});
