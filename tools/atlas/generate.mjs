#!/usr/bin/env node
// Expands the authored outline tools/atlas/atlas.txt into the map data file the
// front end ships (web/world/mapDatabase.json). The outline format is described at
// the top of atlas.txt.
//
//   node tools/atlas/generate.mjs [source] [output]
//   node tools/atlas/generate.mjs --check    fails when the JSON is not up to date

import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const defaultSource = resolve(here, 'atlas.txt');
export const defaultOutput = resolve(here, '../../web/world/mapDatabase.json');

const f32 = Math.fround;

function snake(text) {
  return text
    .normalize('NFKD')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '_')
    .replace(/^_+|_+$/g, '');
}

function tokens(line, lineNo) {
  const out = [];
  const re = /"([^"]*)"|(\S+)/g;
  let m;
  while ((m = re.exec(line))) out.push(m[1] !== undefined ? { quoted: m[1] } : m[2]);
  if (out.length === 0) throw new Error(`line ${lineNo}: empty`);
  return out;
}

function num(v, what, lineNo) {
  const n = Number(v);
  if (typeof v !== 'string' || !Number.isFinite(n)) throw new Error(`line ${lineNo}: ${what} "${v}" is not a number`);
  return n;
}

function parseFlags(rest, lineNo) {
  const flags = { phase: false, floors: null, grid: null };
  for (const t of rest) {
    if (t === 'phase') flags.phase = true;
    else if (typeof t === 'string' && t.startsWith('floors=')) {
      const [n, dz] = t.slice(7).split(':').map((v) => num(v, 'floors', lineNo));
      flags.floors = { n, dz };
    } else if (typeof t === 'string' && t.startsWith('grid=')) {
      const [c, r, dx, dy] = t.slice(5).split(':').map((v) => num(v, 'grid', lineNo));
      flags.grid = { c, r, dx, dy };
    } else throw new Error(`line ${lineNo}: unknown flag ${JSON.stringify(t)}`);
  }
  return flags;
}

/** Outline text to a list of planets, each with its map lines in order. */
export function parseOutline(text) {
  const planets = [];
  let planet = null;
  text.split('\n').forEach((raw, i) => {
    const lineNo = i + 1;
    const line = raw.replace(/\s+$/, '');
    if (line.trim() === '' || line.trim().startsWith('#')) return;
    const indent = line.length - line.trimStart().length;
    const t = tokens(line, lineNo);
    if (indent === 0) {
      if (t[0] !== 'planet' || t.length !== 4 || typeof t[3] !== 'object')
        throw new Error(`line ${lineNo}: expected planet <id> <slug> "<name>"`);
      planet = { id: t[1], slug: t[2], name: t[3].quoted, lines: [] };
      planets.push(planet);
      return;
    }
    if (!planet) throw new Error(`line ${lineNo}: map before any planet`);
    if (indent % 2 !== 0) throw new Error(`line ${lineNo}: indentation must be in steps of two spaces`);
    const [kind, name, label, id, ...rest] = t;
    if (typeof label !== 'object') throw new Error(`line ${lineNo}: the label must be quoted`);
    const v = rest.slice(0, 6).map((x, k) => num(x, ['xMin', 'yMin', 'width', 'height', 'zMin', 'zMax'][k], lineNo));
    if (v.length !== 6) throw new Error(`line ${lineNo}: expected six numbers`);
    planet.lines.push({
      lineNo,
      level: indent / 2 - 1,
      kind,
      name,
      label: label.quoted,
      id,
      box: v,
      flags: parseFlags(rest.slice(6), lineNo),
    });
  });
  return planets;
}

function defaultName(kind, label, slug) {
  if (kind === 'world') return `map_${snake(slug)}_main`;
  return kind === 'interior' ? `map_int_${snake(label)}` : `map_${snake(label)}`;
}

function makeMap(planet, { name, label, kind, id, depth, parent, box, phase }) {
  const [x, y, w, h, z0, z1] = box;
  // The game stores single-precision values; max = min + extent, rounded the same way.
  const xMin = f32(x);
  const yMin = f32(y);
  return {
    name,
    label,
    kind,
    id,
    depth,
    file: `maps/${planet.id}/${name}.webp`,
    size: kind === 'interior' ? [512, 512] : [1024, 1024],
    bounds: [xMin, f32(xMin + w), yMin, f32(yMin + h)],
    height: [f32(z0), f32(z1)],
    parent,
    phase,
  };
}

function expandPlanet(planet) {
  const explicitIds = new Set(planet.lines.map((l) => l.id).filter((id) => id !== '~'));
  let counter = 0n;
  const nextId = () => {
    let id;
    do id = String(BigInt(planet.id) * 1000n + ++counter);
    while (explicitIds.has(id));
    return id;
  };
  const maps = [];
  const stack = []; // stack[level] = { map, depth } of the last line at that level
  for (const line of planet.lines) {
    if (!['world', 'region', 'interior'].includes(line.kind))
      throw new Error(`line ${line.lineNo}: kind "${line.kind}" is not world, region or interior`);
    if (line.level > stack.length) throw new Error(`line ${line.lineNo}: indented deeper than its parent`);
    stack.length = line.level;
    const up = line.level > 0 ? stack[line.level - 1] : null;
    if (up && up.grid) throw new Error(`line ${line.lineNo}: maps under a grid line are not supported`);
    const baseName = line.name === '~' ? defaultName(line.kind, line.label, planet.slug) : line.name;
    const { grid, floors } = line.flags;
    const cols = grid?.c ?? 1;
    const rows = grid?.r ?? 1;
    const nFloors = floors?.n ?? 1;
    let first = null;
    for (let r = 0; r < rows; r++) {
      for (let c = 0; c < cols; c++) {
        const copy = r * cols + c + 1;
        const copyName = grid ? `${baseName}_${String(copy).padStart(2, '0')}` : baseName;
        const copyLabel = grid ? `${line.label} ${copy}` : line.label;
        let parent = up ? up.map.id : null;
        let depth = up ? up.map.depth + 1 : 0;
        for (let k = 1; k <= nFloors; k++) {
          const [x, y, w, h, z0, z1] = line.box;
          const map = makeMap(planet, {
            name: floors ? `${copyName}_floor${String(k).padStart(2, '0')}` : copyName,
            label: k === 1 ? copyLabel : `${copyLabel} · Level ${k}`,
            kind: line.kind,
            id: line.id !== '~' && copy === 1 && k === 1 ? line.id : nextId(),
            depth,
            parent,
            box: [(grid?.dx ?? 0) * c + x, (grid?.dy ?? 0) * r + y, w, h, z0 + (k - 1) * (floors?.dz ?? 0), z1 + (k - 1) * (floors?.dz ?? 0)],
            phase: line.flags.phase,
          });
          maps.push(map);
          first ??= map;
          parent = map.id;
          depth += 1;
        }
      }
    }
    stack[line.level] = { map: first, grid: !!grid };
  }
  return { slug: planet.slug, name: planet.name, maps };
}

export function buildDatabase(text) {
  const db = {};
  for (const p of parseOutline(text)) {
    if (db[p.id]) throw new Error(`planet ${p.id} is listed twice`);
    db[p.id] = expandPlanet(p);
  }
  return db;
}

/** One map per line keeps diffs of the data file readable. */
export function formatDatabase(db) {
  const planets = Object.entries(db).map(([id, e]) => {
    const maps = e.maps.map((m) => `      ${JSON.stringify(m)}`).join(',\n');
    return `  ${JSON.stringify(id)}: {\n    "slug": ${JSON.stringify(e.slug)},\n    "name": ${JSON.stringify(e.name)},\n    "maps": [\n${maps}\n    ]\n  }`;
  });
  return `{\n${planets.join(',\n')}\n}\n`;
}

function summary(db) {
  const all = Object.values(db).flatMap((e) => e.maps);
  const count = (pred) => all.filter(pred).length;
  const per = Object.values(db).map((e) => `${e.name} ${e.maps.length}`);
  return [
    `${Object.keys(db).length} planets, ${all.length} maps: ${count((m) => m.kind === 'world')} world, ` +
      `${count((m) => m.kind === 'region')} region, ${count((m) => m.kind === 'interior')} interior, ${count((m) => m.phase)} phase`,
    `maps per planet above one: ${per.filter((s) => !s.endsWith(' 1')).join(', ')}`,
  ].join('\n');
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const check = args.includes('--check');
  const [source = defaultSource, output = defaultOutput] = args.filter((a) => a !== '--check');
  const db = buildDatabase(readFileSync(source, 'utf8'));
  const text = formatDatabase(db);
  if (check) {
    let current = '';
    try {
      current = readFileSync(output, 'utf8');
    } catch {
      /* missing counts as stale */
    }
    if (current !== text) {
      console.error(`${output} is not generated from ${source}; run node tools/atlas/generate.mjs`);
      process.exit(1);
    }
    console.log(`${output} is up to date`);
  } else {
    writeFileSync(output, text);
    console.log(`wrote ${output}\n${summary(db)}`);
  }
}
