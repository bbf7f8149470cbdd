/**
 * A page reloaded while work of the page before it is still finishing (a late reply or
 * timer): in real Chromium, the old page's bridge module, called after the reload, must
 * neither take over the new page's host events nor send commands in its name. The frame
 * stands in for the host's web view; its host object is put there as the host injects it.
 */
import type { Frame, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startModulePageServer, type ModulePageServer } from '../support/modulePage';

let server: ModulePageServer;

beforeAll(async () => {
  server = await startModulePageServer('host bridge');
});

afterAll(async () => {
  await server?.close();
});

const hostObject = `{ label: 'main', name: 'Tolven', version: '1.0.0', identifier: 'app.tolven.desktop' }`;

/** Loads the frame's page anew with a fresh host object and this module in it. */
async function loadPage(page: Page): Promise<Frame> {
  const handle = await page.waitForSelector('#view');
  const frame = (await handle.contentFrame())!;
  await frame.evaluate(`window.__TOLVEN__ = ${hostObject}; import('/desktop/host.ts').then((m) => { window.hostModule = m; })`);
  await frame.waitForFunction('!!window.hostModule');
  return frame;
}

describe('the host bridge across a reload', () => {
  it('leaves the new page its own events, whatever the old page does after the reload', async () => {
    await server.withProfile('reload', async (ctx) => {
      const page = await ctx.newPage();
      await page.goto(server.origin + '/__blank');
      await page.evaluate(`document.body.innerHTML = '<iframe id="view" src="/__blank"></iframe>'`);
      await page.waitForFunction(`document.getElementById('view').contentDocument?.readyState === 'complete'`);
      const old = await loadPage(page);
      // The old page's module, kept where late work of the old page would call it from,
      // and the old page's own fetch, which its host commands go through.
      await page.evaluate(`window.oldModule = document.getElementById('view').contentWindow.hostModule; window.oldHeard = []; window.oldSent = [];`);
      await old.evaluate(`window.fetch = (url) => { parent.oldSent.push(String(url)); return new Promise(() => {}); }`);

      await old.evaluate('location.reload()').catch(() => {});
      await page.waitForFunction(`(() => { const w = document.getElementById('view').contentWindow; return w.document.readyState === 'complete' && !w.hostModule; })()`);
      // The reloaded page gets its host object before any of its scripts run.
      await page.evaluate(`document.getElementById('view').contentWindow.__TOLVEN__ = ${hostObject}`);

      // Late work of the old page, before the new page's own module follows anything: it
      // follows an event and sends a command. (A detached page runs no promise reactions,
      // so only what these calls do at once can be seen; that is where the harm would be.)
      await page.evaluate(`window.oldModule.listen('overlay:ready', (p) => window.oldHeard.push(p));
        window.oldModule.emit('overlay:settings', { opacity: 0.92 });
        null;`);
      expect(await page.evaluate('window.oldSent')).toEqual([]);

      const fresh = await page.evaluate(`(async () => {
        const w = document.getElementById('view').contentWindow;
        w.eval("import('/desktop/host.ts').then((m) => { window.hostModule = m; })");
        while (!w.hostModule) await new Promise((r) => setTimeout(r, 10));
        const heard = [];
        await w.hostModule.listen('overlay:ready', (p) => heard.push(p));
        w.__TOLVEN__.dispatch('overlay:ready', 7);
        return { heard, oldHeard: window.oldHeard, hosted: w.hostModule.isHosted() };
      })()`);
      expect(fresh).toEqual({ heard: [7], oldHeard: [], hosted: true });
    });
  });
});
