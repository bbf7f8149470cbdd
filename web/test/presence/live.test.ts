import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { WebSocket as NodeWebSocket, WebSocketServer } from 'ws';
import {
  applyLiveMessage,
  buildPing,
  UplinkClient,
  type LiveMessage,
  type PlayerView,
  type PresenceStatus,
  uplinkStatusLabels,
} from '../../presence';
import type { LiveTransport } from '../../presence/liveSocket';
import { until } from '../support/manual-timers';
import { MemoryStorage } from '../support/memory-storage';
import { startPresenceServer, type PresenceServer } from '../support/presence-server';

// Node 20 has no WebSocket of its own; the client uses whatever the page offers.
(globalThis as { WebSocket?: unknown }).WebSocket ??= NodeWebSocket;

let server: PresenceServer;
const clients: UplinkClient[] = [];
beforeAll(async () => {
  server = await startPresenceServer();
});
afterAll(async () => {
  for (const c of clients) c.closeLive();
  await server?.dispose();
});

let nextId = 690000000200000;
const newCharacterId = () => String(nextId++);

function statusPing(characterId: string, serverId: string, status: PresenceStatus, x = 10) {
  return buildPing(
    'status',
    {
      ownerId: characterId,
      ownerName: 'Char' + characterId.slice(-3),
      server: serverId,
      cls: null,
      disc: null,
      area: { name: 'Nar Shaddaa', id: '137438987989', mode: null, modeId: null },
      pos: { x, y: 20, z: 5, heading: 0, hp: 1, hpMax: 1, at: '', atMs: Date.now() },
    },
    status,
    false,
    null,
    null,
  )!;
}

/** A second installation that shares characters. */
function sharer(): UplinkClient {
  return new UplinkClient(server.url, true, { storage: new MemoryStorage() });
}

/** The installation under test, keeping its live players as the store would. */
function follower(url = server.url) {
  const c = new UplinkClient(url, true, { storage: new MemoryStorage() });
  clients.push(c);
  const seen: LiveMessage[] = [];
  let players: Record<string, PlayerView> = {};
  c.onLive = (m) => {
    seen.push(m);
    players = applyLiveMessage(players, m, {}).livePlayers;
  };
  return { c, seen, players: () => players };
}

describe('live channel against the presence server', () => {
  it('applies the snapshot, then pings and leaves', async () => {
    const early = newCharacterId();
    const other = sharer();
    await other.send([statusPing(early, 'he4000', 'ic')], [], false);

    const f = follower();
    const states: string[] = [];
    f.c.onState = () => states.push(f.c.status);
    f.c.subscribe('he4000');
    await until(() => f.seen.some((m) => m.type === 'snapshot'), 'the snapshot');
    expect(f.c.status).toBe('live');
    expect(states).toContain('live');
    expect(f.players()[`he4000:${early}`]?.status).toBe('ic');

    const late = newCharacterId();
    await other.send([statusPing(late, 'he4000', 'ooc', 77)], [], false);
    await until(() => f.players()[`he4000:${late}`] !== undefined, 'the ping');
    expect(f.players()[`he4000:${late}`]).toMatchObject({ x: 77, status: 'ooc', server: 'he4000' });

    await other.send([statusPing(late, 'he4000', 'invisible')], [], false);
    await until(() => f.players()[`he4000:${late}`] === undefined, 'the leave');
    expect(f.seen.some((m) => m.type === 'leave')).toBe(true);
    expect(f.players()[`he4000:${early}`]).toBeDefined();

    const elsewhere = newCharacterId();
    await other.send([statusPing(elsewhere, 'he3000', 'ic')], [], false);
    await other.send([statusPing(newCharacterId(), 'he4000', 'ic')], [], false);
    await until(() => Object.keys(f.players()).length === 2, 'the second ping');
    expect(f.players()[`he3000:${elsewhere}`]).toBeUndefined();
  });

  it('comes back about 5 s after the server restarts, with a new snapshot', async () => {
    const f = follower();
    f.c.subscribe('he4000');
    await until(() => f.c.status === 'live' && f.seen.length > 0, 'the first snapshot');
    const snapshots = () => f.seen.filter((m) => m.type === 'snapshot').length;
    let droppedAt = 0;
    let backAt = 0;
    f.c.onState = () => {
      if (f.c.status === 'reconnecting' && !droppedAt) droppedAt = Date.now();
      if (f.c.status === 'live' && droppedAt && !backAt) backAt = Date.now();
    };

    await server.restart();
    await until(() => snapshots() === 2, 'the channel to come back', 9000);
    expect(droppedAt).toBeGreaterThan(0);
    expect(backAt - droppedAt).toBeGreaterThanOrEqual(4900);
    expect(backAt - droppedAt).toBeLessThan(7000);
    expect(f.c.status).toBe('live');
  });

  it('follows the newly selected game server when it was switched within 5 s of a drop', async () => {
    const f = follower();
    f.c.subscribe('he4000');
    await until(() => f.c.status === 'live', 'the first connection');
    await server.stop();
    await until(() => f.c.status === 'reconnecting', 'the drop');
    f.c.subscribe('he3000');
    await server.restart();
    await until(() => f.c.status === 'live', 'the new connection', 9000);
    expect(f.c.wsServer).toBe('he3000');
    expect(f.c.ws?.url).toContain('server=he3000');

    const there = newCharacterId();
    const here = newCharacterId();
    const other = sharer();
    await other.send([statusPing(here, 'he4000', 'ic')], [], false);
    await other.send([statusPing(there, 'he3000', 'ic')], [], false);
    await until(() => f.players()[`he3000:${there}`] !== undefined, 'the ping on the new server');
    // The reconnect armed for the old server must not have taken the socket back.
    await new Promise((r) => setTimeout(r, 5500));
    expect(f.c.ws?.url).toContain('server=he3000');
    expect(f.players()[`he4000:${here}`]).toBeUndefined();
  }, 30000);

  it('closeLive neither reconnects nor changes the status; a disabled client opens nothing', async () => {
    const f = follower();
    f.c.subscribe('he4000');
    await until(() => f.c.status === 'live', 'the connection');
    f.c.closeLive();
    expect(f.c.status).toBe('live');
    expect(f.c.ws).toBeNull();

    const off = new UplinkClient(server.url, false, { storage: new MemoryStorage() });
    off.subscribe('he4000');
    expect(off.ws).toBeNull();
    expect(off.wsServer).toBe('he4000');
    off.configure(server.url, true);
    clients.push(off);
    await until(() => off.status === 'live', 'the channel opened by configure');

    const unusable = new UplinkClient('http://bad host', true, { storage: new MemoryStorage() });
    unusable.subscribe('he4000');
    expect(unusable.ws).toBeNull();
    expect(unusable.lastError).not.toBe('');
    expect(unusable.status).toBe('off');
  });
});

describe('live messages that do not parse', () => {
  let wss: WebSocketServer;
  beforeAll(async () => {
    wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
    await new Promise<void>((r) => wss.once('listening', () => r()));
    wss.on('connection', (sock) => {
      sock.send('not json {');
      sock.send(JSON.stringify({ type: 'ping', player: { key: 'he4000:1', characterId: '1', name: 'A', server: 'he4000' } }));
      sock.send(JSON.stringify({ type: 'ping', player: { key: 'he4000:2', characterId: '2', name: 'B', server: 'he4000' } }));
    });
  });
  afterAll(async () => {
    for (const sock of wss.clients) sock.terminate();
    await new Promise<void>((r) => wss.close(() => r()));
  });

  it('are dropped, and so is a message the handler fails on', async () => {
    const port = (wss.address() as { port: number }).port;
    const c = new UplinkClient(`http://127.0.0.1:${port}`, true, { storage: new MemoryStorage() });
    clients.push(c);
    const got: string[] = [];
    c.onLive = (m) => {
      const key = (m as { player: { key: string } }).player.key;
      if (key === 'he4000:1') throw new Error('handler fault');
      got.push(key);
    };
    c.subscribe('he4000');
    await until(() => got.length === 1, 'the good message');
    expect(got).toEqual(['he4000:2']);
    expect(c.status).toBe('live');
  });
});

/**
 * A transport for Node over the `ws` client, which, unlike a page's WebSocket, reports the
 * server's pings, as the host's own transport does.
 */
function pingSeeingTransport(): LiveTransport {
  return {
    open(url, events) {
      const ws = new NodeWebSocket(url);
      ws.on('open', () => events.open());
      ws.on('message', (data) => events.message(String(data)));
      ws.on('ping', () => events.beat());
      ws.on('close', () => events.close());
      ws.on('error', () => {});
      return {
        url,
        seesPings: true,
        close() {
          ws.removeAllListeners();
          ws.on('error', () => {});
          ws.terminate();
        },
      };
    },
  };
}

describe('a live channel that goes quiet', () => {
  // Servers that answer the upgrade and then ping every `pingMs`, or never (0).
  const servers: WebSocketServer[] = [];
  async function quietServer(pingMs: number) {
    const wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
    servers.push(wss);
    await new Promise<void>((r) => wss.once('listening', () => r()));
    const connections: number[] = [];
    wss.on('connection', (sock) => {
      connections.push(Date.now());
      if (pingMs > 0) {
        const timer = setInterval(() => sock.ping(), pingMs);
        sock.on('close', () => clearInterval(timer));
      }
    });
    return { url: `http://127.0.0.1:${(wss.address() as { port: number }).port}`, connections };
  }
  afterAll(async () => {
    for (const wss of servers) {
      for (const sock of wss.clients) sock.terminate();
      await new Promise<void>((r) => wss.close(() => r()));
    }
  });

  function quietFollower(url: string) {
    const c = new UplinkClient(url, true, { storage: new MemoryStorage(), liveTransport: pingSeeingTransport(), liveSilenceMs: 1500 });
    clients.push(c);
    const states: Array<[string, number]> = [];
    c.onState = () => states.push([c.status, Date.now()]);
    return { c, states };
  }

  it('is dropped after the silence limit and opened again 5 s later; pings alone keep it', async () => {
    const silent = await quietServer(0);
    const pinging = await quietServer(400);
    const dead = quietFollower(silent.url);
    const alive = quietFollower(pinging.url);
    dead.c.subscribe('he4000');
    alive.c.subscribe('he4000');
    await until(() => dead.c.status === 'live' && alive.c.status === 'live', 'both channels to open');
    const openedAt = Date.now();

    await until(() => dead.c.status === 'reconnecting', 'the silent channel to be given up', 4000);
    expect(Date.now() - openedAt).toBeGreaterThanOrEqual(1400);
    expect(uplinkStatusLabels[dead.c.status]).toBe('Reconnecting…');
    await until(() => silent.connections.length === 2, 'the second connection', 8000);
    expect(silent.connections[1]! - silent.connections[0]!).toBeGreaterThanOrEqual(1500 + 4900);
    await until(() => dead.c.status === 'live', 'the channel to be live again');

    // The pinged channel said nothing either, for far longer than the limit.
    expect(pinging.connections).toHaveLength(1);
    expect(alive.states.map(([s]) => s)).not.toContain('reconnecting');
    expect(alive.c.status).toBe('live');
  }, 20000);
});
