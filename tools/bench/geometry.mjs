#!/usr/bin/env node
// Cost of placing players on maps, on the planet with the most maps:
//   resolve_ns    median nanoseconds of one resolveLocation call over 10,000 random
//                 positions inside the planet's framing (the map view resolves every
//                 pin on every render; the goal is under 20 µs)
//   levelmodel_ms median milliseconds of buildLevelModel for that planet
// Run: node tools/bench/geometry.mjs  (the TypeScript sources load through Vite's
// module runner, so nothing needs building first).

import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, '../../web');
process.chdir(web);
const { runnerImport } = await import(resolve(web, 'node_modules/vite/dist/node/index.js'));
const { module: world } = await runnerImport(resolve(web, 'world/index.ts'), {
  root: web,
  configFile: false,
  logLevel: 'error',
});
const { mapDatabase, planetById, planetMaps, resolveLocation, buildLevelModel } = world;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

// A fixed-seed generator keeps runs comparable.
let seed = 0x2545f491;
const random = () => {
  seed ^= seed << 13;
  seed ^= seed >>> 17;
  seed ^= seed << 5;
  return (seed >>> 0) / 2 ** 32;
};

const [planetId, entry] = Object.entries(mapDatabase).sort((a, b) => b[1].maps.length - a[1].maps.length)[0];
const planet = planetById(planetId);
const [x0, x1, y0, y1] = planet.bounds;
const shown = planetMaps(planetId).maps;
const zs = shown.flatMap((m) => m.height).map((v) => v * 10);
const zMin = Math.min(...zs);
const zMax = Math.max(...zs);

const N = 10_000;
const positions = Array.from({ length: N }, () => [
  x0 + random() * (x1 - x0),
  y0 + random() * (y1 - y0),
  zMin + random() * (zMax - zMin),
]);

// Each sample times a batch, since a single call is close to the timer's resolution.
const batch = 50;
let hits = 0;
const perCall = [];
for (let round = 0; round < 3; round++) {
  perCall.length = 0;
  for (let i = 0; i < N; i += batch) {
    const t = process.hrtime.bigint();
    for (let j = i; j < i + batch; j++) {
      const [x, y, z] = positions[j];
      if (resolveLocation(planetId, x, y, z)) hits++;
    }
    perCall.push(Number(process.hrtime.bigint() - t) / batch);
  }
}

const modelTimes = [];
for (let i = 0; i < 30; i++) {
  const t = process.hrtime.bigint();
  buildLevelModel(planetMaps(planetId));
  modelTimes.push(Number(process.hrtime.bigint() - t) / 1e6);
}

console.log(`resolve_ns=${Math.round(median(perCall))} levelmodel_ms=${median(modelTimes).toFixed(3)}`);
console.log(
  `# planet ${entry.name} (${planetId}): ${entry.maps.length} maps, ${shown.length} without phases; ` +
    `${Math.round(hits / 3)} of ${N} positions resolved`,
);
