// Lines the game should never write but a damaged or hand-made log may hold: numbers that
// read as no number, and actor fields padded with white space. Neither may reach the
// session as a position or a sighting, and neither may make the parser slow.
import path from 'node:path';
import { Worker } from 'node:worker_threads';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  ACTOR_PATTERN,
  applyLine,
  feedBytes,
  gameTextDecoder,
  matchActor,
  newSession,
  parseActor,
  setSessionDay,
} from '../../gamelink';
import { bundleForJsc, gameLine, recorder } from './helpers';

const OWNER = gameLine.actor('Vessa', '690000000012345', 10, 20, 30);
const owned = gameLine.area(OWNER, 'Nar Shaddaa', '137438987989');

/** Both readers over the same text: bytes through the game's decoder, and the text route. */
function bothRoutes(text: string) {
  return [
    (() => {
      const s = newSession();
      setSessionDay(s, 'combat_2024-03-09_10_00_00_000000.txt');
      const r = recorder();
      feedBytes(s, new TextEncoder().encode(text), gameTextDecoder, r.cb);
      return { route: 'bytes', s, events: r.events };
    })(),
    (() => {
      const s = newSession();
      setSessionDay(s, 'combat_2024-03-09_10_00_00_000000.txt');
      const r = recorder();
      for (const line of text.split('\r\n')) if (line !== '') applyLine(s, line, r.cb);
      return { route: 'text', s, events: r.events };
    })(),
  ];
}

describe('numbers that are not finite', () => {
  const malformed = ['1.2.3', '.', '-.', '1..', '9'.repeat(400)];

  it.each(malformed)('the actor with coordinate %s is unreadable by the scanner and by the pattern', (bad) => {
    const text = `@Other#690000000099999|(${bad},2.00,3.00,0.00)|(100/100)`;
    expect(ACTOR_PATTERN.test(text)).toBe(true); // the grammar lets it through...
    expect(parseActor(text)).toBeNull(); // ...but it is no position
    expect(matchActor(text)).toBeNull();
    expect(parseActor(`@Other#690000000099999|(1.00,2.00,3.00,0.00)|(${'9'.repeat(400)}/100)`)).toBeNull();
  });

  it.each(malformed)('a line with %s gives the owner no position and nobody a sighting', (bad) => {
    const otherBad = `@Other#690000000099999|(1.00,${bad},3.00,0.00)|(100/100)`;
    const ownerBad = `@Vessa#690000000012345|(${bad},20.00,30.00,0.00)|(100/100)`;
    const text = owned + gameLine.event(ownerBad, otherBad, '10:00:02.000') + gameLine.event(otherBad, '', '10:00:03.000');
    for (const { route, s, events } of bothRoutes(text)) {
      expect([route, s.sightings.size, s.lines]).toEqual([route, 0, 3]);
      // The only position is the area line's own, read in full.
      expect([route, s.pos?.x, s.pos?.y]).toEqual([route, 10, 20]);
      expect(events.filter((e) => (e as string[])[0] === 'sighting')).toEqual([]);
      expect(events.filter((e) => (e as string[])[0] === 'pos')).toHaveLength(1);
    }
  });

  it('a readable line after a malformed one is taken as usual', () => {
    const other = gameLine.actor('Other', '690000000099999', 5, 6, 7);
    const text = owned + gameLine.event('@Other#690000000099999|(1.2.3,6.00,7.00,0.00)|(100/100)') + gameLine.event(other);
    for (const { route, s } of bothRoutes(text)) {
      expect([route, s.sightings.get('690000000099999')?.x]).toEqual([route, 5]);
    }
  });
});

describe('white space inside an actor field', () => {
  // Each case is padded with a million characters of white space. Read linearly that is
  // well under a second; read the quadratic way, the better part of an hour. The parser
  // runs in a worker so that a parser that never comes back fails the case instead of
  // holding up the whole run; the deadline is a hang guard, not a speed goal.
  const deadlineMs = 20_000;
  let worker: Worker;
  let next = 0;
  const waiting = new Map<number, (answer: unknown) => void>();
  beforeAll(async () => {
    const code = await bundleForJsc(path.resolve(__dirname, 'padded-entry.ts'), 'Padded');
    worker = new Worker(
      `${code}\nconst { parentPort } = require('node:worker_threads');\n` +
        `parentPort.on('message', ([id, actor]) => parentPort.postMessage([id, Padded.readPadded(actor)]));`,
      { eval: true },
    );
    worker.on('message', ([id, answer]: [number, unknown]) => waiting.get(id)?.(answer));
  }, 180_000); // bundling takes a few seconds, much longer on a busy machine
  afterAll(() => worker?.terminate());

  function read(actor: string): Promise<unknown> {
    const id = ++next;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        void worker.terminate();
        reject(new Error(`the parser did not come back within ${deadlineMs / 1000} s`));
      }, deadlineMs);
      waiting.set(id, (answer) => {
        clearTimeout(timer);
        resolve(answer);
      });
      worker.postMessage([id, actor]);
    });
  }

  const pad = ' '.repeat(1_000_000);
  const tab = '\t'.repeat(1_000_000);
  it.each([
    ['a name that never ends', `@a${pad}x`, null],
    ['a name before a brace that is no pair', `@a${pad}x{|(1,2,3,4)|(1/1)`, null],
    ['white space before a pair, then a broken position', `@a${pad}{1}:2|(1,2,3`, null],
    ['a companion that never ends', `@a#1/b${tab}c`, null],
    ['a companion before a brace that is no pair', `@a#1/b${pad}c{|(1,2,3,4)|(1/1)`, null],
    ['a readable actor with a padded name', `@a${pad}x#12|(1.00,2.00,3.00,4.00)|(5/6)`, 'a' + pad + 'x'],
    ['a readable actor with white space before its pair', `@a#12/b${pad}{1}:2|(1.00,2.00,3.00,4.00)|(5/6)`, 'a'],
  ])('%s', async (_what, actor, name) => {
    // Names compared by length and ends: a failing diff of megabyte strings takes ages itself.
    const short = (n: unknown) => (typeof n === 'string' ? `${n.length}:${n.slice(0, 3)}…${n.slice(-3)}` : n);
    const got = (await read(actor)) as { actor: string | null; line: string | null; fed: number };
    expect({ actor: short(got.actor), line: short(got.line), fed: got.fed }).toEqual({ actor: short(name), line: short(name), fed: 1 });
  }, deadlineMs + 5000);

  it('the linear reading gives what the reference pattern gives, on every small shape', () => {
    // Every actor text made of these pieces (white space runs of 0-3 in name, companion
    // and before the pair), read by the reference pattern and by the parser.
    const ws = ['', ' ', '  ', ' \t ', '\u00a0'];
    const names = ws.flatMap((a) => ws.map((b) => `${a}n${b}`)).concat(ws.filter((w) => w !== ''));
    const companions = [null, ...ws.map((w) => `c${w}`), ...ws.map((w) => `${w}c${w}d`), '#/x '];
    const pairs = ['', ...ws.map((w) => `${w}{1}:2`), ' {x}:2', '{1}'];
    const tails = ['|(1.00,2.00,3.00,4.00)|(5/6)', '|(1,2,3', '|(1.2.3,2,3,4)|(5/6)'];
    let compared = 0;
    for (const at of ['@', '']) {
      for (const name of names) {
        for (const id of ['', '#12', '#']) {
          for (const c of companions) {
            for (const pair of pairs) {
              for (const tail of tails) {
                const text = `${at}${name}${id}${c === null ? '' : '/' + c}${pair}${tail}`;
                const trimmed = text.trim();
                const m = ACTOR_PATTERN.exec(trimmed);
                const want =
                  m && [m[7], m[8], m[9], m[10], m[11], m[12]].every((v) => Number.isFinite(Number(v)))
                    ? { name: m[2].trim(), id: m[3] ?? null, companion: m[4]?.trim() ?? null, isPlayer: m[1] !== undefined && m[4] === undefined }
                    : null;
                const got = matchActor(trimmed);
                expect(got && { name: got.name, id: got.id, companion: got.companion, isPlayer: got.isPlayer }, JSON.stringify(text)).toEqual(want);
                compared++;
              }
            }
          }
        }
      }
    }
    expect(compared).toBeGreaterThan(10_000);
  });
});
