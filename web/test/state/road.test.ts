// The road of one log line: a temp CombatLogs folder, the real tailer, the store's
// wiring and the real presence server on loopback. The uplink's send timer is fired by
// hand so each step can look at exactly what was queued before it goes out.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { buildPing, fetchRegistry, UplinkClient, type Ping } from '../../presence';
import { MemoryStorage } from '../support/memory-storage';
import { serverNames } from '../../world';
import type { AppStore } from '../../state/store';
import { ManualTimers } from '../support/manual-timers';
import { startPresenceServer, type PresenceServer } from '../support/presence-server';
import { disposeStores, freshStorage, gameFolders, lines, logName, makeStore, NAR, TATOOINE, until, type GameFolders } from './harness';

let server: PresenceServer;
beforeAll(async () => {
  server = await startPresenceServer();
});
afterAll(async () => {
  await server?.dispose();
});

let folders: GameFolders[] = [];
afterEach(() => {
  disposeStores();
  folders.forEach((f) => f.dispose());
  folders = [];
});

let nextId = 690000000500000;
const newActor = (name: string) => ({ name, id: String(nextId++) });

const kinds = (store: AppStore) => store.runtime.uplink!.pings.map((p: Ping) => p.kind);
const sightings = (store: AppStore) => store.runtime.uplink!.sightings;

async function linesRead(store: AppStore, n: number): Promise<void> {
  await until(() => (store.getState().live?.lines ?? 0) >= n, `${n} lines to be read`);
}

async function sendAll(store: AppStore, timers: ManualTimers): Promise<void> {
  const uplink = store.runtime.uplink!;
  while (uplink.queued > 0) {
    if (timers.fire() === undefined) uplink.schedule(0);
    await until(() => uplink.status !== 'sending' && (uplink.queued === 0 || timers.count > 0), 'a batch to end');
    if (uplink.status === 'error') throw new Error(uplink.lastError);
  }
}

function toastLog(store: AppStore): string[] {
  const out: string[] = [];
  store.onToast((t) => out.push(`${t.kind}:${t.message}`));
  return out;
}

describe('the road of one log line', () => {
  it('after priming: login, area, 50-unit moves, sightings, heartbeat window, then nothing while invisible', async () => {
    const me = newActor('Vessa');
    const friend = newActor('Orla');
    const key = `he4000:${me.id}`;
    freshStorage({
      backfillOn: false,
      noticeSeen: 2,
      charStatus: { [key]: { status: 'ic', lfrp: true, instance: 2 } },
      friends: { [`he4000:${friend.id}`]: { name: 'Orla', server: 'he4000', since: 1 } },
    });
    const f = gameFolders();
    folders.push(f);
    const start = new Date();
    const name = logName(start);
    f.write(name, []);
    const timers = new ManualTimers();
    const store = makeStore(f, { serverUrl: server.url, uplink: { timers } });
    const toasts = toastLog(store);
    await store.boot();
    await until(() => store.runtime.tailer?.primed === true, 'the tailer to prime');
    expect(store.getState().link).toMatchObject({ status: 'live', file: name });

    f.append(name, [lines.area(new Date(), me, 100, 200, NAR)]);
    await linesRead(store, 1);
    // The area line is also the first position: with nothing reported yet it goes out as a move.
    expect(kinds(store)).toEqual(['login', 'area', 'move']);
    const [login, area] = store.runtime.uplink!.pings;
    expect(login).toMatchObject({ characterId: me.id, status: 'ic', lfrp: true, instance: 2, areaId: null });
    expect(area).toMatchObject({ areaId: NAR.id, instance: null, status: 'ic' });
    expect(store.getState().charStatus[key].instance).toBeNull();
    expect(JSON.parse(localStorage.getItem('tolven:charStatus')!)[key].instance).toBeNull();
    expect(toasts).toContain(`ok:Linked: Vessa on ${serverNames.he4000 ?? 'he4000'}`);
    expect(toasts).toContain('info:Arrived: Nar Shaddaa');
    expect(store.getState()).toMatchObject({ activeKey: key, planet: 'nar-shaddaa', server: 'he4000' });

    f.append(name, [lines.move(new Date(), me, 149, 200)]);
    await linesRead(store, 2);
    expect(kinds(store)).toHaveLength(3);
    f.append(name, [lines.move(new Date(), me, 150, 200)]);
    await linesRead(store, 3);
    expect(kinds(store)).toEqual(['login', 'area', 'move', 'move']);
    expect(store.runtime.uplink!.pings[3]).toMatchObject({ x: 150, y: 200 });

    f.append(name, [lines.meet(new Date(), me, 150, 200, friend), lines.meet(new Date(), me, 150, 200, friend)]);
    await linesRead(store, 5);
    expect(sightings(store).map((s) => s.characterId)).toEqual([friend.id]);
    expect(toasts).toContain('ok:Orla is nearby: Nar Shaddaa');

    const posAt = store.getState().live!.pos!.atMs;
    store.heartbeat(posAt + 2_700_001);
    expect(kinds(store)).toHaveLength(4);
    store.heartbeat(posAt + 2_700_000);
    expect(kinds(store)).toEqual(['login', 'area', 'move', 'move', 'heartbeat']);

    // Everything queued reaches the real server, which then lists the character.
    await sendAll(store, timers);
    expect(store.getState().uplink).toMatchObject({ sent: 6, queued: 0 });
    const registry = await fetchRegistry(server.url, 'he4000');
    expect(registry.map((p) => p.key)).toContain(key);

    // Invisible: only the status record that says so.
    store.setStatus('invisible');
    expect(kinds(store)).toEqual(['status']);
    expect(store.runtime.uplink!.pings[0]).toMatchObject({ status: 'invisible', characterId: me.id });
    const other = newActor('Zed');
    f.append(name, [
      lines.area(new Date(), me, 0, 0, TATOOINE),
      lines.move(new Date(), me, 500, 500),
      lines.meet(new Date(), me, 500, 500, other),
    ]);
    await linesRead(store, 8);
    store.heartbeat(store.getState().live!.pos!.atMs);
    expect(kinds(store)).toEqual(['status']);
    expect(sightings(store)).toEqual([]);
    expect(store.getState().planet).toBe('tatooine');
  });

  it('replaying the start of a log sends nothing and says nothing, but links the character', async () => {
    const me = newActor('Kira');
    const key = `he4000:${me.id}`;
    const storage = freshStorage({ backfillOn: false, noticeSeen: 2, charStatus: { [key]: { status: 'ooc', lfrp: false, instance: null } } });
    const f = gameFolders();
    folders.push(f);
    const start = new Date();
    const name = logName(start);
    f.write(name, [
      lines.area(start, me, 0, 0, TATOOINE),
      lines.move(start, me, 400, 0),
      lines.meet(start, me, 400, 0, newActor('Ash')),
    ]);
    const timers = new ManualTimers();
    const store = makeStore(f, { serverUrl: server.url, uplink: { timers } });
    const toasts = toastLog(store);
    await store.boot();
    await until(() => store.runtime.tailer?.primed === true, 'the tailer to prime');
    expect(store.runtime.uplink!.queued).toBe(0);
    expect(store.getState().activeKey).toBe(key);
    expect(JSON.parse(storage.getItem('tolven:activeKey')!)).toBe(key);
    expect(store.getState().planet).toBe('tatooine');
    expect(toasts.filter((t) => /Arrived|Linked/.test(t))).toEqual([]);

    // The first new line is the first record.
    f.append(name, [lines.move(new Date(), me, 410, 0)]);
    await linesRead(store, 4);
    expect(kinds(store)).toEqual(['move']);

    // Another installation already shares this character: the server says so, and the
    // toast names the character as the scan knows it.
    const elsewhere = new UplinkClient(server.url, true, { storage: new MemoryStorage() });
    await elsewhere.send([buildPing('login', store.getState().live!, 'ic', false, null, null)!], [], false);
    await sendAll(store, timers).catch(() => {});
    await until(() => toasts.some((t) => t.startsWith('warn:')), 'the conflict toast');
    expect(toasts).toContain('warn:Kira: already shared from another device. This one takes over after a day of silence there.');
  });

  it('a friend arriving on the live channel is drawn and announced', async () => {
    const friend = newActor('Orla');
    const friendKey = `he4000:${friend.id}`;
    freshStorage({ backfillOn: false, noticeSeen: 2, friends: { [friendKey]: { name: 'Orla', server: 'he4000', since: 1 } } });
    const f = gameFolders();
    folders.push(f);
    const store = makeStore(f, { serverUrl: server.url });
    const toasts = toastLog(store);
    await store.boot();
    await until(() => store.getState().uplink.status === 'live', 'the live channel to open');

    const theirs = new UplinkClient(server.url, true, { storage: new MemoryStorage() });
    const session = {
      ownerId: friend.id,
      ownerName: 'Orla',
      server: 'he4000',
      cls: null,
      disc: null,
      area: { ...NAR, mode: null, modeId: null },
      pos: { x: 10, y: 20, z: 3, heading: 0, hp: 1, hpMax: 1, at: '', atMs: Date.now() },
    };
    await theirs.send([buildPing('login', session, 'ic', true, null, null)!], [], false);
    await until(() => friendKey in store.getState().livePlayers, 'the friend to arrive');
    expect(store.getState().livePlayers[friendKey]).toMatchObject({ name: 'Orla', planetId: NAR.id, lfrp: true });
    await until(() => toasts.length > 0, 'the friend toast');
    expect(toasts).toContain('ok:Orla is on Tolven: Nar Shaddaa');
  });

  it('deleteMyData resets local sharing only after the server said yes', async () => {
    const me = newActor('Vessa');
    const key = `he4000:${me.id}`;
    freshStorage({ backfillOn: false, noticeSeen: 2, charStatus: { [key]: { status: 'ic', lfrp: false, instance: null } } });
    const f = gameFolders();
    folders.push(f);
    const name = logName(new Date());
    f.write(name, []);
    const timers = new ManualTimers();
    const store = makeStore(f, { serverUrl: server.url, uplink: { timers } });
    await store.boot();
    await until(() => store.runtime.tailer?.primed === true, 'the tailer to prime');
    f.append(name, [lines.area(new Date(), me, 0, 0, NAR)]);
    await linesRead(store, 1);
    await sendAll(store, timers);

    await server.stop();
    try {
      await expect(store.deleteMyData(null)).rejects.toThrow();
      expect(store.getState().charStatus).toEqual({ [key]: { status: 'ic', lfrp: false, instance: null } });
    } finally {
      await server.restart();
    }
    const answer = await store.deleteMyData({ reasons: ['testing'], rating: 4, comment: '' });
    expect(answer.characters).toBeGreaterThanOrEqual(1);
    expect(store.getState()).toMatchObject({ charStatus: {}, livePlayers: {}, registry: {} });
    expect(localStorage.getItem('tolven:charStatus')).toBe('{}');
  });
});
