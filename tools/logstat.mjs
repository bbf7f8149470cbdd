// tools/logstat FILE: prints what the parser learns from one combat log, as one JSON object.
import { closeSync, openSync, readSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { bundleScript, loadBundle } from './logstat-bundle.mjs';

const file = process.argv[2];
if (!file || process.argv.length > 3) {
  process.stderr.write('usage: tools/logstat FILE\n');
  process.exit(2);
}
let fd;
try {
  fd = openSync(file, 'r');
} catch (e) {
  process.stderr.write(`logstat: ${e.message}\n`);
  process.exit(1);
}
const size = statSync(file).size;
const here = path.dirname(fileURLToPath(import.meta.url));
const { replayLog } = loadBundle(await bundleScript(path.join(here, 'logstat-replay.ts'), 'LogStat'), 'LogStat');
const read = (offset, length) => {
  const buf = Buffer.alloc(length);
  const n = readSync(fd, buf, 0, length, offset);
  return new Uint8Array(buf.buffer, buf.byteOffset, n);
};
// JSON.stringify writes numbers that are not numbers as null.
process.stdout.write(JSON.stringify(replayLog(path.basename(file), size, read)) + '\n');
closeSync(fd);
