// The shared corpus of real combat logs, read in place beside the repository (a copy of
// shared/ next to the clone) and never copied into it. Tests and benchmarks find it here.
import { existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const expected = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../shared/corpus/logs');

/** The corpus folder. A missing one is an error naming the path looked at, so nothing passes by skipping. */
export function corpusDir() {
  if (!existsSync(expected)) {
    throw new Error(`combat-log corpus not found at ${expected}: shared/corpus/logs must sit beside the repository`);
  }
  return expected;
}

/** The corpus's combat logs by file name, sorted. */
export function corpusLogs() {
  return readdirSync(corpusDir())
    .filter((n) => /^combat_.*\.txt$/i.test(n))
    .sort();
}

/** The full path of one corpus log. */
export function corpusLog(name) {
  return path.join(corpusDir(), name);
}
