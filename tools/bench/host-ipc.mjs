#!/usr/bin/env node
// CPU that one host command costs, over the two ways a page can send it: the host's
// "tolven" message channel (what the pages use) and a fetch of ipc://localhost/ (the way
// left for hosts without the channel). The real host runs under a private Xvfb display with
// its main window hidden, as while the user plays; the page sends `fs_stat` back to back and
// the CPU time of the host and all its web processes is divided by the number of calls.
//   channel_ms_per_call  fetch_ms_per_call  idle_cpu_pct (the same processes doing nothing)
// The log tailer sends one such command every 750 ms all evening, the overlay one per change.
// Run: tools/bench/host-ipc [--calls 2000] (build first; TOLVEN_BUILD_DIR picks another build folder).
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { descendants, hostSession, procStat, sleep, startupDesktop } from '../lib/desktop.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const build = resolve(root, process.env.TOLVEN_BUILD_DIR ?? 'build');
const callsArg = process.argv.indexOf('--calls');
const calls = callsArg > 0 ? Number(process.argv[callsArg + 1]) : 2000;
const CLK_TCK = 100;

/** CPU time in ms of the process and everything below it. */
const cpuMs = (pid) => (descendants(pid).reduce((sum, p) => sum + (procStat(p)?.cpu ?? 0), 0) * 1000) / CLK_TCK;

const desktop = await startupDesktop({ build, withDemo: false, prefix: 'tolven-ipc-bench-' });
let session;
const stops = [];
try {
  session = await hostSession({ host: join(build, 'host', 'tolven'), env: desktop.env, scriptMs: 120000 });
  const { hostPid, page } = session;
  if (!hostPid) throw new Error('could not find the host process');
  const channel = await page(`
    await window.__TOLVEN__.bridge.invoke('__window', { label: 'main', op: 'hide', args: {} });
    return !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tolven);`);
  if (!channel) throw new Error('the page has no command channel');
  // Past the start's one-off work (the update check at 15 s, the history replay at 20 s).
  await sleep(25000);

  const measure = async (body) => {
    const before = cpuMs(hostPid);
    const start = Date.now();
    if (body) await page(body);
    else await sleep(10000);
    return { ms: cpuMs(hostPid) - before, wall: Date.now() - start };
  };
  // What the tailer asks about: the followed combat log (the host reads nothing else).
  const logs = mkdtempSync(join(tmpdir(), 'tolven-ipc-logs-'));
  const log = join(logs, 'combat_2026-12-17_20_00_00_000000.txt');
  writeFileSync(log, '');
  stops.push(() => rmSync(logs, { recursive: true, force: true }));
  const args = JSON.stringify({ path: log });
  const viaChannel = `const ch = window.webkit.messageHandlers.tolven;
    for (let i = 0; i < ${calls}; i++) { const a = await ch.postMessage('fs_stat\\n' + ${JSON.stringify(args)}); if (a.s !== 200) throw new Error('fs_stat answered ' + a.s + ': ' + a.b); }`;
  const viaFetch = `for (let i = 0; i < ${calls}; i++) {
      const r = await fetch('ipc://localhost/fs_stat', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: ${JSON.stringify(args)} });
      if (!r.ok) throw new Error(await r.text());
      await r.json();
    }`;
  const idle = await measure(null);
  // Alternating halves, so a change in the machine's load falls on both ways alike.
  const totals = { channel: 0, fetch: 0 };
  for (let round = 0; round < 2; round++) {
    totals.channel += (await measure(viaChannel)).ms;
    totals.fetch += (await measure(viaFetch)).ms;
  }
  const idlePerMs = idle.ms / idle.wall;
  console.error(`host-ipc bench: ${calls} calls per way and round, 2 rounds; idle ${idle.ms} ms CPU in ${idle.wall} ms`);
  console.log(
    `channel_ms_per_call=${(totals.channel / (2 * calls)).toFixed(3)} fetch_ms_per_call=${(totals.fetch / (2 * calls)).toFixed(3)} idle_cpu_pct=${(idlePerMs * 100).toFixed(2)}`,
  );
} finally {
  for (const stop of stops) stop();
  await session?.stop();
  await desktop.stop();
}
