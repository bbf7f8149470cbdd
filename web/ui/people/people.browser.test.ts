// Profiles, notes and the characters dialog in Chromium, with the page's real IndexedDB.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startHarness, type Harness } from './testing/harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
}, 600_000);
afterAll(async () => {
  await h?.close();
});

const S = 'he4000';
const now = Date.now();
const day = 86_400_000;

function openProfile(page: Page, key: string) {
  return page.evaluate((k) => window.tolvenTest.store.openModal({ kind: 'profile', key: k }), key);
}

async function storedNotes(page: Page) {
  return page.evaluate(() => window.tolvenTest.loadNotes());
}

async function typeInEditor(page: Page, text: string) {
  const editable = page.locator('[data-part="notes"] [contenteditable="true"]');
  await editable.waitFor({ timeout: 60_000 });
  await editable.click();
  await page.keyboard.type(text);
}

describe('profiles in Chromium', () => {
  it('says an unknown key is not known here, and shows a name-only friend as a seen person last seen never', async () => {
    const { context, page, errors } = await h.open();
    await openProfile(page, `${S}:424242`);
    await page.locator('[data-modal="profile"]').waitFor();
    // No profile: the one message and its Close.
    const shown = page.locator('[data-modal="profile"] > :not(.sr-only)');
    expect(await shown.count()).toBe(1);
    expect(await shown.locator('p').innerText()).toBe('This person is not known here');
    expect(await shown.getByRole('button').allInnerTexts()).toEqual(['Close']);

    const key = `${S}:@old rook`;
    await page.evaluate(
      ([k, s]) => window.tolvenTest.set({ friends: { [k]: { name: '<b>Old</b> Rook', server: s, since: 1 } } }),
      [key, S],
    );
    await openProfile(page, key);
    const profile = page.locator('[data-profile="seen"]');
    await profile.waitFor();
    // A name with markup is text, not markup.
    expect(await profile.locator('.pp-name').innerText()).toBe('<b>Old</b> Rook');
    expect(await profile.locator('.pp-name b').count()).toBe(0);
    expect(await profile.locator('[data-chip="not-on-tolven"]').innerText()).toBe('Not on Tolven');
    expect(await profile.locator('[data-chip="friend"]').innerText()).toContain('Friend');
    expect(await profile.locator('[data-fact="last-seen"] dd').innerText()).toBe('never');
    expect(await profile.locator('[data-part="seen-around"]').count()).toBe(0);
    expect(errors).toEqual([]);
    await context.close();
  }, 300_000);

  it('shows the active character with YOU and Change but no notes or friend control; another own character can be played', async () => {
    const { context, page } = await h.open();
    await page.evaluate(
      ([s, n]) => {
        const ch = (id: string, name: string) => ({ id, name, server: s, cls: 'Sorcerer', disc: null, area: null, pos: null, lastSeen: n, lastEventMs: n, sessions: 1 });
        window.tolvenTest.set({ myChars: [ch('1001', 'Vessa'), ch('1002', 'Alt Kel')], activeKey: `${s}:1001`, charStatus: {} });
      },
      [S, now] as const,
    );
    await openProfile(page, `${S}:1001`);
    const own = page.locator('[data-profile="own"]');
    await own.waitFor();
    expect(await own.locator('.pp-you').innerText()).toBe('YOU');
    expect(await own.locator('[data-part="notes"]').count()).toBe(0);
    expect(await own.locator('[data-action="friend"]').count()).toBe(0);
    expect(await own.locator('[data-action="play-as"]').count()).toBe(0);
    // LFRP may be switched on while invisible; its chip shows only for other statuses.
    await own.locator('[data-action="change-status"]').click();
    expect(await own.locator('[data-action="change-status"]').innerText()).toBe('Done');
    await own.locator('[data-action="lfrp"]').click();
    expect(await page.evaluate(() => window.tolvenTest.store.getState().charStatus)).toEqual({ [`${S}:1001`]: { status: 'invisible', lfrp: true, instance: null } });
    expect(await own.locator('[data-chip="lfrp"]').count()).toBe(0);
    await own.locator('[data-status="ic"]').click();
    await own.locator('[data-chip="lfrp"]').waitFor();

    await openProfile(page, `${S}:1002`);
    const alt = page.locator('[data-profile="own"]', { hasText: 'Alt Kel' });
    await alt.waitFor();
    expect(await alt.locator('[data-action="play-as"]').innerText()).toBe('Play as Alt Kel');
    await alt.locator('[data-action="play-as"]').click();
    expect(await page.evaluate(() => [window.tolvenTest.store.getState().activeKey, window.tolvenTest.store.getState().modal])).toEqual([`${S}:1002`, null]);
    await context.close();
  }, 300_000);

  it('saves a note typed just before the profile closes, and shows "Seen around" with and without a day count', async () => {
    const { context, page } = await h.open();
    const met = {
      [`${S}:2001`]: { name: 'Once Seen', server: S, times: 1, first: now - 20 * day, last: now - 20 * day, areas: { '137438987989': 1 }, lastArea: '137438987989' },
      [`${S}:2002`]: { name: 'Often Seen', server: S, times: 5, first: now - 12 * day, last: now - day, areas: { '137438987989': 3, '833571547775726': 2 }, lastArea: '833571547775726' },
    };
    await page.evaluate((m) => window.tolvenTest.set({ met: m }), met);
    await openProfile(page, `${S}:2001`);
    const first = page.locator('[data-figure="first"] .pp-figure-label');
    expect(await first.innerText()).toBe('first seen');
    await openProfile(page, `${S}:2002`);
    await page.locator('[data-profile="seen"]', { hasText: 'Often Seen' }).waitFor();
    expect(await first.innerText()).toBe('first seen · 12 days ago');
    expect(await page.locator('.pp-areas .pp-label').textContent()).toBe('Where you have seen Often');
    expect(await page.locator('.pp-area .pp-count').allInnerTexts()).toEqual(['3×', '2×']);

    await typeInEditor(page, 'Owes me a drink');
    // Well inside the 600 ms save delay.
    await page.keyboard.press('Escape');
    await page.locator('[data-modal]').waitFor({ state: 'detached' });
    await page.waitForFunction(() => window.tolvenTest.unsavedCount() === 0);
    await expect.poll(async () => (await storedNotes(page))[`${S}:2002`]?.text, { timeout: 60_000 }).toBe('Owes me a drink');
    const note = (await storedNotes(page))[`${S}:2002`]!;
    expect([note.name, note.server, Array.isArray(note.doc)]).toEqual(['Often Seen', S, true]);
    await context.close();
  }, 300_000);

  it('opens an imported note as paragraphs and a malformed note as text, keeping the import record on save', async () => {
    const { context, page, errors } = await h.open();
    await page.evaluate(
      async ([s]) => {
        const t = window.tolvenTest;
        await t.saveNote({ key: `${s}:@imported`, name: 'Imported', server: s, doc: null, text: 'First line\nSecond line', updated: 1, imported: { from: 'Vessa', at: 1, text: 'First line\nSecond line' } });
        await t.saveNote({ key: `${s}:@broken`, name: 'Broken', server: s, doc: [{ type: 'table', content: { rows: 'x' } }, { type: 'heading', props: { level: 'huge' }, content: [{ type: 'text', text: 'Still here', styles: { glow: 1 } }] }, { type: 'ancientBlock', content: 'Old words' }] as never, text: '', updated: 1 });
        const friends = {
          [`${s}:@imported`]: { name: 'Imported', server: s, since: 1 },
          [`${s}:@broken`]: { name: 'Broken', server: s, since: 1 },
        };
        await t.loadDocs();
        t.set({ friends });
      },
      [S],
    );
    await openProfile(page, `${S}:@imported`);
    const paragraphs = page.locator('[data-part="notes"] .bn-block-content[data-content-type="paragraph"]');
    await expect.poll(() => paragraphs.allInnerTexts(), { timeout: 60_000 }).toEqual(['First line', 'Second line']);
    await page.locator('[data-action="editor-help"]').click();
    expect(await page.locator('.pp-help-foot').innerText()).toContain('Started from the in-game note of Vessa.');
    await page.keyboard.press('Escape');

    await typeInEditor(page, '!');
    await page.evaluate(() => window.tolvenTest.store.openModal(null));
    await expect.poll(async () => (await storedNotes(page))[`${S}:@imported`]?.imported?.from, { timeout: 60_000 }).toBe('Vessa');

    await openProfile(page, `${S}:@broken`);
    const blocks = page.locator('[data-part="notes"] .bn-block-content');
    await expect.poll(async () => (await blocks.allInnerTexts()).map((t) => t.trim()), { timeout: 60_000 }).toEqual(['', 'Still here', 'Old words']);
    expect(errors).toEqual([]);
    await context.close();
  }, 300_000);

  it('opens a hostile note (a cell spanning thirty million columns, a tracking picture) without loading or breaking anything', async () => {
    // Another origin on loopback stands in for a tracker: every request it gets is counted.
    const hits: string[] = [];
    const tracker: Server = createServer((req, res) => {
      hits.push(req.url ?? '');
      res.writeHead(200, { 'content-type': 'image/gif' }).end();
    });
    await new Promise<void>((resolve) => tracker.listen(0, '127.0.0.1', resolve));
    const pixel = `http://127.0.0.1:${(tracker.address() as AddressInfo).port}/pixel.gif?note=read`;
    try {
      const { context, page, errors } = await h.open();
      await page.evaluate(
        async ([s, url]) => {
          const t = window.tolvenTest;
          const cell = (props: object, text: string) => ({ type: 'tableCell', props, content: [{ type: 'text', text, styles: {} }] });
          const doc = [
            { type: 'table', props: {}, content: { type: 'tableContent', columnWidths: [1e9, null], rows: [
              { cells: [cell({ colspan: 30_000_000, rowspan: 30_000_000 }, 'wide'), cell({}, 'b')] },
              { cells: [cell({}, 'c'), cell({}, 'd')] },
            ] } },
            { type: 'image', props: { url, caption: 'the bar', showPreview: true } },
            { type: 'video', props: { url: url + '&v' } },
            { type: 'paragraph', content: 'after' },
          ];
          await t.saveNote({ key: `${s}:@hostile`, name: 'Hostile', server: s, doc: doc as never, text: '', updated: 1 });
          await t.loadDocs();
          t.set({ friends: { [`${s}:@hostile`]: { name: 'Hostile', server: s, since: 1 } } });
        },
        [S, pixel],
      );
      await openProfile(page, `${S}:@hostile`);
      const notes = page.locator('[data-part="notes"]');
      await expect.poll(() => notes.locator('.bn-block-content[data-content-type="paragraph"]').allInnerTexts(), { timeout: 60_000 }).toContain('after');
      const spans = await notes.locator('td, th').evaluateAll((cells) => cells.map((c) => [(c as HTMLTableCellElement).colSpan, (c as HTMLTableCellElement).rowSpan]));
      expect(spans).toEqual([[1, 1], [1, 1], [1, 1], [1, 1]]);
      expect(await notes.locator('a').evaluateAll((links) => links.map((a) => [a.getAttribute('href'), (a as HTMLElement).innerText]))).toEqual([
        [pixel, 'the bar'],
        [pixel + '&v', pixel + '&v'],
      ]);
      expect(await notes.locator('img, video, audio').count()).toBe(0);
      // Give a late fetch its chance before counting.
      await page.waitForTimeout(500);
      expect(hits).toEqual([]);
      expect(errors).toEqual([]);
      await context.close();
    } finally {
      await new Promise((resolve) => tracker.close(resolve));
    }
  }, 300_000);

  it('reports a failed note save once and writes it when the database works again', async () => {
    const { context, page } = await h.open();
    await page.evaluate((s) => window.tolvenTest.set({ friends: { [`${s}:3001`]: { name: 'Retry Me', server: s, since: 1 } } }), S);
    // The next writes fail the way a full disk does: the request is refused.
    await page.evaluate(() => {
      const real = IDBObjectStore.prototype.put;
      (window as unknown as { restorePut: () => void }).restorePut = () => (IDBObjectStore.prototype.put = real);
      IDBObjectStore.prototype.put = function () {
        throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      };
    });
    await openProfile(page, `${S}:3001`);
    await typeInEditor(page, 'Do not lose this');
    await page.evaluate(() => window.tolvenTest.store.openModal(null));
    await expect
      .poll(() => page.evaluate(() => window.tolvenTest.toasts()), { timeout: 60_000 })
      .toContainEqual({ message: 'Could not save your note about Retry Me: The quota has been exceeded.. Trying again…', kind: 'warn' });
    expect(await page.evaluate(() => window.tolvenTest.unsavedCount())).toBe(1);
    await page.evaluate(() => (window as unknown as { restorePut: () => void }).restorePut());
    await expect.poll(async () => (await storedNotes(page))[`${S}:3001`]?.text, { timeout: 60_000 }).toBe('Do not lose this');
    expect(await page.evaluate(() => window.tolvenTest.toasts())).toContainEqual({ message: 'Saved your note about Retry Me.', kind: 'ok' });
    await context.close();
  }, 300_000);
});

describe('characters dialog in Chromium', () => {
  it('lists log characters newest first and settings-only characters, and picks one', async () => {
    const { context, page } = await h.open();
    await page.evaluate(
      ([s, n, d]) => {
        const ch = (id: string, name: string, lastSeen: number) => ({ id, name, server: s, cls: null, disc: null, area: { id: '137438987989', name: 'Nar Shaddaa', mode: null, modeId: null }, pos: null, lastSeen, lastEventMs: lastSeen, sessions: 1 });
        window.tolvenTest.set({
          myChars: [ch('1', 'Older', n - 2 * d), ch('2', 'Newer', n - 60_000)],
          rosterList: [{ server: s, name: 'older' }, { server: 'he3001', name: 'Roster Only' }, { server: 'he9', name: 'Unknown Server' }],
          activeKey: `${s}:1`,
          clock: n,
        });
        window.tolvenTest.store.openModal({ kind: 'characters' });
      },
      [S, now, day] as const,
    );
    const dialog = page.locator('[data-dialog="characters"]');
    await dialog.waitFor();
    expect(await dialog.locator('.pp-char-name').allInnerTexts()).toEqual(['Newer', 'Older']);
    expect(await dialog.locator('.pp-char.on .pp-char-name').innerText()).toBe('Older');
    expect(await dialog.locator('.pp-char-where').first().innerText()).toBe('Nar Shaddaa\n1 min ago');
    expect(await dialog.locator('.pp-tag').allInnerTexts()).toEqual(['Roster Only · SS']);
    expect(await dialog.locator('.pp-label').allTextContents()).toEqual(['Seen in your combat logs · 2', 'Only in the settings folder · 1']);
    await dialog.locator('.pp-char', { hasText: 'Newer' }).locator('[data-action="profile"]').click();
    await page.locator('[data-profile="own"]', { hasText: 'Newer' }).waitFor();
    expect(await page.evaluate(() => window.tolvenTest.store.getState().activeKey)).toBe(`${S}:1`);
    await page.evaluate(() => window.tolvenTest.store.openModal({ kind: 'characters' }));
    await dialog.locator('.pp-char', { hasText: 'Newer' }).click();
    expect(await page.evaluate(() => [window.tolvenTest.store.getState().activeKey, window.tolvenTest.store.getState().modal])).toEqual([`${S}:2`, null]);
    await context.close();
  }, 300_000);
});
