#!/usr/bin/env node
// Throughput of the history backfill: the corpus's real combat logs, concatenated into
// ten logs of about 10 MB each (about 100 MB), replayed by BackfillRunner exactly as the
// app does it (4 MiB reads, parsing, thinning, met store, pauses between files) with every
// owner shared, so the history is sent to a real presence server on loopback.
//   backfill_mbps  megabytes (10^6 bytes) of log per second of the whole run
// Run: tools/bench/backfill [--mb N]. The presence server is built first when needed
// (tools/run-presence); the TypeScript sources load through Vite's module runner.

import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { corpusLog, corpusLogs } from '../corpus.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');
const web = resolve(root, 'web');
const mbArg = process.argv.indexOf('--mb');
const targetBytes = (mbArg > 0 ? Number(process.argv[mbArg + 1]) : 100) * 1e6;

function startServer(dir) {
  return new Promise((resolveStart, reject) => {
    const child = spawn(
      join(root, 'tools/run-presence'),
      ['--db', join(dir, 'presence.db'), '--listen', '127.0.0.1:0', '--quiet', '--rate-limit', '0'],
      { stdio: ['ignore', 'pipe', 'inherit'] },
    );
    child.on('exit', (code) => reject(new Error(`presence server exited with ${code}`)));
    createInterface({ input: child.stdout }).on('line', (line) => {
      const m = /^listening (http:\/\/\S+)/.exec(line.trim());
      if (m) resolveStart({ child, url: m[1] });
    });
  });
}

const dir = mkdtempSync(join(tmpdir(), 'tolven-bench-backfill-'));
const logs = join(dir, 'logs');
let server;
try {
  const sources = corpusLogs().map((n) => readFileSync(corpusLog(n)));
  const oneRound = Buffer.concat(sources);
  const perFile = Math.max(1, Math.round(targetBytes / 10 / oneRound.length));
  const fileBytes = Buffer.concat(Array.from({ length: perFile }, () => oneRound));
  const files = Math.max(1, Math.round(targetBytes / fileBytes.length));
  mkdirSync(logs);
  for (let i = 0; i < files; i++) {
    writeFileSync(join(logs, `combat_2025-01-${String(10 + i).padStart(2, '0')}_20_00_00_000000.txt`), fileBytes);
  }
  const totalBytes = files * fileBytes.length;

  server = await startServer(dir);
  process.chdir(web);
  const { runnerImport } = await import(resolve(web, 'node_modules/vite/dist/node/index.js'));
  const load = async (p) => (await runnerImport(resolve(web, p), { root: web, configFile: false, logLevel: 'error' })).module;
  const { BackfillRunner, UplinkClient } = await load('presence/index.ts');
  const { FsBridge } = await load('test/support/fs-bridge.ts');
  const { MemoryStorage } = await load('test/support/memory-storage.ts');

  const storage = new MemoryStorage();
  const uplink = new UplinkClient(server.url, true, { storage });
  let sendMs = 0;
  const send = uplink.send.bind(uplink);
  uplink.send = async (...args) => {
    const t = performance.now();
    try {
      return await send(...args);
    } finally {
      sendMs += performance.now() - t;
    }
  };
  const runner = new BackfillRunner(uplink, () => true, { bridge: new FsBridge(), storage });
  const t0 = performance.now();
  await runner.run(logs);
  const seconds = (performance.now() - t0) / 1000;
  const s = runner.state;
  if (s.error) throw new Error(`backfill failed: ${s.error}`);
  if (s.done + s.skipped !== files) throw new Error(`only ${s.done + s.skipped} of ${files} files replayed`);
  console.error(
    `files=${files} bytes=${totalBytes} seconds=${seconds.toFixed(2)} waiting_for_server=${(sendMs / 1000).toFixed(2)}s pings=${s.pings} sightings=${s.sightings} met=${Object.keys(runner.met).length}`,
  );
  console.log(`backfill_mbps=${(totalBytes / 1e6 / seconds).toFixed(1)}`);
} finally {
  server?.child.removeAllListeners('exit');
  server?.child.kill('SIGTERM');
  rmSync(dir, { recursive: true, force: true });
}
