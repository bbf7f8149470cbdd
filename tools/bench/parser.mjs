// Parser throughput in JavaScriptCore (the web view's engine) and V8, and the CPU cost of
// an idle tailer tick, and the time of one line padded with white space inside an actor
// field (80,000 and 160,000 spaces: twice the length should take about twice the time).
// Prints: parse_jsc_mbps=N parse_v8_mbps=N idle_tick_us=N padded_80k_ms=N padded_160k_ms=N
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, promises as fsp, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';
import { corpusLog } from '../corpus.mjs';
import { bundleScript, loadBundle } from '../logstat-bundle.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const LOG = process.env.TOLVEN_BENCH_LOG ?? corpusLog('combat_2025-10-08_23_54_10_906141.txt');
const JSC = process.env.TOLVEN_JSC ?? '/usr/bin/jsc';
const ROUNDS = Number(process.env.TOLVEN_BENCH_ROUNDS ?? 15);
const name = path.basename(LOG);

const code = await bundleScript(path.join(here, 'parser-entry.ts'), 'ParserBench');
const work = mkdtempSync(path.join(tmpdir(), 'tolven-bench-'));
try {
  let jsc = 'n/a';
  if (existsSync(JSC)) {
    const script = path.join(work, 'bench.js');
    writeFileSync(
      script,
      `${code}\nvar bytes = readFile(${JSON.stringify(LOG)}, 'binary');\n` +
        `print(ParserBench.throughput(bytes, ${JSON.stringify(name)}, ${ROUNDS}, preciseTime).toFixed(1));\n`,
    );
    jsc = execFileSync(JSC, [script], { encoding: 'utf8' }).trim();
  }

  const bench = loadBundle(code, 'ParserBench');
  const bytes = new Uint8Array(readFileSync(LOG));
  const v8 = bench.throughput(bytes, name, ROUNDS, () => performance.now() / 1000).toFixed(1);

  // The tailer follows a real file through a bridge over Node's file functions.
  const logs = path.join(work, 'CombatLogs');
  await fsp.mkdir(logs);
  symlinkSync(LOG, path.join(logs, 'combat_2025-10-08_23_54_10_906141.txt'));
  const bridge = {
    roots: async () => ({ documents: work, localData: work }),
    readDir: async (p) => (await fsp.readdir(p, { withFileTypes: true })).map((d) => ({ name: d.name, isDir: d.isDirectory(), size: 0, mtime: 0 })),
    stat: async (p) => {
      const st = await fsp.stat(p);
      return { size: st.size, mtime: st.mtimeMs };
    },
    read: async (p, offset, length) => {
      const fh = await fsp.open(p, 'r');
      try {
        const buf = Buffer.alloc(length);
        const { bytesRead } = await fh.read(buf, 0, length, offset);
        return new Uint8Array(buf.buffer, buf.byteOffset, bytesRead);
      } finally {
        await fh.close();
      }
    },
  };
  const cpu = () => {
    const u = process.cpuUsage();
    return u.user + u.system;
  };
  const idle = (await bench.idleTickMicros(bridge, logs, 2000, cpu)).toFixed(1);
  const padded = (n) => bench.paddedActorMs(n, () => performance.now() / 1000).toFixed(1);
  console.log(
    `parse_jsc_mbps=${jsc} parse_v8_mbps=${v8} idle_tick_us=${idle} padded_80k_ms=${padded(80_000)} padded_160k_ms=${padded(160_000)}`,
  );
} finally {
  rmSync(work, { recursive: true, force: true });
}
