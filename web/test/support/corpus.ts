/** The shared corpus of real combat logs, read in place and never copied into the repository. */
import { readFileSync } from 'node:fs';
import { corpusLog } from '../../../tools/corpus.mjs';

export { corpusDir, corpusLog, corpusLogs } from '../../../tools/corpus.mjs';

/** The largest corpus log (LF line ends). */
export const BIG_LOG = 'combat_2025-10-08_23_54_10_906141.txt';

export function corpusBytes(name: string): Uint8Array {
  return new Uint8Array(readFileSync(corpusLog(name)));
}
