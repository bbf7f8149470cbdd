#!/usr/bin/env node
// Where the main page's start-up goes, in the real host on the demo: the page's own
// timeline (navigation, every script and stylesheet fetched, the paint entries WebKit
// keeps, the marks the page sets), how many elements the first screen holds, and what
// the web process's memory is made of (JavaScript heap, anonymous memory by mapping,
// shared memory, libraries), read from /proc/<pid>/smaps after the idle time.
// A diagnostic to read next to tools/bench/host-startup, not a benchmark: one start.
// Run: tools/bench/host-startup-profile [--idle-ms N] [--no-demo] (build first).

import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { descendants, enterPrivateNetwork, hostSession, sleep, startupDesktop, until } from '../lib/desktop.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const build = resolve(root, process.env.TOLVEN_BUILD_DIR ?? 'build');
const binary = join(build, 'host', 'tolven');
const idleArg = process.argv.indexOf('--idle-ms');
const idleMs = idleArg > 0 ? Number(process.argv[idleArg + 1]) : 10000;
const withDemo = !process.argv.includes('--no-demo');
if (!existsSync(binary)) {
  console.error(`${binary} is missing: build it first (./tolven.sh build)`);
  process.exit(1);
}
if (withDemo) enterPrivateNetwork(import.meta.url, 'profile');

/** Memory of one process by kind of mapping, in KiB of PSS. */
function memoryOf(pid) {
  let text;
  try {
    text = readFileSync(`/proc/${pid}/smaps`, 'utf8');
  } catch {
    return null;
  }
  const kinds = new Map();
  let kind = null;
  for (const line of text.split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (head) {
      const name = head[1].trim();
      if (name === '') kind = 'anonymous';
      else if (name.startsWith('[')) kind = name;
      else if (name.startsWith('/memfd:') || name.startsWith('/dev/shm') || name.includes('(deleted)')) kind = `shared ${name.replace(/ \(deleted\)$/, '').replace(/[0-9]+$/, '')}`;
      else if (/\.so/.test(name)) kind = 'libraries';
      else kind = `file ${name}`;
      continue;
    }
    const pss = /^Pss:\s+(\d+) kB/.exec(line);
    if (pss && kind) kinds.set(kind, (kinds.get(kind) ?? 0) + Number(pss[1]));
  }
  return [...kinds].sort((a, b) => b[1] - a[1]);
}

/** Anonymous mappings of 1 MiB or more: their size (KiB) and resident part. */
function bigAnonymous(pid) {
  const out = [];
  let cur = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = /^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (head) {
      cur = head[4].trim() === '' || head[4].startsWith('[heap') ? { size: (parseInt(head[2], 16) - parseInt(head[1], 16)) / 1024, perm: head[3], name: head[4] } : null;
      continue;
    }
    const rss = /^Rss:\s+(\d+) kB/.exec(line);
    if (rss && cur && Number(rss[1]) >= 1024) out.push(`${cur.size} KiB ${cur.perm} rss ${rss[1]} KiB ${cur.name}`);
  }
  return out;
}

const desktop = await startupDesktop({ build, withDemo, prefix: 'tolven-profile-' });
const { env } = desktop;
let session = null;
try {
  session = await hostSession({ host: binary, env });
  await until('the first paint', () => session.page('return window.__tolvenFirstPaint ? await window.__tolvenFirstPaint : null;'));
  const timeline = await session.page(`
    const t0 = performance.timeOrigin;
    const firstPaint = await window.__tolvenFirstPaint;
    const rows = performance.getEntries().map((e) => ({
      type: e.entryType, name: e.name.replace(location.origin, ''), start: Math.round(e.startTime),
      end: Math.round(e.startTime + e.duration), size: e.transferSize || e.encodedBodySize || 0,
    }));
    rows.push({ type: 'probe', name: 'first paint (the benchmark\\'s frame)', start: Math.round(firstPaint - t0), end: Math.round(firstPaint - t0) });
    const regions = {};
    for (const el of document.querySelectorAll('#root .shell > *, #root .main > *')) regions[(el.className.baseVal ?? el.className) || el.tagName] = el.querySelectorAll('*').length;
    return { rows, regions, elements: document.querySelectorAll('#root *').length, sheets: [...document.styleSheets].map((s) => { try { return s.cssRules.length; } catch { return -1; } }) };
  `);
  console.log('page timeline (ms from the navigation start):');
  for (const r of timeline.rows.sort((a, b) => a.start - b.start)) {
    const size = r.size ? ` ${Math.round(r.size / 1024)} KiB` : '';
    console.log(`  ${String(r.start).padStart(6)} ${String(r.end).padStart(6)}  ${r.type.padEnd(10)} ${r.name}${size}`);
  }
  console.log(`elements by region: ${JSON.stringify(timeline.regions)}`);
  console.log(`elements under #root at the first paint's check: ${timeline.elements}; style rules per sheet: ${timeline.sheets.join(' ')}`);
  await sleep(idleMs);
  const after = await session.page(`return { elements: document.querySelectorAll('#root *').length };`);
  console.log(`elements under #root after ${idleMs} ms: ${after.elements}`);
  if (session.hostPid) {
    for (const pid of descendants(session.hostPid)) {
      const kinds = memoryOf(pid);
      if (!kinds) continue;
      const comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      const total = kinds.reduce((s, [, k]) => s + k, 0);
      console.log(`${comm} (${pid}): ${(total / 1024).toFixed(1)} MiB PSS`);
      for (const [kind, kib] of kinds.slice(0, 12)) if (kib >= 512) console.log(`  ${(kib / 1024).toFixed(1).padStart(7)} MiB  ${kind}`);
      if (process.env.PROFILE_MAPS) for (const m of bigAnonymous(pid)) console.log(`    anon ${m}`);
    }
  }
} finally {
  await session?.stop();
  await desktop.stop();
}
