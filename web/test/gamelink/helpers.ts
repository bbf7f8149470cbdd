// Shared test material: event recorders, session snapshots and game-written lines.
// The real corpus is in ../support/corpus.

import type { CombatLogSession, LogCallbacks } from '../../gamelink';

/** Every callback as a plain record, so two runs can be compared whole. */
export function recorder(): { events: unknown[]; cb: LogCallbacks } {
  const events: unknown[] = [];
  return {
    events,
    cb: {
      onOwner: (s, line) => events.push(['owner', s.ownerId, s.ownerName, line]),
      onArea: (a, _s, line) => events.push(['area', { ...a }, line]),
      onPos: (p, _s, line) => events.push(['pos', { ...p }, line]),
      onSighting: (g, isNew, _s, line) => events.push(['sighting', { ...g }, isNew, line]),
    },
  };
}

/** The session as plain data (the sightings map as its entries, in order). */
export function snapshot(s: CombatLogSession): unknown {
  return { ...s, sightings: [...s.sightings.entries()] };
}

export function toCrlf(bytes: Uint8Array): Uint8Array {
  const out: number[] = [];
  for (let i = 0; i < bytes.length; i++) {
    if (bytes[i] === 10 && (i === 0 || bytes[i - 1] !== 13)) out.push(13);
    out.push(bytes[i]);
  }
  return new Uint8Array(out);
}

export function toLf(bytes: Uint8Array): Uint8Array {
  return bytes.filter((b, i) => !(b === 13 && bytes[i + 1] === 10));
}

/** The first n lines of a byte buffer, line feeds included. */
export function firstLines(bytes: Uint8Array, n: number): Uint8Array {
  let end = 0;
  for (let k = 0; k < n && end < bytes.length; k++) {
    const lf = bytes.indexOf(10, end);
    end = lf < 0 ? bytes.length : lf + 1;
  }
  return bytes.slice(0, end);
}

/** Bundles one module of the front end into a classic script (a global `name`), for the jsc shell. */
export async function bundleForJsc(entry: string, name: string): Promise<string> {
  const { build } = await import('vite');
  const result = await build({
    configFile: false,
    logLevel: 'silent',
    build: { write: false, minify: false, lib: { entry, formats: ['iife'], name } },
  });
  const outputs = Array.isArray(result) ? result : [result];
  const chunk = (outputs[0] as { output: { code?: string }[] }).output[0];
  return chunk.code!;
}

export { logName } from '../support/log-name';

/** Log lines written the way the game writes them. */
export const gameLine = {
  actor: (name: string, id: string, x = 1, y = 2, z = 3) => `@${name}#${id}|(${x.toFixed(2)},${y.toFixed(2)},${z.toFixed(2)},0.00)|(100/100)`,
  area: (who: string, area: string, areaId: string, server = 'he4000', ts = '10:00:00.000') =>
    `[${ts}] [${who}] [] [] [AreaEntered {836045448953664}: ${area} {${areaId}}] (${server}) <v7.0.0b>\r\n`,
  event: (src: string, tgt = '', ts = '10:00:01.000') =>
    `[${ts}] [${src}] [${tgt}] [Heal {1}] [ApplyEffect {836045448945477}: Heal {836045448945500}] (10)\r\n`,
};
