// Global shortcuts on a Wayland session, where the desktop portal binds them: the host under
// Xvfb with a session that says it is Wayland, the real xdg-desktop-portal on a private bus,
// and behind it a desktop's portal backend of our own (tolven-shortcuts-portal) that reports
// each key the way a compositor does, as Activated and Deactivated.

import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { HOST_BINARY, HostHarness, waitFor, type Session } from './harness';

const PORTAL_FRONTEND = '/usr/libexec/xdg-desktop-portal';
const BACKEND_BINARY = path.join(path.dirname(HOST_BINARY), 'tolven-shortcuts-portal');
const BACKEND_NAME = 'org.freedesktop.impl.portal.desktop.tolventest';
const TOGGLE = 'CommandOrControl+Shift+O';
const LOCK = 'CommandOrControl+Shift+L';

// Logind and display managers say so for a Wayland login; the host then asks the portal.
process.env.XDG_SESSION_TYPE = 'wayland';
const harness = new HostHarness({ windowManager: true });
const portals = mkdtempSync(path.join(tmpdir(), 'tolven-e2e-portal-'));
let backend: ChildProcess;
let frontend: ChildProcess;
let said = '';

/** What the backend was asked to bind, last request last: session and id → trigger. */
const binds = () =>
  // Only whole lines: the backend's output may arrive cut anywhere, even inside a trigger.
  [...said.slice(0, said.lastIndexOf('\n') + 1).matchAll(/^bind (\S+)(.*)$/gm)].map(([, session, rest]) => ({
    session: session!,
    keys: Object.fromEntries(
      rest!
        .trim()
        .split(' ')
        .filter(Boolean)
        .map((pair) => [pair.slice(0, pair.lastIndexOf('=')), pair.slice(pair.lastIndexOf('=') + 1)]),
    ) as Record<string, string>,
  }));
const lastBind = () => binds().at(-1);
const tell = (line: string) => backend.stdin!.write(line + '\n');

describe('global shortcuts through the desktop portal', () => {
  let session: Session;

  beforeAll(async () => {
    await harness.start();
    writeFileSync(
      path.join(portals, 'tolventest.portal'),
      `[portal]\nDBusName=${BACKEND_NAME}\nInterfaces=org.freedesktop.impl.portal.GlobalShortcuts;\nUseIn=tolventest\n`,
    );
    backend = spawn(BACKEND_BINARY, [BACKEND_NAME], { env: harness.env, stdio: ['pipe', 'pipe', 'inherit'] });
    backend.stdout!.on('data', (chunk: Buffer) => (said += chunk.toString()));
    await waitFor('the portal backend', () => (said.includes('ready') ? true : undefined));
    frontend = spawn(PORTAL_FRONTEND, [], {
      env: { ...harness.env, XDG_DESKTOP_PORTAL_DIR: portals, XDG_CURRENT_DESKTOP: 'tolventest' },
      stdio: 'ignore',
    });
    // Asked only once it owns the portal's name: a call before would start the desktop's own
    // portal through bus activation, which knows nothing of the backend here.
    const gdbus = (...args: string[]) => harness.tool('gdbus', ['call', '--session', ...args]);
    await waitFor(
      'the portal to take its bus name',
      async () =>
        (
          await gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method',
            'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.portal.Desktop')
        ).out.includes('true')
          ? true
          : undefined,
      20000,
    );
    const version = await gdbus('--dest', 'org.freedesktop.portal.Desktop', '--object-path', '/org/freedesktop/portal/desktop',
      '--method', 'org.freedesktop.DBus.Properties.Get', 'org.freedesktop.portal.GlobalShortcuts', 'version');
    expect(version.out).toMatch(/uint32 \d+/);
    session = await harness.session(['--automation']);
  }, 60000);

  afterAll(async () => {
    await session?.end();
    frontend?.kill('SIGTERM');
    backend?.kill('SIGTERM');
    await harness.close();
    rmSync(portals, { recursive: true, force: true });
  });

  it("binds the app's two hotkeys with the keys it asks for", async () => {
    await waitFor(
      'the app to bind its hotkeys',
      () => {
        const keys = lastBind()?.keys ?? {};
        return TOGGLE in keys && LOCK in keys ? true : undefined;
      },
      30000,
    );
    expect(lastBind()!.keys).toEqual({ [TOGGLE]: 'CTRL+SHIFT+o', [LOCK]: 'CTRL+SHIFT+l' });
    // The page records a shortcut once the host's answer is back, a moment after the portal
    // has bound it.
    const held = await waitFor(
      "the page's list of its shortcuts",
      async () => {
        const list = await session.run<string[]>('return window.__TOLVEN__.bridge.registeredShortcuts();');
        return list.includes(TOGGLE) && list.includes(LOCK) ? list : undefined;
      },
      10000,
    ).catch(() => session.run<string[]>('return window.__TOLVEN__.bridge.registeredShortcuts();'));
    expect(held).toEqual(expect.arrayContaining([TOGGLE, LOCK]));
  }, 40000);

  it('delivers each press and release once to the page that registered, and nothing after unregistering', async () => {
    // The app's own session from the test before also holds both keys: only binds made
    // after this point count.
    const bindsBefore = binds().length;
    await session.runAsync(`
      const host = window.__TOLVEN__.bridge;
      const overlay = host.hostWindow('overlay');
      window.__keys = [];
      let on = false;
      await host.unregisterAllShortcuts();
      await host.registerShortcut('${TOGGLE}', async (state) => {
        window.__keys.push('O ' + state);
        if (state !== 'Pressed') return;
        on = !on;
        if (on) await overlay.show(); else await overlay.hide();
      });
      await host.registerShortcut('${LOCK}', (state) => window.__keys.push('L ' + state));`);
    // Each change of the set is a new portal session; the last one holds both keys.
    const sessionOfBoth = await waitFor('both keys bound in one session', () => {
      const all = binds();
      const last = all.at(-1);
      return all.length > bindsBefore && last && Object.keys(last.keys).length === 2 ? last.session : undefined;
    });
    const keys = () => session.run<string[]>('return window.__keys');
    const mapState = async () => (await harness.tool('xwininfo', ['-name', 'Tolven overlay'])).out.match(/Map State: (\w+)/)?.[1];

    tell(`press ${TOGGLE}`);
    await waitFor('the press', () => keys().then((k) => (k.includes('O Pressed') ? true : undefined)));
    await waitFor('the overlay to be shown', async () => ((await mapState()) === 'IsViewable' ? true : undefined));
    // A second Activated without a release (a desktop repeating a held key) is not a second press.
    tell(`press ${TOGGLE}`);
    tell(`release ${TOGGLE}`);
    tell(`press ${LOCK}`);
    tell(`release ${LOCK}`);
    await waitFor('the releases', () => keys().then((k) => (k.includes('L Released') ? true : undefined)));
    expect(await keys()).toEqual(['O Pressed', 'O Released', 'L Pressed', 'L Released']);
    expect(await mapState()).toBe('IsViewable');

    await session.runAsync(`await window.__TOLVEN__.bridge.unregisterAllShortcuts();`);
    await waitFor('the session to be closed', () => (said.includes(`closed ${sessionOfBoth}`) ? true : undefined));
    tell(`press ${TOGGLE}`);
    await waitFor('the backend to find the key unbound', () => (said.includes(`unbound ${TOGGLE}`) ? true : undefined));
    expect(await keys()).toEqual(['O Pressed', 'O Released', 'L Pressed', 'L Released']);
    expect(await session.run<string[]>('return window.__TOLVEN__.bridge.registeredShortcuts();')).toEqual([]);
  }, 40000);
});
