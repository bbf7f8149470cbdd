// Store actions whose effect lies outside the store (the presence server, the live
// channel, the uplink, the backfill, the map catalogue), one row each, against the real
// presence server; then the faults of the store's background work, each by its effect.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { addToMet, buildPing, UplinkClient, type PlayerView } from '../../presence';
import type { AppStore } from '../../state/store';
import { ManualTimers } from '../support/manual-timers';
import { MemoryStorage } from '../support/memory-storage';
import { startPresenceServer, type PresenceServer } from '../support/presence-server';
import { disposeStores, freshStorage, gameFolders, lines, logName, makeStore, NAR, until, type GameFolders } from './harness';

let server: PresenceServer;
let folders: GameFolders[] = [];
beforeAll(async () => {
  server = await startPresenceServer({ args: ['--rate-limit', '0'] });
});
afterAll(async () => {
  await server?.dispose();
});
afterEach(() => {
  disposeStores();
  folders.forEach((f) => f.dispose());
  folders = [];
});

let nextId = 690000000900000;
const newId = () => String(nextId++);
function folder(): GameFolders {
  const f = gameFolders();
  folders.push(f);
  return f;
}

/** What the server's own database holds (read-only; the server keeps running). */
function friendRows(installId: string): string[] {
  const out = execFileSync('sqlite3', ['-readonly', server.db, `SELECT server || ':' || character_id FROM friends WHERE install_id = '${installId}'`], {
    encoding: 'utf8',
  });
  return out.split('\n').filter((l) => l !== '');
}

/** A log in which the owner moves 25 units on every line; over 4 MiB at 60,000 lines. */
function walkingLog(f: GameFolders, ownerId: string, count: number, name = 'combat_2024-05-01_10_00_00_000000.txt'): string {
  const owner = (x: number) => `@Walker#${ownerId}|(${x.toFixed(2)},0.00,0.00,0.00)|(100/100)`;
  const out = [`[10:00:00.000] [${owner(0)}] [] [] [AreaEntered {836045448953664}: Nar Shaddaa {137438987989}] (he4000) <v7.0.0b>`];
  for (let i = 1; i <= count; i++) {
    const t = 36000 + Math.floor(i / 50);
    const ts = `${String(Math.floor(t / 3600)).padStart(2, '0')}:${String(Math.floor(t / 60) % 60).padStart(2, '0')}:${String(t % 60).padStart(2, '0')}.000`;
    out.push(`[${ts}] [${owner(i * 25)}] [] [Sprint {1}] [ApplyEffect {836045448945477}: Sprint {2}] (10)`);
  }
  writeFileSync(f.log(name), out.join('\r\n') + '\r\n');
  return name;
}

async function booted(f: GameFolders, prefs: Record<string, unknown> = {}, timers = new ManualTimers()): Promise<AppStore> {
  freshStorage({ noticeSeen: 2, backfillOn: false, ...prefs });
  const store = makeStore(f, { serverUrl: server.url, uplink: { timers } });
  await store.boot();
  return store;
}

const CORUSCANT = '137438987726';
const onPhaseMap: PlayerView = {
  key: 'he4000:1',
  id: '1',
  name: 'Someone',
  server: 'he4000',
  cls: null,
  disc: null,
  planetId: CORUSCANT,
  areaName: 'Coruscant',
  x: -1380,
  y: -3910,
  z: 1500,
  heading: 0,
  status: 'ooc',
  lfrp: false,
  instance: null,
  faction: null,
  hue: 0,
  lastActive: 0,
};

interface Row {
  action: string;
  /** Does the action and checks what the server or the store must show afterwards. */
  run(store: AppStore, f: GameFolders, timers: ManualTimers): Promise<void>;
  prefs?: Record<string, unknown>;
}

const rows: Row[] = [
  {
    action: 'toggleFriend tells the server, both ways; a name-only friend stays local',
    async run(store) {
      const id = newId();
      const installId = store.runtime.uplink!.installId;
      store.toggleFriend(`he4000:${id}`, 'Orla', 'he4000');
      await until(() => friendRows(installId).includes(`he4000:${id}`), 'the friend on the server');
      store.toggleFriend('he4000:@someone', 'Someone', 'he4000');
      store.toggleFriend(`he4000:${id}`, 'Orla', 'he4000');
      await until(() => !friendRows(installId).includes(`he4000:${id}`), 'the friend removed on the server');
      expect(friendRows(installId)).toEqual([]);
    },
  },
  {
    action: 'selectServer moves the live channel to the new game server',
    async run(store) {
      await until(() => store.runtime.uplink?.status === 'live', 'the live channel on he4000');
      store.selectServer('he4001');
      await until(() => store.runtime.uplink?.status === 'live' && store.runtime.uplink.wsServer === 'he4001', 'the channel on he4001');
      // Someone else's ping on he4001 reaches this store through the channel.
      const other = new UplinkClient(server.url, true, { storage: new MemoryStorage() });
      const id = newId();
      const session = { ownerId: id, ownerName: 'Far', server: 'he4001', cls: null, disc: null, area: { name: 'Nar Shaddaa', id: NAR.id, mode: null, modeId: null }, pos: { x: 1, y: 2, z: 3, heading: 0, hp: 1, hpMax: 1, at: '', atMs: Date.now() } };
      await other.send([buildPing('login', session, 'ic', false, null, null)!], [], false);
      await until(() => store.getState().livePlayers[`he4001:${id}`] !== undefined, 'the he4001 player in livePlayers');
      expect(Object.keys(store.getState().livePlayers).every((k) => k.startsWith('he4001:'))).toBe(true);
    },
  },
  {
    action: 'setShare configures the uplink: off sends nothing, on sends again',
    async run(store, _f, timers) {
      const uplink = store.runtime.uplink!;
      store.setShare(false);
      expect([uplink.enabled, store.getState().uplink.status]).toEqual([false, 'off']);
      const id = newId();
      const session = { ownerId: id, ownerName: 'Quiet', server: 'he4000', cls: null, disc: null, area: null, pos: null };
      uplink.push(buildPing('status', session, 'ic', false, null, null)!);
      expect(timers.count).toBe(0);
      store.setShare(true);
      expect(uplink.enabled).toBe(true);
      uplink.push(buildPing('status', session, 'ic', false, null, null)!);
      timers.fire();
      await until(() => uplink.queued === 0, 'the queue to go out');
      expect(store.getState().uplink).toMatchObject({ queued: 0, sent: 2 });
    },
  },
  {
    action: 'setBackfill(false) cancels a running backfill',
    prefs: { backfillOn: true },
    async run(store, f) {
      const id = newId();
      store.setState({ charStatus: { [`he4000:${id}`]: { status: 'ooc', lfrp: false, instance: null } } });
      const name = walkingLog(f, id, 60_000);
      store.startBackfill();
      await until(() => store.getState().backfill.file === name, 'the replay of the log');
      store.setBackfill(false);
      await until(() => !store.getState().backfill.running, 'the backfill to stop', 30_000);
      expect(store.getState().backfill.error).toBe('cancelled');
      expect(store.runtime.backfill!.doneMap[name]).toBeUndefined();
      expect(localStorage.getItem('tolven:backfillOn')).toBe('false');
    },
  },
  {
    action: 'setShowPhases changes the maps the store resolves places on',
    async run(store) {
      await store.startEntryWith(onPhaseMap);
      expect(store.getState().journal[0]!.where).toBe('Coruscant › Docking Bay 74 · Gantry');
      store.setShowPhases(true);
      await store.startEntryWith(onPhaseMap);
      expect(store.getState().journal[0]!.where).toBe(
        'Coruscant › Senate Plaza › Coruscant Spaceport › Coruscant Spaceport · Jedi Knight Hangar › Docking Bay 74 · Gantry',
      );
      expect(localStorage.getItem('tolven:showPhases')).toBe('true');
    },
  },
  {
    action: 'rescan chooses the character seen last as active, without storing the choice',
    async run(store, f) {
      const older = new Date(Date.now() - 3_600_000);
      const newer = new Date();
      const a = { name: 'Older', id: newId() };
      const b = { name: 'Newer', id: newId() };
      f.write(logName(older), [lines.area(older, a, 0, 0, NAR)]);
      f.write(logName(newer), [lines.area(newer, b, 0, 0, NAR)]);
      store.setState({ activeKey: null });
      await store.rescan();
      expect(store.getState().myChars.map((c) => c.name).sort()).toEqual(['Newer', 'Older']);
      // The tailer then follows the newest log and links its owner; the scan's choice was already that one.
      expect(store.getState().activeKey).toBe(`he4000:${b.id}`);
    },
  },
];

describe('store actions against the real presence server', () => {
  it.each(rows.map((r) => [r.action, r] as const))('%s', async (_action, row) => {
    const timers = new ManualTimers();
    const f = folder();
    const store = await booted(f, row.prefs, timers);
    await row.run(store, f, timers);
  }, 60_000);
});

describe('faults of the background work', () => {
  it('the registry is asked again 60 s after the request, not after the answer', async () => {
    let t = 1_000_000;
    freshStorage({ noticeSeen: 2, backfillOn: false });
    const store = makeStore(folder(), { serverUrl: server.url, now: () => t });
    const asked = store.loadRegistry('he4002');
    t += 700; // the answer takes its time
    await asked;
    expect(store.getState().registry.he4002?.at).toBe(1_000_000);
    t = 1_060_000;
    await store.loadRegistry('he4002');
    expect(store.getState().registry.he4002?.at).toBe(1_060_000);
  });

  it('a last position with an unusable time stops the heartbeat', async () => {
    const f = folder();
    const id = newId();
    const store = await booted(f, { charStatus: { [`he4000:${id}`]: { status: 'ic', lfrp: false, instance: null } } });
    const live = { ownerId: id, ownerName: 'Beat', server: 'he4000', cls: null, disc: null, area: null, sightings: new Map(), lines: 0, overlongLines: 0, overlongBytes: 0, dayBase: 0, startSec: 0 };
    store.setState({ live: { ...live, pos: { x: 1, y: 2, z: 3, heading: 0, hp: 1, hpMax: 1, at: 'ab:cd', atMs: NaN } } });
    store.heartbeat(Date.now());
    expect(store.runtime.uplink!.queued).toBe(0);
    store.setState({ live: { ...live, pos: { x: 1, y: 2, z: 3, heading: 0, hp: 1, hpMax: 1, at: '', atMs: Date.now() } } });
    store.heartbeat(Date.now());
    expect(store.runtime.uplink!.queued).toBe(1);
  });

  it('deleteMyData stops a running backfill first, keeps no replay results, and shows the emptied queue', async () => {
    const f = folder();
    const id = newId();
    const store = await booted(f, { backfillOn: true, charStatus: { [`he4000:${id}`]: { status: 'ooc', lfrp: false, instance: null } } });
    const name = walkingLog(f, id, 60_000);
    walkingLog(f, id, 10, 'combat_2024-04-01_10_00_00_000000.txt');
    const session = { ownerId: id, ownerName: 'Walker', server: 'he4000', cls: null, disc: null, area: null, pos: null };
    store.runtime.uplink!.push(buildPing('status', session, 'ooc', false, null, null)!);
    store.publishUplink();
    expect(store.getState().uplink.queued).toBe(1);
    store.startBackfill();
    await until(() => store.getState().backfill.file === name && store.getState().backfill.pings > 0, 'history going out');
    await store.deleteMyData();
    const sentAfter = store.runtime.uplink!.sent;
    expect(store.getState().backfill.running).toBe(false);
    expect(store.getState().uplink.queued).toBe(0);
    expect(store.runtime.backfill!.doneMap).toEqual({});
    await new Promise((r) => setTimeout(r, 500));
    expect(localStorage.getItem('tolven:backfill:done')).toBeNull();
    expect(store.runtime.uplink!.sent).toBe(sentAfter); // nothing went out after the deletion
  }, 60_000);

  it('two overlapping setPaths calls keep both overrides', async () => {
    const f = folder();
    const other = folder();
    const store = await booted(f);
    const settings = path.join(other.root, 'my-settings');
    const a = store.setPaths({ logsDir: other.logsDir });
    const b = store.setPaths({ settingsDir: settings });
    await Promise.all([a, b]);
    expect(store.getState().pathsCustom).toEqual({ logsDir: other.logsDir, settingsDir: settings });
    expect(JSON.parse(localStorage.getItem('tolven:paths')!)).toEqual({ logsDir: other.logsDir, settingsDir: settings });
  });

  it('met records are replaced, never edited: a record a view holds stays as it was', () => {
    const met = {};
    const seen = (atMs: number) => new Map([['he4000:7', { name: 'Orla', server: 'he4000', atMs, areaId: '1', areaName: 'A' }]]);
    addToMet(met, seen(1000));
    const held = { ...met } as Record<string, { times: number; areas: Record<string, number> }>;
    const first = held['he4000:7']!;
    addToMet(met, seen(2000));
    expect([first.times, first.areas['1']]).toEqual([1, 1]);
    expect((met as typeof held)['he4000:7']).not.toBe(first);
    expect((met as typeof held)['he4000:7']!.times).toBe(2);
  });
});
