#!/usr/bin/env node
// Start-up time and memory of the real host under a private Xvfb display, against the
// floor of a bare GTK + WebKitGTK window (tools/bench/host-startup-floor.cpp, built as
// tolven-webkit-floor) started in the same run, interleaved with the host's starts.
//   startup_ms  median, over warm starts, from spawning the process to the main page's
//               first paint, as the host reports it with TOLVEN_TRACE_STARTUP=1: the
//               page's animation frame after the first one that had the application's
//               content in the document (WebKitGTK keeps no first-contentful-paint entry)
//   floor_ms    the same for the bare window and its trivial page
//   pss_mib     proportional set size of the host and all its web processes after
//               10 s idle with both windows loaded, summed from /proc/*/smaps_rollup;
//               the median over the warm starts (one start's figure moves by tens of MiB
//               with when the page's garbage collector last ran)
//               Library pages shared with WebKit processes outside this run (another
//               instance, a browser, tests) lower it; such processes are named on stderr
//   floor_pss_mib  the same for the bare window
//   startup_ratio, pss_ratio  host over floor
// The host runs on the demo (tools/demo.mjs: simulated game and crowd, throw-away home),
// so the figures are those of the full window with people on it; --no-demo starts it on
// an empty home instead. Inside its own network namespace when it can, so the demo's
// presence server can take the built-in address.
// With --baseline DIR the host of another build folder (an older commit, say) takes turns
// with the two as well, and a second line gives its figures against the same floor: a
// before-and-after on one machine under one load.
// Run: tools/bench/host-startup [--runs N] [--no-demo] [--baseline DIR] (build first: ./tolven.sh build).

import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { descendants, enterPrivateNetwork, median, sleep, startupDesktop } from '../lib/desktop.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const build = resolve(root, process.env.TOLVEN_BUILD_DIR ?? 'build');
const binary = join(build, 'host', 'tolven');
const floorBinary = join(build, 'tools', 'bench', 'tolven-webkit-floor');
const runsArg = process.argv.indexOf('--runs');
const runs = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 5;
const withDemo = !process.argv.includes('--no-demo');
const baselineArg = process.argv.indexOf('--baseline');
const baselineBinary = baselineArg > 0 ? join(resolve(process.argv[baselineArg + 1] ?? ''), 'host', 'tolven') : null;
const idleMs = 10000;

for (const file of [binary, floorBinary, ...(baselineBinary ? [baselineBinary] : [])]) {
  if (!existsSync(file)) {
    console.error(`${file} is missing: build it first (./tolven.sh build)`);
    process.exit(1);
  }
}

if (withDemo) enterPrivateNetwork(import.meta.url, 'bench');

/** PSS and private dirty memory of one process, in KiB. */
function memoryKiB(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
    return { pss: field('Pss'), dirty: field('Private_Dirty') };
  } catch {
    return { pss: 0, dirty: 0 };
  }
}

/**
 * Waits (up to 10 s) until these processes have ended. A program's web processes outlive it
 * by up to a few hundred milliseconds; the next start waits for them, so it does not share
 * the processors with their teardown.
 */
async function allGone(pids) {
  const living = () =>
    pids.filter((pid) => {
      try {
        return !/\) Z /.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
      } catch {
        return false;
      }
    });
  const end = Date.now() + 10000;
  while (living().length > 0 && Date.now() < end) await sleep(20);
}

/** Where a stuck program's threads wait, when gdb is at hand (for the report of a start that never paints). */
function stacks(pid) {
  const r = spawnSync('gdb', ['-p', String(pid), '-batch', '-ex', 'thread apply all bt 15'], { encoding: 'utf8', timeout: 20000 });
  if (r.error || !r.stdout) return '';
  const frames = r.stdout.split('\n').filter((l) => /^(Thread |#)/.test(l));
  return `\n  its threads:\n    ${frames.join('\n    ')}`;
}

function commOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

async function startOnce(program, env, measureMemory) {
  const started = Date.now();
  const host = spawn(program, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let said = '';
  let stage = 'none';
  host.stderr.on('data', (chunk) => (said = (said + chunk).slice(-2000)));
  const firstPaint = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      const tree = descendants(host.pid).map((pid) => `${commOf(pid)} (${pid})`).join(', ');
      reject(new Error(`${program}: no first paint within 30 s; last stage: ${stage}; processes: ${tree}; it said: ${said.trim()}${stacks(host.pid)}`));
    }, 30000);
    createInterface({ input: host.stdout }).on('line', (line) => {
      stage = /tolven-trace (\S+?)-epoch-ms/.exec(line)?.[1] ?? stage;
      const m = /first-paint-epoch-ms=([\d.]+)(?: source=([\w-]+))?/.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve({ at: Number(m[1]), source: m[2] ?? 'unnamed' });
      }
    });
    host.once('exit', (code) => reject(new Error(`${program} exited with ${code}: ${said.trim()}`)));
  }).catch(async (e) => {
    host.kill('SIGKILL');
    await new Promise((r) => (host.exitCode !== null || host.signalCode !== null ? r() : host.once('exit', r)));
    throw e;
  });
  let memory;
  if (measureMemory) {
    await sleep(idleMs);
    const parts = descendants(host.pid).map((pid) => {
      const { pss, dirty } = memoryKiB(pid);
      return { pid, comm: commOf(pid), kib: pss, dirty };
    });
    const ours = new Set(parts.map((p) => p.pid));
    const strangers = readdirSync('/proc')
      .filter((name) => /^\d+$/.test(name) && !ours.has(Number(name)))
      .map((name) => ({ pid: Number(name), comm: commOf(Number(name)) }))
      .filter((p) => /^(WebKit|tolven$)/.test(p.comm));
    memory = { parts, strangers, total: parts.reduce((sum, p) => sum + p.kib, 0), dirty: parts.reduce((sum, p) => sum + p.dirty, 0) };
  }
  const tree = descendants(host.pid);
  host.kill('SIGTERM');
  await new Promise((r) => (host.exitCode !== null ? r() : host.once('exit', r)));
  await allGone(tree);
  return { ms: firstPaint.at - started, source: firstPaint.source, memory };
}

function report(label, memory, times, memories) {
  for (const p of memory.parts) console.error(`  ${label.padEnd(6)} ${p.comm.padEnd(18)} pid ${p.pid}  ${(p.kib / 1024).toFixed(1)} MiB PSS`);
  if (memory.strangers.length > 0) {
    const names = memory.strangers.map((p) => `${p.comm} (${p.pid})`).join(', ');
    console.error(`  warning: other WebKit processes share library pages, PSS reads low: ${names}`);
  }
  console.error(`  ${label} warm start-up times (ms): ${times.map((t) => Math.round(t)).join(' ')}`);
  console.error(`  ${label} PSS of each start (MiB): ${memories.map((m) => Math.round(m.total / 1024)).join(' ')}`);
  // Unlike PSS, private dirty memory does not move with other processes sharing library pages.
  console.error(`  ${label} private dirty memory of each start (MiB): ${memories.map((m) => Math.round(m.dirty / 1024)).join(' ')}`);
}

const desktop = await startupDesktop({ build, withDemo, prefix: 'tolven-bench-' });
const { demo } = desktop;
const env = { ...desktop.env, TOLVEN_TRACE_STARTUP: '1' };
try {
  // Cold starts fill the page cache and WebKit's own caches.
  await startOnce(binary, env, false);
  await startOnce(floorBinary, env, false);
  if (baselineBinary) await startOnce(baselineBinary, env, false);
  const host = { times: [], sources: new Set(), memories: [] };
  const floor = { times: [], memories: [] };
  const baseline = { times: [], sources: new Set(), memories: [] };
  const sides = [[binary, host], [floorBinary, floor], ...(baselineBinary ? [[baselineBinary, baseline]] : [])];
  // A start that never paints is reported and left out, so one such start does not lose
  // the run; more than one of them in a run ends it.
  const failures = [];
  for (let i = 0; i < runs; i++) {
    for (const [program, side] of sides) {
      let r;
      try {
        r = await startOnce(program, env, true);
      } catch (e) {
        failures.push(e.message);
        console.error(`  failed start: ${e.message}`);
        if (failures.length > 1) throw new Error(`${failures.length} starts failed`);
        continue;
      }
      side.times.push(r.ms);
      side.sources?.add(r.source);
      side.memories.push(r.memory);
    }
  }
  // The start whose memory is the median one stands for all.
  for (const [, side] of sides) {
    const middle = median(side.memories.map((m) => m.total));
    side.memory = side.memories.find((m) => m.total === middle);
  }
  report('host', host.memory, host.times, host.memories);
  report('floor', floor.memory, floor.times, floor.memories);
  if (baselineBinary) report('base', baseline.memory, baseline.times, baseline.memories);
  console.error(`  first paint taken from: ${[...host.sources].join(', ')}${demo ? '; host on the demo' : ''}`);
  const startup = median(host.times);
  const floorMs = median(floor.times);
  const pss = host.memory.total / 1024;
  const floorPss = floor.memory.total / 1024;
  console.error(`  load average: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  console.log(
    `startup_ms=${Math.round(startup)} floor_ms=${Math.round(floorMs)} startup_ratio=${(startup / floorMs).toFixed(2)} ` +
      `pss_mib=${Math.round(pss)} floor_pss_mib=${Math.round(floorPss)} pss_ratio=${(pss / floorPss).toFixed(2)}`,
  );
  if (baselineBinary) {
    const baseMs = median(baseline.times);
    const basePss = baseline.memory.total / 1024;
    console.log(
      `baseline_startup_ms=${Math.round(baseMs)} baseline_startup_ratio=${(baseMs / floorMs).toFixed(2)} ` +
        `baseline_pss_mib=${Math.round(basePss)} baseline_pss_ratio=${(basePss / floorPss).toFixed(2)}`,
    );
  }
} finally {
  await desktop.stop();
}
