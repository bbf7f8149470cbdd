// The test side of testing/page.tsx: a development server for the page, the system's
// Chromium, and (for tests that need it) the real presence server allowing the page's origin.

import { mkdtempSync, rmSync } from 'node:fs';
import { createServer as createNetServer, type AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { createServer, type ViteDevServer } from 'vite';
import { chromiumOptions } from '../../../test/support/chromium';
import { startPresenceServer, type PresenceServer } from '../../../test/support/presence-server';

const webRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

export interface Harness {
  origin: string;
  browser: Browser;
  presence: PresenceServer | null;
  /** A fresh browser context (own IndexedDB) with the page loaded and ready. */
  open(options?: { timezoneId?: string; serverUrl?: string }): Promise<{ context: BrowserContext; page: Page; errors: string[] }>;
  close(): Promise<void>;
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const probe = createNetServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address() as AddressInfo;
      probe.close(() => resolve(port));
    });
  });
}

const pageHtml = `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>people test</title></head>
<body><div id="root"></div><script type="module" src="/ui/people/testing/page.tsx"></script></body></html>`;

export async function startHarness(opts: { presence?: boolean; presenceArgs?: string[] } = {}): Promise<Harness> {
  const temp = mkdtempSync(path.join(tmpdir(), 'tolven-people-'));
  const port = await freePort();
  const origin = `http://127.0.0.1:${port}`;
  const presence = opts.presence
    ? await startPresenceServer({
        args: [
          '--allow-origin',
          origin,
          '--address-rate-limit',
          '0',
          '--new-installs-per-address',
          '0',
          '--new-characters-per-address',
          '0',
          ...(opts.presenceArgs ?? []),
        ],
      })
    : null;
  const vite: ViteDevServer = await createServer({
    configFile: false,
    root: webRoot,
    logLevel: 'silent',
    cacheDir: path.join(temp, 'vite-cache'),
    // Every dependency is bundled before the page first loads, so no late discovery reloads it mid-test.
    optimizeDeps: {
      entries: ['ui/people/testing/page.tsx', 'ui/people/editor/RichEditor.tsx'],
      include: ['@blocknote/core', '@blocknote/react', '@blocknote/mantine'],
    },
    plugins: [
      react(),
      {
        name: 'people-test-page',
        configureServer(server) {
          server.middlewares.use('/__people', (req, res) => {
            void server.transformIndexHtml(req.url ?? '/__people', pageHtml).then((html) => {
              res.setHeader('content-type', 'text/html');
              res.end(html);
            });
          });
        },
      },
    ],
    server: { host: '127.0.0.1', port, strictPort: true, hmr: false },
  });
  await vite.listen();
  const browser = await chromium.launch(chromiumOptions);
  // The first load compiles the page and the editor on the development server; paid once
  // here, under the hook's long timeout, instead of inside the first test.
  {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(origin + '/__people', { timeout: 300_000 });
    await page.waitForFunction(() => !!window.tolvenTest, null, { timeout: 300_000 });
    await page.evaluate(() => window.tolvenTest.warmEditor());
    await context.close();
  }

  return {
    origin,
    browser,
    presence,
    async open(o = {}) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, timezoneId: o.timezoneId });
      const page = await context.newPage();
      const errors: string[] = [];
      page.on('pageerror', (e) => errors.push(e.message));
      // Nothing of the real user's preferences: a clean local storage per context, sharing off.
      // The first load compiles the page's modules on a shared, busy machine.
      await page.goto(origin + '/__people', { timeout: 120_000 });
      await page.waitForFunction(() => !!window.tolvenTest, null, { timeout: 120_000 });
      const serverUrl = o.serverUrl ?? presence?.url ?? '';
      await page.evaluate((url) => window.tolvenTest.set({ serverUrl: url }), serverUrl);
      return { context, page, errors };
    },
    async close() {
      await browser.close().catch(() => {});
      await vite.close();
      await presence?.dispose();
      rmSync(temp, { recursive: true, force: true });
    },
  };
}

/** Sends one live record per character, the way a running installation would. */
export async function postPlayers(
  presence: PresenceServer,
  installId: string,
  players: Array<{ id: string; name: string; status?: 'ic' | 'ooc'; lfrp?: boolean; areaId?: string; areaName?: string; server?: string }>,
): Promise<void> {
  const pings = players.map((p) => ({
    kind: 'login',
    server: p.server ?? 'he4000',
    characterId: p.id,
    characterName: p.name,
    class: null,
    discipline: null,
    areaId: p.areaId ?? '137438987989',
    areaName: p.areaName ?? 'Nar Shaddaa',
    areaMode: null,
    x: -900,
    y: -700,
    h: 10,
    heading: 0,
    hp: 1000,
    hpMax: 1000,
    status: p.status ?? 'ic',
    lfrp: p.lfrp ?? false,
    instance: null,
    logTs: Date.now(),
    raw: null,
  }));
  const res = await fetch(`${presence.url}/v1/pings`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ installId, appVersion: '0.1.0', pings, sightings: [] }),
  });
  if (!res.ok) throw new Error(`posting players: HTTP ${res.status} ${await res.text()}`);
}
