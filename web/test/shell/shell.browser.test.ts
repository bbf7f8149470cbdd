/**
 * The main window's frame in Chromium: the real page entry, the real store, the real
 * presence server (with simulated players posted to it) and a throw-away game folder read
 * through the development server's file bridge. Only the map module is swapped for one
 * that can be told to fail, so the view guard can be seen at work.
 */
import { appendFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { build } from 'vite';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { makeDemoHome } from '../../../tools/demo.mjs';
import { answerBridge } from '../../vite/bridgePlugin';
import { freePort } from '../e2e/harness';
import { chromiumOptions } from '../support/chromium';
import { lines, logName, NAR } from '../state/harness';
import { startPresenceServer, type PresenceServer } from '../support/presence-server';

// Every case boots a whole window (scan, live channel, lazy views); on a machine shared by
// many builds that takes far longer than the default allows.
vi.setConfig({ testTimeout: 120_000, hookTimeout: 120_000 });

const here = path.dirname(fileURLToPath(import.meta.url));
const contexts: BrowserContext[] = [];
const webRoot = path.resolve(here, '../..');

let base: string;
let logsDir: string;
let web: Server;
let server: PresenceServer;
let browser: Browser;
let origin: string;

// Players on the presence server: three on the Imperial Fleet and one on Nar Shaddaa of
// Darth Malgus, one on Star Forge.
const crowd = [
  ['he4000', '137438989504', 'Imperial Fleet', 'Vexa'],
  ['he4000', '137438989504', 'Imperial Fleet', 'Tarrin'],
  ['he4000', '137438989504', 'Imperial Fleet', 'Moraine'],
  ['he4000', '137438987989', 'Nar Shaddaa', 'Kesh'],
  ['he3000', '137438987726', 'Coruscant', 'Ilyra'],
] as const;

async function postCrowd(url: string): Promise<void> {
  for (const [i, [srv, areaId, areaName, name]] of crowd.entries()) {
    const ping = {
      kind: 'login', server: srv, characterId: String(690000000200000 + i), characterName: name, class: 'Sorcerer', discipline: null,
      areaId, areaName, areaMode: null, x: -4400 + i, y: -4500, h: 10, heading: 0, hp: 1, hpMax: 1, status: 'ic', lfrp: false,
      instance: null, logTs: Date.now(), raw: null,
    };
    const res = await fetch(`${url}/v1/pings`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ installId: `00000000-0000-4000-8000-00000000000${i}`, appVersion: '0.1.0', pings: [ping], sightings: [] }),
    });
    if (!res.ok) throw new Error(`ping refused: ${res.status} ${await res.text()}`);
  }
}

const types: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
};

beforeAll(async () => {
  base = mkdtempSync(path.join(tmpdir(), 'tolven-shell-'));
  const { home, logs } = makeDemoHome(base);
  logsDir = logs;
  const folders = { home, documents: path.join(home, 'Documents'), localData: path.join(base, 'data') };
  const port = await freePort();
  origin = `http://127.0.0.1:${port}`;
  server = await startPresenceServer({ args: ['--allow-origin', origin] });
  await postCrowd(server.url);
  // A production build, as the host embeds it (page loads stay quick on a busy machine),
  // pointed at this presence server and with the map module swapped.
  const dist = path.join(base, 'dist');
  process.env.VITE_PRESENCE_URL = server.url;
  try {
    await build({
      root: webRoot,
      configFile: false,
      logLevel: 'silent',
      plugins: [
        react(),
        {
          name: 'failing-map',
          enforce: 'pre',
          resolveId(source, importer) {
            if (source === '../map' && importer?.endsWith(path.join('ui', 'shell', 'Shell.tsx'))) return path.join(here, 'failing-map.tsx');
            return null;
          },
        },
      ],
      build: { outDir: dist, emptyOutDir: true, sourcemap: false, minify: false, reportCompressedSize: false },
    });
  } finally {
    delete process.env.VITE_PRESENCE_URL;
  }
  // The built files, and the file bridge the page uses outside the host.
  web = createServer((req, res) => {
    const url = new URL(req.url ?? '/', origin);
    if (url.pathname.startsWith('/bridge/')) return void answerBridge(url, folders, res);
    const file = path.join(dist, url.pathname === '/' ? 'index.html' : path.normalize(url.pathname));
    try {
      const body = readFileSync(file);
      res.writeHead(200, { 'content-type': types[path.extname(file)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => web.listen(port, '127.0.0.1', resolve));
  browser = await chromium.launch(chromiumOptions);
}, 240000);

afterEach(async () => {
  // A failed case leaves its page open; close it before the next one starts.
  for (const c of contexts.splice(0)) await c.close().catch(() => undefined);
});

afterAll(async () => {
  await browser?.close();
  await new Promise((r) => (web ? web.close(r) : r(null)));
  await server?.dispose();
  if (base) rmSync(base, { recursive: true, force: true });
});

/** A fresh page (own storage) with the shell booted and the game link following the newest log. */
async function openShell(storage: Record<string, string> = {}, width = 1440, waitForLink = true, height = 900): Promise<Page> {
  const context = await browser.newContext({ viewport: { width, height } });
  contexts.push(context);
  await context.addInitScript((items) => {
    if (!sessionStorage.getItem('seeded')) {
      sessionStorage.setItem('seeded', '1');
      localStorage.setItem('tolven:noticeSeen', '2');
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
    }
  }, storage);
  const page = await context.newPage();
  page.on('pageerror', (e) => console.error('page error:', e.message));
  await page.goto(origin + '/');
  if (!waitForLink) {
    await page.waitForSelector('.planet-row');
    return page;
  }
  // Live, and the tailer has read the log's owner (so nothing the log says arrives later).
  await page.waitForFunction(
    () => {
      const s = (window as any).__tolvenAutomation?.store.getState();
      return s && s.link.status === 'live' && s.link.lines > 0 && !!s.live?.ownerId;
    },
    null,
    { timeout: 90000 },
  );
  return page;
}

const state = <T>(page: Page, fn: string): Promise<T> => page.evaluate(`(${fn})(window.__tolvenAutomation.store.getState())`) as Promise<T>;
const act = (page: Page, body: string) => page.evaluate(`(() => { const store = window.__tolvenAutomation.store; ${body} })()`);
const texts = (page: Page, selector: string) => page.locator(selector).allTextContents();
/** The text once React has re-rendered after a store change made from outside. */
const textOf = (page: Page, selector: string) => expect.poll(() => page.locator(selector).first().textContent(), { timeout: 15000 });
const poll = <T>(probe: () => Promise<T>) => expect.poll(probe, { timeout: 15000 });

describe('side panel: planet list', () => {
  it.each([
    ['nothing stored', null, ['Fleets & Hubs', 'Capitals', 'Origin Worlds', 'Core Worlds', 'Outer Rim', 'Frontier']],
    ['"groups"', 'groups', ['Fleets & Hubs', 'Capitals', 'Origin Worlds', 'Core Worlds', 'Outer Rim', 'Frontier']],
    ['"busy"', 'busy', ['Busiest first']],
    ['"az"', 'az', ['All planets']],
    ['an unknown word', 'by-size', ['All planets']],
  ])('a stored sort of %s gives the headings %j', async (_what, stored, headings) => {
    const page = await openShell(stored === null ? {} : { 'tolven:planetSort': stored }, 1440, false);
    expect(await texts(page, '.planet-group-title')).toEqual(headings);
    await page.context().close();
  });

  it('orders by live count on the selected server, counts groups, switches sort through the menu and stores the bare word', async () => {
    const page = await openShell({ 'tolven:server': '"he4000"' });
    await page.waitForFunction(() => Object.keys((window as any).__tolvenAutomation.store.getState().livePlayers).length >= 4);
    // By region: the busiest planet heads its category; the group header sums the counts.
    const fleets = page.locator('.planet-group[data-group="Fleets & Hubs"]');
    expect(await fleets.locator('.planet-row-name').first().textContent()).toBe('Imperial Fleet');
    expect(await fleets.locator('.planet-group-count').textContent()).toBe('3');
    expect(await page.locator('.planet-row[data-slug="odessen"] .planet-row-count').textContent()).toBe('');

    await page.click('.side-sort');
    await page.getByRole('menuitemradio', { name: /Busiest first/ }).click();
    expect(await texts(page, '.planet-group-title')).toEqual(['Busiest first']);
    const names = await texts(page, '.planet-row-name');
    expect(names.slice(0, 2)).toEqual(['Imperial Fleet', 'Nar Shaddaa']);
    // Equal counts (zero) follow by name.
    const rest = names.slice(2);
    expect(rest).toEqual([...rest].sort((a, b) => a.localeCompare(b)));
    expect(await page.evaluate(() => localStorage.getItem('tolven:planetSort'))).toBe('busy');
    expect(await page.locator('.side-sort').getAttribute('data-active')).not.toBeNull();

    // A group header collapses and expands its planets.
    await page.click('.planet-group-head');
    expect(await page.locator('.planet-row').count()).toBe(0);
    await page.click('.planet-group-head');
    expect(await page.locator('.planet-row').count()).toBe(38);
    await page.context().close();
  });

  it('filters by planet name without touching the top search, shows no headings when nothing matches, and selects planets', async () => {
    const page = await openShell();
    const find = page.getByPlaceholder('Find a planet');
    await find.fill('TAR');
    expect(await texts(page, '.planet-row-name')).toEqual(['Taris', 'Taris']);
    expect(await state(page, '(s) => s.search')).toBe('');
    await find.fill('nothing like this');
    expect(await page.locator('.planet-group').count()).toBe(0);
    await find.fill('');
    await act(page, "store.setView('journal')");
    await page.click('.planet-row[data-slug="hoth"]');
    expect(await state(page, '(s) => [s.planet, s.view]')).toEqual(['hoth', 'map']);
    expect(await page.locator('.planet-row[data-slug="hoth"]').getAttribute('data-active')).not.toBeNull();
    await page.context().close();
  });
});

describe('the frame fills the window', () => {
  /** The frame's grid rows, and where its columns end, against the window's height. */
  const frame = (page: Page) =>
    page.evaluate(() => {
      const rows = getComputedStyle(document.querySelector('.shell')!).gridTemplateRows.split(' ').map(parseFloat);
      const bottom = (sel: string) => document.querySelector(sel)!.getBoundingClientRect().bottom;
      return { rows: rows.reduce((a, b) => a + b, 0), main: bottom('.main'), rail: bottom('.rail'), side: bottom('.side'), height: innerHeight };
    });
  const fills = async (page: Page, what: string) => {
    await page.waitForTimeout(50);
    const f = await frame(page);
    expect({ what, rows: f.rows, main: f.main, rail: f.rail, side: f.side }).toEqual({ what, rows: f.height, main: f.height, rail: f.height, side: f.height });
  };

  it('at 1440 × 900, after filtering planets, collapsing groups, a journal search and growing the window', async () => {
    const page = await openShell({}, 1440, false);
    await fills(page, 'at start');
    await page.getByPlaceholder('Find a planet').fill('kor');
    await fills(page, 'planets filtered');
    await page.getByPlaceholder('Find a planet').fill('');
    for (const head of await page.locator('.planet-group-head').all()) await head.click();
    await fills(page, 'groups collapsed');
    await act(page, "store.setView('journal')");
    await page.locator('[data-top-search]').fill('scene');
    await fills(page, 'journal searched');
    await page.setViewportSize({ width: 1920, height: 1200 });
    await fills(page, 'grown to 1920 × 1200');
    await act(page, "store.toast('Saved', 'ok')");
    await page.locator('[data-sonner-toast]').first().waitFor();
    await fills(page, 'with a toast showing');
    await page.context().close();
  });

  it('in a window 2000 px high', async () => {
    const page = await openShell({}, 1440, false, 2000);
    await fills(page, '1440 × 2000');
    await page.context().close();
  });
});

describe('window keys and the top bar', () => {
  it('Ctrl+K focuses the top search; Escape there clears it; Escape elsewhere only leaves the field', async () => {
    const page = await openShell();
    const top = page.locator('[data-top-search]');
    expect(await top.getAttribute('placeholder')).toBe('Search  Ctrl+K');
    await page.locator('.planet-list').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+k');
    expect(await page.evaluate(() => document.activeElement?.hasAttribute('data-top-search'))).toBe(true);
    await page.keyboard.type('Vexa');
    expect(await state(page, '(s) => s.search')).toBe('Vexa');
    await page.keyboard.press('Escape');
    expect(await state(page, '(s) => s.search')).toBe('');
    expect(await page.evaluate(() => document.activeElement === document.body)).toBe(true);

    const find = page.getByPlaceholder('Find a planet');
    await find.fill('cor');
    await act(page, "store.setSearch('kept')");
    await find.focus();
    await page.keyboard.press('Escape');
    expect(await find.inputValue()).toBe('cor');
    expect(await state(page, '(s) => s.search')).toBe('kept');
    expect(await page.evaluate(() => document.activeElement === document.body)).toBe(true);

    await act(page, "store.setView('journal')");
    expect(await top.getAttribute('placeholder')).toBe('Search journal  Ctrl+K');
    expect(await page.locator('.members-button').count()).toBe(0);
    await page.context().close();
  });

  it('titles each view, and the members button follows the panel', async () => {
    const page = await openShell({ 'tolven:planet': '"dromund-kaas"' });
    expect(await page.locator('.top-title').innerText()).toMatch(/Dromund Kaas\s*IMPERIAL/);
    await act(page, "store.selectPlanet('tatooine')");
    await textOf(page, '.top-title').toBe('Tatooine');
    const button = page.locator('.members-button');
    expect(await button.getAttribute('aria-label')).toBe('Hide who is here');
    await button.click();
    expect(await button.getAttribute('aria-label')).toBe('Show who is here');
    expect(await page.locator('.shell-members').count()).toBe(0);
    for (const [view, title] of [['registry', 'Registry'], ['journal', 'Journal']]) {
      await act(page, `store.setView('${view}')`);
      await textOf(page, '.top-title').toBe(title);
    }
    await page.context().close();
  });
});

describe('user panel and status popover', () => {
  it('keeps the LFRP bar disabled and off without a shareable character, even when a stored flag is on', async () => {
    // No game folder character is active yet in this state: drop the key the scan chose.
    const page = await openShell({ 'tolven:charStatus': '{"he4000:1":{"status":"ic","lfrp":true,"instance":null}}' });
    await act(page, 'store.setState({ activeKey: null })');
    const toggle = page.getByRole('switch', { name: 'Looking for RP' });
    await textOf(page, '.me-name').toBe('No character');
    expect(await toggle.isDisabled()).toBe(true);
    expect(await toggle.getAttribute('aria-checked')).toBe('false');
    expect(await page.locator('.me-status').textContent()).toBe('No character linked yet');

    await act(page, "store.setState({ activeKey: 'he4000:1' })");
    await poll(() => toggle.isDisabled()).toBe(false);
    expect(await toggle.getAttribute('aria-checked')).toBe('true');
    await act(page, "store.setStatus('invisible')");
    await poll(() => toggle.isDisabled()).toBe(true);
    expect(await toggle.getAttribute('aria-checked')).toBe('false');
    await act(page, "store.setStatus('ooc')");
    await poll(() => toggle.isDisabled()).toBe(false);
    await toggle.click();
    expect(await state(page, "(s) => s.charStatus['he4000:1'].lfrp")).toBe(false);
    await toggle.click();
    expect(await state(page, "(s) => s.charStatus['he4000:1'].lfrp")).toBe(true);
    await textOf(page, '.me-status').toBe('Out of Character · Looking for RP');
    await page.context().close();
  });

  it('shows the whole status line, on two lines at most and never broken inside a word', async () => {
    const page = await openShell({ 'tolven:charStatus': '{"he4000:1":{"status":"ic","lfrp":true,"instance":null}}' });
    /** Whether the line shows all of its text, how many lines it takes, and whether a word was split. */
    const line = () =>
      page.locator('.me-status').evaluate((el) => {
        const text = el.textContent ?? '';
        const range = document.createRange();
        const words: number[] = [];
        // every word of the line lies on one line box
        const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
          const t = n.textContent ?? '';
          for (const m of t.matchAll(/\S+/g)) {
            range.setStart(n, m.index!);
            range.setEnd(n, m.index! + m[0].length);
            words.push(new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size);
          }
        }
        const lineHeight = parseFloat(getComputedStyle(el).lineHeight);
        return {
          text,
          whole: el.scrollHeight <= el.clientHeight + 1 && el.scrollWidth <= el.clientWidth + 1,
          lines: Math.round(el.getBoundingClientRect().height / lineHeight),
          split: words.some((w) => w > 1),
        };
      });
    const cases: Array<[string, string]> = [
      ["store.setState({ activeKey: null })", 'No character linked yet'],
      ["store.setState({ activeKey: 'he4000:1' }); store.setStatus('ic')", 'In Character · Looking for RP'],
      ["store.setStatus('ooc')", 'Out of Character · Looking for RP'],
      ["store.setStatus('invisible')", 'Invisible'],
    ];
    for (const [step, text] of cases) {
      await act(page, step);
      await textOf(page, '.me-status').toBe(text);
      const got = await line();
      expect({ text, whole: got.whole, split: got.split, fits: got.lines <= 2 }).toEqual({ text, whole: true, split: false, fits: true });
    }
    await page.context().close();
  });

  it('sets status and instance, clears the instance on a second click, and lists the four most recent characters', async () => {
    const page = await openShell();
    const active = await state<string>(page, '(s) => s.activeKey');
    expect(active).toBe('he4000:690000000000011');
    await page.click('.me-block');
    const pop = page.locator('.status-popover');
    await pop.getByRole('button', { name: /In Character/ }).click();
    expect(await state(page, '(s) => s.charStatus[s.activeKey].status')).toBe('ic');
    await pop.locator('.instance-button', { hasText: '3' }).click();
    expect(await state(page, '(s) => s.charStatus[s.activeKey].instance')).toBe(3);
    expect(await pop.innerText()).toContain('You are on instance 3');
    await pop.locator('.instance-button', { hasText: '3' }).click();
    expect(await state(page, '(s) => s.charStatus[s.activeKey].instance')).toBeNull();
    expect(await pop.innerText()).toContain('Not set. Resets on zone change');

    // Five characters in the logs; the four seen last, newest first.
    expect(await texts(page, '.pop-char .pop-item-label')).toEqual(['Kaelith Voss', 'Arden Sol', 'Mira Tal', 'Rhosk']);
    expect(await page.locator('.pop-char').nth(1).locator('.pop-item-hint').textContent()).toBe('Star Forge · Coruscant');
    expect(await page.locator('.pop-char').nth(3).locator('.pop-item-hint').textContent()).toBe('Tulak Hord · Kaas City Apartment');
    await pop.locator('.pop-char').nth(2).click();
    expect(await state(page, '(s) => s.activeKey')).toBe('he4000:690000000000013');
    expect(await pop.count()).toBe(0);

    // Invisible hides the instance picker; "All characters…" opens the characters dialog.
    await page.click('.me-block');
    await pop.getByRole('button', { name: /Invisible/ }).click();
    expect(await pop.locator('.pop-instance').count()).toBe(0);
    await pop.getByRole('button', { name: 'All characters…' }).click();
    await expect(page.getByRole('dialog', { name: 'Characters' }).isVisible()).resolves.toBe(true);
    expect(await pop.count()).toBe(0);
    await page.context().close();
  });

  it('tells the game link state in the dot\'s tooltip and opens settings from it', async () => {
    const page = await openShell();
    await page.hover('.link-dot-button');
    await expect(page.getByRole('tooltip').first().textContent()).resolves.toMatch(/^Game link: live · Dromund Kaas/);
    await page.click('.link-dot-button');
    await expect(page.getByRole('dialog', { name: 'Settings' }).isVisible()).resolves.toBe(true);
    await page.context().close();
  });
});

describe('rail', () => {
  it('shows population badges, muted unless one of the own characters is on that server, and switches servers', async () => {
    const page = await openShell({ 'tolven:server': '"he4000"' });
    await page.waitForFunction(() => Object.keys((window as any).__tolvenAutomation.store.getState().livePlayers).length >= 4);
    const badge = (id: string) => page.locator(`.rail-server[data-server="${id}"] .rail-badge`);
    expect(await badge('he4000').textContent()).toBe('4');
    expect(await badge('he4000').getAttribute('data-muted')).toBeNull();
    expect(await badge('he4002').count()).toBe(0);
    expect(await texts(page, '.rail-region')).toEqual(['NA', 'EU', 'APAC']);
    await page.click('.rail-server[data-server="he3000"]');
    expect(await state(page, '(s) => s.server')).toBe('he3000');
    expect(await page.locator('.side-head-name').textContent()).toBe('Star Forge');
    await page.waitForFunction(() => Object.values((window as any).__tolvenAutomation.store.getState().livePlayers).some((p: any) => p.server === 'he3000'));
    // Arden Sol plays on Star Forge, so its badge is not muted either; the Darth Malgus one now counts none
    // (the live channel follows one server).
    await poll(() => badge('he3000').textContent()).toBe('1');
    expect(await badge('he3000').getAttribute('data-muted')).toBeNull();
    await page.context().close();
  });
});

describe('update bar, toasts, dialogs and the guard', () => {
  it('shows the update bar only for the phases that have something to say', async () => {
    const page = await openShell();
    const cases: Array<[object, string | null]> = [
      [{ phase: 'available', version: '0.2.0', notes: null }, 'Tolven 0.2.0 is available.'],
      [{ phase: 'idle' }, null],
      [{ phase: 'downloading', version: '0.2.0', progress: 0 }, 'Downloading Tolven 0.2.0'],
      [{ phase: 'downloading', version: '0.2.0', progress: 0.426 }, 'Downloading Tolven 0.2.0 · 43%'],
      [{ phase: 'error', message: 'offline' }, null],
      [{ phase: 'ready', version: '0.2.0' }, 'Tolven 0.2.0 is ready.Restart to update'],
    ];
    for (const [update, text] of cases) {
      await act(page, `store.setState({ update: ${JSON.stringify(update)} })`);
      if (text === null) await poll(() => page.locator('.update-bar').count()).toBe(0);
      else await textOf(page, '.update-bar').toBe(text);
      // The frame makes room for the bar instead of pushing the window past its height.
      expect(await page.evaluate(() => document.scrollingElement!.scrollHeight <= window.innerHeight)).toBe(true);
    }
    await page.context().close();
  });

  it('shows toasts of each kind at the top', async () => {
    const page = await openShell();
    await act(page, "store.toast('Saved it', 'ok'); store.toast('Careful <b>now</b>', 'warn'); store.toast('Just so you know')");
    const toasts = page.locator('[data-sonner-toast]');
    await toasts.nth(2).waitFor();
    const kinds = await toasts.evaluateAll((els) => els.map((e) => [e.getAttribute('data-type') ?? 'plain', e.textContent]));
    expect(kinds).toHaveLength(3);
    expect(kinds).toEqual(
      expect.arrayContaining([
        ['success', 'Saved it'],
        ['warning', 'Careful <b>now</b>'],
        ['plain', 'Just so you know'],
      ]),
    );
    // Toasts slide in from above; where one settles is what the user sees.
    await expect
      .poll(() => toasts.first().evaluate((e) => e.getBoundingClientRect().top), { timeout: 5000 })
      .toBeGreaterThanOrEqual(60);
    await page.context().close();
  });

  it('names each dialog, closes on Escape except the notice, and focuses the dialog itself', async () => {
    const page = await openShell();
    for (const [modal, title] of [
      [{ kind: 'settings' }, 'Settings'],
      [{ kind: 'characters' }, 'Characters'],
      [{ kind: 'offboard' }, 'Delete what this device sent'],
      [{ kind: 'profile', key: 'he4000:690000000000011' }, 'Character'],
    ] as const) {
      await act(page, `store.openModal(${JSON.stringify(modal)})`);
      const dialog = page.getByRole('dialog', { name: title });
      await dialog.waitFor();
      expect(await dialog.evaluate((d) => document.activeElement === d)).toBe(true);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      expect(await state(page, '(s) => s.modal')).toBeNull();
    }
    await act(page, "store.openModal({ kind: 'notice' })");
    const notice = page.getByRole('dialog', { name: 'Welcome' });
    await notice.waitFor();
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 5);
    expect(await notice.isVisible()).toBe(true);
    expect(await state(page, '(s) => s.modal')).toEqual({ kind: 'notice' });
    await page.context().close();
  });

  it('shows "Delete what this device sent" without scrolling at the default size', async () => {
    const page = await openShell();
    await act(page, "store.openModal({ kind: 'settings' })");
    const dialog = page.getByRole('dialog', { name: 'Settings' });
    await dialog.getByRole('button', { name: 'Privacy' }).click();
    const button = dialog.getByRole('button', { name: 'Delete…' });
    await button.waitFor();
    // the server record answers after a moment and takes its room above or below
    await dialog.getByTestId('server-record').getByText(/Nothing|character/).first().waitFor({ timeout: 15000 });
    const seen = await button.evaluate((el) => {
      const r = el.getBoundingClientRect();
      // every scrolling box around it shows it whole, and so does the window
      for (let p = el.parentElement; p; p = p.parentElement) {
        const s = getComputedStyle(p);
        if (!/(auto|scroll|hidden)/.test(s.overflowY)) continue;
        const b = p.getBoundingClientRect();
        if (r.top < b.top || r.bottom > b.bottom) return false;
      }
      return r.top >= 0 && r.bottom <= innerHeight;
    });
    expect(seen).toBe(true);
    await page.context().close();
  });

  it('Escape in a dialog field only leaves the field; the next Escape closes the dialog', async () => {
    const page = await openShell();
    const cases: Array<[object, string, string, string]> = [
      [{ kind: 'settings' }, 'Settings', 'input[aria-label="Combat logs"]', '/mnt/games/SWTOR/CombatLogs'],
      [{ kind: 'offboard' }, 'Delete what this device sent', 'textarea', 'The map never showed my guild'],
    ];
    for (const [modal, title, field, typed] of cases) {
      await act(page, `store.openModal(${JSON.stringify(modal)})`);
      const dialog = page.getByRole('dialog', { name: title });
      await dialog.waitFor();
      if (title === 'Settings') await dialog.getByRole('button', { name: 'advanced…' }).click();
      const input = dialog.locator(field);
      await input.fill(typed);
      await page.keyboard.press('Escape');
      expect(await dialog.isVisible(), title).toBe(true);
      expect(await input.inputValue()).toBe(typed);
      expect(await input.evaluate((el) => document.activeElement === el)).toBe(false);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    }
    await page.context().close();
  });

  it('catches a failing map view while the rail, side panel and dialogs keep working, and tries again', async () => {
    const page = await openShell();
    const errors: string[] = [];
    page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
    await page.locator('[data-test-map]').waitFor();
    await page.evaluate(() => ((window as any).__failMap = true));
    await act(page, "store.setView('registry')");
    await page.click('.rail-view[aria-label="Map"]');
    const guard = page.locator('[data-guard="map"]');
    await guard.waitFor();
    expect(await guard.locator('.guard-title').textContent()).toBe('Something went wrong in the map.');
    expect(await guard.locator('.guard-message').textContent()).toBe('map exploded <b>on purpose</b>');
    expect(errors.some((e) => e.startsWith('[map]'))).toBe(true);

    await page.click('.rail-server[data-server="he4001"]');
    expect(await state(page, '(s) => s.server')).toBe('he4001');
    await page.click('.rail-view[aria-label="Settings"]');
    await page.getByRole('dialog', { name: 'Settings' }).waitFor();
    await page.keyboard.press('Escape');

    await page.evaluate(() => ((window as any).__failMap = false));
    await guard.getByRole('button', { name: 'Try again' }).click();
    await page.locator('[data-test-map]').waitFor();
    await page.context().close();
  });
});

describe('smaller things a new user meets', () => {
  it('in a 600 px high window the rail says there are more servers and scrolls to them', async () => {
    const page = await openShell({}, 1440, false, 600);
    const last = page.locator('.rail-server').last();
    const inView = () =>
      last.evaluate((el) => {
        const r = el.getBoundingClientRect();
        const box = el.closest('.rail-servers')!.getBoundingClientRect();
        return r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
      });
    expect(await inView()).toBe(false);
    const down = page.getByRole('button', { name: 'More servers below' });
    expect(await down.isVisible()).toBe(true);
    for (let i = 0; i < 6 && !(await inView()); i++) {
      if (await down.count()) await down.click({ force: true });
      await page.waitForTimeout(400);
    }
    await poll(inView).toBe(true);
    await poll(() => page.getByRole('button', { name: 'More servers above' }).isVisible()).toBe(true);
    await poll(() => down.count()).toBe(0);
    await page.context().close();
  });

  it('says so for a person nobody knows, with Close', async () => {
    const page = await openShell({}, 1440, false);
    await act(page, "store.openModal({ kind: 'profile', key: 'he4000:424242424242' })");
    const dialog = page.getByRole('dialog', { name: 'Character' });
    await dialog.getByText('This person is not known here').waitFor();
    await dialog.getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(await state(page, '(s) => s.modal')).toBeNull();
    await page.context().close();
  });

  it('without a linked character, In Character is disabled and its tooltip says why', async () => {
    const page = await openShell();
    await act(page, 'store.setState({ activeKey: null })');
    await textOf(page, '.me-name').toBe('No character');
    const before = await state(page, '(s) => JSON.stringify(s.charStatus)');
    await page.getByRole('button', { name: 'Status and character' }).click();
    const ic = page.locator('.pop-item[data-status="ic"]');
    expect(await ic.getAttribute('aria-disabled')).toBe('true');
    await ic.hover();
    await poll(() => page.getByRole('tooltip').first().textContent()).toContain('No character linked yet');
    // a click on it (Playwright waits for enabled controls unless forced) changes nothing
    await ic.click({ force: true });
    expect(await state(page, '(s) => JSON.stringify(s.charStatus)')).toBe(before);
    await page.context().close();
  });

  it('draws the planet picture in a profile banner when the tile server cannot be reached', async () => {
    const page = await openShell();
    await act(page, "store.openModal({ kind: 'profile', key: store.getState().activeKey })");
    const banner = page.getByRole('dialog', { name: 'Character' }).locator('[data-part="banner-picture"]');
    await banner.waitFor();
    // the built-in tile server is not reachable from here: the band still has a picture
    const painted = await banner.evaluate((c: HTMLCanvasElement) => {
      const d = c.getContext('2d')!.getImageData(0, 0, c.width, c.height).data;
      let opaque = 0;
      for (let i = 3; i < d.length; i += 4) if (d[i]! > 200) opaque++;
      return { size: [c.width, c.height], share: opaque / (c.width * c.height) };
    });
    expect(painted.size[1]).toBeGreaterThan(40);
    expect(painted.share).toBeGreaterThan(0.9);
    await page.context().close();
  });
});

describe('contrast', () => {
  /**
   * Contrast (WCAG) of every element matching `selector`: its text colour against the
   * colour behind it, with the element's and its ancestors' backgrounds and opacity
   * composited the way the page paints them.
   */
  const contrasts = (page: Page, selector: string) =>
    page.locator(selector).evaluateAll((els) => {
      const rgba = (c: string): number[] => {
        const m = /rgba?\(([^)]+)\)/.exec(c);
        if (!m) return [0, 0, 0, 0];
        const p = m[1]!.split(/[\s,/]+/).filter(Boolean).map(Number);
        return [p[0]!, p[1]!, p[2]!, p.length > 3 ? p[3]! : 1];
      };
      const over = (top: number[], under: number[]) => [0, 1, 2].map((i) => top[i]! * top[3]! + under[i]! * (1 - top[3]!)).concat(1);
      const behind = (el: Element | null): number[] => {
        const layers: number[][] = [];
        for (let e = el; e; e = e.parentElement) {
          const c = rgba(getComputedStyle(e).backgroundColor);
          if (c[3]! > 0) layers.push(c);
          if (c[3]! >= 1) break;
        }
        return layers.reduceRight((acc, c) => over(c, acc), [0, 0, 0, 1]);
      };
      const lum = (c: number[]) =>
        [0, 1, 2].map((i) => c[i]! / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4)).reduce((a, v, i) => a + v * [0.2126, 0.7152, 0.0722][i]!, 0);
      return els.map((el) => {
        let opacity = 1;
        for (let e: Element | null = el; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
        const own = behind(el);
        const parent = behind(el.parentElement);
        const fg = over(rgba(getComputedStyle(el).color), own);
        const mix = (a: number[], b: number[]) => [0, 1, 2].map((i) => a[i]! * opacity + b[i]! * (1 - opacity));
        const [x, y] = [lum(mix(fg, parent)), lum(mix(own, parent))];
        return { text: (el.textContent ?? '').trim(), ratio: Math.round(((Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05)) * 100) / 100 };
      });
    });
  const atLeast = (got: Array<{ text: string; ratio: number }>, min: number) => {
    expect(got.length).toBeGreaterThan(0);
    for (const g of got) expect(g.ratio, `“${g.text}” at ${g.ratio}:1`).toBeGreaterThanOrEqual(min);
  };

  it('status chips, rating stars and a disabled Delete meet 4.5:1 for text and 3:1 for controls', async () => {
    const page = await openShell();
    for (const status of ['ic', 'ooc', 'invisible']) {
      await act(page, `store.setStatus('${status}'); store.setLfrp(true); store.setInstance(2); store.openModal({ kind: 'profile', key: store.getState().activeKey })`);
      const dialog = page.getByRole('dialog', { name: 'Character' });
      await dialog.locator('[data-chip="status"]').waitFor();
      atLeast(await contrasts(page, '.dialog .pp-chip'), 4.5);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      await act(page, "store.setView('registry')");
      await page.locator('[data-tab="mine"]').click();
      await page.locator('.rg-c-status .pp-chip').first().waitFor();
      atLeast(await contrasts(page, '.rg-c-status .pp-chip'), 4.5);
      // the status line beside the avatar, and the popover's hints
      atLeast(await contrasts(page, '.me-status'), 4.5);
      await act(page, "store.setView('map')");
    }
    await act(page, "store.openModal({ kind: 'offboard' })");
    const dialog = page.getByRole('dialog', { name: 'Delete what this device sent' });
    await dialog.getByRole('button', { name: '2 of 5' }).click();
    // two lit, three unlit: all of them buttons
    atLeast(await contrasts(page, '.dialog .star'), 3);
    await dialog.getByRole('button', { name: 'Continue' }).click();
    const del = dialog.getByRole('button', { name: 'Delete', exact: true });
    expect(await del.isDisabled()).toBe(true);
    atLeast(await contrasts(page, '.dialog .offboard-actions .btn:disabled'), 4.5);
    await page.context().close();
  });
});

describe('names from outside', () => {
  it('renders markup, right-to-left text and emoji as text on one line with an ellipsis', async () => {
    const page = await openShell({}, 1000);
    const names = ['<img src=x onerror="window.__owned=1">Bold</b>', 'مرحبا عالم بالعربية ' + 'x'.repeat(60), '🚀 Rocket 🌟 ' + 'y'.repeat(80)];
    // Characters the logs found, as the scan would list them; the first one active.
    await act(page, `
      const chars = ${JSON.stringify(names)}.map((name, i) => ({ id: '9' + i, name, server: 'he4000', cls: null, disc: null,
        area: { id: '137438989504', name: 'Imperial Fleet', mode: null, modeId: null }, pos: null, lastSeen: 1000 - i, lastEventMs: 0, sessions: 1 }));
      store.setState({ myChars: chars, activeKey: 'he4000:90' });`);
    await textOf(page, '.me-name').toBe(names[0]);
    await page.click('.me-block');
    await poll(() => texts(page, '.pop-char .pop-item-label')).toEqual(names);
    const labels = page.locator('.pop-char .pop-item-label');
    for (const el of [page.locator('.me-name'), page.locator('.pop-me-name'), labels.nth(0), labels.nth(1), labels.nth(2)]) {
      expect(await el.locator('*').count()).toBe(0);
      const box = await el.evaluate((e) => ({ scroll: e.scrollWidth, client: e.clientWidth, overflow: getComputedStyle(e).textOverflow, height: e.getBoundingClientRect().height }));
      expect(box.overflow).toBe('ellipsis');
      expect(box.height).toBeLessThan(26);
    }
    const long = page.locator('.pop-char .pop-item-label').nth(2);
    expect(await long.evaluate((e) => e.scrollWidth > e.clientWidth)).toBe(true);
    expect(await page.evaluate(() => (window as any).__owned)).toBeUndefined();
    // Panels keep their widths whatever the names.
    expect(await page.locator('.side').evaluate((e) => e.getBoundingClientRect().width)).toBe(208);
    expect(await page.locator('.status-popover').evaluate((e) => e.getBoundingClientRect().width)).toBe(300);
    await page.context().close();
  });

  it('shows the fallbacks for an unknown server and planet', async () => {
    const page = await openShell();
    // The log names its server and planet at start; stored ones of an older version arrive here like this.
    await act(page, "store.setState({ server: 'he9999', planet: 'atlantis' })");
    await textOf(page, '.side-head-name').toBe('he9999');
    await textOf(page, '.top-title').toBe('atlantis');
    expect(await page.locator('.side-head-square').evaluate((e) => getComputedStyle(e).backgroundColor)).toBe('rgb(198, 57, 57)');
    expect(await page.locator('.side-head-region').count()).toBe(0);
    // Planet icons never show a broken image: every icon failed to load here and draws its own disc.
    await page.waitForFunction(() => document.querySelectorAll('.planet-row img').length === 0, null, { timeout: 45000 });
    expect(await page.locator('.planet-row .planet-disc').count()).toBe(38);
    await page.context().close();
  });
});

// Last: it starts a newer log, which every page opened after it would follow.
describe('one log line through the window', () => {
  it('links the character, shows where it arrived and sends its records', async () => {
    const page = await openShell({ 'tolven:charStatus': JSON.stringify({ 'he4000:690000000777001': { status: 'ic', lfrp: false, instance: null } }) });
    const name = logName(new Date());
    writeFileSync(path.join(logsDir, name), '');
    // Lines already in a log when the tailer reaches it are caught up on quietly; this one
    // must come after the tailer has read the empty file, as a line the game writes now.
    await page.waitForFunction(
      (file) => {
        const store = (window as any).__tolvenAutomation.store;
        return store.getState().link.file === file && store.runtime.tailer?.file === file && store.runtime.tailer.primed === true;
      },
      name,
      { timeout: 45000 },
    );
    appendFileSync(path.join(logsDir, name), lines.area(new Date(), { name: 'Vessa', id: '690000000777001' }, 1, 2, NAR) + '\r\n');
    const toasts = page.locator('[data-sonner-toast]');
    await toasts.filter({ hasText: 'Arrived: Nar Shaddaa' }).waitFor({ timeout: 45000 });
    expect(await toasts.filter({ hasText: /^Linked: Vessa on Darth Malgus$/ }).getAttribute('data-type')).toBe('success');
    await textOf(page, '.me-name').toBe('Vessa');
    await textOf(page, '.top-title').toBe('Nar Shaddaa');
    expect(await page.locator('.planet-row[data-slug="nar-shaddaa"] .here-dot').count()).toBe(1);
    // login, area and the first move go out within the uplink's 3 s
    await page.waitForFunction(() => (window as any).__tolvenAutomation.store.getState().uplink.sent >= 3, null, { timeout: 45000 });
    await page.context().close();
  });
});
