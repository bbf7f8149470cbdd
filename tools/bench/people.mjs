#!/usr/bin/env node
// The registry's first render and the journal's search in the real host.
//   registry_ms_50     median time from switching to the registry view until its table is in
//                      the page (React committed it and its layout effects ran), with 50
//                      characters on the presence server (the view's chunk is loaded once
//                      before timing)
//   registry_ms_5000   the same with 5,000 characters
//   registry_ratio     registry_ms_5000 / registry_ms_50 (goal: at most 2)
//   journal_search_ms  median time from a key press in the top search field until the
//                      journal's list with the new result is in the page, with 2,000 entries
//                      (goal: at most 16)
// Both stop at the commit, not at the next painted frame: under Xvfb WebKit paces animation
// frames by its own timer (the interval is printed), which would swamp what is measured.
// Runs the host (--automation) under a private Xvfb display, driven by WebKitWebDriver, with
// a throw-away home and a presence server of its own on the built-in address inside a private
// network namespace. Run: tools/bench/people [--runs N] (build first: ./tolven.sh build).

import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { DRIVER, enterPrivateNetwork, hostSession, median, sleep, startXvfb, until } from '../lib/desktop.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const build = path.resolve(repo, process.env.TOLVEN_BUILD_DIR ?? 'build');
const host = path.join(build, 'host', 'tolven');
const presenceBin = path.join(build, 'server', 'tolven-presence');
const runsArg = process.argv.indexOf('--runs');
const runs = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 7;
const listen = '127.0.0.1:8787';

for (const [file, hint] of [
  [host, 'build first (./tolven.sh build)'],
  [presenceBin, 'build first (./tolven.sh build)'],
  [DRIVER, 'install webkit2gtk-driver'],
]) {
  if (!existsSync(file)) {
    console.error(`${file} is missing: ${hint}`);
    process.exit(1);
  }
}

// The host talks to the built-in presence address; a private network namespace frees it.
enterPrivateNetwork(import.meta.url, 'bench');

function startPresence(db) {
  return new Promise((resolve, reject) => {
    const proc = spawn(
      presenceBin,
      ['--db', db, '--listen', listen, '--quiet', '--rate-limit', '0', '--address-rate-limit', '0', '--new-installs-per-address', '0',
        '--new-characters-per-address', '0', '--max-live-per-install', '100'],
      { stdio: ['ignore', 'pipe', 'inherit'] },
    );
    proc.once('exit', (code) => reject(new Error(`presence server exited with ${code}`)));
    createInterface({ input: proc.stdout }).on('line', (line) => {
      const m = /^listening (\S+)/.exec(line.trim());
      if (m) resolve({ proc, url: m[1].replace(/\/+$/, '') });
    });
  });
}

const places = [
  ['137438989504', 'Imperial Fleet', -4400, -4500],
  ['137438987989', 'Nar Shaddaa', -944, -785],
  ['137438954928', 'Dromund Kaas', -1900, -700],
  ['833571547775726', 'Odessen', -300, 220],
];

/** `count` characters on he4000, a hundred per installation, each with a position. */
async function populate(url, from, count) {
  for (let start = from; start < from + count; start += 100) {
    const installId = randomUUID();
    const pings = [];
    for (let i = start; i < Math.min(from + count, start + 100); i++) {
      const [areaId, areaName, x, y] = places[i % places.length];
      pings.push({
        kind: 'login', server: 'he4000', characterId: String(690000100000000 + i), characterName: `Bench ${i}`,
        class: null, discipline: null, areaId, areaName, areaMode: null, x: x + (i % 97), y: y - (i % 89), h: 10, heading: 0,
        hp: 1000, hpMax: 1000, status: i % 3 === 0 ? 'ooc' : 'ic', lfrp: i % 5 === 0, instance: null, logTs: Date.now(), raw: null,
      });
    }
    const res = await fetch(`${url}/v1/pings`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ installId, appVersion: '0.1.0', pings, sightings: [] }),
    });
    if (!res.ok) throw new Error(`populating: HTTP ${res.status} ${await res.text()}`);
  }
}

/** One timed switch to the registry: to the first frame after the table's rows reached the page. */
const registrySwitch = `
  store.setView('journal');
  // A fresh answer each time, so the rows are built anew as on a first visit.
  const e = store.getState().registry.he4000;
  store.setState({ registry: { ...store.getState().registry, he4000: { ...e, at: 0 } } });
  await store.loadRegistry('he4000');
  await frame(); await frame();
  performance.clearMarks('tolven:registry-rows');
  const t0 = performance.now();
  store.setView('registry');
  for (let i = 0; i < 6000; i++) {
    const mark = performance.getEntriesByName('tolven:registry-rows')[0];
    if (mark) return mark.startTime - t0;
    await tick();
  }
  throw new Error('the registry table never rendered');`;

async function timeRegistry(page, expected) {
  // Following the server again brings its players in one snapshot, not one message each.
  await page(`
    store.selectServer('he4000');
    for (let i = 0; i < 1200 && Object.keys(store.getState().livePlayers).length < args[0]; i++) await new Promise((r) => setTimeout(r, 50));`, expected);
  await page(`
    const e = store.getState().registry.he4000;
    if (e) store.setState({ registry: { ...store.getState().registry, he4000: { ...e, at: 0 } } });
    await store.loadRegistry('he4000');
    const n = store.getState().registry.he4000?.players.length ?? 0;
    if (n < args[0]) throw new Error('registry holds ' + n + ' players, expected ' + args[0]);`, expected);
  await page(registrySwitch); // loads the view's chunk; not timed
  const times = [];
  for (let i = 0; i < runs; i++) times.push(await page(registrySwitch));
  // Away from the server while the next crowd arrives (see above).
  await page(`store.setView('journal'); store.selectServer('he3000');`);
  return times;
}

async function main() {
  const temp = mkdtempSync(path.join(tmpdir(), 'tolven-bench-people-'));
  const stops = [];
  try {
    const presence = await startPresence(path.join(temp, 'presence.db'));
    stops.unshift(() => presence.proc.kill('SIGTERM'));
    await populate(presence.url, 0, 50);

    const x = await startXvfb();
    stops.unshift(() => x.proc.kill('SIGTERM'));
    const home = path.join(temp, 'home');
    mkdirSync(path.join(home, 'Documents'), { recursive: true });
    const env = {
      ...process.env, DISPLAY: x.display, GDK_BACKEND: 'x11', WAYLAND_DISPLAY: '', HOME: home,
      XDG_DATA_HOME: path.join(temp, 'data'), XDG_CONFIG_HOME: path.join(temp, 'config'), XDG_CACHE_HOME: path.join(temp, 'cache'),
    };
    const session = await hostSession({ host, env, scriptMs: 120000 });
    stops.unshift(session.stop);
    const { driver, sid, page } = session;
    await driver.call('POST', `/session/${sid}/window/rect`, { width: 1440, height: 900 });
    await until("the main window's store", () => page('return !!store;'), 30000);
    await page(`store.openModal(null); store.setState({ journal: [] }); store.setView('journal');`);

    const t50 = await timeRegistry(page, 50);
    await populate(presence.url, 50, 4950);
    const t5000 = await timeRegistry(page, 5000);

    // Journal: 2,000 entries, then single keystrokes into the top search field.
    await page(`
      const names = ['Vessa Korr', 'Tarrin Dray', 'Moraine', 'Kesh Ordo', 'Ilyra', 'Dathen Solus', 'Sorrel', 'Quell Venn'];
      const words = 'cantina spaceport smuggler duel fleet negotiation escort undercity sabacc bounty senate jungle'.split(' ');
      const now = Date.now();
      const journal = [];
      for (let i = 0; i < 2000; i++) {
        const text = Array.from({ length: 40 }, (_, k) => words[(i * 7 + k * 3) % words.length]).join(' ');
        journal.push({ id: 'bench-' + i, title: words[i % words.length] + ' ' + i, at: now - i * 3600_000 * 7, updated: now, doc: null, text,
          planetId: '137438989504', where: 'Imperial Fleet', tags: [],
          people: [0, 1, 2].map((k) => ({ key: 'he4000:' + (690000000000100 + ((i + k) % 50)), name: names[(i + k) % names.length], server: 'he4000' })) });
      }
      store.setState({ journal, journalFocus: null, search: '' });
      store.setView('journal');
      for (let i = 0; i < 600 && !document.querySelector('[data-part="journal-list"]'); i++) await frame();
      window.__keyDown = [];
      document.addEventListener('keydown', (e) => window.__keyDown.push(performance.now()), true);`);
    await page(`
      const field = document.querySelector('[data-top-search]');
      if (!field) throw new Error('no top search field');
      field.focus();`);
    const keys = ['v', 'e', 's', 's', '\uE003', '\uE003', '\uE003', '\uE003', 'k', 'o', '\uE003', '\uE003', 'q', 'u', 'e'];
    const searchTimes = [];
    for (const key of keys) {
      await page(`performance.clearMarks('tolven:journal-list'); window.__keyDown = [];`);
      await driver.call('POST', `/session/${sid}/actions`, {
        actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
      });
      const ms = await page(`
        for (let i = 0; i < 6000; i++) {
          const mark = performance.getEntriesByName('tolven:journal-list')[0];
          if (mark && window.__keyDown.length > 0) return mark.startTime - window.__keyDown[0];
          await tick();
        }
        throw new Error('the journal list never updated after a key press');`);
      searchTimes.push(ms);
    }
    const listed = await page(`return [store.getState().search, document.querySelectorAll('.jr-card').length];`);
    // Under Xvfb without a compositor WebKit may pace animation frames slowly; say how slowly.
    const frameMs = await page(`const a = await frame(); for (let i = 0; i < 10; i++) await frame(); return (performance.now() - a) / 10;`);

    const r50 = median(t50);
    const r5000 = median(t5000);
    const js = median(searchTimes);
    const min = (xs) => Math.min(...xs).toFixed(1);
    console.error(`  fastest: registry ${min(t50)} / ${min(t5000)} ms, journal keystroke ${min(searchTimes)} ms`);
    console.error(`  registry, 50 rows (ms):    ${t50.map((t) => t.toFixed(1)).join(' ')}`);
    console.error(`  registry, 5000 rows (ms):  ${t5000.map((t) => t.toFixed(1)).join(' ')}`);
    console.error(`  journal keystrokes (ms):   ${searchTimes.map((t) => t.toFixed(1)).join(' ')}  (last search "${listed[0]}", ${listed[1]} cards in the page)`);
    console.error(`  animation frame interval in this window: ${frameMs.toFixed(1)} ms`);
    console.log(
      `registry_ms_50=${r50.toFixed(1)} registry_ms_5000=${r5000.toFixed(1)} registry_ratio=${(r5000 / r50).toFixed(2)} journal_search_ms=${js.toFixed(1)}`,
    );
  } finally {
    for (const stop of stops) {
      try {
        await stop();
      } catch {
        // already gone
      }
    }
    await sleep(300);
    rmSync(temp, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(`bench people: ${e.stack || e.message}`);
  process.exit(1);
});
