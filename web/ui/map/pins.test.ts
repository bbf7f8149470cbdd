import { describe, expect, it } from 'vitest';
import type { PlayerView } from '../../presence';
import {
  ageText,
  beaconRings,
  beaconStep,
  beaconStepRings,
  beaconSteps,
  hasAnimatedPin,
  nameTag,
  pinLook,
  pinStyle,
  placeTags,
  planPins,
  boxesMeet,
  tagBoxAt,
  pulseRadius,
  showNames,
  snap,
  staleRingRadius,
} from './pins';

const now = 10_000_000;
const player = (over: Partial<PlayerView>): PlayerView => ({
  key: 'he4000:1',
  id: '1',
  name: 'Kesh Varro',
  server: 'he4000',
  cls: null,
  disc: null,
  faction: null,
  planetId: '137438953622',
  areaName: 'Korriban',
  x: 0,
  y: 0,
  z: 0,
  heading: 0,
  status: 'ic',
  lfrp: false,
  instance: null,
  hue: 120,
  lastActive: now - 1000,
  ...over,
});

describe('pin style', () => {
  it.each<[string, Partial<PlayerView>, { hovered?: boolean; dimmed?: boolean }, Partial<ReturnType<typeof pinStyle>>]>([
    ['sharing player', {}, {}, { opacity: 1, colour: '#23a55a', radius: 9, lfrp: false, stale: false, pulse: false }],
    ['out of character', { status: 'ooc' }, {}, { colour: '#f0b232' }],
    ['hovered', {}, { hovered: true }, { radius: 11 }],
    ['own pin pulses', { isMe: true }, {}, { radius: 12, pulse: true }],
    ['own pin with a beacon does not pulse', { isMe: true, lfrp: true }, {}, { pulse: false, lfrp: true }],
    ['beacon while invisible is no beacon', { lfrp: true, status: 'invisible' }, {}, { lfrp: false }],
    ['idle (15 min)', { lastActive: now - 15 * 60000 }, {}, { opacity: 0.55, idle: true }],
    ['dimmed by the search', {}, { dimmed: true }, { opacity: 0.22 }],
    ['seen player', { isSeen: true, lfrp: true }, {}, { opacity: 0.7, colour: '#8b8f98', radius: 8, lfrp: false }],
    ['seen player hovered', { isSeen: true }, { hovered: true }, { opacity: 0.95, radius: 11 }],
    ['seen, idle and dimmed', { isSeen: true, lastActive: now - 15 * 60000 }, { dimmed: true }, { opacity: 0.22 * 0.7 }],
    ['a clock behind the record never gives a negative age', { lastActive: now + 5000 }, {}, { age: 0, stale: false }],
  ])('%s', (_n, over, opts, want) => {
    const s = pinStyle(player(over), { hovered: false, dimmed: false, now, ...opts });
    for (const [k, v] of Object.entries(want)) {
      if (typeof v === 'number') expect(s[k as keyof typeof s], k).toBeCloseTo(v, 12);
      else expect(s[k as keyof typeof s], k).toBe(v);
    }
  });

  it.each([
    ['45 s old is not stale yet', 45000, 9, null],
    ['just over 45 s gets a ring', 45001, 9, 9 + 6 + 45001 / 20000],
    ['own pin at 559 s', 559000, 12, 12 + 6 + 27.95],
    ['own pin reaches 46 at 560 s', 560000, 12, 46],
    ['and stays there', 3_000_000, 12, 46],
  ])('stale ring: %s', (_n, age, radius, want) => {
    const s = pinStyle(player({ lastActive: now - age, isMe: radius === 12 }), { hovered: false, dimmed: false, now });
    if (want === null) expect(s.staleRing).toBeNull();
    else expect(s.staleRing).toBeCloseTo(want, 9);
    if (want !== null) expect(staleRingRadius(radius, age)).toBeCloseTo(want, 9);
  });

  it('the own pulse swings between 1.9 and 1.9 × 1.35 of the radius', () => {
    const rs = Array.from({ length: 2400 }, (_, t) => pulseRadius(12, t));
    expect(Math.min(...rs)).toBeCloseTo(12 * 1.9, 2);
    expect(Math.max(...rs)).toBeCloseTo(12 * 1.9 * 1.35, 2);
  });

  it('beacon rings expand from 1.3 to 3.9 × radius, half a cycle apart, fading out', () => {
    const [a, b] = beaconRings(10, 0);
    expect(a).toEqual({ r: 13, alpha: 0.55 });
    expect(b!.r).toBeCloseTo(26, 9);
    const late = beaconRings(10, 1599)[0]!;
    expect(late.r).toBeCloseTo(39, 1);
    expect(late.alpha).toBeLessThan(0.01);
  });

  it.each([
    ['the cycle start', 0, 0],
    ['a quarter cycle', 400, 16],
    ['just before a step rounds down', 1600 / 64 / 2 - 0.01, 0],
    ['halfway to a step rounds up', 1600 / 64 / 2, 1],
    ['the cycle end wraps to the start', 1599.9, 0],
    ['a later cycle', 3 * 1600 + 800, 32],
    ['before the clock start', -400, 48],
    ['no time at all', NaN, 0],
  ])('beacon sprite step at %s', (_n, t, k) => {
    expect(beaconStep(t)).toBe(k);
  });

  it('a beacon sprite step draws the rings of its time to within a fifth of a pixel', () => {
    for (let t = 0; t < 3200; t += 7) {
      const exact = beaconRings(9, t);
      const drawn = beaconStepRings(9, beaconStep(t));
      for (let i = 0; i < 2; i++) {
        // a ring just restarted at 1.3 × radius may be drawn as the end of its cycle, faded out
        const wrapped = Math.abs(exact[i]!.r - drawn[i]!.r) > 9;
        if (wrapped) expect(Math.min(exact[i]!.alpha, drawn[i]!.alpha), `t=${t}`).toBeLessThan(0.02);
        else expect(Math.abs(exact[i]!.r - drawn[i]!.r), `t=${t}`).toBeLessThan(0.2);
        if (!wrapped) expect(Math.abs(exact[i]!.alpha - drawn[i]!.alpha)).toBeLessThan(0.006);
      }
    }
    expect(beaconSteps * 25).toBe(1600);
  });

  it.each([
    [10.3, 1, 10],
    [10.5, 1, 11],
    [10.3, 2, 10.5],
    [10.2, 2, 10],
    [-3.76, 2, -4],
    [7.1, 1.5, 22 / 3],
  ])('%f CSS px snaps to whole device pixels at ratio %f', (v, dpr, want) => {
    expect(snap(v, dpr)).toBeCloseTo(want, 12);
    expect(Number.isInteger(Math.round(snap(v, dpr) * dpr * 1e9) / 1e9)).toBe(true);
  });
});

describe('what the clock alone changes on a pin', () => {
  const look = (over: Partial<PlayerView>, age: number, named = true) => pinLook(player({ lastActive: now - age, ...over }), now, named);

  it.each([
    ['a fresh pin stays the same for its first 45 s', 1000, 44_000, false],
    ['turning stale adds the ring', 44_000, 46_000, true],
    ['a stale ring grows in half-pixel steps (10 s)', 100_000, 104_000, false],
    ['…and shows the next step', 100_000, 111_000, true],
    ['the age in the tag counts seconds', 60_000, 61_000, true],
    ['and whole minutes later on', 200_000, 204_000, false],
    ['turning idle dims the pin', 4 * 60_000, 20 * 60_000, true],
  ])('%s', (_n, a, b, changed) => {
    expect(look({}, a) !== look({}, b)).toBe(changed);
  });

  it('the age counts only where the tag shows', () => {
    expect(look({}, 60_000, false)).toBe(look({}, 61_000, false));
    expect(look({ isSeen: true }, 60_000, true)).not.toBe(look({ isSeen: true }, 61_000, true));
  });
});

describe('names', () => {
  it.each([
    [18, 1, true],
    [19, 1, false],
    [19, 2.2, false],
    [19, 2.21, true],
  ])('%i players at scale %f: names on all pins %s', (count, scale, want) => {
    expect(showNames(count, scale)).toBe(want);
  });

  it.each([
    ['plain', {}, 'Kesh Varro'],
    ['own', { isMe: true }, 'Kesh Varro (you)'],
    ['beacon and instance', { lfrp: true, instance: 3 }, 'Kesh Varro · LFRP · inst 3'],
    ['stale seconds', { lastActive: now - 89_400 }, 'Kesh Varro · 89s ago'],
    ['stale minutes from 90 s', { lastActive: now - 90_000 }, 'Kesh Varro · 2m ago'],
    ['stale, long ago', { lastActive: now - 1_000_000 }, 'Kesh Varro · 17m ago'],
    ['a name of 24 characters in full', { name: 'Averyveryveryverylongnam' }, 'Averyveryveryverylongnam'],
    ['a longer name cut, the rest kept', { name: 'Averyveryveryverylongname', lfrp: true, isMe: true }, 'Averyveryveryverylongna… (you) · LFRP'],
    ['cut between characters, never inside one', { name: '🚀'.repeat(30) }, '🚀'.repeat(23) + '…'],
  ])('tag: %s', (_n, over, want) => {
    const p = player(over);
    expect(nameTag(p, pinStyle(p, { hovered: false, dimmed: false, now }))).toBe(want);
  });

  it.each([
    [45500, '46s'],
    [89999, '90s'],
    [90000, '2m'],
    [150000, '3m'],
  ])('age %i ms reads %s', (ms, text) => {
    expect(ageText(ms)).toBe(text);
  });
});

describe('planning pins', () => {
  const crowd = (n: number) =>
    Array.from({ length: n }, (_, i) => player({ key: `he4000:${i}`, name: `P${i}`, x: i * 10, y: 0 }));
  const plan = (players: PlayerView[], over: Partial<Parameters<typeof planPins>[1]> = {}) =>
    planPins(players, {
      screenOf: (p) => [p.x, p.y + 100],
      width: 500,
      height: 300,
      hoverKey: null,
      search: '',
      scale: 1,
      now,
      tagWidth: (text) => 7 * text.length + 12,
      ...over,
    });

  it('draws the others first, then the own pin, then the hovered one', () => {
    const ps = [player({ key: 'a', x: 1 }), player({ key: 'me', isMe: true, x: 2 }), player({ key: 'h', x: 3 }), player({ key: 'b', x: 4 })];
    expect(plan(ps, { hoverKey: 'h' }).map((p) => p.player.key)).toEqual(['a', 'b', 'me', 'h']);
  });

  it('with 18 players every pin has its name; with 19 only the own and the hovered', () => {
    expect(plan(crowd(18)).every((p) => p.showName)).toBe(true);
    const ps = crowd(19);
    ps[4] = { ...ps[4]!, isMe: true };
    const named = plan(ps, { hoverKey: 'he4000:7' }).filter((p) => p.showName).map((p) => p.player.key);
    expect(named.sort()).toEqual(['he4000:4', 'he4000:7']);
    expect(plan(ps, { scale: 2.3 }).every((p) => p.showName)).toBe(true);
  });

  it('leaves out pins more than 40 px outside the canvas and players that cannot be placed', () => {
    const ps = [
      player({ key: 'in', x: 540 }),
      player({ key: 'out', x: 541 }),
      player({ key: 'left', x: -41 }),
      player({ key: 'nan', x: NaN }),
    ];
    expect(plan(ps).map((p) => p.player.key)).toEqual(['in']);
    expect(plan([player({ key: 'x' })], { screenOf: () => null })).toEqual([]);
  });

  it('dims pins whose name does not contain the search, ignoring case', () => {
    const ps = [player({ key: 'a', name: 'Ilyra Dane' }), player({ key: 'b', name: 'Quell' })];
    const byKey = Object.fromEntries(plan(ps, { search: ' dAN' }).map((p) => [p.player.key, p.style.opacity]));
    expect(byKey).toEqual({ a: 1, b: 0.22 });
  });

  it('knows when a pin animates', () => {
    expect(hasAnimatedPin([player({})])).toBe(false);
    expect(hasAnimatedPin([player({ lfrp: true })])).toBe(true);
    expect(hasAnimatedPin([player({ lfrp: true, status: 'invisible' })])).toBe(false);
    expect(hasAnimatedPin([player({ isMe: true })])).toBe(true);
  });
});

describe('placing name tags', () => {
  const width = (text: string) => 7 * text.length + 12;
  const plan = (players: PlayerView[], over: Partial<Parameters<typeof planPins>[1]> = {}) =>
    planPins(players, { screenOf: (p) => [p.x, p.y], width: 800, height: 600, hoverKey: null, search: '', scale: 1, now, tagWidth: width, ...over });
  const drawn = (pins: ReturnType<typeof plan>) => pins.filter((p) => p.tag !== null);
  const overlaps = (pins: ReturnType<typeof plan>) => {
    const tags = drawn(pins).map((p) => p.tag!);
    return tags.flatMap((a, i) => tags.slice(i + 1).filter((b) => boxesMeet(a, b)).map((b) => [a, b]));
  };
  // A small deterministic generator: each seed is another crowd.
  const random = (seed: number) => () => ((seed = (seed * 1664525 + 1013904223) >>> 0) / 2 ** 32);

  /** Twelve pins within a few pixels: the own one last in the list, a friend, a beacon, some seen. */
  function cluster(seed: number): PlayerView[] {
    const r = random(seed);
    return Array.from({ length: 12 }, (_, i) =>
      player({
        key: `he4000:${i}`,
        name: ['Tarrin Solus', 'Vex', 'Ilyra Dane', 'Quell Aros-Verenthi', 'Mo', 'Kesh Varro'][i % 6]! + ` ${i}`,
        x: 400 + r() * 4,
        y: 300 + r() * 4,
        status: i % 3 === 0 ? 'ooc' : 'ic',
        lfrp: i === 5,
        isSeen: i === 2 || i === 7,
        isMe: i === 11,
      }),
    );
  }

  it.each([1, 2, 3, 7, 42, 99, 1234, 65535])('a cluster of 12 pins (seed %i): no two tags meet, the own, friend and beacon tags stay', (seed) => {
    const pins = plan(cluster(seed), { friends: new Set(['he4000:9']) });
    expect(pins.every((p) => p.showName)).toBe(true);
    expect(overlaps(pins)).toEqual([]);
    const keys = new Set(drawn(pins).map((p) => p.player.key));
    for (const k of ['he4000:11', 'he4000:9', 'he4000:5']) expect(keys.has(k), k).toBe(true);
    // a log-only person never keeps a tag while a sharing player loses theirs
    const dropped = pins.filter((p) => p.tag === null);
    if (dropped.some((p) => !p.player.isSeen)) expect(keys.has('he4000:2') || keys.has('he4000:7')).toBe(false);
  });

  it('the hovered tag and the own tag are both drawn in a crowd', () => {
    const pins = plan(cluster(5), { hoverKey: 'he4000:4' });
    const keys = drawn(pins).map((p) => p.player.key);
    expect(keys).toContain('he4000:4');
    expect(keys).toContain('he4000:11');
    expect(overlaps(pins)).toEqual([]);
  });

  it.each<[string, Array<[number, number]>, string[]]>([
    ['pins far apart keep their tags below', [[100, 100], [400, 100]], ['below', 'below']],
    ['a second pin on the same spot moves its tag above', [[200, 200], [200, 200]], ['below', 'above']],
    ['a third one goes to the right', [[200, 200], [200, 200], [200, 200]], ['below', 'above', 'right']],
  ])('%s', (_n, at, sides) => {
    const ps = at.map(([x, y], i) => player({ key: `k${i}`, name: `N${i}`, x, y }));
    const pins = plan(ps);
    const sideOf = (p: (typeof pins)[number]) =>
      (['below', 'above', 'right', 'left'] as const).find((side) => {
        const b = tagBoxAt(p.x, p.y, p.style.radius, p.tag!.w, side);
        return b.x === p.tag!.x && b.y === p.tag!.y;
      });
    expect(pins.map(sideOf)).toEqual(sides);
  });

  it('pins without a name keep no tag, and placing again gives the same tags', () => {
    const ps = Array.from({ length: 19 }, (_, i) => player({ key: `k${i}`, name: `N${i}`, x: 10 + i * 40, y: 50 }));
    const pins = plan(ps);
    expect(drawn(pins).length).toBe(0);
    const again = placeTags(pins, { width, hoverKey: null });
    expect(again).toEqual(pins);
  });
});
