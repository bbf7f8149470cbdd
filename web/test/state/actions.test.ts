import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { mkdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { writeFileSync } from 'node:fs';
import { newSession } from '../../gamelink';
import { loadNotes, nameKey, saveNote, type Note } from '../../state/persistence';
import { absentStartup, type UpdateStatus } from '../../desktop/startup';
import { firstUpdateCheckMs } from '../../state/boot';
import { gameCommentLimits } from '../../gamelink/settings';
import { startPresenceServer } from '../support/presence-server';
import { disposeStores, freshStorage, gameFolders, lines, logName, makeStore, NAR, TATOOINE, until, type GameFolders } from './harness';

let folders: GameFolders[] = [];
function folder(): GameFolders {
  const f = gameFolders();
  folders.push(f);
  return f;
}
afterEach(() => {
  disposeStores();
  folders.forEach((f) => f.dispose());
  folders = [];
});

const VESSA = { name: 'Vessa', id: '690000000012345' };

describe('boot and rescan', () => {
  it('a second boot does nothing', async () => {
    freshStorage({ noticeSeen: 1, backfillOn: false });
    const f = folder();
    const store = makeStore(f);
    await store.boot();
    const uplink = store.runtime.uplink;
    const timers = store.runtime.timers.length + store.runtime.intervals.length;
    const tailer = store.runtime.tailer;
    store.setState({ modal: null });
    await store.boot();
    expect(store.runtime.uplink).toBe(uplink);
    expect(store.runtime.tailer).toBe(tailer);
    expect(store.runtime.timers.length + store.runtime.intervals.length).toBe(timers);
    // the notice opened by the first boot is not reopened
    expect(store.getState().modal).toBeNull();
  });

  it.each([
    [undefined, { kind: 'notice' }],
    [1, { kind: 'notice' }],
    [2, null],
  ])('noticeSeen %s opens %o', async (seen, modal) => {
    freshStorage(seen === undefined ? { backfillOn: false } : { noticeSeen: seen, backfillOn: false });
    const store = makeStore(folder());
    await store.boot();
    expect(store.getState().modal).toEqual(modal);
  });

  it('two rescans leave one tailer, on the folders of the second', async () => {
    freshStorage({ backfillOn: false });
    const a = folder();
    const b = folder();
    const start = new Date();
    a.write(logName(start), [lines.area(start, { name: 'Alpha', id: '1001' }, 0, 0, NAR)]);
    b.write(logName(start), [lines.area(start, { name: 'Beta', id: '2002' }, 0, 0, TATOOINE)]);
    const store = makeStore(a);
    const files: Array<string | null> = [];
    const owners = new Set<string | null>();
    store.subscribe((s) => {
      files.push(s.link.file);
      if (s.live) owners.add(s.live.ownerName);
    });
    store.setState({ paths: { logsDir: a.logsDir, settingsDir: a.settingsDir } });
    const first = store.rescan();
    store.setState({ paths: { logsDir: b.logsDir, settingsDir: b.settingsDir } });
    const second = store.rescan();
    await Promise.all([first, second]);
    await until(() => store.runtime.tailer?.primed === true, 'the tailer to catch up');
    await new Promise((r) => setTimeout(r, 1600)); // two more polls of any stray tailer
    expect(store.runtime.tailer!.logsDir).toBe(b.logsDir);
    expect([...owners]).toEqual(['Beta']);
    expect(store.getState().link).toMatchObject({ status: 'live', file: logName(start) });
    expect(files.filter((x) => x !== null).every((x) => x === logName(start))).toBe(true);
  });

  it('a tailer stopped by a rescan in the middle of a read reports nothing more', async () => {
    freshStorage({ backfillOn: false });
    const f = folder();
    const start = new Date();
    f.write(logName(start), [lines.area(start, VESSA, 0, 0, NAR)]);
    // Holds the next call of one bridge method until released.
    const held: Partial<Record<'read' | 'readDir', { hit: boolean; release: () => void }>> = {};
    const hold = (method: 'read' | 'readDir') => {
      let release!: () => void;
      const gate = new Promise<void>((r) => (release = r));
      held[method] = { hit: false, release };
      const original = f.bridge[method].bind(f.bridge) as (...a: unknown[]) => Promise<never>;
      (f.bridge as unknown as Record<string, unknown>)[method] = async (...args: unknown[]) => {
        (f.bridge as unknown as Record<string, unknown>)[method] = original;
        held[method]!.hit = true;
        await gate;
        return original(...args);
      };
    };
    const store = makeStore(f);
    store.setState({ paths: { logsDir: f.logsDir, settingsDir: f.settingsDir } });
    await store.rescan();
    hold('read');
    const old = store.runtime.tailer!;
    await until(() => held.read!.hit, "the first tailer's read");
    hold('readDir');
    const second = store.rescan();
    held.read!.release();
    await until(() => old.primed, 'the stopped tailer to finish its read');
    expect(store.getState()).toMatchObject({ live: null, link: { status: 'scanning', file: null, lines: 0 } });
    held.readDir!.release();
    await second;
    await until(() => store.getState().link.status === 'live' && store.getState().live?.ownerName === 'Vessa', 'the new tailer');
  });

  it('an unreadable folder and a vanishing log become link states, not exceptions', async () => {
    freshStorage({ backfillOn: false, paths: { logsDir: '/nonexistent/picked' } });
    const f = folder();
    rmSync(f.logsDir, { recursive: true });
    const store = makeStore(f);
    const toasts: string[] = [];
    store.onToast((t) => toasts.push(`${t.kind}:${t.message}`));
    await store.boot();
    expect(toasts).toContain("warn:That folder can't be read; using the default combat-log folder instead.");
    expect(store.getState().pathsCustom).toEqual({});
    expect(store.getState().link.status).toBe('error');
    expect(store.getState().link.error).toMatch(/^readDir\(.*CombatLogs\) failed: /);
    expect(store.runtime.tailer).toBeNull();

    // the folder appears with a log, which then disappears under the tailer
    mkdirSync(f.logsDir, { recursive: true });
    const start = new Date();
    f.write(logName(start), [lines.area(start, VESSA, 0, 0, NAR)]);
    await store.rescan();
    await until(() => store.getState().link.status === 'live', 'the log to be followed');
    rmSync(f.log(logName(start)));
    await until(() => store.getState().link.status === 'error', 'the tailer to report the loss');
    expect(store.getState().link.error).toBeTruthy();
  });
});

describe('actions', () => {
  it('setPaths with the default combat-log folder leaves no override; another folder stays one', async () => {
    freshStorage({ backfillOn: false, paths: { settingsDir: '/custom/settings' } });
    const f = folder();
    const elsewhere = path.join(f.root, 'elsewhere');
    mkdirSync(elsewhere);
    const store = makeStore(f);
    await store.setPaths({ logsDir: f.logsDir });
    expect(store.getState().pathsCustom).toEqual({ settingsDir: '/custom/settings' });
    expect(store.getState().paths?.logsDir).toBe(f.logsDir);
    expect(JSON.parse(localStorage.getItem('tolven:paths')!)).toEqual({ settingsDir: '/custom/settings' });

    const toasts: string[] = [];
    store.onToast((t) => toasts.push(t.message));
    await store.setPaths({ logsDir: elsewhere });
    expect(store.getState().pathsCustom).toEqual({ settingsDir: '/custom/settings', logsDir: elsewhere });
    expect(toasts).toEqual(['No combat_*.txt files found here yet.']);
    // The rescan it starts runs on its own; on the empty folder it settles on "no log".
    expect(store.getState().paths?.logsDir).toBe(elsewhere);
    await until(() => store.getState().link.status === 'nolog', 'the rescan of the new folder');
  });

  it('setStatus from invisible releases the skipped backfill files; ooc to ic does not', async () => {
    const skipped = { 'combat_a.txt': '!he4000:111', 'combat_b.txt': '!he4000:222', 'combat_c.txt': 'he4000:333' };
    freshStorage({ backfillOn: false, activeKey: 'he4000:111', 'backfill:done': skipped });
    const store = makeStore(folder());
    await store.boot();
    const runner = store.runtime.backfill!;
    store.setStatus('ooc');
    expect(runner.doneMap).toEqual({ 'combat_b.txt': '!he4000:222', 'combat_c.txt': 'he4000:333' });
    expect(store.getState().charStatus['he4000:111']).toEqual({ status: 'ooc', lfrp: false, instance: null });
    expect(JSON.parse(localStorage.getItem('tolven:charStatus')!)).toEqual(store.getState().charStatus);

    runner.doneMap['combat_d.txt'] = '!he4000:111';
    store.setStatus('ic');
    expect(runner.doneMap['combat_d.txt']).toBe('!he4000:111');
  });

  it('noteFor moves a name-keyed note to the id key, in state and in IndexedDB', async () => {
    freshStorage({ backfillOn: false });
    const store = makeStore(folder());
    const byName: Note = { key: nameKey('he4000', 'Orla'), name: 'Orla', server: 'he4000', doc: null, text: 'from the game', updated: 1 };
    await store.putNote(byName);
    // a name key asks nothing to move
    expect(store.noteFor('he4000:@orla', 'Orla', 'he4000')).toBe(byName);

    const moved = store.noteFor('he4000:555', 'Orla', 'he4000');
    expect(moved).toEqual({ ...byName, key: 'he4000:555' });
    expect(Object.keys(store.getState().notes)).toEqual(['he4000:555']);
    expect(store.noteFor('he4000:555', 'Orla', 'he4000')).toBe(moved);
    await until(() => true);
    let stored: Record<string, Note> = {};
    const end = Date.now() + 3000;
    while (Date.now() < end) {
      stored = await loadNotes();
      if (!stored['he4000:@orla']) break;
    }
    expect(Object.keys(stored)).toContain('he4000:555');
    expect(Object.keys(stored)).not.toContain('he4000:@orla');
  });

  it('toggleFriend on a friend from the game list puts the key into unfriended', () => {
    freshStorage({
      friends: { 'he4000:9': { name: 'Orla', server: 'he4000', since: 1, fromGame: true, via: 'Vessa' } },
    });
    const store = makeStore(folder());
    store.toggleFriend('he4000:9', 'Orla', 'he4000');
    expect(store.getState().friends).toEqual({});
    expect(store.getState().unfriended).toEqual({ 'he4000:9': true });
    expect(JSON.parse(localStorage.getItem('tolven:unfriended')!)).toEqual({ 'he4000:9': true });
    // added by hand and removed again: no unfriended entry
    store.toggleFriend('he4000:@zed', 'Zed', 'he4000');
    expect(store.getState().friends['he4000:@zed']).toMatchObject({ name: 'Zed', server: 'he4000' });
    store.toggleFriend('he4000:@zed', 'Zed', 'he4000');
    expect(store.getState().unfriended).toEqual({ 'he4000:9': true });
  });
});

describe('loadRegistry', () => {
  let server: Server | null = null;
  afterEach(() => new Promise<void>((r) => (server ? server.close(() => r()) : r())));

  it('records a garbage answer as the error and asks again only after 60 s', async () => {
    let requests = 0;
    server = createServer((_req, res) => {
      requests++;
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end('<html>not json');
    });
    await new Promise<void>((r) => server!.listen(0, '127.0.0.1', r));
    const url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
    freshStorage();
    let now = 1_000_000;
    const store = makeStore(folder(), { serverUrl: url, now: () => now });
    await store.loadRegistry('he4000');
    const entry = store.getState().registry.he4000;
    expect(entry).toMatchObject({ at: 1_000_000, players: [] });
    expect(entry.error).toBeTruthy();
    now += 59_999;
    await store.loadRegistry('he4000');
    expect(requests).toBe(1);
    expect(store.getState().registry.he4000).toBe(entry);
    now += 1;
    await store.loadRegistry('he4000');
    expect(requests).toBe(2);
    expect(store.getState().registry.he4000.at).toBe(now);
  });
});

describe('sharing actions', () => {
  it('status records follow the rules for the character the live log follows', async () => {
    freshStorage({ backfillOn: false, activeKey: 'he4000:111' });
    const store = makeStore(folder());
    await store.boot();
    const live = { ...newSession(), ownerId: '111', ownerName: 'Vessa', server: 'he4000' };
    store.setState({ live });
    const sent = () => store.runtime.uplink!.pings.map((p) => [p.kind, p.status, p.lfrp, p.instance]);

    store.setLfrp(true); // invisible: stored, not sent
    expect(store.getState().charStatus['he4000:111']).toEqual({ status: 'invisible', lfrp: true, instance: null });
    expect(sent()).toEqual([]);
    store.setStatus('ic');
    store.setInstance(3);
    store.setStatus('ic'); // the same status again is sent again
    store.setStatus('invisible'); // and so is the status that stops sharing
    store.setInstance(4); // which then keeps everything else quiet
    expect(sent()).toEqual([
      ['status', 'ic', true, null],
      ['status', 'ic', true, 3],
      ['status', 'ic', true, 3],
      ['status', 'invisible', true, 3],
    ]);
    expect(store.getState().uplink.queued).toBe(4);

    // another character than the live one: stored only
    store.setActive('he4000:222');
    store.setStatus('ooc');
    expect(store.runtime.uplink!.pings).toHaveLength(4);
    expect(JSON.parse(localStorage.getItem('tolven:activeKey')!)).toBe('he4000:222');
  });

  it('outside the host: version "preview", no launch at login, no update, no toast', async () => {
    freshStorage({ backfillOn: false });
    const store = makeStore(folder());
    const toasts: string[] = [];
    store.onToast((t) => toasts.push(t.message));
    await store.boot();
    await until(() => store.getState().version !== '', 'the version');
    expect(store.getState().version).toBe('preview');
    await store.checkUpdate();
    await store.setAutostart(true);
    expect(store.getState()).toMatchObject({ autostart: false, update: { phase: 'idle' } });
    expect(toasts).toEqual([]);
  });
});

describe('update checks at boot', () => {
  it.each([
    ['a build that updates itself checks 15 s after boot', true, 1, 'idle'],
    ['a build without a release key says so and never checks', false, 0, 'manual'],
  ] as const)('%s', async (_name, self, checks, phase) => {
    freshStorage({ backfillOn: false, noticeSeen: 2 });
    const checked: number[] = [];
    const startup = {
      ...absentStartup,
      selfUpdates: async () => self,
      checkForUpdate: async (): Promise<UpdateStatus> => {
        checked.push(Date.now());
        return { phase: 'idle' };
      },
    };
    // The update check's first timer, caught as boot sets it; run by hand below.
    const firstChecks: Array<() => void> = [];
    const realSetTimeout = globalThis.setTimeout;
    const spy = vi.spyOn(globalThis, 'setTimeout').mockImplementation(((fn: () => void, ms?: number, ...rest: unknown[]) => {
      if (ms === firstUpdateCheckMs) {
        firstChecks.push(fn);
        return realSetTimeout(() => {}, 0);
      }
      return realSetTimeout(fn, ms, ...rest);
    }) as typeof setTimeout);
    try {
      const store = makeStore(folder(), { startup });
      await store.boot();
      await until(() => store.getState().version !== '', 'the version');
      await until(() => store.getState().update.phase === phase && firstChecks.length === checks, `the update phase ${phase}`);
      for (const run of firstChecks) run();
      await until(() => checked.length === checks, 'the checks');
      expect(firstChecks).toHaveLength(checks);
      expect(store.getState().update).toEqual({ phase });
      // Nor does a click on the About button ask a build that cannot update itself.
      await store.checkUpdate();
      expect(checked).toHaveLength(self ? 2 : 0);
    } finally {
      spy.mockRestore();
    }
  });
});

describe('in-game notes through the store', () => {
  it('imports at each rescan, never overwrites an edited note, and adds met people as friends', async () => {
    freshStorage({
      backfillOn: false,
      noticeSeen: 2,
      met: { 'he4000:77': { name: 'Orla', server: 'he4000', times: 1, first: 0, last: 0, areas: {}, lastArea: null } },
    });
    const f = folder();
    writeFileSync(
      path.join(f.settingsDir, 'he4000_Vessa_LocalSocialSettings.ini'),
      '[Comments]\r\nOrla = owes me\r\nZed = tall\r\nMine = from the game\r\n',
    );
    writeFileSync(path.join(f.settingsDir, 'he4000_Vessa_PlayerGUIState.ini'), '');
    const edited: Note = { key: nameKey('he4000', 'Mine'), name: 'Mine', server: 'he4000', doc: [], text: 'my own words', updated: 5 };
    await saveNote(edited);

    const store = makeStore(f);
    const toasts: string[] = [];
    store.onToast((t) => toasts.push(t.message));
    await store.boot();
    await until(() => toasts.some((t) => t.startsWith('Imported')), 'the import');
    expect(toasts).toContain('Imported 2 notes from your in-game friends list');
    expect(toasts).toContain('1 friend from your in-game list');
    expect(store.getState().rosterList).toEqual([{ server: 'he4000', name: 'Vessa' }]);
    const notes = store.getState().notes;
    expect(notes['he4000:77']).toMatchObject({ name: 'Orla', text: 'owes me', imported: { from: 'Vessa' } });
    expect(notes['he4000:@zed']).toMatchObject({ text: 'tall' });
    expect(notes['he4000:@mine']).toEqual(edited);
    expect(store.getState().friends['he4000:77']).toMatchObject({ name: 'Orla', fromGame: true, via: 'Vessa' });

    toasts.length = 0;
    await store.rescan();
    await new Promise((r) => setTimeout(r, 300));
    expect(toasts.filter((t) => t.startsWith('Imported') || t.includes('friend'))).toEqual([]);
    expect((await loadNotes())['he4000:@mine']).toEqual(edited);
  });
});

describe('a settings folder no game wrote', () => {
  it('imports a bounded number of notes and asks the registry only for known servers, one at a time', async () => {
    freshStorage({ backfillOn: false, noticeSeen: 2 });
    const f = folder();
    // 2 MiB of comment lines in one file, and 300 files for servers that do not exist.
    let big = '[Comments]\r\n';
    for (let i = 0; big.length < 2 * 1024 * 1024; i++) big += `Person${i} = met on the fleet, owes ${i} credits\r\n`;
    writeFileSync(path.join(f.settingsDir, 'he4000_Vessa_LocalSocialSettings.ini'), big);
    writeFileSync(path.join(f.settingsDir, 'he4001_Kira_LocalSocialSettings.ini'), '[Comments]\r\nOrla = owes me\r\n');
    for (let s = 0; s < 300; s++) {
      const lines = Array.from({ length: 40 }, (_, i) => `Made${i} = up\r\n`).join('');
      writeFileSync(path.join(f.settingsDir, `he${5000 + s}_Alt_LocalSocialSettings.ini`), '[Comments]\r\n' + lines);
    }
    const presence = await startPresenceServer({ args: ['--address-rate-limit', '0'] });
    const realFetch = globalThis.fetch;
    const asked: string[] = [];
    let inFlight = 0, most = 0;
    // The real requests to the real server, watched on their way out.
    globalThis.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
      const url = new URL(String(input));
      if (url.pathname !== '/v1/registry') return realFetch(input, init);
      asked.push(url.searchParams.get('server') ?? '');
      most = Math.max(most, ++inFlight);
      try {
        return await realFetch(input, init);
      } finally {
        inFlight--;
      }
    };
    try {
      const store = makeStore(f, { serverUrl: presence.url });
      store.setState({ paths: { logsDir: f.logsDir, settingsDir: f.settingsDir } });
      const created = await store.importGameNotes();
      const notes = Object.values(store.getState().notes);
      expect(created).toBe(notes.length);
      expect(notes.length).toBe(gameCommentLimits.total);
      const perServer = new Map<string, number>();
      for (const n of notes) perServer.set(n.server, (perServer.get(n.server) ?? 0) + 1);
      expect(Math.max(...perServer.values())).toBeLessThanOrEqual(gameCommentLimits.perFile);
      // The game's own servers are read first; the made-up ones only fill what is left.
      expect([perServer.get('he4000'), perServer.get('he4001')]).toEqual([gameCommentLimits.perFile, 1]);
      expect(store.getState().notes['he4000:@person0']).toMatchObject({ text: 'met on the fleet, owes 0 credits' });
      // The 5,000 writes of the fresh notes to the test's in-memory database hold up the
      // event loop for a while; the long wait is a hang guard, not a speed goal.
      await until(() => ['he4000', 'he4001'].every((s) => store.getState().registry[s]), 'the registry loads', 100_000);
      await new Promise((r) => setTimeout(r, 300));
      expect([...asked].sort()).toEqual(['he4000', 'he4001']);
      expect(most).toBe(1);
    } finally {
      globalThis.fetch = realFetch;
      await presence.dispose();
    }
  }, 180_000);
});

describe('following the live character', () => {
  it('jumps to its planet once, at the first new lines after priming', async () => {
    freshStorage({ backfillOn: false, noticeSeen: 2 });
    const f = folder();
    const start = new Date();
    const name = logName(start);
    f.write(name, [lines.area(start, VESSA, 0, 0, TATOOINE)]);
    const store = makeStore(f);
    await store.boot();
    await until(() => store.runtime.tailer?.primed === true, 'the tailer to prime');
    expect(store.getState().planet).toBe('tatooine');

    store.selectPlanet('korriban');
    f.append(name, [lines.move(new Date(), VESSA, 10, 0)]);
    await until(() => store.getState().live?.lines === 2, 'the new line');
    expect(store.getState().planet).toBe('tatooine');

    store.selectPlanet('korriban');
    f.append(name, [lines.move(new Date(), VESSA, 20, 0)]);
    await until(() => store.getState().live?.lines === 3, 'the next line');
    expect(store.getState()).toMatchObject({ planet: 'korriban', view: 'map' });
  });
});

describe('journal', () => {
  it('starts an entry about a person, newest first, focused and stored', async () => {
    freshStorage();
    const store = makeStore(folder());
    const older = { id: 'old', title: 'before', at: 10, updated: 10, doc: null, text: '', planetId: null, where: null, people: [], tags: [] };
    const newer = { ...older, id: 'new', at: Date.now() + 60_000 };
    await store.putEntry(older);
    await store.putEntry(newer);
    store.openModal({ kind: 'profile', key: 'he4000:5' });
    const person = {
      key: 'he4000:5', id: '5', name: 'Orla', server: 'he4000', cls: null, disc: null, faction: null,
      planetId: '137438987025', areaName: 'Tatooine', x: 0, y: 0, z: 0, heading: 0,
      status: 'ic' as const, lfrp: false, instance: null, hue: 0, lastActive: 0,
    };
    await store.startEntryWith(person);
    const s = store.getState();
    expect(s.journal.map((e) => e.id)).toEqual(['new', s.journalFocus, 'old']);
    expect(s).toMatchObject({ view: 'journal', modal: null });
    expect(s.journal[1]).toMatchObject({
      title: '', doc: null, text: '', planetId: '137438987025', where: 'Tatooine', tags: [],
      people: [{ key: 'he4000:5', name: 'Orla', server: 'he4000' }],
    });
    await store.removeEntry('old');
    expect(store.getState().journal.map((e) => e.id)).toEqual(['new', s.journalFocus]);
  });
});
