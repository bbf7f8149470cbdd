// The overlay window's view in Chromium, fed the events the main window sends.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { overlayDefaults, type OverlayRow, type OverlayState } from '../../desktop/overlay';
import { pageErrors, servePage, type ServedPage } from './support';

let served: ServedPage;
// One page for the cases that send both settings and state, since each event replaces what it carries.
let shared: Page;
beforeAll(async () => {
  served = await servePage('overlay');
  shared = await served.open();
}, 120_000);
afterAll(async () => {
  await served?.close();
});

function row(name: string, m: number | null, over: Partial<OverlayRow> = {}): OverlayRow {
  return { key: `he4000:${name}`, name, status: 'ic', lfrp: false, instance: null, isSeen: false, isMe: false, m, where: null, starred: false, ...over };
}
function state(players: OverlayRow[], over: Partial<OverlayState> = {}): OverlayState {
  return {
    planet: 'Nar Shaddaa',
    server: 'he4000',
    me: { name: 'Vessa', status: 'ic', lfrp: false, instance: null, where: 'Nar Shaddaa › Promenade' },
    players,
    seen: 0,
    link: 'live',
    ...over,
  };
}

const send = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as unknown as { __overlay: { dispatch(e: string, p: unknown): void } }).__overlay.dispatch(e, p), [event, payload] as const);
const text = (page: Page, sel: string) => page.locator(sel).allInnerTexts();

async function fresh(settings: object = {}): Promise<Page> {
  const page = await served.open();
  await page.evaluate((s) => localStorage.setItem('tolven:overlay:settings', JSON.stringify(s)), settings);
  await page.reload();
  await page.locator('.ov-card').waitFor();
  return page;
}

describe('overlay view', { timeout: 90000 }, () => {
  it('starts waiting, with the stored settings, and asks the main window for what to show', async () => {
    const page = await fresh({ locked: false, opacity: 0.5 });
    expect(await text(page, '.ov-planet')).toEqual(['-']);
    expect(await text(page, '.ov-dim')).toEqual(['waiting for the game log']);
    expect(await page.locator('.ov-handle').count()).toBe(1);
    expect(await page.locator('.ov-card').evaluate((el) => getComputedStyle(el).backgroundColor)).toBe('rgba(6, 9, 26, 0.5)');
    expect(await page.evaluate(() => (window as unknown as { __overlay: { log: string[] } }).__overlay.log)).toEqual(['ready']);
    expect(await page.evaluate(() => document.documentElement.classList.contains('overlay-page'))).toBe(true);
    await page.close();
  });

  it.each([
    // players, seen, maxRows, rows drawn, empty text, footer
    [11, 0, 8, 8, null, '+3 more'],
    [11, 3, 8, 8, null, '+3 more · 3 not on Tolven'],
    [2, 3, 8, 2, null, '3 not on Tolven'],
    [3, 0, 3, 3, null, null],
    [0, 4, 8, 0, '4 nearby, not on Tolven', null],
    [0, 0, 8, 0, 'no one on Tolven nearby', null],
  ])('%i players and %i seen with %i rows', async (n, seen, maxRows, drawn, empty, footer) => {
    const page = shared;
    await send(page, 'overlay:settings', { ...overlayDefaults, maxRows });
    await send(page, 'overlay:state', state(Array.from({ length: n }, (_, i) => row(`P${i}`, 10 + i)), { seen }));
    expect(await page.locator('.ov-row').count()).toBe(drawn);
    expect(await text(page, '.ov-empty')).toEqual(empty ? [empty] : []);
    expect(await text(page, '.ov-foot')).toEqual(footer ? [footer] : []);
  });

  it('writes each row: friend heart, LFRP, instance and distance', async () => {
    const page = shared;
    await send(page, 'overlay:settings', overlayDefaults);
    await send(
      page,
      'overlay:state',
      state([
        row('Ana', 999.6, { starred: true }),
        row('Bex', 1000, { lfrp: true, instance: 3 }),
        row('Cor', 12.4),
        row('Dee', null),
        row('Eli', 15320, { status: 'ooc' }),
      ]),
    );
    const rows = await page.locator('.ov-row').evaluateAll((els) =>
      els.map((el) => [el.querySelector('.ov-name')!.textContent, el.querySelector('.ov-lfrp')?.textContent ?? '', el.querySelector('.ov-inst')?.textContent ?? '', el.querySelector('.ov-m')!.textContent]),
    );
    expect(rows).toEqual([
      ['♥ Ana', '', '', '1000 m'],
      ['Bex', 'LFRP', 'i3', '1.0 km'],
      ['Cor', '', '', '12 m'],
      ['Dee', '', '', ''],
      ['Eli', '', '', '15.3 km'],
    ]);
  });

  // A row whose key stays while one of its fields changes is drawn anew; its neighbour keeps its text.
  it.each([
    ['distance', { m: 30 }, ['Ana', '', '', '30 m']],
    ['beacon', { lfrp: true }, ['Ana', 'LFRP', '', '12 m']],
    ['instance', { instance: 4 }, ['Ana', '', 'i4', '12 m']],
    ['friendship', { starred: true }, ['♥ Ana', '', '', '12 m']],
    ['name', { name: 'Anakin' }, ['Anakin', '', '', '12 m']],
    ['status', { status: 'ooc' }, ['Ana', '', '', '12 m']],
  ] as const)('redraws a row whose %s changed', async (_what, change, drawn) => {
    const page = shared;
    await send(page, 'overlay:settings', overlayDefaults);
    const rowsNow = () =>
      page.locator('.ov-row').evaluateAll((els) =>
        els.map((el) => [
          el.querySelector('.ov-name')!.textContent,
          el.querySelector('.ov-lfrp')?.textContent ?? '',
          el.querySelector('.ov-inst')?.textContent ?? '',
          el.querySelector('.ov-m')!.textContent,
          getComputedStyle(el.querySelector('.ov-dot')!).backgroundColor,
        ]),
      );
    await send(page, 'overlay:state', state([row('Ana', 12), row('Bex', 40)]));
    const [ana, bex] = await rowsNow();
    await send(page, 'overlay:state', state([row('Ana', 12, change as Partial<OverlayRow>), row('Bex', 40)]));
    const [ana2, bex2] = await rowsNow();
    expect(ana2!.slice(0, 4)).toEqual(drawn);
    expect(ana2![4] !== ana![4]).toBe('status' in change);
    expect(bex2).toEqual(bex);
  });

  it.each([
    ['a chip with LFRP and instance', { name: 'V', status: 'ic', lfrp: true, instance: 2, where: 'Promenade' }, 'live', 'IC LFRP inst 2', null],
    ['no character while live', null, 'live', null, 'no character'],
    ['waiting while the log is not live', null, 'scanning', null, 'waiting for the game log'],
  ])('head: %s', async (_what, me, link, chip, dim) => {
    const page = shared;
    await send(page, 'overlay:state', state([], { me: me as OverlayState['me'], link }));
    expect((await text(page, '.ov-chip')).map((t) => t.replace(/\s+/g, ' ').trim())).toEqual(chip ? [chip] : []);
    expect(await text(page, '.ov-dim')).toEqual(dim ? [dim] : []);
    expect(await text(page, '.ov-where')).toEqual(me ? ['Promenade'] : []);
  });

  it('shows the handle only while unlocked, and stores where the unlocked window is moved', async () => {
    const page = await fresh();
    expect(await page.locator('.ov-handle').count()).toBe(0);
    await send(page, 'overlay:settings', { ...overlayDefaults, locked: false });
    expect(await text(page, '.ov-handle')).toEqual(['⠿ drag to move · resize at the edges · lock in Tolven or Ctrl+Shift+L']);
    await page.locator('.ov-handle').dispatchEvent('mousedown', { button: 0 });
    expect(await page.locator('.ov-edge').count()).toBe(8);
    await page.locator('.ov-edge[data-edge="SouthEast"]').dispatchEvent('mousedown', { button: 0 });
    await page.locator('.ov-edge[data-edge="West"]').dispatchEvent('mousedown', { button: 2 });
    await page.evaluate(() => (window as unknown as { __overlay: { moveTo(p: object): void } }).__overlay.moveTo({ x: 640, y: 480, w: 330, h: 250 }));
    await expect.poll(() => page.evaluate(() => localStorage.getItem('tolven:overlay:pos'))).toBe('{"x":640,"y":480,"w":330,"h":250}');
    expect(await page.evaluate(() => (window as unknown as { __overlay: { log: string[] } }).__overlay.log)).toEqual(['ready', 'drag', 'resize:SouthEast']);
    await send(page, 'overlay:settings', { ...overlayDefaults, locked: true });
    expect(await page.locator('.ov-handle').count()).toBe(0);
    expect(await page.locator('.ov-edge').count()).toBe(0);
    // locked: moves no longer reach storage
    await page.evaluate(() => (window as unknown as { __overlay: { moveTo(p: object): void } }).__overlay.moveTo({ x: 1, y: 1, w: 330, h: 250 }));
    expect(await page.evaluate(() => localStorage.getItem('tolven:overlay:pos'))).toBe('{"x":640,"y":480,"w":330,"h":250}');
    await page.close();
  });

  it('scales the card and clamps settings that arrive out of range', async () => {
    const page = await fresh({ opacity: 5, scale: 1.5 });
    expect(await page.locator('.ov').evaluate((el) => getComputedStyle(el).fontSize)).toBe('18px');
    expect(await page.locator('.ov-card').evaluate((el) => getComputedStyle(el).backgroundColor)).toBe('rgb(6, 9, 26)');
    await send(page, 'overlay:settings', { scale: 'huge', maxRows: 1000 });
    expect(await page.locator('.ov').evaluate((el) => getComputedStyle(el).fontSize)).toBe('18px');
    await page.close();
  });

  it('draws nothing new for state events of unexpected shapes, and does not throw', async () => {
    const page = await fresh();
    await send(page, 'overlay:state', state([row('Ana', 5)]));
    for (const bad of [null, 7, 'x', [], { players: 'no' }, state([{ name: 'x' } as OverlayRow]), { ...state([]), seen: 'two' }, { ...state([]), me: { status: 5 } }, state([row('A', Number.NaN)])]) {
      await send(page, 'overlay:state', bad);
    }
    await send(page, 'overlay:settings', 'not settings');
    expect(await text(page, '.ov-name')).toEqual(['Ana']);
    expect(pageErrors(page)).toEqual([]);
    await page.close();
  });
});
