// The overlay page in the real host gets the current settings and state whenever it loads,
// also when it reloads long after the main window's pushes (which skip unchanged states);
// the overlay window stores where it is moved while unlocked, and opens there again.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { planetBySlug } from '../../world';
import { HostHarness, waitFor, type Session } from './harness';

const harness = new HostHarness();
let session: Session;
let mainHandle = '';
let overlayHandle = '';

const rendered = () =>
  waitFor('the page to render', () =>
    session.run<boolean>(`return document.readyState === 'complete' && !!document.querySelector('#root > *')`).then((ok) => (ok ? true : undefined)),
  );

/** What the overlay card shows: planet, head text, rows and the card's background. */
const card = () =>
  session.run<{ planet: string; dim: string; background: string } | null>(`
    const planet = document.querySelector('.ov-planet');
    if (!planet) return null;
    return {
      planet: planet.textContent,
      dim: document.querySelector('.ov-dim')?.textContent ?? '',
      background: getComputedStyle(document.querySelector('.ov-card')).backgroundColor,
    };`);

beforeAll(async () => {
  await harness.start();
  session = await harness.session(['--automation']);
  mainHandle = await session.get<string>('/window');
  await rendered();
  // Overlay on (shown whether or not the game runs) and a planet the card will name;
  // a reload boots the main window's store with them.
  await session.run(`
    localStorage.setItem('tolven:overlay:settings', JSON.stringify({ on: true, autoHide: false, opacity: 0.5 }));
    localStorage.setItem('tolven:planet', JSON.stringify('tython'));`);
  await session.post('/refresh', {});
  await rendered();
  const handles = await session.get<string[]>('/window/handles');
  overlayHandle = handles.find((h) => h !== mainHandle)!;
}, 60000);

afterAll(async () => {
  await session?.end();
  await harness.close();
});

describe('overlay page (re)load', { timeout: 60000 }, () => {
  const tython = planetBySlug('tython')!.name;

  it('shows the main window state and settings after the main window started', async () => {
    await session.post('/window', { handle: overlayHandle });
    let seen: unknown = null;
    const shown = await waitFor('the overlay to show the state', async () => {
      const c = await card();
      seen = c;
      // State and settings are two messages; the card may show the first before the second lands.
      return c && c.planet === tython && c.background === 'rgba(6, 9, 26, 0.5)' ? c : undefined;
    }, 30000).catch((e) => {
      throw new Error(`${e.message}; it shows ${JSON.stringify(seen)}`);
    });
    expect(shown).toEqual({ planet: tython, dim: 'waiting for the game log', background: 'rgba(6, 9, 26, 0.5)' });
  });

  it('shows them again at once after the overlay page reloads', async () => {
    await session.post('/window', { handle: overlayHandle });
    await session.post('/refresh', {});
    // Unchanged states are never pushed twice, so only the page's own request can bring this back.
    const shown = await waitFor(
      'the reloaded overlay to show the state',
      async () => {
        const c = await card();
        return c && c.planet === tython ? c : undefined;
      },
      5000,
    );
    expect(shown.planet).toBe(tython);
    expect(shown.background).toBe('rgba(6, 9, 26, 0.5)');
  });
});

// In the main page: one window operation on the overlay window.
const overlayOp = (op: string, args: Record<string, unknown> = {}) =>
  session.runAsync(
    `const res = await fetch('ipc://localhost/__window', {
       method: 'POST', headers: { 'Content-Type': 'application/json' },
       body: JSON.stringify({ label: 'overlay', op: arguments[0], args: arguments[1] }),
     });
     if (!res.ok) throw new Error(await res.text());
     return res.json();`,
    op,
    args,
  );
const storedPosition = () => session.run<string | null>(`return localStorage.getItem('tolven:overlay:pos');`);

describe('overlay window placement', { timeout: 90000 }, () => {
  it('stores the position while unlocked, not while locked, and restores it at the next start', async () => {
    await session.post('/window', { handle: mainHandle });
    await session.runAsync(`await window.__tolvenAutomation.store.setOverlay({ on: true, autoHide: false, locked: false });`);
    await overlayOp('setPosition', { x: 400, y: 300 });
    const saved = await waitFor('the moved position to be stored', async () => {
      const text = await storedPosition();
      const pos = text ? JSON.parse(text) : null;
      return pos && pos.x === 400 && pos.y === 300 ? pos : undefined;
    });
    expect(saved).toMatchObject({ w: expect.any(Number), h: expect.any(Number) });

    await session.runAsync(`await window.__tolvenAutomation.store.setOverlay({ locked: true });`);
    await new Promise((r) => setTimeout(r, 500));
    const lockedAt = await storedPosition();
    await overlayOp('setPosition', { x: 700, y: 500 });
    await new Promise((r) => setTimeout(r, 2500));
    expect(await storedPosition()).toBe(lockedAt);

    await session.run(`localStorage.setItem('tolven:overlay:pos', JSON.stringify({ x: 500, y: 420, w: 320, h: 240 }));`);
    await session.post('/refresh', {});
    await rendered();
    await waitFor('the overlay window to be restored', async () => {
      const [pos, size] = [await overlayOp('outerPosition'), await overlayOp('outerSize')] as Array<Record<string, number>>;
      // The height is the card's, whatever was stored; the place and the width are restored.
      return pos.x === 500 && pos.y === 420 && size.width === 320 && size.height > 0 && size.height !== 240 ? true : undefined;
    }, 20000);
  });
});
