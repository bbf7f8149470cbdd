// Front-end start-up in the real host: launch at login is registered on the first start
// only, and a start by the login launcher shows the window when the user no longer wants
// to start minimised (on a desktop with a window manager, which maps and unmaps it). This
// desktop has no tray, so a minimised start leaves the window minimised in the taskbar.

import { existsSync, rmSync } from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { HostHarness, waitFor, type Session } from './harness';

const harness = new HostHarness({ windowManager: true });
const marker = 'tolven:autostartInit:v2';

async function mapState(title: string): Promise<string> {
  const { out } = await harness.tool('xwininfo', ['-name', title]);
  return out.match(/Map State: (\w+)/)?.[1] ?? 'none';
}

/** Starts the host and waits until the main page's store has booted. */
async function start(args: string[]): Promise<Session> {
  const session = await harness.session(['--automation', ...args]);
  await waitFor('the main page to render', () => session.run<boolean>('return !!document.querySelector("#root > *")').then((ok) => ok || undefined), 30000);
  return session;
}

beforeAll(async () => {
  await harness.start();
}, 60000);

afterAll(async () => {
  await harness.close();
});

describe('start-up in the host', () => {
  const entry = () => path.join(harness.dataDir, 'config', 'autostart', 'app.tolven.desktop');

  it('registers launch at login on the first start and writes the marker; a second start does not', async () => {
    const first = await start([]);
    try {
      await waitFor('the autostart entry', () => (existsSync(entry()) ? true : undefined), 20000);
      expect(await waitFor('the marker', () => first.run<string | null>(`return localStorage.getItem('${marker}')`).then((v) => v ?? undefined))).toBe('1');
    } finally {
      await first.end();
    }
    // The user switches launch at login off; the next start must leave it off.
    rmSync(entry());
    const second = await start([]);
    try {
      // Boot asks for the registration as soon as the page has rendered.
      await new Promise((r) => setTimeout(r, 3000));
      expect(existsSync(entry())).toBe(false);
      expect(await second.run(`return localStorage.getItem('${marker}')`)).toBe('1');
    } finally {
      await second.end();
    }
  }, 120000);

  it('without a tray, a minimised start leaves the window minimised in the taskbar and says once what closing means', async () => {
    const first = await start([]);
    await first.run(`localStorage.setItem('tolven:startMinimized', 'true')`);
    await new Promise((r) => setTimeout(r, 2500));
    await first.end();

    const session = await start(['--minimized']);
    try {
      // Iconic to the window manager, listed in the taskbar, and the page not yet seen.
      const iconic = await waitFor('the window manager to hold the window minimised', async () => {
        const { out } = await harness.tool('xprop', ['-name', 'Tolven', 'WM_STATE', '_NET_WM_STATE']);
        return /window state: Iconic/.test(out) ? out : undefined;
      }, 20000);
      expect(iconic).toContain('_NET_WM_STATE_HIDDEN');
      expect(iconic).not.toContain('_NET_WM_STATE_SKIP_TASKBAR');
      expect(await session.run(`return window.__TOLVEN__.noTray === true`)).toBe(true);
      const said = `return window.__tolvenAutomation.store.recentToasts().filter((t) => /no system tray/.test(t.message)).map((t) => [t.message, t.sticky === true]);`;
      expect(await session.run(said)).toEqual([]);

      // The user picks it in the taskbar; the message is there, and stays.
      const { out } = await harness.tool('xdotool', ['search', '--name', '^Tolven$']);
      for (const id of out.trim().split('\n').filter(Boolean)) await harness.tool('xdotool', ['windowactivate', id]);
      await waitFor('the main window to be shown', () => mapState('Tolven').then((s) => (s === 'IsViewable' ? s : undefined)), 20000);
      const shown = await waitFor('the message in the window', () =>
        session.run<string | null>(`return [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent).find((t) => /no system tray/.test(t)) ?? null`).then((t) => t ?? undefined),
      10000);
      expect(shown).toContain('start Tolven again to bring the window back');
      await new Promise((r) => setTimeout(r, 5000));
      expect(await session.run(`return document.querySelectorAll('[data-sonner-toast]').length`)).toBeGreaterThan(0);

      // Minimised and back again: said once a run, not each time.
      await session.runAsync(`const w = window.__TOLVEN__.bridge.hostWindow('main'); await w.hide(); await w.show();`);
      await new Promise((r) => setTimeout(r, 1000));
      expect(await session.run<Array<[string, boolean]>>(said)).toHaveLength(1);
      expect((await session.run<Array<[string, boolean]>>(said))[0]![1]).toBe(true);
    } finally {
      await session.end();
    }
  }, 180000);

  it('shows the window of a minimised start only when the preference is off', async () => {
    const setPreference = async (value: boolean) => {
      const s = await start([]);
      await s.run(`localStorage.setItem('tolven:startMinimized', arguments[0])`, JSON.stringify(value));
      // WebKit writes local storage to disk a moment later, not at once.
      await new Promise((r) => setTimeout(r, 2500));
      await s.end();
    };

    await setPreference(true);
    const stays = await start(['--minimized']);
    try {
      expect(await stays.run(`return localStorage.getItem('tolven:startMinimized')`)).toBe('true');
      await new Promise((r) => setTimeout(r, 3000));
      expect(await mapState('Tolven')).not.toBe('IsViewable');
    } finally {
      await stays.end();
    }

    await setPreference(false);
    const shown = await start(['--minimized']);
    try {
      expect(await shown.run(`return localStorage.getItem('tolven:startMinimized')`)).toBe('false');
      expect(await waitFor('the main window to be shown', () => mapState('Tolven').then((s) => (s === 'IsViewable' ? s : undefined)), 20000)).toBe('IsViewable');
    } finally {
      await shown.end();
    }
  }, 180000);
});
