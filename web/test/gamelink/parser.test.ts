import { isDeepStrictEqual } from 'node:util';
import { describe, expect, it } from 'vitest';
import { gameTextDecoder, parseActor, parseLine } from '../../gamelink';
import { corpusBytes, corpusLogs } from '../support/corpus';
import { refActor, refLine } from './reference';

function corpusLines(): string[] {
  const lines: string[] = [];
  for (const name of corpusLogs()) {
    for (const piece of gameTextDecoder.decode(corpusBytes(name)).split('\n')) {
      if (piece !== '') lines.push(piece.endsWith('\r') ? piece.slice(0, -1) : piece);
    }
  }
  return lines;
}

// A small deterministic generator, so a failure can be replayed.
function prng(seed: number): () => number {
  return () => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed / 0x80000000;
  };
}

const TOKENS = [
  '@', '#', '/', '{', '}', ':', '|', '(', ')', ',', '.', '-', '=', ' ', '  ', '\t', '\u00a0', '\r', '\u2028', ']', '[',
  '0', '7', '12', 'a', 'Z', 'é', '’', '{1}:2', '#123', '/Comp', ' {5}:6', '|(1.0,2,3,4)|(1/2)', '(he4000)',
  'AreaEntered {1}: X {2}', ' Mode {3}', 'DisciplineChanged {1}: A {2}/B {3}', '{836045448953664}: Ort {9}',
];

function mutate(line: string, rnd: () => number): string {
  let s = line;
  const edits = 1 + Math.floor(rnd() * 3);
  for (let k = 0; k < edits; k++) {
    const at = Math.floor(rnd() * (s.length + 1));
    const tok = TOKENS[Math.floor(rnd() * TOKENS.length)];
    const op = rnd();
    if (op < 0.4) s = s.slice(0, at) + tok + s.slice(at);
    else if (op < 0.7) s = s.slice(0, at) + s.slice(at + 1 + Math.floor(rnd() * 3));
    else s = s.slice(0, at) + tok + s.slice(at + tok.length);
  }
  return s;
}

describe('line and actor parsing equals the reference patterns', () => {
  const lines = corpusLines();

  it('on every line of the real logs', () => {
    expect(lines.length).toBeGreaterThan(20000);
    let matched = 0;
    for (const line of lines) {
      const got = parseLine(line), want = refLine(line);
      if (!isDeepStrictEqual(got, want)) expect(got, line).toEqual(want);
      if (got) matched++;
    }
    // The corpus notes say every line matches once its carriage return is gone.
    expect(matched).toBe(lines.length);
  });

  it('on generated variants of real lines and actors', () => {
    const rnd = prng(20240309);
    const fields = lines.flatMap((l) => l.split('] [').slice(1, 3)).filter((f) => f.length > 2);
    for (let i = 0; i < 60000; i++) {
      const line = mutate(lines[Math.floor(rnd() * lines.length)], rnd);
      // expect() only on a difference: tens of thousands of matcher calls are slow.
      const got = parseLine(line), want = refLine(line);
      if (!isDeepStrictEqual(got, want)) expect(got, JSON.stringify(line)).toEqual(want);
      const actor = mutate(fields[Math.floor(rnd() * fields.length)], rnd);
      const gotActor = parseActor(actor), wantActor = refActor(actor);
      if (!isDeepStrictEqual(gotActor, wantActor)) expect(gotActor, JSON.stringify(actor)).toEqual(wantActor);
    }
  });

  it.each([
    ['name with inner spaces before the pair', 'Training Droid  {600}:700|(1.00,2.00,3.00,180.00)|(100/100)'],
    ['white space only name before the pair', ' \u00a0{1}:2|(1,2,3,4)|(1/1)'],
    ['"@" alone is a name', '@|(1,2,3,4)|(1/1)'],
    ['"@" then a pair', '@{1}:2|(1,2,3,4)|(1/1)'],
    ['hash without digits', '@A#|(1,2,3,4)|(1/1)'],
    ['companion ending in white space', '@A#1/Comp  {4}:5|(1,2,3,4)|(1/1)'],
    ['empty companion', '@A#1/{4}:5|(1,2,3,4)|(1/1)'],
    ['two dots in a number', '@A#1|(1.2.3,2,3,4)|(1/1)'],
    ['lone dot and minus', '@A#1|(.,-.5,-0,5.)|(1/1)'],
    ['sixteen digits', '@A#1|(1234567890.1234567,2,3,4)|(12345678901234567890/1)'],
    ['pair without digits', '@A#1 {}:5|(1,2,3,4)|(1/1)'],
    ['trailing text', '@A#1|(1,2,3,4)|(1/1)x'],
    ['non-breaking spaces around', '\u00a0@A#1|(1,2,3,4)|(1/1)\u00a0'],
  ])('odd actor: %s', (_what, text) => {
    expect(parseActor(text)).toEqual(refActor(text));
  });
});

describe('the documented examples', () => {
  it('reads a player area line with its server', () => {
    const line = parseLine(
      '[21:04:17.250] [@Vessa#690000000012345|(-944.12,-785.40,12.05,87.30)|(15000/15000)] [] [] [AreaEntered {100}: Nar Shaddaa {137438987989}] (he4000)',
    );
    expect(line).toEqual({
      ts: '21:04:17.250',
      src: {
        name: 'Vessa', id: '690000000012345', isPlayer: true, companion: null,
        x: -944.12, y: -785.4, z: 12.05, heading: 87.3, hp: 15000, hpMax: 15000,
      },
      tgt: null,
      ability: '',
      effect: 'AreaEntered {100}: Nar Shaddaa {137438987989}',
      area: { name: 'Nar Shaddaa', id: '137438987989', mode: null, modeId: null },
      server: 'he4000',
    });
  });

  const P = '[00:00:00.000] [@A#1|(0,0,0,0)|(1/1)] [] [] ';
  it.each([
    ['[AreaEntered {100}: Some Area {200} Some Mode {300}]', { area: { name: 'Some Area', id: '200', mode: 'Some Mode', modeId: '300' } }],
    ['[DisciplineChanged {101}: Sith Warrior {102}/Juggernaut {103}]', { discipline: { cls: 'Sith Warrior', disc: 'Juggernaut' } }],
    ['[GebietBetreten {836045448953664}: Imperiale Flotte {137438989504}] (he4000)', { area: { name: 'Imperiale Flotte', id: '137438989504', mode: null, modeId: null }, server: 'he4000' }],
    ['[DisziplinGeändert {836045448953665}: Powertech {1}/Schildtechnik {2}]', { discipline: { cls: 'Powertech', disc: 'Schildtechnik' } }],
    ['[ApplyEffect {836045448945477}: Safe Login Immunity {973870949466372}] (he4000)', {}],
    ['[AreaEntered {1}: broken] (he4000)', { server: 'he4000' }],
  ])('effect %s', (effect, extra) => {
    const line = parseLine(P + effect)!;
    expect({ area: line.area, server: line.server, discipline: line.discipline }).toEqual({
      area: undefined, server: undefined, discipline: undefined, ...extra,
    });
  });

  it.each([
    ['companion', '@Vessa#690000000012345/Companion Name {400}:500|(1.00,2.00,3.00,0.00)|(100/100)',
      { name: 'Vessa', id: '690000000012345', isPlayer: false, companion: 'Companion Name' }],
    ['non-player', 'Training Droid {600}:700|(1.00,2.00,3.00,180.00)|(100/100)',
      { name: 'Training Droid', id: null, isPlayer: false, companion: null }],
    ['player with white space around', '  @Vessa#1|(1,2,3,4)|(5/6)  ', { name: 'Vessa', id: '1', isPlayer: true, hp: 5, hpMax: 6 }],
  ])('actor: %s', (_w, text, expected) => {
    expect(parseActor(text)).toMatchObject(expected);
  });

  it.each([
    ['empty', ''],
    ['"="', ' = '],
    ['no health part', '@A#1|(1,2,3,4)'],
  ])('no actor: %s', (_w, text) => {
    expect(parseActor(text)).toBeNull();
  });

  it.each([
    ['four fields', '[00:00:00.000] [] [] [] (he4000)'],
    ['missing space between fields', '[00:00:00.000] [][] [] [] []'],
    ['two carriage returns, one left', '[00:00:00.000] [] [] [] []\r'],
    ['bracket inside a field', '[00:00:00.000] [a]b] [] [] []'],
  ])('no line: %s', (_w, text) => {
    expect(parseLine(text)).toBeNull();
  });

  it('takes "=" as the very same actor as the source', () => {
    const line = parseLine('[00:00:00.000] [@A#1|(0,0,0,0)|(1/1)] [ = ] [x] [y]')!;
    expect(line.tgt).toBe(line.src);
  });
});
