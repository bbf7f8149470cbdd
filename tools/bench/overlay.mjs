#!/usr/bin/env node
// What the overlay costs while the user plays: the real host under a private Xvfb display,
// driven by WebKitWebDriver, with 16 players near the selected place so that the main
// window's own 2 s overlay push carries 16 rows. Every 4 s one of them changes what its row
// shows (its LFRP beacon goes on or off), so about half of the pushes carry a change and
// half are the same state again.
//   overlay_cpu_pct   CPU time of the host and all its web processes over the measured
//                     window, in percent of one core, while the overlay is shown and pushed
//   pushes_sent       pushes the overlay controller sent to the overlay window
//   pushes_skipped    pushes it dropped because nothing had changed
// For comparison it first measures the same window with the overlay switched off
// (off_cpu_pct) and prints the difference (overlay_extra_cpu_pct). Each phase is measured once
// the work that happens only once is over: 20 s after the start, and --settle seconds (15)
// after switching on, while the page compiles its hot code.
// While the user plays, the main window is closed to the tray, so it is hidden for both
// phases; --main-visible keeps it shown (its own drawing then dominates the figures).
// The real presence server runs on the address the host was built with (when that address
// is a free loopback port), so the live channel is connected as while playing rather than
// reconnecting to nothing every 5 s; the first line on stderr says which. The machine's load
// averages (as uptime prints them) are printed before and after, since other work skews CPU time.
// Run: tools/bench/overlay [--seconds 60] [--settle 15] [--main-visible] (build first: ./tolven.sh build; TOLVEN_BUILD_DIR
// picks another build folder).

import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { DRIVER, hostSession, procStat, sleep, startXvfb, until } from '../lib/desktop.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const build = resolve(root, process.env.TOLVEN_BUILD_DIR ?? 'build');
const binary = join(build, 'host', 'tolven');
const secondsArg = process.argv.indexOf('--seconds');
const seconds = secondsArg > 0 ? Number(process.argv[secondsArg + 1]) : 60;
const mainVisible = process.argv.includes('--main-visible');
const settleArg = process.argv.indexOf('--settle');
const settleSeconds = settleArg > 0 ? Number(process.argv[settleArg + 1]) : 15;
const CLK_TCK = 100;

for (const file of [binary, DRIVER]) {
  if (!existsSync(file)) {
    console.error(`${file} is missing (build the host with ./tolven.sh build; install webkit2gtk-driver)`);
    process.exit(1);
  }
}

/** The process and all its descendants, with their CPU ticks so far. */
function tree(pid) {
  const all = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const s = procStat(Number(name));
    if (s) all.set(Number(name), s);
  }
  const out = new Map();
  const walk = (p) => {
    const s = all.get(p);
    if (!s) return;
    out.set(p, s);
    for (const [child, cs] of all) if (cs.ppid === p) walk(child);
  };
  walk(pid);
  return out;
}

/** CPU ticks so far of every thread of the given processes, keyed "process/thread name:tid". */
function threads(pids) {
  const out = new Map();
  for (const [pid, proc] of pids) {
    let tids = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tids) {
      const s = procStat(`${pid}/task/${tid}`);
      if (s) out.set(`${proc.comm}/${s.comm}:${tid}`, s.cpu);
    }
  }
  return out;
}

async function measure(pid, ms) {
  const before = tree(pid);
  const beforeThreads = threads(before);
  const t0 = process.hrtime.bigint();
  await sleep(ms);
  const after = tree(pid);
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  let ticks = 0;
  const per = [];
  for (const [p, s] of after) {
    const d = s.cpu - (before.get(p)?.cpu ?? 0);
    ticks += d;
    per.push(`${s.comm}:${p}=${((d / CLK_TCK / wall) * 100).toFixed(2)}%`);
  }
  // The busiest threads, to tell a page's script from its compositor or the host's own loop.
  const busy = [...threads(after)]
    .map(([name, cpu]) => [name, cpu - (beforeThreads.get(name) ?? 0)])
    .filter(([, d]) => d > 0)
    .sort((a, b) => b[1] - a[1])
    .slice(0, 8)
    .map(([name, d]) => `${name}=${((d / CLK_TCK / wall) * 100).toFixed(2)}%`);
  return { pct: (ticks / CLK_TCK / wall) * 100, per: per.join(' '), busy: busy.join(' ') };
}

/** The presence server's address baked into the build, when it is a loopback one. */
function builtPresenceUrl() {
  try {
    const m = /^TOLVEN_PRESENCE_URL:STRING=(.*)$/m.exec(readFileSync(join(build, 'CMakeCache.txt'), 'utf8'));
    const url = m ? new URL(m[1].trim()) : null;
    return url && url.protocol === 'http:' && url.hostname === '127.0.0.1' && url.port ? url : null;
  } catch {
    return null;
  }
}

/** Starts the real presence server on the built-in address; null when it cannot run there. */
async function startPresence(home, stops) {
  const url = builtPresenceUrl();
  const bin = join(build, 'server', 'tolven-presence');
  if (!url || !existsSync(bin)) return null;
  const server = spawn(bin, ['--db', join(home, 'presence.db'), '--listen', `127.0.0.1:${url.port}`, '--quiet'], { stdio: ['ignore', 'pipe', 'pipe'] });
  const exited = new Promise((r) => server.once('exit', r));
  stops.unshift(async () => {
    if (server.exitCode === null && server.signalCode === null) {
      server.kill('SIGTERM');
      await exited;
    }
  });
  let out = '';
  server.stdout.on('data', (c) => (out += c));
  const ok = await Promise.race([until('the presence server', async () => out.includes('listening'), 10000).then(() => true, () => false), exited.then(() => false)]);
  return ok ? url.origin : null;
}

async function main() {
  const home = mkdtempSync(join(tmpdir(), 'tolven-bench-overlay-'));
  const stops = [];
  try {
    const load = () => loadavg().map((n) => n.toFixed(2)).join(', ');
    console.error(`overlay bench: load average at start: ${load()}`);
    const presence = await startPresence(home, stops);
    console.error(presence ? `overlay bench: presence server at ${presence}` : 'overlay bench: no presence server (its port is taken or it is not built): the live channel keeps reconnecting');
    const x = await startXvfb({ width: 1920, height: 1080 });
    stops.unshift(async () => {
      x.proc.kill('SIGTERM');
      await new Promise((r) => x.proc.once('exit', r));
    });
    const session = await hostSession({
      host: binary,
      env: {
        ...process.env,
        DISPLAY: x.display,
        GDK_BACKEND: 'x11',
        WAYLAND_DISPLAY: '',
        HOME: home,
        XDG_DATA_HOME: join(home, 'data'),
        XDG_CONFIG_HOME: join(home, 'config'),
        XDG_CACHE_HOME: join(home, 'cache'),
      },
    });
    stops.unshift(session.stop);
    const { hostPid, page } = session;
    if (!hostPid) throw new Error('could not find the host process');
    await until("the main window's store", () => page('return !!store && !!store.runtime.overlay;'));

    // Sixteen players on Nar Shaddaa (catalogue id 137438987989) of the selected server,
    // and one of them switching its beacon every 4 s. With the presence server they are
    // sixteen other installations whose pings reach the host over its live channel; without
    // it they are put into the store as the live channel would.
    await page(`store.selectServer('he4000'); store.selectPlanet('nar-shaddaa');`);
    const player = (i, lfrp) => ({
      kind: 'status', server: 'he4000', characterId: String(690000000000 + i), characterName: 'Player ' + (i + 1),
      class: null, discipline: null, areaId: '137438987989', areaName: 'Nar Shaddaa', areaMode: null,
      x: 100 * i, y: 40 * i, h: 5, heading: 0, hp: null, hpMax: null,
      status: i % 3 ? 'ic' : 'ooc', lfrp, instance: i % 5 ? null : 2, logTs: Date.now(), raw: null,
    });
    const lfrp = Array.from({ length: 16 }, (_, i) => i % 4 === 0);
    let flip;
    if (presence) {
      const post = async (i) => {
        const installId = `6f1c2a4e-0000-4000-8000-${String(i).padStart(12, '0')}`;
        const res = await fetch(presence + '/v1/pings', {
          method: 'POST', headers: { 'content-type': 'application/json' },
          body: JSON.stringify({ installId, appVersion: '0.1.0', pings: [player(i, lfrp[i])], sightings: [] }),
        });
        if (!res.ok) throw new Error(`presence server: ${res.status} ${await res.text()}`);
      };
      for (let i = 0; i < 16; i++) await post(i);
      flip = (i) => {
        lfrp[i] = !lfrp[i];
        return post(i);
      };
    } else {
      await page(
        `const players = {};
        for (const p of args[0]) {
          const key = 'he4000:' + p.characterId;
          players[key] = { key, id: p.characterId, name: p.characterName, server: 'he4000', cls: null, disc: null, faction: null,
            planetId: p.areaId, areaName: p.areaName, x: p.x, y: p.y, z: p.h, heading: 0, status: p.status, lfrp: p.lfrp,
            instance: p.instance, hue: 0, lastActive: Date.now() };
        }
        store.setState({ livePlayers: players });`,
        lfrp.map((on, i) => player(i, on)),
      );
      // Flipped inside the page, so the driver's own calls cost the host nothing meanwhile.
      await page(`let step = 0;
        window.__benchMover = setInterval(() => {
          const live = { ...store.getState().livePlayers };
          const key = 'he4000:' + String(690000000000 + (step++ % 16));
          live[key] = { ...live[key], lfrp: !live[key].lfrp, lastActive: Date.now() };
          store.setState({ livePlayers: live });
        }, 4000);`);
    }
    await until('sixteen live players in the store', () =>
      page(`return Object.keys(store.getState().livePlayers).length === 16;`), 30000);
    if (presence) {
      let step = 0;
      const mover = setInterval(() => void flip(step++ % 16).catch((e) => console.error(`overlay bench: ${e.message}`)), 4000);
      stops.unshift(() => clearInterval(mover));
    }

    if (!mainVisible) {
      await page(`
        const res = await fetch('ipc://localhost/__window', {
          method: 'POST', headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ label: 'main', op: 'hide', args: {} }),
        });
        if (!res.ok) throw new Error(await res.text());`);
    }
    await page(`await store.setOverlay({ on: false });`);
    // Past the start's one-off work (the update check at 15 s, the history replay at 20 s).
    await sleep(20000);
    const off = await measure(hostPid, seconds * 1000);

    await page(`await store.setOverlay({ on: true, autoHide: false, locked: true, maxRows: 16 });`);
    // The first pushes compile the overlay page's drawing code; what lasts all evening is after.
    await sleep(settleSeconds * 1000);
    const startCounts = await page(`return { ...store.runtime.overlay.counts };`);
    const on = await measure(hostPid, seconds * 1000);
    const endCounts = await page(`return { ...store.runtime.overlay.counts };`);
    const rows = await page(`return JSON.parse(store.runtime.overlay.last).players.length;`);

    console.error(
      `overlay bench: ${seconds} s per phase, on phase from ${settleSeconds} s after switching on, ${rows} rows per push, main window ${mainVisible ? 'shown' : 'hidden'}`,
    );
    console.error(`overlay bench: off: ${off.per}`);
    console.error(`overlay bench: on:  ${on.per}`);
    console.error(`overlay bench: off threads: ${off.busy}`);
    console.error(`overlay bench: on threads:  ${on.busy}`);
    console.error(`overlay bench: load average at end: ${load()}`);
    console.log(`off_cpu_pct=${off.pct.toFixed(2)}`);
    console.log(`overlay_extra_cpu_pct=${(on.pct - off.pct).toFixed(2)}`);
    console.log(
      `overlay_cpu_pct=${on.pct.toFixed(2)} pushes_sent=${endCounts.sent - startCounts.sent} pushes_skipped=${endCounts.skipped - startCounts.skipped}`,
    );
  } finally {
    for (const stop of stops) await stop();
    rmSync(home, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(`overlay bench: ${e.message}`);
  process.exit(1);
});
