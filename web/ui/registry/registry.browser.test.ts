// The registry view in Chromium against the real presence server.
import { randomUUID } from 'node:crypto';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { postPlayers, startHarness, type Harness } from '../people/testing/harness';

let h: Harness;
const S = 'he4000';
const hour = 3_600_000;

/** The most recent Monday 18:05 UTC that lies at least a day back. */
function pastMonday1805(): number {
  const d = new Date(Date.now() - 24 * hour);
  d.setUTCHours(18, 5, 0, 0);
  while (d.getUTCDay() !== 1) d.setTime(d.getTime() - 24 * hour);
  return d.getTime();
}

async function setServerClock(nowMs: number) {
  const res = await fetch(`${h.presence!.url}/v1/_test/clock`, { method: 'POST', body: JSON.stringify({ nowMs }) });
  if (!res.ok) throw new Error(`clock: HTTP ${res.status}`);
}

beforeAll(async () => {
  h = await startHarness({ presence: true, presenceArgs: ['--test-clock', '--read-cache-ms', '0'] });
  // Twelve installations In Character on a Monday evening (UTC): enough for the server to draw its week.
  await setServerClock(pastMonday1805());
  for (let i = 0; i < 12; i++) {
    await postPlayers(h.presence!, randomUUID(), [{ id: String(690000000100 + i), name: `Monday ${String.fromCharCode(65 + i)}` }]);
  }
  await setServerClock(Date.now());
  await postPlayers(h.presence!, randomUUID(), [
    { id: '690000000200', name: 'Now Ooc', status: 'ooc' },
    { id: '690000000201', name: '<i>Now</i> Ic', status: 'ic', lfrp: true },
  ]);
}, 600_000);
afterAll(async () => {
  await h?.close();
});

async function openRegistry(timezoneId?: string): Promise<{ page: Page; close: () => Promise<void>; errors: string[] }> {
  const { context, page, errors } = await h.open({ timezoneId });
  await page.evaluate((s) => {
    const ch = { id: '690000000999', name: 'Myself', server: s, cls: null, disc: null, area: { id: '137438987989', name: 'Nar Shaddaa', mode: null, modeId: null }, pos: null, lastSeen: Date.now(), lastEventMs: Date.now(), sessions: 1 };
    window.tolvenTest.set({
      server: s,
      view: 'registry',
      myChars: [ch],
      activeKey: `${s}:690000000999`,
      charStatus: { [`${s}:690000000999`]: { status: 'ooc', lfrp: false, instance: null } },
      friends: { [`${s}:690000000105`]: { name: 'Monday F', server: s, since: 1 }, [`${s}:@nameonly`]: { name: 'Nameonly', server: s, since: 1 } },
      clock: Date.now(),
    });
  }, S);
  return { page, errors, close: () => context.close() };
}

const names = (page: Page) => page.locator('.rg-row-item [data-field="name"]').allInnerTexts();
const cellValue = (page: Page, day: string, hourOfDay: number) =>
  page.locator(`.rg-row[data-day="${day}"] .rg-cell`).nth(hourOfDay).getAttribute('data-value');

describe('registry in Chromium', () => {
  it('lists, counts, sorts own and friends first, filters across tabs and opens a profile', async () => {
    const { page, close, errors } = await openRegistry('Asia/Kolkata');
    await page.locator('[data-tab="online"]', { hasText: 'Online now · 3' }).waitFor({ timeout: 60_000 });
    expect(await page.locator('.rg-tab').allInnerTexts()).toEqual([
      'Online now · 3',
      'Everyone · 15',
      'My characters · 1',
      'Friends · 2',
      'Not on Tolven · 0',
    ]);
    expect(await page.locator('[data-figure="online"]').innerText()).toBe('3\nonline on Darth Malgus');
    expect(await page.locator('[data-figure="ic"] b').innerText()).toBe('1');
    expect(await page.locator('[data-figure="lfrp"] b').innerText()).toBe('1');
    expect(await page.locator('[data-figure="tolven"] b').innerText()).toBe('15');
    // Markup in a name stays text.
    expect(await page.locator('.rg-row-item i').count()).toBe(0);

    await page.locator('[data-tab="all"]').click();
    const all = await names(page);
    expect(all.slice(0, 2)).toEqual(['Myself', 'Monday F']);
    await page.locator('[data-column="name"]').click();
    expect(await page.locator('[data-column="name"]').textContent()).toBe('Character▲');
    const byName = await names(page);
    expect(byName.slice(0, 4)).toEqual(['Myself', 'Monday F', '<i>Now</i> Ic', 'Monday A']);
    await page.locator('[data-column="name"]').click();
    expect((await names(page)).slice(0, 3)).toEqual(['Myself', 'Monday F', 'Now Ooc']);

    // An IC filter set on "online" keeps applying on "friends", where no filter is shown.
    await page.locator('[data-tab="online"]').click();
    await page.locator('[data-filter="ic"]').click();
    expect(await names(page)).toEqual(['<i>Now</i> Ic']);
    await page.locator('[data-tab="friends"]').click();
    expect(await page.locator('[data-part="filters"]').count()).toBe(0);
    expect(await names(page)).toEqual(['Monday F']);
    await page.locator('[data-tab="online"]').click();
    await page.locator('[data-filter="ic"]').click();
    await page.locator('[data-tab="friends"]').click();
    // Still sorted by name, descending, from the Everyone tab.
    expect(await names(page)).toEqual(['Nameonly', 'Monday F']);
    expect(await page.locator('.rg-row-item', { hasText: 'Nameonly' }).locator('.rg-where').innerText()).toBe('-');

    await page.locator('.rg-row-item', { hasText: 'Monday F' }).click();
    await page.locator('[data-profile="sharing"]', { hasText: 'Monday F' }).waitFor();
    expect(errors).toEqual([]);
    await close();
  }, 300_000);

  it.each([
    ['Asia/Kolkata', 'Tue', 0],
    ['America/Phoenix', 'Mon', 11],
    ['Pacific/Tongatapu', 'Tue', 7],
  ])('draws Monday 18:00 UTC in %s on %s %ih', async (zone, day, hourOfDay) => {
    const { page, close } = await openRegistry(zone);
    await page.locator('[data-field="activity-status"]', { hasText: 'your local time' }).waitFor({ timeout: 60_000 });
    expect(await cellValue(page, day, hourOfDay)).toBe('12');
    // Besides the Monday crowd only "Now Ic", In Character today.
    const others = await page.locator('.rg-cell:not([data-value="0"])').evaluateAll((cells) => cells.map((c) => Number(c.getAttribute('data-value'))));
    expect(others.sort((a, b) => a - b)).toEqual([1, 12]);
    expect(await page.locator('.rg-row[data-day] .rg-cell').count()).toBe(7 * 24);
    // the grid spans its box, not a fixed part of it
    const [grid, box] = await page.locator('.rg-grid').evaluate((g) => [g.getBoundingClientRect().width, g.parentElement!.clientWidth - 28]);
    expect(grid).toBeGreaterThanOrEqual(box! * 0.97);
    await close();
  }, 300_000);

  it('keeps the last list when a load fails, says so when nothing is left to show, and recovers on the next load', async () => {
    const { page, close } = await openRegistry('UTC');
    await page.locator('[data-tab="all"]', { hasText: 'Everyone · 15' }).waitFor({ timeout: 60_000 });
    await h.presence!.stop();
    try {
      // The next load, as the minute's timer would make it.
      await page.evaluate((s) => {
        const st = window.tolvenTest.store;
        st.setState({ registry: { ...st.getState().registry, [s]: { ...st.getState().registry[s]!, at: 0 } } });
        return st.loadRegistry(s);
      }, S);
      expect(await page.evaluate((s) => window.tolvenTest.store.getState().registry[s]!.error, S)).toBeTruthy();
      await page.locator('[data-tab="all"]').click();
      expect(await page.locator('.rg-row-item').count()).toBeGreaterThan(0);
      await page.locator('.rg-planet').selectOption({ label: 'Nar Shaddaa' });
      await page.locator('[data-filter="lfrp"]').click();
      await page.locator('[data-filter="ooc"]').click();
      expect(await page.locator('[data-part="registry-empty"]').innerText()).toBe('The presence server could not be reached. The list fills in once it answers.');

      // A page that never had an answer shows the failure at once, and the grid's error.
      const fresh = await openRegistry('UTC');
      await fresh.page.evaluate(() => window.tolvenTest.set({ activeKey: null, myChars: [] }));
      await fresh.page.locator('[data-field="activity-status"]', { hasText: 'server unreachable' }).waitFor({ timeout: 60_000 });
      expect(await fresh.page.locator('.rg-grid').count()).toBe(0);
      await fresh.page.locator('[data-part="registry-empty"]', { hasText: 'The presence server could not be reached. The list fills in once it answers.' }).waitFor();
      await fresh.close();
    } finally {
      await h.presence!.restart();
    }
    await page.evaluate((s) => {
      const st = window.tolvenTest.store;
      st.setState({ registry: { ...st.getState().registry, [s]: { ...st.getState().registry[s]!, at: 0 } } });
      return st.loadRegistry(s);
    }, S);
    expect(await page.evaluate((s) => window.tolvenTest.store.getState().registry[s]!.error, S)).toBeNull();
    await close();
  }, 300_000);
});
