import { describe, expect, it } from 'vitest';
import type { CombatLogSession, LogCharacter } from '../../gamelink';
import type { PlayerView } from '../../presence';
import { initialAppState, type AppState } from '../../state/appState';
import {
  memoLast,
  selectActivePlayer,
  selectActiveStatus,
  selectPlayersOnPlanet,
  selectPopulation,
  selectSeenPlayers,
  selectServerPlayers,
} from '../../state/selectors';

const NAR = '137438987989'; // Nar Shaddaa
const TAT = '137438987025'; // Tatooine
const NOW = 1_700_000_000_000;

function session(over: Partial<CombatLogSession> = {}): CombatLogSession {
  return {
    ownerId: '111',
    ownerName: 'Vessa',
    server: 'he4000',
    cls: 'Sith Warrior',
    disc: 'Juggernaut',
    area: { name: 'Nar Shaddaa', id: NAR, mode: null, modeId: null },
    pos: { x: 10, y: 20, z: 3, heading: 0, hp: 1, hpMax: 1, at: '10:00:00.000', atMs: NOW - 1000 },
    sightings: new Map(),
    lines: 5,
    overlongLines: 0,
    overlongBytes: 0,
    dayBase: 0,
    startSec: 0,
    ...over,
  };
}

function sighting(id: string, name: string, atMs = NOW - 1000) {
  return { id, name, x: 1, y: 2, z: 3, at: '10:00:00.000', atMs };
}

function player(key: string, over: Partial<PlayerView> = {}): PlayerView {
  const [server, id] = key.split(':');
  return {
    key,
    id,
    name: id,
    server,
    cls: null,
    disc: null,
    faction: null,
    planetId: NAR,
    areaName: 'Nar Shaddaa',
    x: 0,
    y: 0,
    z: 5,
    heading: 0,
    status: 'ic',
    lfrp: false,
    instance: null,
    hue: 0,
    lastActive: NOW - 60_000,
    ...over,
  };
}

function state(over: Partial<AppState> = {}): AppState {
  return { ...initialAppState('', NOW), clock: NOW, ...over };
}

describe('memoLast', () => {
  it('returns the remembered result only while every input is identical', () => {
    let runs = 0;
    const f = memoLast((a: object, b: number) => ({ a, b, run: ++runs }));
    const a = {};
    const first = f(a, 1);
    expect(f(a, 1)).toBe(first);
    expect(f({}, 1)).not.toBe(first);
    expect(f(a, 2).run).toBe(3);
  });
});

describe('selectActivePlayer', () => {
  const scanned: LogCharacter = {
    id: '222',
    name: 'Kira',
    server: 'he4001',
    cls: 'Jedi Knight',
    disc: null,
    area: { name: 'Tatooine', id: TAT, mode: null, modeId: null },
    pos: { x: 5, y: 6, z: 7, heading: 90, hp: 1, hpMax: 1, at: '09:00:00.000', atMs: NOW - 5000 },
    lastSeen: NOW - 9000,
    lastEventMs: NOW - 5000,
    sessions: 2,
  };

  it.each([
    ['no active key', state(), null],
    [
      'the live character',
      state({ activeKey: 'he4000:111', live: session(), charStatus: { 'he4000:111': { status: 'ic', lfrp: true, instance: 3 } } }),
      { name: 'Vessa', planetId: NAR, x: 10, status: 'ic', lfrp: true, instance: 3, lastActive: NOW - 1000, isMe: true },
    ],
    [
      'a scanned character while the log follows another one',
      state({ activeKey: 'he4001:222', myChars: [scanned], live: session() }),
      { name: 'Kira', server: 'he4001', id: '222', planetId: TAT, x: 5, status: 'invisible', lastActive: NOW - 5000 },
    ],
    [
      'a key known nowhere',
      state({ activeKey: 'he4000:999' }),
      { name: '?', planetId: null, areaName: 'Unknown', x: 0, z: 0, lastActive: 0 },
    ],
  ])('%s', (_name, s, expected) => {
    const got = selectActivePlayer(s);
    if (expected === null) expect(got).toBeNull();
    else expect(got).toMatchObject(expected);
  });

  it('keeps its result while unrelated fields change', () => {
    const s = state({ activeKey: 'he4000:111', live: session() });
    const first = selectActivePlayer(s);
    expect(selectActivePlayer({ ...s, search: 'x', hoverKey: 'a' })).toBe(first);
    expect(selectActivePlayer({ ...s, live: session() })).not.toBe(first);
  });

  it('selectActiveStatus falls back to invisible and is stable', () => {
    const s = state({ activeKey: 'he4000:111' });
    expect(selectActiveStatus(s)).toMatchObject({ status: 'invisible', lfrp: false, instance: null });
    expect(selectActiveStatus({ ...s, search: 'x' })).toBe(selectActiveStatus(s));
  });
});

describe('selectSeenPlayers', () => {
  it('maps the live sightings on a planet, in order, with the seen hue', () => {
    const live = session({ sightings: new Map([['5999', sighting('5999', 'Orla')], ['6001', sighting('6001', 'Zed')]]) });
    const seen = selectSeenPlayers(state({ live }));
    expect(seen.map((p) => [p.key, p.name, p.hue, p.status, p.isSeen, p.planetId])).toEqual([
      ['he4000:5999', 'Orla', 189, 'ooc', true, NAR],
      ['he4000:6001', 'Zed', 11, 'ooc', true, NAR],
    ]);
  });

  it('is empty off any planet', () => {
    const live = session({
      area: { name: 'Hammer Station', id: '1', mode: 'Veteran', modeId: '2' },
      sightings: new Map([['5999', sighting('5999', 'Orla')]]),
    });
    expect(selectSeenPlayers(state({ live }))).toEqual([]);
  });
});

describe('selectPlayersOnPlanet', () => {
  const live = session({
    sightings: new Map([
      ['301', sighting('301', 'Known to the registry')],
      ['302', sighting('302', 'Also live')],
      ['303', sighting('303', 'Only seen')],
      ['304', sighting('304', 'Seen long ago', NOW - 3_000_000)],
    ]),
  });
  const base = state({
    activeKey: 'he4000:111',
    live,
    charStatus: { 'he4000:111': { status: 'ooc', lfrp: false, instance: null } },
    livePlayers: {
      'he4000:302': player('he4000:302'),
      'he4000:111': player('he4000:111', { name: 'my own echo' }),
      'he4000:400': player('he4000:400', { planetId: TAT }),
      'he4001:401': player('he4001:401'),
      'he4000:402': player('he4000:402', { lastActive: NOW - 3_000_000 }),
    },
    registry: { he4000: { at: NOW, players: [player('he4000:301')], error: null } },
  });

  it('lists me, then live players, then seen players nobody else knows', () => {
    const keys = selectPlayersOnPlanet(base, 'he4000', 'nar-shaddaa').map((p) => p.key);
    expect(keys).toEqual(['he4000:111', 'he4000:302', 'he4000:303']);
  });

  it('neither draws nor counts an invisible active character', () => {
    const s = { ...base, charStatus: { 'he4000:111': { status: 'invisible' as const, lfrp: false, instance: null } } };
    expect(selectPlayersOnPlanet(s, 'he4000', 'nar-shaddaa').map((p) => p.key)).not.toContain('he4000:111');
    const pop = selectPopulation(s);
    expect(pop.byServer).toEqual({ he4000: 3, he4001: 1 });
    expect(pop.byPlanet).toEqual({ [NAR]: 2, [TAT]: 1 });
    // visible again: counted once, its own live echo never
    const visible = selectPopulation(base);
    expect(visible.byServer.he4000).toBe(4);
    expect(visible.byPlanet[NAR]).toBe(3);
  });

  it('is empty for a slug the catalogue does not know', () => {
    expect(selectPlayersOnPlanet(base, 'he4000', 'no-such-planet')).toEqual([]);
  });

  it('with showSeen off never lists seen players and keeps the same list', () => {
    const s = { ...base, showSeen: false };
    const first = selectPlayersOnPlanet(s, 'he4000', 'nar-shaddaa');
    expect(first.some((p) => p.isSeen)).toBe(false);
    expect(selectPlayersOnPlanet({ ...s, search: 'q', hoverKey: 'x' }, 'he4000', 'nar-shaddaa')).toBe(first);
    // a new live copy only changes the seen list, which is not an input while showSeen is off
    const s2 = { ...s, live: { ...live, sightings: new Map(live.sightings) } };
    expect(selectPlayersOnPlanet(s2, 'he4000', 'nar-shaddaa').map((p) => p.key)).toEqual(first.map((p) => p.key));
  });

  it('selectServerPlayers leaves out the active character and other servers', () => {
    const got = selectServerPlayers(base, 'he4000');
    expect(got.map((p) => p.key)).toEqual(['he4000:302', 'he4000:400', 'he4000:402']);
    expect(selectServerPlayers({ ...base, search: 'x' }, 'he4000')).toBe(got);
  });
});
