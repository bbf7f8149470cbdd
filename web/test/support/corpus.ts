/** The shared corpus of real combat logs, read in place and never copied into the repository. */
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const corpusDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../../shared/corpus/logs');

export function corpusLogs(): string[] {
  return readdirSync(corpusDir).filter((n) => /^combat_.*\.txt$/i.test(n)).sort();
}

export function corpusLog(name: string): string {
  return path.join(corpusDir, name);
}
