#!/usr/bin/env node
// What a presence server whose answers never end (chunked, no length) costs the page, for
// each request the front end reads an answer of, in the system's Chromium:
//   stall_ms   the longest gap between the page's 10 ms timer ticks while the request ran
//   heap_mib   the page's script heap at its highest during the request (sampled each tick)
//   read_mib   what the server got out before the page hung up
//   ms         from the request's start to its error
//   error      the error the request ended with
// One line per request, then the page's heap before any request (base_heap_mib).
// Run: tools/bench/hostile-answers [--stop-mib N] (where the server ends an answer that
// nobody hangs up on; 1024 by default) [--only pings,registry,…].

import { createServer as createHttpServer } from 'node:http';
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');
const require = createRequire(path.join(web, 'package.json'));
const { createServer } = require('vite');
const { chromium } = require('playwright-core');

const arg = (name) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : undefined;
};
const stopBytes = Number(arg('--stop-mib') ?? 1024) * 1048576;
const only = arg('--only')?.split(',');

// The server side: every request gets a 200 that never ends, until the client hangs up
// (or the stop, so code without a bound ends too).
const chunk = Buffer.from('{"characters":[' + '"x",'.repeat(16000));
let written = 0;
const hostile = createHttpServer((req, res) => {
  res.setHeader('access-control-allow-origin', '*');
  res.setHeader('access-control-allow-headers', '*');
  res.setHeader('access-control-allow-methods', 'GET, POST, DELETE');
  req.resume();
  if (req.method === 'OPTIONS') return void res.writeHead(204).end();
  res.writeHead(200, { 'content-type': 'application/json' });
  const pump = () => {
    while (!res.destroyed && written < stopBytes) {
      written += chunk.length;
      if (!res.write(chunk)) return void res.once('drain', pump);
    }
    if (!res.destroyed) res.end();
  };
  pump();
});
await new Promise((r) => hostile.listen(0, '127.0.0.1', r));
const url = `http://127.0.0.1:${hostile.address().port}`;

const folder = mkdtempSync(path.join(tmpdir(), 'tolven-bench-hostile-'));
const vite = await createServer({
  root: web,
  configFile: false,
  logLevel: 'silent',
  cacheDir: path.join(folder, 'vite-cache'),
  optimizeDeps: { noDiscovery: true, include: [] },
  server: { host: '127.0.0.1', port: 0, hmr: false },
  plugins: [
    {
      name: 'blank',
      configureServer(s) {
        s.middlewares.use('/__blank', (_q, r) => r.end('<!doctype html><title>bench</title>'));
      },
    },
  ],
});
await vite.listen();
const origin = `http://127.0.0.1:${vite.httpServer.address().port}`;
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--enable-precise-memory-info'],
});

const measure = `async ([name, url]) => {
  const presence = await import('/presence/index.ts');
  const privacy = await import('/desktop/privacy.ts');
  const activity = await import('/ui/registry/activity.ts');
  const heat = await import('/ui/map/heat.ts');
  const storage = { getItem: () => null, setItem() {}, removeItem() {} };
  const timers = { set: () => 0, clear() {} };
  const requests = {
    pings: async () => {
      const c = new presence.UplinkClient(url, true, { storage, timers });
      c.pings.push({ kind: 'move', server: 'he4000', characterId: '690000000501', characterName: 'Vessa', class: null,
        discipline: null, areaId: null, areaName: null, areaMode: null, x: 1, y: 2, h: 3, heading: 0, hp: null, hpMax: null,
        status: 'ic', lfrp: false, instance: null, logTs: null, raw: null });
      await c.flush();
      throw new Error(c.lastError);
    },
    registry: () => presence.fetchRegistry(url, 'he4000'),
    activity: () => activity.fetchActivity(url, 'he4000'),
    heat: () => heat.fetchHeat(url, 'he4000', '137438953622'),
    me: () => privacy.fetchServerRecord(url, 'install'),
    deleteMe: () => new presence.UplinkClient(url, true, { storage }).deleteMyData(),
  };
  let last = performance.now();
  let stall = 0;
  let heap = performance.memory.usedJSHeapSize;
  const tick = setInterval(() => {
    const now = performance.now();
    stall = Math.max(stall, now - last);
    last = now;
    heap = Math.max(heap, performance.memory.usedJSHeapSize);
  }, 10);
  const start = performance.now();
  let error = '';
  try {
    await requests[name]();
  } catch (e) {
    error = e instanceof Error ? e.message : String(e);
  }
  const ms = performance.now() - start;
  await new Promise((r) => setTimeout(r, 50));
  clearInterval(tick);
  return { stall, heap, ms, error };
}`;

try {
  const page = await browser.newPage();
  await page.goto(origin + '/__blank');
  // Loads (and compiles) the modules once, so the first request's figures are its own.
  await page.evaluate(`Promise.all(['/presence/index.ts', '/desktop/privacy.ts', '/ui/registry/activity.ts', '/ui/map/heat.ts'].map((m) => import(m)))`);
  const base = await page.evaluate('performance.memory.usedJSHeapSize');
  const mib = (n) => (n / 1048576).toFixed(1);
  for (const name of only ?? ['pings', 'registry', 'activity', 'heat', 'me', 'deleteMe']) {
    written = 0;
    const r = await page.evaluate(`(${measure})(${JSON.stringify([name, url])})`);
    console.log(`${name.padEnd(9)} stall_ms ${r.stall.toFixed(0)} heap_mib ${mib(r.heap)} read_mib ${mib(written)} ms ${r.ms.toFixed(0)} error "${r.error}"`);
  }
  console.log(`base_heap_mib ${mib(base)}`);
} finally {
  await browser.close();
  await vite.close();
  hostile.closeAllConnections();
  hostile.close();
  rmSync(folder, { recursive: true, force: true });
}
