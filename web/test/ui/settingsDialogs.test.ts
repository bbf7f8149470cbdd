// The settings dialog, the notice and the data-deletion dialog in Chromium, with the real
// store booted against the real presence server.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startPresenceServer, type PresenceServer } from '../support/presence-server';
import { freePort } from '../e2e/harness';
import { pageErrors, servePage, type ServedPage } from './support';

let server: PresenceServer;
let served: ServedPage;
let page: Page;

beforeAll(async () => {
  const port = await freePort();
  server = await startPresenceServer({ args: ['--allow-origin', `http://127.0.0.1:${port}`] });
  served = await servePage('settings', { port, define: { 'import.meta.env.VITE_PRESENCE_URL': server.url }, viewport: { width: 1100, height: 800 } });
  page = await served.open();
  await page.evaluate(() => localStorage.setItem('tolven:noticeSeen', '2'));
  await page.reload();
  await page.waitForFunction(() => !!(window as unknown as { __app?: unknown }).__app);
  await page.evaluate(() => (window as unknown as { __app: { booted: Promise<void> } }).__app.booted);
  await page.waitForFunction(() => (window as unknown as { __app: { store: { getState(): { uplink: { installId: string } } } } }).__app.store.getState().uplink.installId !== '');
}, 180_000);

afterAll(async () => {
  await served?.close();
  await server?.dispose();
});

/** Runs `fn` with the page's store as `s`. */
function store<T>(fn: string, arg?: unknown): Promise<T> {
  return page.evaluate(([body, a]) => new Function('s', 'arg', body)((window as unknown as { __app: { store: unknown } }).__app.store, a), [fn, arg] as const) as Promise<T>;
}
const open = (modal: object | null) => store(`s.openModal(arg)`, modal);
const dialog = () => page.locator('.dialog');

async function openSettings(section: string) {
  await open(null);
  await open({ kind: 'settings' });
  await dialog().getByRole('button', { name: section, exact: true }).click();
  await expect.poll(() => dialog().locator('.settings-heading').innerText()).toBe(section);
}

describe('settings dialog', { timeout: 90000 }, () => {
  it('opens on "Game link" with the seven sections and "Esc to close"', async () => {
    await open({ kind: 'settings' });
    expect(await dialog().locator('.settings-heading').innerText()).toBe('Game link');
    expect(await dialog().locator('.settings-nav-item').allInnerTexts()).toEqual(['Game link', 'In-game overlay', 'Startup', 'Map', 'Streaming and alerts', 'Privacy', 'About']);
    expect(await dialog().locator('.settings-nav-foot').innerText()).toBe('Esc to close');
    await page.keyboard.press('Escape');
    await expect.poll(() => store(`return s.getState().modal`)).toBeNull();
  });

  it('"Streaming and alerts": the switches reach the store and stay stored; the shortcut takes a key with Ctrl, Alt or Super', async () => {
    await openSettings('Streaming and alerts');
    await dialog().getByRole('switch', { name: 'Streamer mode' }).click();
    await dialog().getByRole('switch', { name: 'Everyone else coming online' }).click();
    await dialog().getByRole('switch', { name: 'Friends coming online' }).click();
    expect(await store('return [s.getState().streamerMode, s.getState().onlineAlerts]')).toEqual([
      true,
      { friends: false, everyone: true, quietInCharacter: false },
    ]);
    expect(await page.evaluate(() => [localStorage.getItem('tolven:streamerMode'), localStorage.getItem('tolven:onlineAlerts')])).toEqual([
      'true',
      '{"friends":false,"everyone":true,"quietInCharacter":false}',
    ]);

    const field = dialog().getByRole('button', { name: 'Streamer mode shortcut' });
    await field.click();
    await page.keyboard.press('s');
    await expect.poll(() => dialog().locator('.set-error').innerText()).toContain('Hold Ctrl, Alt or Super');
    await page.keyboard.press('Control+Alt+KeyS');
    await expect.poll(() => field.innerText()).toBe('Ctrl+Alt+S');
    expect(await page.evaluate(() => localStorage.getItem('tolven:streamerShortcut'))).toBe('"CommandOrControl+Alt+S"');
    await dialog().getByRole('button', { name: 'Clear' }).click();
    await expect.poll(() => field.innerText()).toBe('None');
    await store('s.setStreamerMode(false); s.setOnlineAlerts({ friends: true, everyone: false })');
  });

  it.each([
    // overrides, game data text, reset offered
    [{}, 'Auto-detected', false],
    [{ installDir: '/games/swtor' }, 'Auto-detected', true],
    [{ logsDir: '/elsewhere/CombatLogs' }, 'Custom folders', true],
    [{ installDir: '/games/swtor', settingsDir: '/x/settings' }, 'Custom folders', true],
  ])('game data with overrides %j reads %s', async (custom, text, reset) => {
    await store(`s.setState({ pathsCustom: arg })`, custom);
    await openSettings('Game link');
    const row = dialog().locator('.set-kv').filter({ hasText: 'Game data' });
    expect(await row.locator('.set-kv-value').innerText()).toContain(text);
    expect(await dialog().getByRole('button', { name: 'Reset folders to default' }).count()).toBe(reset ? 1 : 0);
  });

  it('shows the end of a long folder path, where the folder names itself', async () => {
    const logsDir = '/home/someone/.var/app/com.usebottles.bottles/data/bottles/bottles/SWTOR/drive_c/users/someone/Documents/Star Wars - The Old Republic/CombatLogs';
    await store(`s.setState({ paths: { ...s.getState().paths, logsDir: arg }, pathsCustom: { logsDir: arg } })`, logsDir);
    await openSettings('Game link');
    const field = dialog().getByRole('textbox', { name: 'Combat logs' });
    await expect.poll(() => field.inputValue()).toBe(logsDir);
    const shown = () => field.evaluate((el: HTMLInputElement) => ({ long: el.scrollWidth > el.clientWidth + 20, atEnd: el.scrollLeft + el.clientWidth >= el.scrollWidth - 1 }));
    await expect.poll(shown).toEqual({ long: true, atEnd: true });
    // after editing elsewhere in it, leaving the field shows the end again
    await field.click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Home');
    await dialog().locator('.settings-heading').click();
    await expect.poll(shown).toEqual({ long: true, atEnd: true });
    await store(`s.setState({ pathsCustom: {} })`);
  });

  it.each([
    [{ status: 'nolog', file: null, progress: [0, 0], lines: 0 }, 'No combat log found'],
    [{ status: 'error', file: null, progress: [0, 0], lines: 0, error: 'folder gone' }, 'Error: folder gone'],
    [{ status: 'warp', file: 'combat_x.txt', progress: [0, 0], lines: 12345 }, 'warp'],
  ])('link status %j', async (link, label) => {
    await store(`s.setState({ link: arg })`, link);
    await openSettings('Game link');
    expect((await dialog().locator('.set-kv').filter({ hasText: 'Status' }).locator('.set-kv-value').innerText()).trim()).toBe(label);
  });

  it('shows one toggle while the overlay is off, and the rest once it is on', async () => {
    await store(`return s.setOverlay({ on: false, locked: true })`);
    await openSettings('In-game overlay');
    expect(await dialog().getByRole('switch').count()).toBe(1);
    expect(await dialog().getByText('Opacity').count()).toBe(0);
    await dialog().getByRole('switch', { name: 'Show the overlay' }).click();
    await expect.poll(() => store(`return s.getState().overlay.on`)).toBe(true);
    expect(await dialog().getByRole('switch').count()).toBe(2);
    expect(await dialog().locator('.set-row-title').allInnerTexts()).toEqual([
      'Show the overlay',
      'Locked: clicks pass through to the game',
      'Hide while the game is not running',
      'Opacity 92 %',
      'Size 100 %',
      'Rows 8',
    ]);
    await dialog().getByRole('button', { name: 'Unlock' }).click();
    await expect.poll(() => dialog().locator('.set-row-title').nth(1).innerText()).toBe('Unlocked: drag it into place, resize at the edges');
    // the keyboard moves a slider by its step, and the store keeps the value
    await dialog().getByRole('slider', { name: 'Rows' }).focus();
    await page.keyboard.press('ArrowRight');
    await expect.poll(() => store(`return s.getState().overlay.maxRows`)).toBe(9);
    await dialog().getByRole('slider', { name: 'Opacity' }).focus();
    await page.keyboard.press('End');
    await expect.poll(() => store(`return s.getState().overlay.opacity`)).toBe(1);
  });

  it('says beside the switch that the overlay waits for the game while it hides without it', async () => {
    const note = () => dialog().getByTestId('switch-note').allInnerTexts();
    await store(`return s.setOverlay({ on: false, autoHide: true })`);
    await openSettings('In-game overlay');
    expect(await note()).toEqual([]);
    await dialog().getByRole('switch', { name: 'Show the overlay' }).click();
    await expect.poll(note).toEqual(['Shows when the game is running']);
    await dialog().getByRole('switch', { name: 'Hide while the game is not running' }).click();
    await expect.poll(note).toEqual([]);
    await store(`return s.setOverlay({ on: false, autoHide: true })`);
  });

  it.each([
    [{ running: false, total: 0, done: 0 }, null],
    [{ running: false, total: 40, done: 0, error: 'HTTP 503' }, null],
    [{ running: true, total: 1200, done: 0 }, 'Uploading 0 of 1,200 logs'],
    [{ running: false, total: 1200, done: 1200 }, 'Uploaded 1,200 of 1,200 logs'],
    [{ running: true, total: 40, done: 3, error: 'HTTP 503' }, 'Uploading 3 of 40 logs. The presence server had a problem (HTTP 503). Trying again.'],
  ])('backfill %j gives the progress line %s', async (b, line) => {
    await store(`s.setState({ backfill: { running: false, total: 0, done: 0, skipped: 0, pings: 0, sightings: 0, file: '', error: '', ...arg } })`, b);
    await openSettings('Privacy');
    expect(await dialog().getByTestId('backfill-line').allInnerTexts()).toEqual(line ? [line] : []);
  });

  it('shows what the server keeps about this installation, with Refresh', async () => {
    await openSettings('Privacy');
    const record = dialog().getByTestId('server-record');
    await expect.poll(() => record.innerText()).toContain('Nothing. No character of this device is on the server.');
    await server.stop();
    await record.getByRole('button', { name: 'Refresh' }).click();
    await expect.poll(() => record.innerText(), { timeout: 15000 }).toContain('The presence server could not be reached.');
    await server.restart();
    await record.getByRole('button', { name: 'Refresh' }).click();
    await expect.poll(() => record.innerText(), { timeout: 15000 }).toContain('Nothing.');
  });

  it('About names the version outside the host without an update button', async () => {
    await openSettings('About');
    const version = dialog().locator('.set-kv').filter({ hasText: 'Version' }).locator('.set-kv-value');
    expect(await version.innerText()).toBe('Tolven preview');
    expect(await dialog().locator('.set-kv').filter({ hasText: 'Hotkeys' }).locator('.set-kv-value').innerText()).toBe(
      'Ctrl+K search · Ctrl+Shift+O overlay · Ctrl+Shift+L lock overlay',
    );
  });
});

describe('data deletion', { timeout: 90000 }, () => {
  async function toStep2() {
    await open(null);
    await open({ kind: 'offboard' });
    await dialog().getByRole('button', { name: 'Continue' }).click();
    await dialog().locator('[data-step="2"]').waitFor();
  }

  it('rates with stars; the current star again clears the rating', async () => {
    await open({ kind: 'offboard' });
    const word = dialog().getByTestId('rating-word');
    expect(await word.innerText()).toBe('no rating');
    const steps: Array<[string, string, number]> = [
      ['3 of 5', 'Okay', 3],
      ['3 of 5', 'no rating', 0],
      ['5 of 5', 'Great', 5],
      ['1 of 5', 'Poor', 1],
    ];
    for (const [star, text, lit] of steps) {
      await dialog().getByRole('button', { name: star }).click();
      expect(await word.innerText()).toBe(text);
      expect(await dialog().locator('.star[data-lit="true"]').count()).toBe(lit);
    }
    await dialog().getByRole('button', { name: 'Keep my data' }).click();
    await expect.poll(() => store(`return s.getState().modal`)).toBeNull();
  });

  it.each([
    ['delete', false],
    ['DELETE ', false],
    [' DELETE', false],
    ['Delete', false],
    ['DELETE', true],
  ])('typing %j enables Delete: %s', async (typed, enabled) => {
    await toStep2();
    const field = dialog().getByPlaceholder('DELETE');
    expect(await field.evaluate((el) => el === document.activeElement)).toBe(true);
    await field.fill(typed);
    expect(await dialog().getByRole('button', { name: 'Delete', exact: true }).isEnabled()).toBe(enabled);
  });

  it('keeps step 2 with the error when the server cannot be reached, and changes nothing', async () => {
    await store(`s.setState({ charStatus: { 'he4000:1': { status: 'ic', lfrp: false, instance: null } } })`);
    await toStep2();
    await server.stop();
    await dialog().getByPlaceholder('DELETE').fill('DELETE');
    await dialog().getByRole('button', { name: 'Delete', exact: true }).click();
    const alert = dialog().getByRole('alert');
    await alert.waitFor({ timeout: 15000 });
    expect(await alert.innerText()).toBe('The presence server could not be reached. Nothing was deleted. Try again, or keep your data for now.');
    expect(await dialog().locator('[data-step="2"]').count()).toBe(1);
    expect(await dialog().getByRole('button', { name: 'Back' }).isEnabled()).toBe(true);
    expect(await dialog().getByRole('button', { name: 'Keep my data' }).isEnabled()).toBe(true);
    expect(await store(`return s.getState().charStatus`)).toEqual({ 'he4000:1': { status: 'ic', lfrp: false, instance: null } });
    await server.restart();
  });

  it('deletes with the real server and reports what it removed', async () => {
    await toStep2();
    await dialog().getByPlaceholder('DELETE').fill('DELETE');
    await dialog().getByRole('button', { name: 'Delete', exact: true }).click();
    await dialog().locator('[data-step="3"]').waitFor({ timeout: 15000 });
    expect(await dialog().locator('.offboard-text').innerText()).toMatch(
      /^\d[\d,]* characters? removed, \d[\d,]* positions made anonymous\. Every character here is Invisible again; share one whenever you want to be on the map\.$/,
    );
    expect(await store(`return s.getState().charStatus`)).toEqual({});
    await dialog().getByRole('button', { name: 'Close' }).click();
    await expect.poll(() => store(`return s.getState().modal`)).toBeNull();
  });
});

describe('notice', { timeout: 90000 }, () => {
  const step = () => dialog().locator('.notice').getAttribute('data-step');

  it('walks the tour with keys and buttons, and closes only through "Got it"', async () => {
    await page.evaluate(() => localStorage.setItem('tolven:noticeSeen', '0'));
    await open({ kind: 'notice' });
    expect(await step()).toBe('0');
    await dialog().focus();
    await page.keyboard.press('ArrowRight');
    expect(await step()).toBe('1');
    expect(await dialog().locator('.notice-title').innerText()).toBe('The live map');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    expect(await step()).toBe('0');
    await dialog().getByRole('button', { name: 'Take the tour' }).click();
    await dialog().getByRole('button', { name: 'Next' }).click();
    expect(await step()).toBe('2');
    expect(await dialog().locator('.notice-dot').evaluateAll((els) => els.map((e) => e.getAttribute('data-state')))).toEqual([
      'done', 'current', 'todo', 'todo', 'todo', 'todo',
    ]);
    await dialog().getByRole('button', { name: 'Skip', exact: true }).click();
    expect(await step()).toBe('6');
    expect(await dialog().locator('.notice-point-title').allInnerTexts()).toEqual([
      'Tolven reads two folders',
      'Every character starts Invisible',
      'Players near you show up too',
      'No account',
    ]);
    await dialog().focus();
    for (const key of ['Enter', 'ArrowRight', 'Escape']) {
      await page.keyboard.press(key);
      expect(await step()).toBe('6');
    }
    await page.mouse.click(5, 5);
    expect(await store(`return s.getState().modal`)).toEqual({ kind: 'notice' });
    await dialog().getByRole('button', { name: 'Got it' }).click();
    await expect.poll(() => store(`return s.getState().modal`)).toBeNull();
    expect(await page.evaluate(() => localStorage.getItem('tolven:noticeSeen'))).toBe('2');
    expect(pageErrors(page)).toEqual([]);
  });
});
