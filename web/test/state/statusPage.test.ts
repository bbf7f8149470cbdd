// The main window's status page in Chromium, served by the development server over a
// temp game folder, talking to the real presence server: the page boots the store and
// shows the link, the character, the uplink and the messages as a log line arrives.
import { mkdirSync, mkdtempSync, rmSync, appendFileSync, writeFileSync } from 'node:fs';
import { createServer as createNetServer, type AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { chromium, type Browser } from 'playwright-core';
import { createServer, type ViteDevServer } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { tolvenBridge } from '../../vite/bridgePlugin';
import { chromiumOptions } from '../support/chromium';
import { startPresenceServer, type PresenceServer } from '../support/presence-server';
import { lines, logName, NAR } from './harness';

const webRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
let presence: PresenceServer;
let vite: ViteDevServer;
let browser: Browser;
let home: string;
let logsDir: string;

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

beforeAll(async () => {
  // The presence server answers cross-origin requests only from origins it was told about.
  const port = await freePort();
  presence = await startPresenceServer({ args: ['--allow-origin', `http://127.0.0.1:${port}`] });
  home = mkdtempSync(path.join(tmpdir(), 'tolven-page-'));
  const documents = path.join(home, 'Documents');
  const localData = path.join(home, 'local');
  logsDir = path.join(documents, 'Star Wars - The Old Republic', 'CombatLogs');
  mkdirSync(logsDir, { recursive: true });
  // The built-in presence address comes from the build environment.
  process.env.VITE_PRESENCE_URL = presence.url;
  vite = await createServer({
    configFile: false,
    root: webRoot,
    logLevel: 'silent',
    plugins: [react(), tolvenBridge({ folders: { home, documents, localData } })],
    server: { host: '127.0.0.1', port, strictPort: true, hmr: false },
  });
  await vite.listen();
  browser = await chromium.launch(chromiumOptions);
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await vite?.close();
  await presence?.dispose();
  if (home) rmSync(home, { recursive: true, force: true });
});

describe('status page', () => {
  it('boots once and shows link, character, uplink and messages', async () => {
    const start = new Date();
    const name = logName(start);
    writeFileSync(path.join(logsDir, name), '');
    const page = await browser.newPage();
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.addInitScript(() => {
      localStorage.setItem('tolven:backfillOn', 'false');
      localStorage.setItem('tolven:charStatus', JSON.stringify({ 'he4000:690000000777001': { status: 'ic', lfrp: false, instance: null } }));
    });
    await page.goto(vite.resolvedUrls!.local[0]);
    await page.locator('[data-field="link-status"]', { hasText: 'Live' }).waitFor({ timeout: 20_000 });
    await expect(page.locator('[data-field="link-file"]').textContent()).resolves.toBe(name);

    appendFileSync(path.join(logsDir, name), lines.area(new Date(), { name: 'Vessa', id: '690000000777001' }, 1, 2, NAR) + '\r\n');
    await page.locator('[data-field="toasts"] li', { hasText: 'Arrived: Nar Shaddaa' }).waitFor({ timeout: 10_000 });
    await expect(page.locator('[data-field="toasts"] li[data-kind="ok"]').first().textContent()).resolves.toMatch(/^Linked: Vessa on /);
    await expect(page.locator('[data-field="active"]').textContent()).resolves.toContain('Vessa (he4000:690000000777001) · Nar Shaddaa · ic');
    // login, area and the first move go out within the uplink's 3 s
    await page
      .locator('[data-field="uplink-counts"]', { hasText: 'sent 3' })
      .waitFor({ timeout: 10_000 })
      .catch(async (e) => {
        throw new Error(`${e}; page shows: ${await page.locator('[data-part="uplink"]').textContent()}`);
      });
    expect(errors).toEqual([]);
    await page.close();
  }, 60_000);
});
