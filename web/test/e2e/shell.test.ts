// The main window's frame in the real host: it opens on the shell, Ctrl+K reaches the top
// search through real key events, and the overlay window still gets the overlay view.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { HostHarness, waitFor, type Session } from './harness';

const harness = new HostHarness();
let session: Session;
let mainHandle = '';

const CONTROL = '\uE009';
const ESCAPE = '\uE00C';

async function keys(...values: string[]): Promise<void> {
  const down = values.map((value) => ({ type: 'keyDown', value }));
  const up = [...values].reverse().map((value) => ({ type: 'keyUp', value }));
  await session.post('/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [...down, ...up] }] });
}

beforeAll(async () => {
  await harness.start();
  session = await harness.session(['--automation']);
  mainHandle = await session.get<string>('/window');
  await waitFor('the shell to render', () => session.run<boolean>(`return !!document.querySelector('.shell .planet-row')`).then((ok) => ok || undefined), 30000);
}, 60000);

afterAll(async () => {
  await session?.end();
  await harness.close();
});

describe('main window shell in the host', () => {
  it('opens on the shell with the rail, side panel and top bar, on the dark page', async () => {
    const page = await session.run<Record<string, unknown>>(`
      const root = document.documentElement;
      return {
        view: root.dataset.view, os: root.dataset.os, dark: root.classList.contains('dark'),
        rail: document.querySelectorAll('.rail-server').length,
        side: !!document.querySelector('.side .planet-list'),
        title: !!document.querySelector('.top-bar .top-title'),
        mark: !!document.getElementById('tolven-mark'),
        background: getComputedStyle(document.querySelector('.shell')).backgroundColor,
        font: getComputedStyle(document.body).fontFamily,
        scrolls: document.scrollingElement.scrollHeight > innerHeight,
      };`);
    expect(page).toEqual({
      view: 'main',
      os: 'linux',
      dark: true,
      rail: 6,
      side: true,
      title: true,
      mark: true,
      background: 'rgb(15, 21, 38)',
      font: expect.stringMatching(/^"Inter Variable"/),
      scrolls: false,
    });
    // The embedded typeface is the one in use, not a system fallback.
    expect(await session.runAsync<boolean>(`await document.fonts.ready; return document.fonts.check('14px "Inter Variable"');`)).toBe(true);
  });

  it('focuses the top search on Ctrl+K and clears it on Escape', async () => {
    // Key events reach the page asynchronously: wait for what each one does.
    const settled = (what: string, script: string) => waitFor(what, () => session.run<boolean>(script).then((ok) => ok || undefined), 5000);
    // A fresh profile opens on the welcome notice, which holds the focus while it is open.
    expect(await session.run(`return window.__tolvenAutomation.store.getState().modal`)).toEqual({ kind: 'notice' });
    await session.run(`window.__tolvenAutomation.store.acknowledgeNotice()`);
    await settled('the notice to close', `return !document.querySelector('[role="dialog"]')`);
    // A click gives the web view the keyboard (there is no window manager to focus the window).
    const map = await session.post<Record<string, string>>('/element', { using: 'css selector', value: '.rail-view[aria-label="Map"]' });
    await session.post(`/element/${Object.values(map)[0]}/click`, {});
    await keys(CONTROL, 'k');
    await settled('the search to take focus', `return !!document.activeElement && document.activeElement.hasAttribute('data-top-search')`);
    for (const key of 'nar') await keys(key);
    await settled('the search text', `return window.__tolvenAutomation.store.getState().search === 'nar'`);
    await keys(ESCAPE);
    await settled('the search to clear and let go', `return window.__tolvenAutomation.store.getState().search === '' && document.activeElement === document.body`);
  });

  it('still renders the overlay view, without the shell or a store, in the overlay window', async () => {
    const handles = await session.get<string[]>('/window/handles');
    const overlay = handles.find((h) => h !== mainHandle)!;
    await session.post('/window', { handle: overlay });
    try {
      expect(await session.get('/url')).toBe('tolven://localhost/index.html?overlay=1');
      const page = await session.run(`return {
        view: document.documentElement.dataset.view,
        shell: !!document.querySelector('.shell'),
        store: !!window.__tolvenAutomation,
        background: getComputedStyle(document.documentElement).backgroundColor,
      };`);
      expect(page).toEqual({ view: 'overlay', shell: false, store: false, background: 'rgba(0, 0, 0, 0)' });
    } finally {
      await session.post('/window', { handle: mainHandle });
    }
  });
});
