// Build-time gate for the map data file: a file that breaks the rules the geometry
// relies on fails `vite build` (and the dev server's start) with the planet and map.
// Kept out of index.ts because it reads the file system.

import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Plugin } from 'vite';
import { describeProblem, validateMapDatabase } from './validateMapDatabase.js';

export function checkMapDatabase(file: string): string[] {
  let raw: unknown;
  try {
    raw = JSON.parse(readFileSync(file, 'utf8'));
  } catch (e) {
    return [`cannot read ${file}: ${(e as Error).message}`];
  }
  return validateMapDatabase(raw).map(describeProblem);
}

export function mapDatabaseCheck(): Plugin {
  let root = process.cwd();
  return {
    name: 'tolven-map-database-check',
    configResolved(config) {
      root = config.root;
    },
    buildStart() {
      const file = resolve(root, 'world/mapDatabase.json');
      const problems = checkMapDatabase(file);
      if (problems.length === 0) return;
      const shown = problems.slice(0, 20);
      const more = problems.length > shown.length ? `\n  … and ${problems.length - shown.length} more` : '';
      this.error(`map database ${file} is invalid:\n  ${shown.join('\n  ')}${more}`);
    },
  };
}
