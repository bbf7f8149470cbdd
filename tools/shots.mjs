#!/usr/bin/env node
// tools/shots OUTDIR [--scenes a,b] : screenshots of the real window.
//
// Starts the demo (tools/demo.mjs: simulated game and crowd, throw-away home), the host
// under a private Xvfb display driven by WebKitWebDriver (--automation, which is also the
// only way the page exposes its store to scripts), and runs each scene module of
// tools/shot-scenes/ in name order (shell first). A scene module's default export is
//   async (shot) => { ... }
// with `shot`:
//   size(w, h)              resize the window (CSS pixels) and wait until the page sees it
//   page(body, ...args)     run an async function body in the page; `store` is the app
//                           store, `args` the arguments; returns what the body returns
//   state(fn)               page(`return (${fn})(store.getState())`)
//   waitFor(selector, ms)   wait until a visible element matches
//   waitGone(selector, ms)  wait until nothing matches
//   click(selector)         a real pointer click on the first match (menus open on pointer down)
//   keys(...keys)           press keys together, as a chord ("\uE009" is Control, see KEY)
//   type(text)              type text into the focused element
//   focus(selector)         focus an element without scrolling anything
//   hover(selector)         move the pointer over an element (tooltips)
//   settle(ms = 400)        let animations and fetches finish
//   reset()                 close dialogs and popovers, empty the search, show the map
//   screenshot(name)        save OUTDIR/<name>.png of the whole window
//   screenArea(name, rect)  save OUTDIR/<name>.png of a part of the screen {x, y, w, h} as the
//                           X server shows it (after compositing: other windows, the overlay)
//   log(text)
// A compositing manager (xcompmgr) runs on the display, so the translucent overlay window is
// drawn over what lies below it as on a desktop.
// Runs inside its own network namespace when it can (unshare), so the demo's presence
// server may take the built-in address 127.0.0.1:8787 even when another one runs.

import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { startDemo } from './demo.mjs';
import { DRIVER, enterPrivateNetwork, hostSession, pngBytes, screenImage, sleep, startCompositor, startSessionBus, startXvfb, until } from './lib/desktop.mjs';

const toolsDir = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(toolsDir, '..');

export const KEY = { control: '\uE009', shift: '\uE008', escape: '\uE00C', enter: '\uE007', tab: '\uE004', meta: '\uE03D' };

function usage() {
  console.error('usage: tools/shots OUTDIR [--scenes shell,map,...] [--build DIR]');
  process.exit(2);
}

const args = process.argv.slice(2);
const outDir = args[0] && !args[0].startsWith('--') ? path.resolve(args[0]) : usage();
const opt = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const build = path.resolve(repo, opt('--build') ?? process.env.TOLVEN_BUILD_DIR ?? 'build');
const only = opt('--scenes')?.split(',').map((s) => s.trim()).filter(Boolean);

// A private network namespace: loopback only, port 8787 free whatever runs outside.
enterPrivateNetwork(import.meta.url, 'shots');

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

function makeShot(driver, sid, page, outDir, saved, screen) {
  const s = `/session/${sid}`;
  const find = async (selector) => {
    const el = await driver.call('POST', `${s}/element`, { using: 'css selector', value: selector });
    const id = el?.[ELEMENT] ?? el?.ELEMENT;
    if (!id) throw new Error(`no element id for "${selector}" in ${JSON.stringify(el)}`);
    return id;
  };
  const shot = {
    page,
    state: (fn) => page(`return (${fn})(store.getState());`),
    async size(w, h) {
      // The window's outer size includes no frame here (no window manager), so CSS = window pixels.
      await driver.call('POST', `${s}/window/rect`, { width: w, height: h });
      await until(`the page to be ${w}x${h}`, () => page(`return window.innerWidth === args[0] && window.innerHeight === args[1];`, w, h), 5000).catch(
        async () => {
          const got = await page('return [window.innerWidth, window.innerHeight];');
          console.error(`shots: asked for ${w}x${h}, the page has ${got.join('x')}`);
        },
      );
      await sleep(300);
    },
    waitFor: (selector, ms = 10000) =>
      until(`"${selector}"`, () =>
        page(`const el = document.querySelector(args[0]); return !!el && el.getClientRects().length > 0;`, selector),
      ms),
    waitGone: (selector, ms = 10000) => until(`"${selector}" to go`, () => page(`return !document.querySelector(args[0]);`, selector), ms),
    async click(selector) {
      await shot.waitFor(selector);
      await driver.call('POST', `${s}/element/${await find(selector)}/click`, {});
      await sleep(250);
    },
    async hover(selector) {
      await shot.waitFor(selector);
      const id = await find(selector);
      // Away first, so the tooltip of whatever was hovered before closes.
      await driver.call('POST', `${s}/actions`, {
        actions: [
          {
            type: 'pointer',
            id: 'mouse',
            parameters: { pointerType: 'mouse' },
            actions: [
              { type: 'pointerMove', duration: 0, x: 700, y: 450 },
              { type: 'pause', duration: 400 },
              { type: 'pointerMove', duration: 50, origin: { [ELEMENT]: id }, x: 0, y: 0 },
            ],
          },
        ],
      });
      await sleep(900);
    },
    async keys(...keys) {
      const down = keys.map((k) => ({ type: 'keyDown', value: k }));
      const up = [...keys].reverse().map((k) => ({ type: 'keyUp', value: k }));
      await driver.call('POST', `${s}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions: [...down, ...up] }] });
      await driver.call('DELETE', `${s}/actions`).catch(() => undefined);
      await sleep(150);
    },
    /** Types text into the focused element, one key press per character. */
    async type(text) {
      const actions = [...text].flatMap((ch) => [
        { type: 'keyDown', value: ch },
        { type: 'keyUp', value: ch },
      ]);
      await driver.call('POST', `${s}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions }] });
      await sleep(150);
    },
    /** Focuses an element from the page (a WebDriver click would scroll it into view first). */
    focus: (selector) => page(`document.querySelector(args[0]).focus();`, selector),
    settle: (ms = 400) => sleep(ms),
    async reset() {
      await page(`
        store.openModal(null);
        store.setSearch('');
        store.setView('map');
        document.activeElement && document.activeElement.blur && document.activeElement.blur();
        document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));`);
      // Radix closes popovers and menus on Escape at the document.
      await shot.keys(KEY.escape);
      await driver.call('POST', `${s}/actions`, {
        actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', duration: 0, x: 1, y: 1 }] }],
      }).catch(() => undefined);
      await sleep(300);
    },
    async screenshot(name) {
      if (!/^[a-z0-9][a-z0-9._-]*$/i.test(name)) throw new Error(`bad screenshot name ${name}`);
      const png = await driver.call('GET', `${s}/screenshot`);
      const file = path.join(outDir, `${name}.png`);
      writeFileSync(file, Buffer.from(png, 'base64'));
      saved.push(file);
      console.log(`shots: ${path.relative(process.cwd(), file)}`);
    },
    async screenArea(name, rect) {
      if (!/^[a-z0-9][a-z0-9._-]*$/i.test(name)) throw new Error(`bad screenshot name ${name}`);
      const image = await screen(Math.max(0, Math.round(rect.x)), Math.max(0, Math.round(rect.y)), Math.round(rect.w), Math.round(rect.h));
      const file = path.join(outDir, `${name}.png`);
      writeFileSync(file, pngBytes(image));
      saved.push(file);
      console.log(`shots: ${path.relative(process.cwd(), file)} (${image.width}x${image.height} from the screen)`);
    },
    log: (text) => console.log(`shots: ${text}`),
    outDir,
  };
  return shot;
}

async function main() {
  const host = path.join(build, 'host', 'tolven');
  if (!existsSync(host)) throw new Error(`${host} is missing: build first (./tolven.sh build)`);
  if (!existsSync(DRIVER)) throw new Error(`${DRIVER} is missing: install webkit2gtk-driver`);
  mkdirSync(outDir, { recursive: true });
  const sceneDir = path.join(toolsDir, 'shot-scenes');
  const names = readdirSync(sceneDir)
    .filter((f) => f.endsWith('.mjs'))
    .map((f) => f.slice(0, -4))
    .filter((n) => !only || only.includes(n))
    .sort((a, b) => (a === 'shell' ? -1 : b === 'shell' ? 1 : a.localeCompare(b)));

  const demo = await startDemo({ build, quiet: true });
  const stops = [demo.stop];
  const saved = [];
  let failed = 0;
  try {
    const x = await startXvfb();
    stops.unshift(async () => {
      x.proc.kill('SIGTERM');
      await new Promise((r) => x.proc.once('exit', r));
    });
    const compositor = await startCompositor(build, x.display);
    stops.unshift(async () => {
      compositor.kill('SIGTERM');
      await new Promise((r) => (compositor.exitCode !== null ? r() : compositor.once('exit', r)));
    });
    // A session bus with a panel's tray watcher on it, as on a desktop with a tray: without
    // one the window carries the no-tray message in every picture.
    const bus = await startSessionBus();
    stops.unshift(async () => {
      bus.proc.kill('SIGTERM');
      await new Promise((r) => (bus.proc.exitCode !== null ? r() : bus.proc.once('exit', r)));
    });
    const busEnv = { DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: '1' };
    const watcher = spawn(path.join(build, 'host', 'tolven-sni-watcher'), [], { env: { ...process.env, ...busEnv }, stdio: ['ignore', 'pipe', 'ignore'] });
    stops.unshift(async () => {
      watcher.kill('SIGTERM');
      await new Promise((r) => (watcher.exitCode !== null ? r() : watcher.once('exit', r)));
    });
    let watcherSaid = '';
    watcher.stdout.on('data', (c) => (watcherSaid += c));
    await until('the tray watcher', () => watcherSaid.includes('watching'), 15000);
    const session = await hostSession({
      host,
      env: { ...demo.env, DISPLAY: x.display, GDK_BACKEND: 'x11', WAYLAND_DISPLAY: '', ...busEnv },
    });
    stops.unshift(session.stop);
    const shot = makeShot(session.driver, session.sid, session.page, outDir, saved, (...rect) => screenImage(build, x.display, ...rect));
    await until('the main window\'s store', () => shot.page('return !!store;'), 90000);
    await shot.size(1440, 900);
    // Wait for the game link to follow the live log and the crowd to arrive.
    await until('the live log', () => shot.state((s) => s.link.status === 'live' && Object.keys(s.livePlayers).length > 0), 60000).catch((e) =>
      console.error(`shots: ${e.message}; carrying on`),
    );
    for (const name of names) {
      const mod = await import(pathToFileURL(path.join(sceneDir, `${name}.mjs`)).href);
      console.log(`shots: scene ${name}`);
      try {
        await shot.reset();
        await shot.size(1440, 900);
        await mod.default(shot);
      } catch (e) {
        failed++;
        console.error(`shots: scene ${name} failed: ${e.stack || e}`);
      }
    }
  } finally {
    for (const stop of stops) await stop();
  }
  console.log(`shots: ${saved.length} screenshots in ${outDir}${failed ? `; ${failed} scene(s) failed` : ''}`);
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.error(`shots: ${e.message}`);
  process.exit(1);
});
