/**
 * Streamer mode in Chromium: the real page, the real store, the real presence server with
 * named players posted to it, and a throw-away game folder read through the development
 * server's file bridge. While it is on, no other person's full name may be in the page's
 * readable text in any view (blurred notes and journal text aside, which stay unreadable
 * until pointed at), and the user's own place is nowhere; off, everything is back.
 */
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { chromium, type Browser, type Page } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { makeDemoHome } from '../../../tools/demo.mjs';
import { answerBridge } from '../../vite/bridgePlugin';
import { freePort } from '../e2e/harness';
import { chromiumOptions } from '../support/chromium';
import { startPresenceServer, type PresenceServer } from '../support/presence-server';

vi.setConfig({ testTimeout: 180_000, hookTimeout: 240_000 });

const here = path.dirname(fileURLToPath(import.meta.url));
const webRoot = path.resolve(here, '../..');
// Two-word names with markup-looking and non-Latin letters, all on the Imperial Fleet.
const people = ['Vexa Morrow', 'Tarrin Okonkwo-Dahl', 'Žofia <b>Quill</b>'];
const fleet = '137438989504';

let base: string;
let web: Server;
let server: PresenceServer;
let browser: Browser;
let origin: string;
let page: Page;

async function postPeople(url: string): Promise<void> {
  for (const [i, name] of people.entries()) {
    const ping = {
      kind: 'login', server: 'he4000', characterId: String(690000000500000 + i), characterName: name, class: 'Sorcerer', discipline: null,
      areaId: fleet, areaName: 'Imperial Fleet', areaMode: null, x: -4400 + i, y: -4500, h: 10, heading: 0, hp: 1, hpMax: 1,
      status: 'ic', lfrp: false, instance: null, logTs: Date.now(), raw: null,
    };
    const res = await fetch(`${url}/v1/pings`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ installId: `00000000-0000-4000-8000-00000000005${i}`, appVersion: '0.1.0', pings: [ping], sightings: [] }),
    });
    if (!res.ok) throw new Error(`ping refused: ${res.status} ${await res.text()}`);
  }
}

const types: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.svg': 'image/svg+xml' };

beforeAll(async () => {
  base = mkdtempSync(path.join(tmpdir(), 'tolven-streamer-'));
  const { home } = makeDemoHome(base);
  const folders = { home, documents: path.join(home, 'Documents'), localData: path.join(base, 'data') };
  const port = await freePort();
  origin = `http://127.0.0.1:${port}`;
  server = await startPresenceServer({ args: ['--allow-origin', origin] });
  await postPeople(server.url);
  const dist = path.join(base, 'dist');
  process.env.VITE_PRESENCE_URL = server.url;
  try {
    await build({
      root: webRoot,
      configFile: false,
      logLevel: 'silent',
      plugins: [react()],
      build: { outDir: dist, emptyOutDir: true, sourcemap: false, minify: false, reportCompressedSize: false },
    });
  } finally {
    delete process.env.VITE_PRESENCE_URL;
  }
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
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  await context.addInitScript((fleetSlug) => {
    if (sessionStorage.getItem('seeded')) return;
    sessionStorage.setItem('seeded', '1');
    localStorage.setItem('tolven:noticeSeen', '2');
    localStorage.setItem('tolven:server', '"he4000"');
    localStorage.setItem('tolven:planet', JSON.stringify(fleetSlug));
  }, 'imperial-fleet');
  page = await context.newPage();
  page.on('pageerror', (e) => console.error('page error:', e.message));
  await open();
}, 240_000);

afterAll(async () => {
  await browser?.close();
  await new Promise((r) => (web ? web.close(r) : r(null)));
  await server?.dispose();
  if (base) rmSync(base, { recursive: true, force: true });
});

/** (Re)loads the page and waits for the game link and the posted people. */
async function open(): Promise<void> {
  await page.goto(origin + '/');
  await page.waitForFunction(
    (n) => {
      const s = (window as any).__tolvenAutomation?.store.getState();
      return s && s.link.status === 'live' && !!s.live?.area?.name && Object.keys(s.livePlayers).length >= n;
    },
    people.length,
    { timeout: 120_000 },
  );
}

const act = (body: string) => page.evaluate(`(() => { const store = window.__tolvenAutomation.store; ${body} })()`);
const stateOf = <T>(fn: string) => page.evaluate(`(${fn})(window.__tolvenAutomation.store.getState())`) as Promise<T>;

/** What a viewer of the stream can read: the page's text and labels without the blurred parts. */
function readable(): Promise<string> {
  return page.evaluate(() => {
    const copy = document.body.cloneNode(true) as HTMLElement;
    copy.querySelectorAll('.streamer-blur').forEach((e) => e.remove());
    const labels = Array.from(copy.querySelectorAll('[aria-label],[title],input')).map(
      (e) => `${e.getAttribute('aria-label') ?? ''} ${e.getAttribute('title') ?? ''} ${(e as HTMLInputElement).value ?? ''}`,
    );
    return `${copy.textContent ?? ''}\n${labels.join('\n')}`;
  });
}

const plainNames = people.map((n) => n.replace(/<\/?b>/g, ''));

// Each view, how to bring it up, and what must be on screen once it is there.
const views: Array<[string, string, string]> = [
  ['map and members panel', "store.openModal(null); store.setFollowMe(false); store.selectPlanet('imperial-fleet'); if (!store.getState().membersOpen) store.toggleMembers();", '.members .member'],
  ['registry', "store.openModal(null); store.setView('registry');", '.rg-row-item'],
  ['a profile', "store.openModal({ kind: 'profile', key: 'he4000:690000000500000' });", '.pp-name'],
  ['journal', "store.openModal(null); store.setView('journal'); store.setJournalFocus(store.getState().journal[0].id);", '.jr-chip'],
];

describe('streamer mode', () => {
  it('shows others only by initials and hides the own place in every view, and off brings it all back', async () => {
    const ownArea = await stateOf<string>('(s) => s.live.area.name');
    await act(`store.putEntry({ id: 'j-stream', title: 'Drinks with Vexa Morrow', at: Date.now(), updated: Date.now(), doc: null,
      text: 'Vexa Morrow told us everything.', planetId: null, where: null, tags: [],
      people: [{ key: 'he4000:690000000500000', name: 'Vexa Morrow', server: 'he4000' }, { key: 'he4000:690000000500002', name: 'Žofia <b>Quill</b>', server: 'he4000' }] });`);

    // Off: the names are there to read, in each view.
    for (const [, show, ready] of views) {
      await act(show);
      await page.waitForSelector(ready);
    }
    await act(views[0]![1]);
    await page.waitForSelector('.members .member');
    expect(await readable()).toContain('Vexa Morrow');
    expect(await page.locator('.link-dot-button').getAttribute('aria-label')).toContain(ownArea);

    await act('store.setStreamerMode(true);');
    await page.waitForSelector('[data-part="streamer-badge"]');
    for (const [what, show, ready] of views) {
      await act(show);
      await page.waitForSelector(ready);
      const text = await readable();
      for (const word of plainNames.flatMap((n) => n.split(' '))) expect(text, `${what} shows ${word}`).not.toContain(word);
      expect(text, what).toContain('Streamer mode');
    }
    // The initials stand where the names were; the notes and journal text are blurred.
    await act(views[0]![1]);
    await page.waitForSelector('.members .member');
    expect(await page.locator('.member-name-text').allTextContents()).toEqual(expect.arrayContaining(['V. M.', 'T. O.', 'Ž. B.']));
    expect(await page.locator('.link-dot-button').getAttribute('aria-label')).not.toContain(ownArea);
    await act(views[3]![1]);
    await page.waitForSelector('.jr-body.streamer-blur');
    expect(await page.locator('.jr-title.streamer-blur').count()).toBe(1);
    // The record keeps the real names: nothing but the screen changed.
    expect(await stateOf('(s) => s.journal.find((e) => e.id === "j-stream").people.map((p) => p.name)')).toEqual(['Vexa Morrow', 'Žofia <b>Quill</b>']);

    // It survives a restart of the page.
    await open();
    expect(await stateOf('(s) => s.streamerMode')).toBe(true);
    await page.waitForSelector('[data-part="streamer-badge"]');

    // The badge turns it off; every view shows the names again.
    await page.click('[data-part="streamer-badge"]');
    expect(await stateOf('(s) => s.streamerMode')).toBe(false);
    expect(await page.evaluate(() => localStorage.getItem('tolven:streamerMode'))).toBe('false');
    for (const [what, show, ready] of views) {
      await act(show);
      await page.waitForSelector(ready);
      const text = await readable();
      expect(text, what).not.toContain('Streamer mode');
      expect(await page.locator('.streamer-blur').count(), what).toBe(0);
    }
    await act(views[1]![1]);
    await page.waitForSelector('.rg-row-item');
    const registry = await readable();
    for (const name of people) expect(registry).toContain(name);
    await act(views[3]![1]);
    await page.waitForSelector('.jr-chip');
    expect(await page.locator('.jr-chip > .ellipsis').allTextContents()).toEqual(['Vexa Morrow', 'Žofia <b>Quill</b>']);
  });
});
