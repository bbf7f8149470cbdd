// The front end's modules import each other in one direction only. A circle of imports
// makes the load order decide which module sees the other half-initialised, and it hides
// which module a change belongs to; so every circle found here fails, named in full.
// Type-only imports count (they tie the modules' meaning together just the same). A
// dynamic import() does not: it is a split point loaded later, by design, and a lazily
// loaded part naming its host's props type is the usual shape of one.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

const WEB = path.resolve(__dirname, '../..');
const SKIP = new Set(['node_modules', '.vite']);

function sources(dir: string, out: string[] = []): string[] {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    if (SKIP.has(e.name) || e.name.startsWith('dist')) continue;
    const p = path.join(dir, e.name);
    if (e.isDirectory()) sources(p, out);
    else if (/\.(ts|tsx|mts)$/.test(e.name) && !e.name.endsWith('.d.ts')) out.push(p);
  }
  return out;
}

/** Every module specifier a file names in static imports and re-exports, types included. */
export function specifiers(text: string): string[] {
  const code = text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:'"`\\])\/\/.*$/gm, '$1');
  const found: string[] = [];
  for (const m of code.matchAll(/\b(?:import|export)\s+(?:type\s+)?(?:[\w*${}\s,]+?\s+from\s+)?['"]([^'"]+)['"]/g)) found.push(m[1]!);
  return found;
}

function resolve(files: Set<string>, from: string, specifier: string): string | null {
  if (!specifier.startsWith('.')) return null;
  const base = path.resolve(path.dirname(from), specifier.replace(/\.(js|mjs)$/, ''));
  for (const c of [base, base + '.ts', base + '.tsx', path.join(base, 'index.ts'), path.join(base, 'index.tsx')]) {
    if (files.has(c)) return c;
  }
  return null;
}

type Graph = Map<string, string[]>;

function importGraph(): Graph {
  const files = sources(WEB);
  const set = new Set(files);
  const graph: Graph = new Map();
  for (const f of files) {
    const deps = specifiers(readFileSync(f, 'utf8'))
      .map((s) => resolve(set, f, s))
      .filter((d): d is string => d !== null);
    graph.set(f, [...new Set(deps)]);
  }
  return graph;
}

/** One circle through each group of modules that reach each other, as a readable path. */
export function circles(graph: Graph): string[][] {
  // Tarjan's strongly connected components, then a shortest way round inside each.
  let index = 0;
  const stack: string[] = [];
  const on = new Set<string>();
  const idx = new Map<string, number>();
  const low = new Map<string, number>();
  const groups: string[][] = [];
  const visit = (v: string) => {
    idx.set(v, index);
    low.set(v, index++);
    stack.push(v);
    on.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!idx.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v)!, low.get(w)!));
      } else if (on.has(w)) low.set(v, Math.min(low.get(v)!, idx.get(w)!));
    }
    if (low.get(v) === idx.get(v)) {
      const g: string[] = [];
      let w: string;
      do {
        w = stack.pop()!;
        on.delete(w);
        g.push(w);
      } while (w !== v);
      if (g.length > 1 || (graph.get(v) ?? []).includes(v)) groups.push(g);
    }
  };
  for (const v of graph.keys()) if (!idx.has(v)) visit(v);
  return groups.map((g) => {
    const inGroup = new Set(g);
    const start = [...g].sort()[0]!;
    const prev = new Map<string, string>();
    const queue = [start];
    while (queue.length > 0) {
      const v = queue.shift()!;
      for (const w of graph.get(v) ?? []) {
        if (!inGroup.has(w)) continue;
        if (w === start) {
          const way = [start];
          for (let at = v; at !== start; at = prev.get(at)!) way.splice(1, 0, at);
          return [...way, start];
        }
        if (!prev.has(w)) {
          prev.set(w, v);
          queue.push(w);
        }
      }
    }
    return [start, start];
  });
}

const rel = (p: string) => path.relative(WEB, p);

describe('imports', () => {
  const graph = importGraph();

  it('the walk finds the modules and their imports', () => {
    expect(graph.get(path.join(WEB, 'state/slices.ts'))).toContain(path.join(WEB, 'state/boot.ts'));
    expect(graph.get(path.join(WEB, 'gamelink/index.ts'))).toContain(path.join(WEB, 'gamelink/parser.ts'));
    expect(specifiers("import type { A } from './a';\nexport * from \"./b\";\nimport './e';\nconst c = import('./c');\n// import x from './d'")).toEqual([
      './a',
      './b',
      './e',
    ]);
  });

  it('the circle finder names a circle in order', () => {
    const g: Graph = new Map([
      ['a', ['b']],
      ['b', ['c']],
      ['c', ['a', 'd']],
      ['d', []],
    ]);
    expect(circles(g)).toEqual([['a', 'b', 'c', 'a']]);
  });

  it('no module of web/ imports itself back through others', () => {
    const found = circles(graph).map((c) => c.map(rel).join(' -> '));
    expect(found, 'import circles:\n' + found.join('\n')).toEqual([]);
  });

  it('the presence client does not reach into the store', () => {
    const presence = [...graph.entries()].filter(([f]) => rel(f).startsWith('presence' + path.sep));
    const wrong = presence.flatMap(([f, deps]) => deps.filter((d) => rel(d).startsWith('state' + path.sep)).map((d) => `${rel(f)} -> ${rel(d)}`));
    expect(wrong).toEqual([]);
  });
});
