import { isDeepStrictEqual } from 'node:util';
import { describe, expect, it } from 'vitest';
import {
  type CombatLogSession,
  type LogCallbacks,
  applyLine,
  feedBytes,
  gameTextDecoder,
  lineTimeMs,
  logNameTime,
  newSession,
  setSessionDay,
} from '../../gamelink';
import { BIG_LOG, corpusBytes, corpusLogs } from '../support/corpus';
import { firstLines, recorder, snapshot, toCrlf, toLf } from './helpers';
import { refFeedText } from './reference';
import { WINDOWS_1252 } from '../../gamelink';

function feedWhole(bytes: Uint8Array, name: string, votes?: Map<string, number>) {
  const s = newSession();
  setSessionDay(s, name);
  const r = recorder();
  const rest = feedBytes(s, bytes, gameTextDecoder, r.cb, votes);
  return { session: s, events: r.events, rest };
}

function feedReference(bytes: Uint8Array, name: string, votes?: Map<string, number>) {
  const s = newSession();
  setSessionDay(s, name);
  const r = recorder();
  refFeedText(s, gameTextDecoder.decode(bytes), r.cb, votes);
  return { session: s, events: r.events };
}

/** What a simple reading of the raw text says the final state must be. */
function factsFromText(text: string) {
  const by = (event: string) => [...text.matchAll(new RegExp(`^\\[[^\\]]*\\] \\[@([^#|/\\]]+)#(\\d+)\\|[^\\]]*\\] \\[[^\\]]*\\] \\[[^\\]]*\\] \\[${event}`, 'gm'))];
  // The owner enters the areas; without an area line, the first discipline line is theirs.
  const owner = by('AreaEntered').at(-1) ?? by('DisciplineChanged')[0];
  const areas = [...text.matchAll(/\[AreaEntered \{\d+\}: (.+?) \{(\d+)\}(?: (.+?) \{(\d+)\})?\] \((he\d+)\)/g)];
  const discs = owner
    ? [...text.matchAll(new RegExp(`\\[@[^#]+#${owner[2]}\\|[^\\]]*\\] \\[[^\\]]*\\] \\[[^\\]]*\\] \\[DisciplineChanged \\{\\d+\\}: (.+?) \\{\\d+\\}/(.+?) \\{`, 'g'))]
    : [];
  const positions = owner
    ? [...text.matchAll(new RegExp(`@[^#\\]]+#${owner[2]}\\|\\((-?[\\d.]+),(-?[\\d.]+),(-?[\\d.]+),(-?[\\d.]+)\\)\\|\\((\\d+)/(\\d+)\\)`, 'g'))]
    : [];
  const lastPos = positions.at(-1);
  return {
    ownerId: owner?.[2] ?? null,
    ownerName: owner?.[1] ?? null,
    area: areas.at(-1)?.[1] ?? null,
    server: areas.at(-1)?.[5] ?? null,
    cls: discs.at(-1)?.[1] ?? null,
    disc: discs.at(-1)?.[2] ?? null,
    pos: lastPos ? lastPos.slice(1, 7).map(Number) : null,
  };
}

describe('real logs', () => {
  it.each(corpusLogs())('%s: owner, server, area, discipline and last position as written', (name) => {
    const bytes = corpusBytes(name);
    const { session, rest } = feedWhole(bytes, name);
    const text = gameTextDecoder.decode(bytes);
    const facts = factsFromText(text);
    expect(rest.length).toBe(0);
    expect(session.lines).toBe(text.split('\n').filter((l) => l !== '').length);
    expect(session.ownerId).toBe(facts.ownerId);
    expect(session.ownerName).toBe(facts.ownerName);
    expect(session.server).toBe(facts.server);
    expect(session.area?.name ?? null).toBe(facts.area);
    expect(session.cls).toBe(facts.cls);
    expect(session.disc).toBe(facts.disc);
    const p = session.pos;
    expect(p ? [p.x, p.y, p.z, p.heading, p.hp, p.hpMax] : null).toEqual(facts.pos);
    for (const [id, s] of session.sightings) {
      expect(id).toMatch(/^\d+$/);
      expect(id).not.toBe(session.ownerId);
      expect(text).toContain(`@${s.name}#${id}|`);
    }
  });

  it('knows the documented facts of the corpus', () => {
    const big = feedWhole(corpusBytes(BIG_LOG), BIG_LOG).session;
    expect([big.ownerName, big.ownerId, big.server, big.area?.name]).toEqual(['Pugonefive', '689739618206834', 'he3001', 'Quesh']);
    expect(big.sightings.size).toBe(0);
    // The log crosses midnight: its last position belongs to 9 October.
    expect(new Date(big.pos!.atMs).getDate()).toBe(9);
    const gotorName = 'combat_2022-04-16_from_gotor_sample1.txt';
    const gotor = feedWhole(corpusBytes(gotorName), gotorName).session;
    expect(gotor.server).toBe('he4002');
    // The operation start writes every member's discipline; the owner stays the owner.
    expect([gotor.ownerName, gotor.cls, gotor.disc]).toEqual(['Zangyef', 'Powertech', 'Shield Tech']);
    expect(gotor.area).toEqual({ name: "Karagga's Palace", id: '833571547775669', mode: '8 Player Veteran', modeId: '836045448953652' });
    const tailName = 'combat_nodate_from_baras_test-tail.txt';
    const tail = feedWhole(corpusBytes(tailName), tailName);
    expect([tail.session.server, tail.session.area?.name]).toEqual(['he3000', 'Oricon']);
    const seen = new Set(tail.events.filter((e) => (e as unknown[])[0] === 'sighting').map((e) => ((e as unknown[])[1] as { name: string }).name));
    // Windows-1252 names ("Ädrika" shows up only with a companion, so is never seen).
    expect(['Jäxxon', 'Ädrika', 'Crusnîk'].filter((n) => seen.has(n))).toEqual(['Jäxxon', 'Crusnîk']);
  });

  it.each(corpusLogs())('%s: same session and callbacks as the reference, with and without votes', (name) => {
    const bytes = corpusBytes(name);
    for (const votes of [undefined, new Map<string, number>()]) {
      const got = feedWhole(bytes, name, votes && new Map());
      const want = feedReference(bytes, name, votes && new Map());
      expect(snapshot(got.session)).toEqual(snapshot(want.session));
      expect(got.events).toEqual(want.events);
    }
  });
});

const BYTE_OF = new Map(WINDOWS_1252.map((c, b) => [String.fromCharCode(c), b]));
/** windows-1252 bytes of a text; characters it cannot hold become "?". */
const cp1252 = (t: string) => new Uint8Array([...t].map((c) => BYTE_OF.get(c) ?? 63));

describe('the byte reader equals the text reader and the reference', () => {
  const TOKENS = ['@', '#', '/', '{', '}', '|', '(', ')', ',', '.', '-', '=', ' ', '\u00a0', '\t', '\r', ']', '[', '7', 'é', '’',
    '@Zed#42', '@Zed#42/Pet {1}:2', '|(1.5,2,3,4)|(1/2)', ' [=] ', '[] ', 'AreaEntered {836045448953664}: Hoth {9}', '(he4000)',
    'DisciplineChanged {1}: A {2}/B {3}', 'Gebiet {836045448953664}: Ort {9}', '\u0081', '\u00ff'];
  let seed = 7;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x80000000);

  it('on generated variants of real lines, with votes and callbacks', () => {
    const source = gameTextDecoder.decode(firstLines(corpusBytes('combat_2022-04-16_from_gotor_sample1.txt'), 400)).split('\r\n');
    for (let round = 0; round < 40; round++) {
      const lines = source.map((l) => {
        if (rnd() < 0.6) return l;
        let m = l;
        for (let k = 0; k < 1 + Math.floor(rnd() * 3); k++) {
          const at = Math.floor(rnd() * (m.length + 1));
          const tok = TOKENS[Math.floor(rnd() * TOKENS.length)];
          m = rnd() < 0.5 ? m.slice(0, at) + tok + m.slice(at) : m.slice(0, at) + m.slice(at + 1 + Math.floor(rnd() * 4));
        }
        return m;
      });
      const bytes = cp1252(lines.join(rnd() < 0.5 ? '\r\n' : '\n') + '\n');
      const byBytes = feedWhole(bytes, 'combat_2022-04-16_21_23_12_979036.txt', new Map());
      const want = feedReference(bytes, 'combat_2022-04-16_21_23_12_979036.txt', new Map());
      expect(snapshot(byBytes.session)).toEqual(snapshot(want.session));
      expect(byBytes.events).toEqual(want.events);
      // Any other decoder takes the text route.
      const s = newSession();
      setSessionDay(s, 'combat_2022-04-16_21_23_12_979036.txt');
      const r = recorder();
      feedBytes(s, bytes, (b: Uint8Array) => gameTextDecoder.decode(b), r.cb, new Map());
      expect(snapshot(s)).toEqual(snapshot(want.session));
      expect(r.events).toEqual(want.events);
    }
  });
});

describe('chunking never changes the result', () => {
  const samples: [string, Uint8Array][] = [
    ['gotor head (CRLF, area, discipline, mode)', firstLines(corpusBytes('combat_2022-04-16_from_gotor_sample1.txt'), 14)],
    ['test-tail head (CRLF, windows-1252 names)', firstLines(corpusBytes('combat_nodate_from_baras_test-tail.txt'), 24)],
    ['big log head (LF)', firstLines(corpusBytes(BIG_LOG), 20)],
  ];
  const variants = samples.flatMap(([what, b]): [string, Uint8Array][] => [
    [what, b],
    [what + ' as LF', toLf(b)],
    [what + ' as CRLF', toCrlf(b)],
  ]);

  it.each(variants)('%s, split at every byte', (_what, bytes) => {
    const want = feedWhole(bytes, 'combat_2024-03-09_23_30_00_000000.txt', new Map());
    expect(want.events.length).toBeGreaterThan(0);
    for (let cut = 0; cut <= bytes.length; cut++) {
      const s = newSession();
      setSessionDay(s, 'combat_2024-03-09_23_30_00_000000.txt');
      const r = recorder();
      const votes = new Map<string, number>();
      const rest = feedBytes(s, bytes.subarray(0, cut), gameTextDecoder, r.cb, votes);
      const second = new Uint8Array(rest.length + bytes.length - cut);
      second.set(rest);
      second.set(bytes.subarray(cut), rest.length);
      expect(feedBytes(s, second, gameTextDecoder, r.cb, votes).length).toBe(0);
      if (!isDeepStrictEqual(r.events, want.events)) expect(r.events, `cut at ${cut}`).toEqual(want.events);
      if (!isDeepStrictEqual(snapshot(s), snapshot(want.session))) expect(snapshot(s), `cut at ${cut}`).toEqual(snapshot(want.session));
    }
  });

  it('gives the same session for CRLF and LF line ends', () => {
    const lf = toLf(corpusBytes('combat_nodate_from_baras_test-tail.txt'));
    const a = feedWhole(lf, 'x').session;
    const b = feedWhole(toCrlf(lf), 'x').session;
    expect(snapshot(a)).toEqual(snapshot(b));
  });
});

const enc = (s: string) => new Uint8Array([...s].map((c) => c.charCodeAt(0)));

describe('feedBytes', () => {
  it.each([
    ['no line feed: all of it is the rest', '[00:00', '[00:00', 0],
    ['ends with a line feed: no rest', 'a\nb\n', '', 0],
    ['unfinished last line', 'x\n[00:0', '[00:0', 0],
    ['empty lines skipped', '\n\n\r\n', '', 0],
    ['one carriage return removed', '[1] [] [] [] []\r\n[2] [] [] [] []\r\r\n', '', 1],
  ])('%s', (_w, input, rest, lines) => {
    const s = newSession();
    const out = feedBytes(s, enc(input), gameTextDecoder);
    expect(String.fromCharCode(...out)).toBe(rest);
    expect(s.lines).toBe(lines);
  });

  it('hands the decoder only the bytes up to the last line feed', () => {
    const seen: number[] = [];
    feedBytes(newSession(), enc('ab\ncd'), (b: Uint8Array) => {
      seen.push(b.length);
      return 'ab\n';
    });
    expect(seen).toEqual([3]);
  });
});

const actor = (name: string, id: string, x = 1, y = 2, z = 3, h = 0, hp = 10) => `@${name}#${id}|(${x},${y},${z},${h})|(${hp}/100)`;
const line = (src: string, tgt = '', effect = 'ApplyEffect {1}: X {2}', ts = '10:00:00.000', rest = '') =>
  `[${ts}] [${src}] [${tgt}] [Ability {3}] [${effect}]${rest}`;
const AREA = (id: string, mode = '') => `AreaEntered {836045448953664}: Place ${id} {${id}}${mode ? ` ${mode} {${mode.length}}` : ''}`;
const DISC = 'DisciplineChanged {836045448953665}: Sith Warrior {1}/Juggernaut {2}';

function run(lines: string[], votes?: Map<string, number>): { s: CombatLogSession; events: unknown[] } {
  const s = newSession();
  const events: unknown[] = [];
  const cb: LogCallbacks = {
    onOwner: (se) => events.push(`owner ${se.ownerId}`),
    onArea: (a, se) => events.push(`area ${a.id}/${a.modeId} pos=${se.pos ? se.pos.x : '-'}`),
    onPos: (p) => events.push(`pos ${p.x}`),
    onSighting: (g, isNew) => events.push(`sight ${g.id} ${isNew ? 'new' : 'known'}`),
  };
  for (const l of lines) applyLine(s, l, cb, votes);
  return { s, events };
}

describe('applyLine', () => {
  const A = actor('Ann', '1'), B = actor('Bob', '2');

  it('votes: 4 from A, 4 from B, then A again makes A the owner', () => {
    const lines = [...Array(4).fill(line(A)), ...Array(4).fill(line(B)), line(A)];
    const { s, events } = run(lines, new Map());
    expect(s.ownerId).toBe('1');
    expect(events.filter((e) => String(e).startsWith('owner'))).toEqual(['owner 1']);
    // Sightings gathered before the owner was known stay, the owner's own id included.
    expect([...s.sightings.keys()]).toEqual(['1', '2']);
    expect(run(lines.slice(0, 8), new Map()).s.ownerId).toBeNull();
    expect(run(lines).s.ownerId).toBeNull();
  });

  it('votes: area and discipline lines do not count, and counting stops at an owner', () => {
    const votes = new Map<string, number>();
    const s = run([line(B, '', DISC), ...Array(4).fill(line(A))], votes).s;
    expect(s.ownerId).toBe('2');
    expect(votes.size).toBe(0);
    const v2 = new Map<string, number>();
    run([line(B, '', 'AreaEntered {1}: broken'), ...Array(4).fill(line(B))], v2);
    expect(v2.get('2')).toBe(5);
  });

  it('fires owner, area, then the position of the area line', () => {
    const { s, events } = run([line(actor('Ann', '1', 5), '', AREA('100'), '10:00:00.000', ' (he4000) <v7.0.0b>')]);
    expect(events).toEqual(['owner 1', 'area 100/null pos=-', 'pos 5']);
    expect(s.server).toBe('he4000');
  });

  it.each([
    ['same area and mode again: nothing, but the record is replaced', [AREA('100', 'Vet'), AREA('100', 'Vet')], 1, true],
    ['same area, another mode: fires and clears', [AREA('100', 'Vet'), AREA('100', 'Master')], 2, false],
    ['a mode name alone never counts', [AREA('100', 'Vet'), AREA('100', 'Vxt')], 1, true],
    ['another area: fires and clears', [AREA('100'), AREA('200')], 2, false],
  ])('%s', (_w, effects, areaEvents, keepsSighting) => {
    const { s, events } = run([line(A, '', effects[0]), line(A, B), line(A, '', effects[1])]);
    expect(events.filter((e) => String(e).startsWith('area')).length).toBe(areaEvents);
    expect(s.sightings.has('2')).toBe(keepsSighting);
    expect(s.area!.mode).toBe(effects[1].includes('Vxt') ? 'Vxt' : s.area!.mode);
  });

  it('an area line from another player switches the owner and keeps cls, disc and area until replaced', () => {
    const { s, events } = run([line(A, '', DISC), line(A, '', AREA('100')), line(A, B), line(actor('Bob', '2', 7), '', AREA('100'))]);
    expect(s.ownerId).toBe('2');
    expect(s.ownerName).toBe('Bob');
    expect([s.cls, s.disc]).toEqual(['Sith Warrior', 'Juggernaut']);
    expect(s.sightings.size).toBe(0);
    // The area id did not change, so only the owner switch is reported.
    expect(events.slice(-2)).toEqual(['owner 2', 'pos 7']);
  });

  it('knows area and discipline lines of a German client by their event ids', () => {
    const { s, events } = run([
      line(A, '', 'GebietBetreten {836045448953664}: Imperiale Flotte {137438989504}', '10:00:00.000', ' (he4000) <v7.0.0b>'),
      line(A, '', 'DisziplinGeändert {836045448953665}: Juggernaut {1}/Wächter {2}'),
    ]);
    expect(events).toEqual(['owner 1', 'area 137438989504/null pos=-', 'pos 1']);
    expect([s.server, s.area?.name, s.cls, s.disc]).toEqual(['he4000', 'Imperiale Flotte', 'Juggernaut', 'Wächter']);
  });

  it('a discipline line names the owner only while none is known', () => {
    const { s, events } = run([line(A, '', DISC), line(B, '', 'DisciplineChanged {836045448953665}: Sage {1}/Seer {2}')]);
    expect(events).toEqual(['owner 1', 'pos 1', 'sight 2 new']);
    expect([s.ownerId, s.cls, s.disc]).toEqual(['1', 'Sith Warrior', 'Juggernaut']);
  });

  it('"=" visits the source twice: the owner moves once, another player is seen twice', () => {
    const own = run([line(A, '', DISC), line(actor('Ann', '1', 9), '=')]);
    expect(own.events.filter((e) => e === 'pos 9')).toEqual(['pos 9']);
    const other = run([line(A, '', DISC), line(B, '=')]);
    expect(other.events.slice(-2)).toEqual(['sight 2 new', 'sight 2 known']);
  });

  it.each([
    ['a companion is neither owner nor sighting', `@Ann#1/Khem Val {4}:5|(1,2,3,4)|(1/1)`, null, 0],
    ['an NPC is neither', 'Training Droid {600}:700|(1.00,2.00,3.00,180.00)|(100/100)', null, 0],
    ['a player without an id is neither', '@Ann|(1,2,3,4)|(1/1)', null, 0],
  ])('%s', (_w, src, owner, sightings) => {
    const { s } = run([line(src, '', DISC), line(src, src)], new Map());
    expect(s.ownerId).toBe(owner);
    expect(s.sightings.size).toBe(sightings);
  });

  it('an empty or malformed source changes nothing, but its target is still taken', () => {
    for (const src of ['', 'garbage']) {
      const { s } = run([line(src, B, AREA('1'), '10:00:00.000', ' (he4000)')]);
      expect([s.ownerId, s.server, s.area]).toEqual([null, null, null]);
      expect([...s.sightings.keys()]).toEqual(['2']);
    }
  });

  it('heading or health alone replace the position without onPos', () => {
    const { s, events } = run([line(A, '', DISC), line(actor('Ann', '1', 1, 2, 3, 90, 55))]);
    expect(events.filter((e) => String(e).startsWith('pos'))).toEqual(['pos 1']);
    expect([s.pos!.heading, s.pos!.hp]).toEqual([90, 55]);
  });

  it('a line that does not match changes nothing and is not counted', () => {
    const { s } = run(['[10:00:00.000] [' + A + '] [] [x]', '[10:00:00.000] [' + A + '][] [] [] []']);
    expect(s.lines).toBe(0);
    expect(s.sightings.size).toBe(0);
  });
});

describe('times', () => {
  const d = (y: number, mo: number, day: number, h = 0, mi = 0, sec = 0, ms = 0) => new Date(y, mo - 1, day, h, mi, sec, ms).getTime();
  const s = newSession();
  setSessionDay(s, 'combat_2024-03-09_23_30_00_000000.txt');
  const early = newSession();
  setSessionDay(early, 'combat_2024-03-09_00_30_00_000000.txt');
  const undated = newSession();
  setSessionDay(undated, 'combat_nodate.txt');

  it.each([
    [s, '00:15:00.000', d(2024, 3, 10, 0, 15)],
    [s, '22:40:00.000', d(2024, 3, 9, 22, 40)],
    [s, '22:29:59.999', d(2024, 3, 10, 22, 29, 59, 999)],
    [s, '23:31:07', d(2024, 3, 9, 23, 31, 7)],
    [early, '00:10:00.000', d(2024, 3, 9, 0, 10)],
    [undated, '00:00:01.000', d(new Date().getFullYear(), new Date().getMonth() + 1, new Date().getDate(), 0, 0, 1)],
  ])('%#: %s', (session, ts, want) => {
    expect(lineTimeMs(session, ts)).toBe(want);
  });

  it('a time that is not digits is not a number', () => {
    expect(lineTimeMs(s, 'ab:cd:ef.ghi')).toBeNaN();
  });

  it.each([
    ['combat_2024-03-09_23_30_00_000000.txt', d(2024, 3, 9, 23, 30)],
    ['combat_2025-10-08_23_54_10_906141.txt', d(2025, 10, 8, 23, 54, 10)],
    ['combat_nodate_from_x.txt', 0],
    ['old_combat_2024-03-09_23_30_00.txt', 0],
  ])('logNameTime(%s)', (name, want) => {
    expect(logNameTime(name)).toBe(want);
  });

  it('leaves a session without a dated name at today', () => {
    expect([undated.startSec, undated.dayBase]).toEqual([0, newSession().dayBase]);
    expect(s.startSec).toBe(84600);
  });
});
