// The journal view in Chromium with the page's real IndexedDB.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startHarness, type Harness } from '../people/testing/harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
}, 600_000);
afterAll(async () => {
  await h?.close();
});

const S = 'he4000';

async function stored(page: Page) {
  return page.evaluate(() => window.tolvenTest.loadJournal());
}

describe('journal in Chromium', () => {
  it('starts an off-planet entry empty, deletes a blank one without asking and asks for one with a title', async () => {
    const { context, page, errors } = await h.open();
    await page.evaluate((s) => {
      const ch = { id: '5001', name: 'Vessa', server: s, cls: null, disc: null, area: { id: '9000001', name: 'Personal Starship', mode: null, modeId: null }, pos: null, lastSeen: Date.now(), lastEventMs: Date.now(), sessions: 1 };
      window.tolvenTest.set({ view: 'journal', journal: [], myChars: [ch], activeKey: `${s}:5001` });
    }, S);
    await page.locator('[data-part="journal-empty"]').waitFor();
    expect(await page.locator('[data-part="list-empty"]').innerText()).toBe(
      'Nothing written yet.\nStart an entry after a scene; it opens with where you are and who was there.',
    );
    expect(await page.locator('[data-field="entry-count"]').innerText()).toBe('0 entries');

    await page.keyboard.press('Control+n');
    await page.locator('.jr-entry').waitFor();
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Title');
    await expect.poll(() => stored(page)).toHaveLength(1);
    const [created] = await stored(page);
    expect([created!.planetId, created!.where, created!.people, created!.title]).toEqual([null, null, [], '']);
    expect(await page.locator('[data-field="entry-count"]').innerText()).toBe('1 entry');

    await page.locator('[data-action="delete"]').click();
    await page.locator('[data-part="journal-empty"]').waitFor();
    expect(await page.locator('[data-dialog="confirm-delete"]').count()).toBe(0);
    await expect.poll(() => stored(page)).toEqual([]);

    await page.locator('[data-action="new-entry"]').click();
    await page.locator('.jr-title').fill('Duel at dawn');
    await page.locator('[data-action="delete"]').click();
    const confirm = page.locator('[data-dialog="confirm-delete"]');
    await confirm.waitFor();
    expect(await confirm.locator('.jr-confirm-title').innerText()).toBe('Delete “Duel at dawn”?');
    await confirm.getByText('Keep it').click();
    await confirm.waitFor({ state: 'detached' });
    expect((await stored(page)).map((e) => e.title)).toEqual(['Duel at dawn']);
    await page.locator('[data-action="delete"]').click();
    await confirm.locator('[data-action="confirm-delete"]').click();
    await page.locator('[data-part="journal-empty"]').waitFor();
    await expect.poll(() => stored(page)).toEqual([]);
    expect(errors).toEqual([]);
    await context.close();
  }, 300_000);

  it('adds a typed name on the selected server, finds entries by a person, moves a re-dated entry and saves the body', async () => {
    const { context, page, errors } = await h.open();
    const june = new Date(2026, 5, 12, 20, 30).getTime();
    const march = new Date(2026, 2, 3, 19, 0).getTime();
    await page.evaluate(
      async ([s, j, m]) => {
        const t = window.tolvenTest;
        const base = { doc: null, text: '', planetId: null, where: null, tags: [] as string[] };
        await t.saveEntry({ ...base, id: 'june', title: 'Cantina', at: j, updated: j, people: [{ key: `${s}:42`, name: 'Vessa Korr', server: s }] });
        await t.saveEntry({ ...base, id: 'march', title: 'Smuggler run', at: m, updated: m, text: 'Nobody named here', people: [] });
        await t.loadDocs();
        t.set({ view: 'journal', server: 'he4001', friends: {}, met: {}, livePlayers: {} });
      },
      [S, june, march] as const,
    );
    const months = () => page.locator('.jr-month').allInnerTexts();
    const cards = () => page.locator('.jr-card .jr-card-title').allInnerTexts();
    await page.locator('.jr-entry[data-entry="june"]').waitFor();
    expect(await months()).toHaveLength(2);

    // Person search: neither title nor body names her.
    await page.locator('.test-search').fill('vessa');
    await expect.poll(cards).toEqual(['Cantina']);
    await page.locator('.test-search').fill('');
    await expect.poll(cards).toEqual(['Cantina', 'Smuggler run']);

    await page.locator('[data-action="add-person"]').click();
    await page.locator('.jr-picker input').fill('Nobody Known');
    await page.keyboard.press('Enter');
    await page.locator('.jr-chip[data-person="he4001:@nobody known"]').waitFor();
    expect(await page.locator('.jr-picker input').inputValue()).toBe('');
    await page.keyboard.press('Escape');
    await expect
      .poll(async () => (await stored(page)).find((e) => e.id === 'june')?.people)
      .toEqual([
        { key: `${S}:42`, name: 'Vessa Korr', server: S },
        { key: 'he4001:@nobody known', name: 'Nobody Known', server: 'he4001' },
      ]);

    // Re-dated into March: the store re-sorts and the card joins March's group.
    await page.locator('.jr-when').fill('2026-03-05T21:00');
    await expect.poll(months).toHaveLength(1);
    expect(await cards()).toEqual(['Cantina', 'Smuggler run']);
    expect((await stored(page)).find((e) => e.id === 'june')!.at).toBe(new Date(2026, 2, 5, 21, 0).getTime());

    const body = page.locator('.jr-body [contenteditable="true"]');
    await body.waitFor({ timeout: 60_000 });
    await body.click();
    await page.keyboard.type('They shook hands');
    await expect.poll(async () => (await stored(page)).find((e) => e.id === 'june')?.text, { timeout: 60_000 }).toBe('They shook hands');
    expect(await page.locator('[data-part="entry-foot"]').innerText()).toMatch(/^3 words · saved \d\d:\d\d/);
    expect(errors).toEqual([]);
    await context.close();
  }, 300_000);
});
