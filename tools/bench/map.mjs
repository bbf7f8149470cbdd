#!/usr/bin/env node
// Map drawing cost in the real host under a private Xvfb display, on the planet with the
// most maps (Nar Shaddaa), driven by WebKitWebDriver (--automation exposes the store).
//   p95_ms_0        95th percentile of the map's frame time (the frame loop's drawing of
//                   one frame, as the page measures it) while the map pans continuously,
//                   flat view, no players. The web view's clock counts whole milliseconds;
//                   the page times frames to a few microseconds on it (tolvenMapStats.fineTiming)
//   p95_ms_500      the same with 500 players spread over the planet, a quarter LFRP
//   pin_cost_ratio  p95_ms_500 / p95_ms_0 (goal ≤ 1.5)
//   iso_p95_ms_500  the isometric view panning with the 500 players (goal ≤ 2 × flat)
//   idle_fps        frames drawn per second while nothing changes and no pin animates (goal 0)
// A second line gives the same runs' frame intervals (time between animation frames while
// panning, p95), the idle frame rate with animated pins (goal ≤ 32: one frame per 32 ms), and
// the frame time with 500 players while the map sweeps 800 px to and fro (sweep_*): the map
// and pin layers are drawn again every 256 px of travel, which the circles above never reach.
// The panning cases take turns in rounds of about a second, N seconds each in all.
// Run: tools/bench/map [--seconds N] (default 8; build first: ./tolven.sh build, or TOLVEN_BUILD_DIR).

import { existsSync, mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { enterPrivateNetwork, hostSession, sleep, startXvfb, until } from '../lib/desktop.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = path.resolve(repo, process.env.TOLVEN_BUILD_DIR ?? 'build');
const host = path.join(build, 'host', 'tolven');
const secArg = process.argv.indexOf('--seconds');
const panSeconds = secArg > 0 ? Number(process.argv[secArg + 1]) : 8;

if (!existsSync(host)) {
  console.error(`${host} is missing: build it first (./tolven.sh build)`);
  process.exit(1);
}

// Alone on loopback: no presence server from elsewhere can feed the page other players.
if (!enterPrivateNetwork(import.meta.url, 'bench/map')) {
  console.error('bench/map: a presence server on 127.0.0.1:8787 would add its players');
}

// ---- page side (sent as text) -----------------------------------------------------

const pageHelpers = `
  const store = window.__tolvenAutomation && window.__tolvenAutomation.store;
  const stats = window.tolvenMapStats;
  const canvas = () => document.querySelector('.map-canvas');
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const wait = (ms) => new Promise((r) => setTimeout(r, ms));
  function crowd(n, lfrpShare) {
    const players = {};
    // active players: a position 5 s old on the wall clock the pins' ages count on
    const now = Date.now();
    // Nar Shaddaa's framing, spread evenly with a fixed seed
    let seed = 12345;
    const rnd = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 4294967296);
    for (let i = 0; i < n; i++) {
      const id = String(690000000500000 + i);
      const key = 'he4000:' + id;
      players[key] = {
        key, id, name: 'Bench Player ' + i, server: 'he4000', cls: 'Sorcerer', disc: null, faction: 'imp',
        planetId: '137438987989', areaName: 'Nar Shaddaa',
        x: -4300 + rnd() * 7600, y: -3500 + rnd() * 7500, z: 100 + rnd() * 800, heading: 0,
        status: rnd() < 0.7 ? 'ic' : 'ooc', lfrp: i % 4 === 0 && lfrpShare, instance: null,
        hue: (i * 37) % 360, lastActive: now - 5000,
      };
    }
    return players;
  }
  /**
   * One drag of warm + seconds; frames of the first warm seconds are not counted. A
   * circle keeps the map within a few hundred pixels; a sweep goes 800 px to and fro.
   */
  async function pan(seconds, warm = 0, path = 'circle') {
    const c = canvas();
    const r = c.getBoundingClientRect();
    const cx = r.left + r.width / 2, cy = r.top + r.height / 2;
    const ev = (type, x, y) => c.dispatchEvent(new PointerEvent(type, { pointerId: 7, pointerType: 'mouse', isPrimary: true, clientX: x, clientY: y, button: 0, buttons: type === 'pointerup' ? 0 : 1, bubbles: true }));
    await frame();
    let from = stats.drawMs.length;
    let framesFrom = stats.frames;
    let times = [];
    ev('pointerdown', cx, cy);
    const t0 = performance.now();
    let t = t0;
    let counting = warm <= 0;
    while (t - t0 < (warm + seconds) * 1000) {
      if (!counting && t - t0 >= warm * 1000) {
        counting = true;
        from = stats.drawMs.length;
        framesFrom = stats.frames;
        times = [];
      }
      if (path === 'sweep') {
        // 800 px a second, to and fro
        const u = ((t - t0) / 1000) % 2;
        ev('pointermove', cx + 400 * (u < 1 ? u : 2 - u), cy);
      } else {
        // a slow circle of 120 px radius: the map keeps moving under the pointer
        const a = (t - t0) / 900;
        ev('pointermove', cx + 120 * Math.cos(a) - 120, cy + 120 * Math.sin(a));
      }
      t = await frame();
      times.push(t);
    }
    ev('pointerup', cx, cy);
    const draws = stats.drawMs.slice(from);
    const gaps = times.slice(1).map((v, i) => v - times[i]);
    return { draws, gaps, frames: stats.frames - framesFrom, pins: stats.pins.length };
  }
  async function idleFps(seconds) {
    await wait(800);
    const f0 = stats.frames;
    await wait(seconds * 1000);
    return (stats.frames - f0) / seconds;
  }
`;

async function main() {
  const base = mkdtempSync(path.join(tmpdir(), 'tolven-bench-map-'));
  const home = path.join(base, 'home');
  for (const d of ['home/Documents', 'data', 'config', 'cache', 'runtime']) mkdirSync(path.join(base, d), { recursive: true, mode: 0o700 });
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(base, 'data'),
    XDG_CONFIG_HOME: path.join(base, 'config'),
    XDG_CACHE_HOME: path.join(base, 'cache'),
    XDG_RUNTIME_DIR: path.join(base, 'runtime'),
    GDK_BACKEND: 'x11',
    WAYLAND_DISPLAY: '',
  };
  const stops = [async () => rmSync(base, { recursive: true, force: true })];
  try {
    const x = await startXvfb({ width: 1920, height: 1080 });
    stops.unshift(async () => {
      x.proc.kill('SIGTERM');
      await new Promise((r) => x.proc.once('exit', r));
    });
    const session = await hostSession({ host, env: { ...env, DISPLAY: x.display }, scriptMs: 120000 });
    stops.unshift(session.stop);
    await session.driver.call('POST', `/session/${session.sid}/window/rect`, { width: 1440, height: 900 });
    const page = (body) => session.page(`${pageHelpers}\n${body}`);
    await until("the main window's store", () => page('return !!store;'), 30000);
    await page(`store.selectServer('he4000'); store.selectPlanet('nar-shaddaa'); store.setView('map'); store.setHeat(false);`);
    await until('the map canvas', () => page('return !!canvas() && !!window.tolvenMapStats;'), 20000);
    await page('stats.fineTiming = true;');
    await sleep(1500);

    const p95 = (xs) => {
      const s = [...xs].sort((a, b) => a - b);
      return s.length ? s[Math.min(s.length - 1, Math.floor(0.95 * s.length))] : NaN;
    };
    // The cases take turns in rounds of a second each, so a change in the load of
    // the machine (shared with other work) weighs on all alike.
    const isoOn = `document.querySelector('.map-view').dataset.iso === 'true'`;
    const toggle3d = `document.querySelector('[data-tool="3D"]').click(); await wait(300);`;
    const fitFlat = `if (${isoOn}) { ${toggle3d} } document.querySelector('[data-tool="Fit"]').click();`;
    const cases = [
      { label: 'flat, no players', setup: `${fitFlat} store.setState({ livePlayers: {} });` },
      { label: 'flat, 500 players', setup: `${fitFlat} store.setState({ livePlayers: crowd(500, true) });` },
      { label: 'isometric, 500 players', setup: `${fitFlat} store.setState({ livePlayers: crowd(500, true) }); await wait(100); ${toggle3d}` },
      { label: 'flat, 500 players, long sweeps', setup: `${fitFlat} store.setState({ livePlayers: crowd(500, true) });`, path: 'sweep' },
    ].map((c) => ({ path: 'circle', ...c, draws: [], gaps: [], pins: 0 }));
    const rounds = Math.max(1, Math.round(panSeconds));
    for (let round = 0; round < rounds; round++) {
      for (const c of cases) {
        await page(`${c.setup} await wait(300);`);
        // the first moment of each drag (building sprites and layers, decoding what comes
        // into view) is not counted: the figures are for a map that keeps moving
        const r = await page(`return await pan(${panSeconds / rounds}, 0.4, '${c.path}');`);
        c.draws.push(...r.draws);
        c.gaps.push(...r.gaps);
        c.pins = r.pins;
      }
    }
    for (const c of cases) {
      if (c.draws.length < 10) throw new Error(`${c.label}: only ${c.draws.length} frames drawn while panning`);
      console.error(`bench/map: ${c.label}: ${c.draws.length} frames, ${c.pins} pins on screen at the end`);
    }
    console.error(`bench/map: load ${loadavg().map((v) => v.toFixed(2)).join(' ')}`);
    const [flat0, flat500, iso500, sweep500] = cases;
    await page(`${fitFlat} stats.fineTiming = false;`);
    const idleAnimated = await page(`store.setState({ livePlayers: crowd(500, true) }); return await idleFps(4);`);
    const idle = await page(`store.setState({ livePlayers: crowd(500, false) }); return await idleFps(4);`);

    const a = p95(flat0.draws);
    const b = p95(flat500.draws);
    const c = p95(iso500.draws);
    const f = (v) => (Number.isFinite(v) ? v.toFixed(2) : 'NaN');
    console.log(`p95_ms_0=${f(a)} p95_ms_500=${f(b)} pin_cost_ratio=${f(b / a)} iso_p95_ms_500=${f(c)} idle_fps=${f(idle)}`);
    const p50 = (xs) => [...xs].sort((x, y) => x - y)[Math.floor(xs.length / 2)];
    console.log(
      `p50_ms_0=${f(p50(flat0.draws))} p50_ms_500=${f(p50(flat500.draws))} iso_p50_ms_500=${f(p50(iso500.draws))} ` +
      `frame_interval_p95_ms_0=${f(p95(flat0.gaps))} frame_interval_p95_ms_500=${f(p95(flat500.gaps))} ` +
        `iso_frame_interval_p95_ms_500=${f(p95(iso500.gaps))} idle_fps_animated=${f(idleAnimated)} ` +
        `sweep_p95_ms_500=${f(p95(sweep500.draws))} sweep_p50_ms_500=${f(p50(sweep500.draws))}`,
    );
  } finally {
    for (const stop of stops) await stop();
  }
}

main().catch((e) => {
  console.error(`bench/map: ${e.stack || e.message}`);
  process.exit(1);
});
