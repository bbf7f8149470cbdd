// The registry's rows, filters, sorting and the activity grid's move into local time.
import { describe, expect, it } from 'vitest';
import type { LogCharacter, LogEncounter } from '../../gamelink';
import { hueOf, type PlayerView } from '../../presence';
import type { Note } from '../../state';
import { cellTooltip, shiftGrid, spanText } from './activity';
import {
  buildRows,
  filterRows,
  nextSort,
  noFilters,
  notePreviewOf,
  sortRows,
  summarise,
  withOnline,
  type RegistryRow,
  type RowSources,
} from './rows';

const S = 'he4000';
const now = 1_760_000_000_000;

function player(id: string, name: string, over: Partial<PlayerView> = {}): PlayerView {
  return {
    key: `${S}:${id}`,
    id,
    name,
    server: S,
    cls: null,
    disc: null,
    faction: null,
    planetId: null,
    areaName: 'Unknown',
    x: 0,
    y: 0,
    z: 0,
    heading: 0,
    status: 'ooc',
    lfrp: false,
    instance: null,
    hue: hueOf(id),
    lastActive: now - 60_000,
    ...over,
  };
}

function encounter(id: string, name: string, over: Partial<LogEncounter> = {}): LogEncounter {
  return { id, name, x: 0, y: 0, z: 0, at: '', atMs: now, server: S, areaId: '', areaName: '', lastSeen: now - 3_600_000, times: 1, ...over };
}

function sources(over: Partial<RowSources> = {}): RowSources {
  return { server: S, registryPlayers: [], livePlayers: [], me: null, myChars: [], encounters: [], friends: {}, met: {}, ...over };
}

const keys = (rows: readonly RegistryRow[]) => rows.map((r) => r.key);

describe('registry rows', () => {
  it('lists a live player once with the live fields, and the active character even when the registry omits it', () => {
    const reg = [player('1', 'Aric', { status: 'invisible', lastActive: now - 10 * 3_600_000 }), player('2', 'Bel')];
    const live = [player('1', 'Aric', { status: 'ic', lastActive: now - 1000 })];
    const me = player('9', 'Me', { isMe: true, status: 'ic' });
    const rows = withOnline(buildRows(sources({ registryPlayers: reg, livePlayers: live, me })), now);
    expect(keys(rows.all)).toEqual([`${S}:1`, `${S}:2`, `${S}:9`]);
    expect(rows.all[0]!.status).toBe('ic');
    expect(keys(rows.online)).toEqual(keys(rows.all));
    expect(summarise(rows)).toEqual({ online: 3, inCharacter: 2, lookingForRp: 0, onTolven: 3 });
  });

  it('keeps a logged person under "Not on Tolven" only until the registry knows them', () => {
    const enc = [encounter('5', 'Cyd')];
    expect(keys(buildRows(sources({ encounters: enc })).seen)).toEqual([`${S}:5`]);
    const later = buildRows(sources({ encounters: enc, registryPlayers: [player('5', 'Cyd')] }));
    expect(later.seen).toEqual([]);
    expect(keys(later.all)).toEqual([`${S}:5`]);
  });

  it('shows a friend known only by name as a seen row, with the met record last area or "-"', () => {
    const friends = {
      [`${S}:@zed`]: { name: 'Zed', server: S, since: 1 },
      [`${S}:77`]: { name: 'Yra', server: S, since: 1 },
      'he3000:@other': { name: 'Other', server: 'he3000', since: 1 },
    };
    const met = { [`${S}:77`]: { name: 'Yra', server: S, times: 2, first: 1, last: now - 5000, areas: {}, lastArea: '137', areaNames: { '137': 'Lost Ship' } } };
    const rows = buildRows(sources({ friends, met }));
    expect(rows.friends.map((r) => [r.name, r.isSeen, r.where, r.lastActive])).toEqual([
      ['Zed', true, '-', 0],
      ['Yra', true, 'Lost Ship', now - 5000],
    ]);
  });

  it('lists own characters with the active one carrying its status', () => {
    const ch = (id: string, name: string): LogCharacter => ({
      id, name, server: S, cls: null, disc: null, area: { id: '', name: 'Odessen' } as never, pos: null, lastSeen: now - 100, lastEventMs: 0, sessions: 1,
    });
    const me = player('11', 'Ana', { isMe: true, status: 'ic', lfrp: true });
    const rows = buildRows(sources({ myChars: [ch('11', 'Ana'), ch('12', 'Bo')], me }));
    expect(rows.mine.map((r) => [r.name, r.status, r.lfrp, r.isMe, r.lastActive])).toEqual([
      ['Ana', 'ic', true, true, now - 100],
      ['Bo', null, false, true, now - 100],
    ]);
  });
});

describe('registry filters and sorting', () => {
  const rows = [
    { ...player('1', 'Ceri', { status: 'ic', lastActive: now - 3 }) },
    { ...player('2', 'abel', { status: 'ooc', lastActive: now - 1, lfrp: true }) },
    { ...player('3', 'Bran', { status: 'ic', lastActive: now - 2 }) },
    { ...player('4', 'Dov', { lastActive: now - 9, isMe: true }) },
  ].map((p) => buildRows(sources({ registryPlayers: [p] })).all[0]!);
  rows[3]!.isMe = true;
  const friend = (k: string) => k === `${S}:3`;
  const none = () => '';

  it.each([
    ['active ▼', nextSort({ column: 'name', descending: false }, 'active'), ['Dov', 'Bran', 'abel', 'Ceri']],
    ['name ▲', nextSort({ column: 'active', descending: true }, 'name'), ['Dov', 'Bran', 'abel', 'Ceri']],
    ['name ▼', { column: 'name' as const, descending: true }, ['Dov', 'Bran', 'Ceri', 'abel']],
    ['status ▲', { column: 'status' as const, descending: false }, ['Dov', 'Bran', 'Ceri', 'abel']],
  ])('own first, then friends, then %s', (_label, order, names) => {
    expect(sortRows(rows, order, friend, none).map((r) => r.name)).toEqual(names);
  });

  it('flips the direction on the current column and starts "active" descending', () => {
    expect(nextSort({ column: 'name', descending: false }, 'name')).toEqual({ column: 'name', descending: true });
    expect(nextSort({ column: 'name', descending: true }, 'active')).toEqual({ column: 'active', descending: true });
    expect(nextSort({ column: 'active', descending: true }, 'note')).toEqual({ column: 'note', descending: false });
  });

  it('applies status, LFRP and search (name, place or note) together', () => {
    const notes: Record<string, Note> = { [`${S}:@ceri`]: { key: `${S}:@ceri`, name: 'Ceri', server: S, doc: null, text: 'Runs the cantina\nsecret', updated: 1 } };
    const preview = (r: RegistryRow) => notePreviewOf(r, notes);
    expect(filterRows(rows, { ...noFilters, status: 'ic' }, preview).map((r) => r.name)).toEqual(['Ceri', 'Bran']);
    expect(filterRows(rows, { ...noFilters, lfrp: true }, preview).map((r) => r.name)).toEqual(['abel']);
    expect(filterRows(rows, { ...noFilters, search: '  CANTINA ' }, preview).map((r) => r.name)).toEqual(['Ceri']);
    expect(preview(rows[0]!)).toBe('Runs the cantina secret');
  });
});

describe('activity grid span', () => {
  it.each([
    [1, 'last day'],
    [2, 'last 2 days'],
    [90, 'last 90 days'],
  ])('%i days reads %s', (days, text) => {
    expect(spanText(days)).toBe(text);
  });
});

describe('activity grid in local time', () => {
  const single = (day: number, hour: number, v = 3) => {
    const g = Array.from({ length: 7 }, () => new Array(24).fill(0));
    g[day]![hour] = v;
    return g;
  };
  const where = (g: number[][]) => {
    const out: Array<[number, number, number]> = [];
    g.forEach((row, d) => row.forEach((v, h) => v && out.push([d, h, v])));
    return out;
  };

  // getTimezoneOffset is minutes to add to local time for UTC: −330 is 5.5 h ahead.
  it.each([
    ['+5.5 h: Monday 18:00 UTC is Tuesday 0h', -330, [0, 18], [1, 0]],
    ['+5.5 h: Sunday 20:00 UTC wraps to Monday 2h', -330, [6, 20], [0, 2]],
    ['−7 h: Monday 03:00 UTC is Sunday 20h', 420, [0, 3], [6, 20]],
    ['+13 h: Sunday 12:00 UTC is Monday 1h', -780, [6, 12], [0, 1]],
    ['+13 h: Wednesday 05:00 UTC is Wednesday 18h', -780, [2, 5], [2, 18]],
    ['UTC stays put', 0, [3, 7], [3, 7]],
  ])('%s', (_label, offset, [d, h], [ld, lh]) => {
    const shifted = shiftGrid(single(d!, h!), offset as number);
    expect(where(shifted)).toEqual([[ld, lh, 3]]);
    expect(shifted.map((r) => r.length)).toEqual([24, 24, 24, 24, 24, 24, 24]);
  });

  it('adds values that land on the same local hour', () => {
    const g = single(0, 10, 2);
    g[0]![11] = 5; // with +0.5 h, 10:00 → 10.5 → 11 and 11:00 → 11.5 → 12
    g[0]![9] = 1; // 9.5 → 10
    expect(where(shiftGrid(g, -30))).toEqual([
      [0, 10, 1],
      [0, 11, 2],
      [0, 12, 5],
    ]);
  });

  it('words a cell tooltip with the plural only when needed', () => {
    expect(cellTooltip(1, 0, 1)).toBe('Tue 0:00 · 1 character-day In Character');
    expect(cellTooltip(6, 23, 4)).toBe('Sun 23:00 · 4 character-days In Character');
  });
});
