import { describe, expect, it } from 'vitest';
import { buildLevelModel, planetMaps, type LevelStack, type MapTile } from '../../world';
import type { PlayerView } from '../../presence';
import {
  groundOf,
  isoBaseHeight,
  levelButtons,
  levelSpacing,
  pickNearest,
  pickerStack,
  referenceHeight,
  shownLevel,
  stackedHeight,
  stepLevel,
} from './picking';

const KORRIBAN = '137438953622';
const ACADEMY = '137438954379+137438954385+137438956732';
const entry = planetMaps(KORRIBAN)!;
const model = buildLevelModel(entry);
const academy = model.clusters.find((s) => s.key === ACADEMY)!;
const [L1, L2, L3] = academy.levels as [MapTile, MapTile, MapTile];

const player = (over: Partial<PlayerView>): PlayerView => ({
  key: 'he4000:1',
  id: '1',
  name: 'Test',
  server: 'he4000',
  cls: null,
  disc: null,
  faction: null,
  planetId: KORRIBAN,
  areaName: 'Korriban',
  x: 0,
  y: 0,
  z: 0,
  heading: 0,
  status: 'ic',
  lfrp: false,
  instance: null,
  hue: 0,
  lastActive: 1,
  ...over,
});

describe('pin picking', () => {
  const pins = [
    { key: 'a', x: 100, y: 100 },
    { key: 'b', x: 110, y: 100 },
  ];
  it.each([
    ['nearest of two', 104, 100, 'a'],
    ['nearest of two, other side', 106, 100, 'b'],
    ['just inside 14 px', 100, 86.1, 'a'],
    ['just outside 14 px', 100 - 14.01, 100, null],
    ['not a number', NaN, 100, null],
  ])('%s', (_n, x, y, want) => {
    expect(pickNearest(pins, x, y)).toBe(want);
  });
});

describe('positions', () => {
  it.each<[string, Partial<PlayerView>, [number, number, number] | null]>([
    ['a record without a position stands at the origin', { x: 0, y: 0, z: 0 }, [0, 0, 0]],
    ['a position is kept', { x: 12, y: -4, z: 9 }, [12, -4, 9]],
    ['NaN is rejected', { x: NaN, y: 1, z: 1 }, null],
    ['infinity is rejected', { x: 1, y: -Infinity, z: 1 }, null],
    ['an absent position is rejected', { x: undefined as unknown as number }, null],
    ['a bad height counts as none', { x: 3, y: 4, z: NaN }, [3, 4, 0]],
  ])('%s', (_n, over, want) => {
    expect(groundOf(player(over))).toEqual(want);
  });

  it.each<[string, PlayerView | undefined, PlayerView | undefined, number | undefined]>([
    ['the hovered player wins', player({ z: 45 }), player({ z: 90 }), 4.5],
    ['a hovered player without position falls back to the own', player({ z: 0 }), player({ z: 90 }), 9],
    ['no one', undefined, undefined, undefined],
  ])('reference height: %s', (_n, hovered, me, want) => {
    expect(referenceHeight(hovered, me)).toBe(want);
  });
});

describe('level picker', () => {
  it('shows the user\'s stack while the centre is inside it, else the stack under the centre', () => {
    const me = player({ x: -400, y: 0, z: 45, isMe: true });
    expect(pickerStack(model, KORRIBAN, me, -380, 10)?.key).toBe(ACADEMY);
    // centre over the Tomb of Ajunta Pall: its own two-level stack
    const tomb = pickerStack(model, KORRIBAN, me, 560, -120);
    expect(tomb?.levels.map((l) => l.label)).toEqual(['Tomb of Ajunta Pall', 'Tomb of Ajunta Pall · Level 2']);
    // open ground: the user's stack
    expect(pickerStack(model, KORRIBAN, me, 0, -250)?.key).toBe(ACADEMY);
    expect(pickerStack(model, KORRIBAN, undefined, 0, -250)).toBeUndefined();
  });

  it('lists levels highest first with short labels, numbering repeats from the lowest', () => {
    expect(levelButtons(academy).map((b) => b.text)).toEqual(['Sith Academy · Level 3', 'Sith Academy · Level 2', 'Sith Academy']);
    const twin: LevelStack = {
      key: 'x',
      bounds: [0, 1, 0, 1],
      levels: [
        { ...L1, id: 'a', label: 'Korriban › Deck' },
        { ...L2, id: 'b', label: 'Hangar' },
        { ...L3, id: 'c', label: 'Deck' },
      ],
    };
    expect(levelButtons(twin).map((b) => b.text)).toEqual(['Deck · 2', 'Hangar', 'Deck · 1']);
  });

  // "[" is down, "]" is up
  it.each<[string, boolean, Record<string, string>, number | undefined, boolean, string]>([
    ['iso, no pick: "[" picks the top level', true, {}, 4.5, false, L3.id],
    ['iso, no pick: "]" picks the lowest level', true, {}, 4.5, true, L1.id],
    ['flat: "]" picks the level above the one shown', false, {}, 4.5, true, L3.id],
    ['flat: "[" below the one shown', false, {}, 4.5, false, L1.id],
    ['flat: "]" from the top wraps to the bottom', false, { [ACADEMY]: L3.id }, 4.5, true, L1.id],
    ['iso with a pick: "[" from the lowest wraps to the top', true, { [ACADEMY]: L1.id }, undefined, false, L3.id],
  ])('%s', (_n, iso, picks, refZ, up, want) => {
    const shown = shownLevel(model, academy, new Map(Object.entries(picks)), refZ, iso);
    expect(stepLevel(academy, shown, up)?.id).toBe(want);
  });

  it('shows level 2 at its height in the flat view and nothing picked in the isometric one', () => {
    expect(shownLevel(model, academy, new Map(), 4.5, false)?.id).toBe(L2.id);
    expect(shownLevel(model, academy, new Map(), 4.5, true)).toBeUndefined();
  });
});

describe('stacking', () => {
  it('spaces levels evenly: 3 m a slider step', () => {
    expect(levelSpacing(2.5)).toBe(75);
    expect(stackedHeight(-10, 2, 75)).toBeCloseTo(-10 + 2.35 * 75, 12);
  });

  it.each<[string, PlayerView | undefined, MapTile[], number]>([
    ['under the own character', player({ z: 45 }), [], -15],
    ['under the median lowest floor height', undefined, [L3, L1, L2], 10 * L2.height[0] - 60],
    ['at 0 without floors', undefined, [], 0],
  ])('base height %s', (_n, me, floors, want) => {
    expect(isoBaseHeight(me, floors)).toBeCloseTo(want, 9);
  });
});
