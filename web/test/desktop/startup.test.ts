/**
 * The start-up module's rules over the host's commands, with the host's answers scripted:
 * the first-run registration and its marker, the reveal of a window started minimised,
 * the update cycle's statuses.
 */
import { describe, expect, it } from 'vitest';
import { autostartMarkerKey, makeHostStartup, absentStartup, desktopStartup, type StartupDeps, type UpdateStatus } from '../../desktop/startup';
import type { DownloadEvent, PendingUpdate } from '../../desktop/updater';

function memoryStorage(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => void items.set(k, v),
  };
}

interface Script {
  storage?: ReturnType<typeof memoryStorage>;
  commands?: Record<string, () => unknown>;
  check?: () => Promise<PendingUpdate | null>;
  events?: DownloadEvent[];
  installError?: string;
  selfUpdates?: () => Promise<boolean>;
}

function harness(script: Script = {}) {
  const calls: string[] = [];
  const storage = script.storage ?? memoryStorage();
  let shown = 0;
  const deps: StartupDeps = {
    storage: () => storage,
    invoke: async <T,>(command: string) => {
      calls.push(command);
      const answer = script.commands?.[command];
      if (!answer) throw new Error(`command ${command} not found`);
      return answer() as T;
    },
    showAndFocus: async () => void (shown += 1),
    version: () => '1.0.0',
    selfUpdates: script.selfUpdates ?? (async () => true),
    checkUpdate: script.check ?? (async () => null),
    downloadAndInstall: async (_u, onEvent) => {
      for (const e of script.events ?? []) onEvent(e);
      if (script.installError) throw new Error(script.installError);
    },
    relaunch: async () => void calls.push('relaunch'),
  };
  return { startup: makeHostStartup(deps), calls, storage, shown: () => shown };
}

const release = (version: string, notes: string | null = null): PendingUpdate => ({ version, notes, currentVersion: '1.0.0', pubDate: null });

describe('launch at login on the first run', () => {
  it('registers once and writes the marker; a second start registers nothing', async () => {
    const storage = memoryStorage();
    const commands = { autostart_enable: () => null, autostart_disable: () => null, autostart_is_enabled: () => true };
    const first = harness({ storage, commands });
    expect(await first.startup.initAutostartOnce()).toBeNull();
    expect(first.calls).toEqual(['autostart_enable']);
    expect(storage.items.get(autostartMarkerKey)).toBe('1');

    // The user switched it off meanwhile; the next start leaves that alone.
    const second = harness({ storage, commands });
    await second.startup.setAutostartEnabled(false);
    expect(await second.startup.initAutostartOnce()).toBeNull();
    expect(second.calls).toEqual(['autostart_disable']);
  });

  it('reports a failed registration and leaves the marker unset so the next start tries again', async () => {
    const storage = memoryStorage();
    const failing = harness({ storage, commands: { autostart_enable: () => { throw new Error('/home/a/.config/autostart: Permission denied'); } } });
    expect(await failing.startup.initAutostartOnce()).toBe('/home/a/.config/autostart: Permission denied');
    expect(storage.items.has(autostartMarkerKey)).toBe(false);
    const again = harness({ storage, commands: { autostart_enable: () => null } });
    expect(await again.startup.initAutostartOnce()).toBeNull();
    expect(storage.items.get(autostartMarkerKey)).toBe('1');
  });

  it('reads the state as false when the host cannot answer', async () => {
    expect(await harness({ commands: { autostart_is_enabled: () => true } }).startup.isAutostartEnabled()).toBe(true);
    expect(await harness({ commands: { autostart_is_enabled: () => 'yes' } }).startup.isAutostartEnabled()).toBe(false);
    expect(await harness({}).startup.isAutostartEnabled()).toBe(false);
  });
});

describe('reveal when launched minimised', () => {
  const cases: Array<[string, boolean, boolean | 'fails', number]> = [
    ['launched at login, preference off', false, true, 1],
    ['launched at login, preference on', true, true, 0],
    ['started by hand, preference off', false, false, 0],
    ['started by hand, preference on', true, false, 0],
    ['host cannot answer', false, 'fails', 0],
  ];
  for (const [name, startMinimized, launched, shown] of cases) {
    it(name, async () => {
      const h = harness({
        commands: launched === 'fails' ? {} : { launched_minimized: () => launched },
      });
      await expect(h.startup.revealIfLaunchedMinimized(startMinimized)).resolves.toBeUndefined();
      expect(h.shown()).toBe(shown);
    });
  }
});

describe('update cycle', () => {
  it('keeps the release found earlier when a later check finds nothing', async () => {
    let answer: PendingUpdate | null = release('1.1.0', 'Fixes');
    const h = harness({ check: async () => answer, events: [{ event: 'Started', data: { contentLength: 10 } }, { event: 'Finished' }] });
    expect(await h.startup.checkForUpdate()).toEqual({ phase: 'available', version: '1.1.0', notes: 'Fixes' });
    answer = null;
    expect(await h.startup.checkForUpdate()).toEqual({ phase: 'idle' });
    const statuses: UpdateStatus[] = [];
    await h.startup.installUpdate((s) => statuses.push(s));
    expect(statuses).toEqual([{ phase: 'ready', version: '1.1.0' }]);
  });

  it('turns events into statuses: progress over the announced size, none on Started', async () => {
    const table: Array<[string, Script, UpdateStatus[]]> = [
      ['with length', { events: [
        { event: 'Started', data: { contentLength: 200 } },
        { event: 'Progress', data: { chunkLength: 50 } },
        { event: 'Progress', data: { chunkLength: 150 } },
        { event: 'Finished' },
      ] }, [
        { phase: 'downloading', version: '1.1.0', progress: 0.25 },
        { phase: 'downloading', version: '1.1.0', progress: 1 },
        { phase: 'ready', version: '1.1.0' },
      ]],
      ['without length', { events: [
        { event: 'Started', data: {} },
        { event: 'Progress', data: { chunkLength: 50 } },
        { event: 'Finished' },
      ] }, [
        { phase: 'downloading', version: '1.1.0', progress: 0 },
        { phase: 'ready', version: '1.1.0' },
      ]],
      // The download's end is not the install's: "ready" never shows for a copy that
      // was then refused, so "Restart to update" cannot start the old program.
      ['refused after download', { events: [
        { event: 'Started', data: { contentLength: 5 } },
        { event: 'Progress', data: { chunkLength: 5 } },
        { event: 'Finished' },
      ], installError: 'The signature verification failed' }, [
        { phase: 'downloading', version: '1.1.0', progress: 1 },
        { phase: 'error', message: 'The signature verification failed' },
      ]],
    ];
    for (const [name, script, expected] of table) {
      const h = harness({ ...script, check: async () => release('1.1.0') });
      await h.startup.checkForUpdate();
      const statuses: UpdateStatus[] = [];
      await h.startup.installUpdate((s) => statuses.push(s));
      expect(statuses, name).toEqual(expected);
    }
  });

  it('asks the host whether this build updates itself; a host that cannot answer counts as yes', async () => {
    expect(await harness({ selfUpdates: async () => false }).startup.selfUpdates()).toBe(false);
    expect(await harness({ selfUpdates: async () => true }).startup.selfUpdates()).toBe(true);
    expect(await harness({ selfUpdates: async () => { throw new Error('unknown command update_channel'); } }).startup.selfUpdates()).toBe(true);
  });

  it('reports a failed check as an error and installs nothing without a pending release', async () => {
    const h = harness({ check: async () => { throw new Error('Could not fetch a valid release JSON from the remote'); } });
    expect(await h.startup.checkForUpdate()).toEqual({ phase: 'error', message: 'Could not fetch a valid release JSON from the remote' });
    const statuses: UpdateStatus[] = [];
    await h.startup.installUpdate((s) => statuses.push(s));
    expect(statuses).toEqual([]);
  });
});

describe('outside the host', () => {
  it('behaves harmlessly', async () => {
    const startup = desktopStartup();
    expect(startup).toBe(absentStartup);
    expect(await startup.isAutostartEnabled()).toBe(false);
    expect(await startup.initAutostartOnce()).toBeNull();
    expect(await startup.appVersion()).toBe('preview');
    expect(await startup.checkForUpdate()).toEqual({ phase: 'idle' });
  });
});
