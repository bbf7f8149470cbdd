import { describe, expect, it } from 'vitest';
import type { PlayerView } from '../../presence';
import { countLine, hoverLines, memberGroups, memberLine, placeLine } from './members';

const KORRIBAN = '137438953622';
const now = 50_000_000;
let n = 0;
const player = (over: Partial<PlayerView>): PlayerView => ({
  key: `he4000:${++n}`,
  id: String(n),
  name: 'Someone',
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
  lastActive: now - 1000,
  ...over,
});

describe('members panel groups', () => {
  const me = player({ name: 'Zed', isMe: true });
  const friend = player({ name: 'Yara' });
  const beacon = player({ name: 'Xan', lfrp: true });
  const plain = player({ name: 'abe' });
  const plain2 = player({ name: 'Bo' });
  const ooc = player({ name: 'Orla', status: 'ooc' });
  const seenFriend = player({ name: 'Zora', isSeen: true, status: 'ooc' });
  const seen = player({ name: 'Ada', isSeen: true, status: 'ooc' });
  const all = [plain2, seen, beacon, ooc, plain, me, seenFriend, friend];
  const friends = { [friend.key]: {}, [seenFriend.key]: {} };

  it('sorts the own first, then friends, then beacons, then by name; seen players apart, friends first', () => {
    const groups = memberGroups(all, '', friends);
    expect(groups.map((g) => [g.id, g.title, g.players.map((p) => p.name)])).toEqual([
      ['ic', 'In Character', ['Zed', 'Yara', 'Xan', 'abe', 'Bo']],
      ['ooc', 'Out of Character', ['Orla']],
      ['seen', 'Not on Tolven', ['Zora', 'Ada']],
    ]);
    expect(groups[2]!.tooltip).toBe('Players your combat log mentioned nearby.');
  });

  it.each<[string, Array<[string, string[]]>]>([
    ['XA', [['ic', ['Xan']]]],
    ['zo', [['seen', ['Zora']]]],
  ])('the search %j hides everyone whose name does not hold it, seen players too', (search, want) => {
    const groups = memberGroups(all, search, friends);
    expect(groups.map((g) => [g.id, g.players.map((p) => p.name)])).toEqual(want);
  });

  it('has no group at all for an empty planet', () => {
    expect(memberGroups([], '', {})).toEqual([]);
  });
});

describe('member lines', () => {
  it.each<[string, Partial<PlayerView>, string]>([
    ['status', {}, 'In Character'],
    ['instance', { instance: 4, status: 'ooc' }, 'Out of Character · instance 4'],
    ['idle', { lastActive: now - 14.6 * 60000 }, 'In Character · idle 15 min'],
    ['own location', { isMe: true, x: -400, y: 0, z: 45 }, 'Sith Academy · Level 2'],
    ['own without position', { isMe: true }, 'In Character'],
    ['seen', { isSeen: true, lastActive: now - 3 * 3600_000 }, 'last seen 3 h ago'],
  ])('%s', (_n, over, want) => {
    expect(memberLine(player(over), KORRIBAN, now)).toBe(want);
  });
});

describe('hover card', () => {
  it('sharing player with a place and a stale position', () => {
    const p = player({ name: 'Kesh', status: 'ooc', instance: 2, x: -400, y: 0, z: 45, lastActive: now - 120_000 });
    expect(hoverLines(p, KORRIBAN, now)).toEqual({
      name: 'Kesh',
      server: 'Darth Malgus',
      headline: 'Out of Character · instance 2',
      path: 'Korriban › Sith Academy › Sith Academy · Level 2',
      activity: 'Out of Character · active now',
      stale: 'Position from 2 min ago. The game only logs a position when something happens; any ability refreshes it.',
    });
  });

  it.each<[string, Partial<PlayerView>, Record<string, string | undefined>]>([
    ['own beacon', { isMe: true, lfrp: true, name: 'Vessa' }, { name: 'Vessa (you)', headline: 'Looking for RP', path: undefined }],
    ['seen player', { isSeen: true, lastActive: now - 600_000 }, { headline: 'Not on Tolven', lastSeen: 'last seen 10 min ago', activity: undefined }],
    ['unknown server shows its id', { server: 'he9999' }, { server: 'he9999' }],
    ['idle player', { lastActive: now - 20 * 60000 }, { activity: 'In Character · 20 min ago' }],
  ])('%s', (_n, over, want) => {
    const lines = hoverLines(player(over), KORRIBAN, now);
    for (const [k, v] of Object.entries(want)) expect(lines[k as keyof typeof lines], k).toBe(v);
  });
});

describe('information box', () => {
  it.each<[string, Partial<PlayerView> | undefined, ReturnType<typeof placeLine>]>([
    ['on a floor', { x: -400, y: 0, z: 45 }, { lead: 'Korriban › Sith Academy › ', last: 'Sith Academy · Level 2', floor: true }],
    ['on the world map', { x: 700, y: 300, z: 1 }, { lead: '', last: 'Korriban', floor: false }],
    ['without a position', { x: 0, y: 0, z: 0 }, null],
    ['not here', undefined, null],
  ])('%s', (_n, over, want) => {
    expect(placeLine(KORRIBAN, over ? player({ isMe: true, ...over }) : undefined)).toEqual(want);
  });

  it('counts the players', () => {
    expect(countLine(3, true)).toBe('3 on the map · you are here');
    expect(countLine(0, false)).toBe('0 on the map');
  });
});
