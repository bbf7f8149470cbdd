// Desktop notifications of people coming online, from the presence server's live channel
// through the store to the notification sink (the host's notify_show in the program).
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { buildPing, UplinkClient, type PresenceStatus } from '../../presence';
import { alertGapMs } from '../../desktop/onlineAlerts';
import { MemoryStorage } from '../support/memory-storage';
import { startPresenceServer, type PresenceServer } from '../support/presence-server';
import { disposeStores, freshStorage, gameFolders, makeStore, until, type GameFolders } from '../state/harness';

let server: PresenceServer;
let folders: GameFolders;
beforeAll(async () => {
  server = await startPresenceServer();
  folders = gameFolders();
});
afterAll(async () => {
  folders?.dispose();
  await server?.dispose();
});
afterEach(() => disposeStores());

let nextId = 690000000300000;

/** A character shared from another installation. */
function character(name: string) {
  const id = String(nextId++);
  const uplink = new UplinkClient(server.url, true, { storage: new MemoryStorage() });
  const send = (status: PresenceStatus, lfrp = false) =>
    uplink.send(
      [
        buildPing(
          'status',
          {
            ownerId: id,
            ownerName: name,
            server: 'he4000',
            cls: null,
            disc: null,
            area: { name: 'Tatooine', id: '137438987025', mode: null, modeId: null },
            pos: { x: 10, y: 20, z: 5, heading: 0, hp: 1, hpMax: 1, at: '', atMs: Date.now() },
          },
          status,
          lfrp,
          null,
          null,
        )!,
      ],
      [],
      false,
    );
  return { key: `he4000:${id}`, name, send };
}

const friendRecord = (name: string) => ({ name, server: 'he4000', since: 1 });

/** A booted store on the live channel, its notifications recorded, its clock in the test's hands. */
async function user(prefs: Record<string, unknown>) {
  freshStorage({ backfillOn: false, noticeSeen: 2, ...prefs });
  let now = Date.UTC(2026, 11, 17, 20, 0);
  const shown: Array<{ key: string; title: string; body: string }> = [];
  const store = makeStore(folders, {
    serverUrl: server.url,
    now: () => now,
    alerts: async (key, text) => void shown.push({ key, ...text }),
  });
  await store.boot();
  await until(() => store.getState().uplink.status === 'live', 'the live channel');
  return {
    store,
    shown,
    later: (ms: number) => (now += ms),
    /** Waits until the live channel has brought this key in (or, with false, taken it out). */
    sees: (key: string, present = true) =>
      until(() => (key in store.getState().livePlayers) === present, `${key} ${present ? 'online' : 'gone'}`),
  };
}

describe('friends coming online', () => {
  it('notifies once per friend per ten minutes, with who and where; never for an Invisible friend', async () => {
    const kael = character('Kael Varn');
    const hidden = character('Shade Quiet');
    const stranger = character('Orla Tesk');
    const u = await user({ friends: { [kael.key]: friendRecord('Kael Varn'), [hidden.key]: friendRecord('Shade Quiet') } });

    await kael.send('ic');
    await stranger.send('ooc');
    await hidden.send('invisible');
    await u.sees(kael.key);
    await u.sees(stranger.key);
    expect(u.shown).toEqual([{ key: kael.key, title: 'Kael Varn is online', body: 'On Tatooine' }]);

    // Gone and back within ten minutes: the same friend is not announced again, not even
    // for turning Looking for RP.
    await kael.send('invisible');
    await u.sees(kael.key, false);
    u.later(alertGapMs - 60_000);
    await kael.send('ic');
    await u.sees(kael.key);
    await kael.send('ic', true);
    await until(() => u.store.getState().livePlayers[kael.key]?.lfrp === true, 'the LFRP mark');
    expect(u.shown).toHaveLength(1);

    // Past the ten minutes the next news is told again.
    u.later(120_000);
    await kael.send('invisible');
    await u.sees(kael.key, false);
    await kael.send('ooc', true);
    await u.sees(kael.key);
    expect(u.shown.map((n) => n.title)).toEqual(['Kael Varn is online', 'Kael Varn is online']);
    expect(u.shown.some((n) => n.key === hidden.key || n.key === stranger.key)).toBe(false);
  }, 60000);

  it('follows the settings: everyone, quiet while In Character, and initials in streamer mode', async () => {
    const me = 'he4000:690000000399999';
    const kael = character('Kael Varn');
    const orla = character('Orla Tesk');
    const u = await user({
      friends: { [kael.key]: friendRecord('Kael Varn') },
      onlineAlerts: { friends: true, everyone: true, quietInCharacter: true },
      activeKey: me,
      charStatus: { [me]: { status: 'ic', lfrp: false, instance: null } },
    });
    await kael.send('ic');
    await u.sees(kael.key);
    expect(u.shown).toEqual([]);

    u.store.setStatus('ooc');
    u.store.setStreamerMode(true);
    await kael.send('invisible');
    await orla.send('ooc');
    await u.sees(orla.key);
    await kael.send('ic');
    await u.sees(kael.key);
    expect(u.shown.map((n) => n.title)).toEqual(['O. T. is online', 'K. V. is online']);

    u.store.setOnlineAlerts({ friends: false, everyone: false });
    const third = character('Third Person');
    await third.send('ooc');
    await u.sees(third.key);
    expect(u.shown).toHaveLength(2);
  }, 60000);

  it('says nothing about who was already online when the channel opened', async () => {
    const kael = character('Early Bird');
    await kael.send('ic');
    const u = await user({ friends: { [kael.key]: friendRecord('Early Bird') } });
    await u.sees(kael.key);
    expect(u.shown).toEqual([]);
  }, 60000);
});
