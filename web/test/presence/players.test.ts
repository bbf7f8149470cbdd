import { describe, expect, it } from 'vitest';
import {
  activityOf,
  applyLiveMessage,
  hueOf,
  mapLivePlayer,
  mapRegistryPlayer,
  seenHueOf,
  type PlayerView,
  type PresencePlayer,
} from '../../presence';
import { planets } from '../../world';

const now = 1_700_000_000_000;
const narShaddaa = planets.find((p) => p.slug === 'nar-shaddaa')!;

const player = (over: Partial<PresencePlayer> = {}): PresencePlayer => ({
  key: 'he4000:690000000000999',
  characterId: '690000000000999',
  name: 'Vessa',
  server: 'he4000',
  areaId: narShaddaa.id,
  areaName: 'Nar Shaddaa',
  x: 1,
  y: 2,
  h: 3,
  status: 'ic',
  lfrp: false,
  instance: null,
  lastActive: now,
  ...over,
});

describe('activity and hue', () => {
  it.each([
    [now, 'active'],
    [now - 599_999, 'active'],
    [now - 600_000, 'idle'],
    [now - 2_699_999, 'idle'],
    [now - 2_700_000, 'gone'],
    [0, 'gone'],
    [undefined, 'gone'],
  ])('last active %s is %s', (t, expected) => {
    expect(activityOf(t, now)).toBe(expected);
  });

  it.each([
    ['690000000000999', 153, 189],
    ['12', 84, 132],
    ['1000', 0, 0],
  ])('id %s has hue %i, seen-only hue %i', (id, hue, seen) => {
    expect(hueOf(id)).toBe(hue);
    expect(seenHueOf(id)).toBe(seen);
  });
});

describe('player records to views', () => {
  it('a registry player without position or status sits at 0,0,0 invisible; a live one keeps them absent', () => {
    const bare = player({ x: undefined, y: undefined, h: undefined, status: undefined });
    const reg = mapRegistryPlayer(bare);
    expect([reg.x, reg.y, reg.z, reg.status]).toEqual([0, 0, 0, 'invisible']);
    const live = mapLivePlayer(bare);
    expect([live.x, live.y, live.z, live.status]).toEqual([undefined, undefined, undefined, undefined]);
  });

  it('fills faction from the class on the live channel only, and names unknown areas', () => {
    const cls = 'Sith Warrior';
    const live = mapLivePlayer(player({ cls, faction: null, areaName: null, areaId: narShaddaa.id }));
    expect(live.faction).toBe('imp');
    expect(live.cls).toBe(cls);
    expect(live.areaName).toBe(narShaddaa.name);
    const reg = mapRegistryPlayer(player({ cls, faction: null }));
    expect([reg.faction, reg.cls]).toEqual([null, null]);
    expect(mapLivePlayer(player({ areaId: '1', areaName: '' })).areaName).toBe('Unknown');
    expect(live.hue).toBe(153);
    expect(live.heading).toBe(0);
  });
});

describe('applying live messages', () => {
  const friends = { 'he4000:690000000000999': { name: 'Vessa', server: 'he4000', since: 1 } };

  it('snapshot replaces, ping adds, leave removes; unusable messages change nothing', () => {
    let map: Record<string, PlayerView> = { 'he4000:1': mapLivePlayer(player({ key: 'he4000:1', characterId: '1' })) };
    map = applyLiveMessage(map, { type: 'snapshot', players: [player()] }, {}).livePlayers;
    expect(Object.keys(map)).toEqual(['he4000:690000000000999']);
    map = applyLiveMessage(map, { type: 'ping', player: player({ key: 'he4000:2', characterId: '2' }) }, {}).livePlayers;
    expect(Object.keys(map).sort()).toEqual(['he4000:2', 'he4000:690000000000999']);
    map = applyLiveMessage(map, { type: 'leave', key: 'he4000:2' }, {}).livePlayers;
    expect(Object.keys(map)).toEqual(['he4000:690000000000999']);
    for (const bad of [{ type: 'leave', key: 'he4000:nobody' }, { type: 'hello' }, { type: 'snapshot' }, { type: 'ping' }, null, 'x']) {
      expect(applyLiveMessage(map, bad, {}).livePlayers).toBe(map);
    }
    expect(applyLiveMessage(map, { type: 'snapshot', players: [] }, {}).livePlayers).toEqual({});
  });

  it('tells about a friend coming online once, and about a new LFRP mark', () => {
    const first = applyLiveMessage({}, { type: 'snapshot', players: [player()] }, friends);
    expect(first.toasts).toEqual([{ message: `Vessa is on Tolven: ${narShaddaa.name}`, kind: 'ok' }]);
    const again = applyLiveMessage(first.livePlayers, { type: 'snapshot', players: [player()] }, friends);
    expect(again.toasts).toEqual([]);
    const lfrp = applyLiveMessage(again.livePlayers, { type: 'ping', player: player({ lfrp: true }) }, friends);
    expect(lfrp.toasts).toEqual([{ message: `Vessa is looking for RP on ${narShaddaa.name}`, kind: 'ok' }]);
    const stillLfrp = applyLiveMessage(lfrp.livePlayers, { type: 'ping', player: player({ lfrp: true, x: 9 }) }, friends);
    expect(stillLfrp.toasts).toEqual([]);
    const stranger = applyLiveMessage({}, { type: 'ping', player: player({ key: 'he4000:5', characterId: '5' }) }, friends);
    expect(stranger.toasts).toEqual([]);
  });

  it.each([
    ['a planet id', { areaId: narShaddaa.id, areaName: 'Somewhere' }, narShaddaa.name],
    ['a non-planet id with a planet name', { areaId: '42', areaName: 'nar shaddaa' }, narShaddaa.name],
    ['a non-planet area', { areaId: '42', areaName: 'Fury Class Interceptor' }, 'Fury Class Interceptor'],
    ['no area id', { areaId: null, areaName: 'Somewhere' }, 'Somewhere'],
  ])('names the place of %s', (_label, area, place) => {
    const { toasts } = applyLiveMessage({}, { type: 'ping', player: player(area) }, friends);
    expect(toasts[0]!.message).toBe(`Vessa is on Tolven: ${place}`);
  });
});
