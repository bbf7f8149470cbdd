// The journal's search, month groups, new entries and the people picker's offer.
import { describe, expect, it } from 'vitest';
import { hueOf, type PlayerView } from '../../presence';
import type { JournalEntry } from '../../state';
import { planets } from '../../world';
import {
  filterEntries,
  fromLocalInput,
  groupByMonth,
  isBlank,
  namedPerson,
  newEntry,
  offersNamed,
  pickerCandidates,
  savedText,
  toLocalInput,
  wordCount,
} from './model';

const S = 'he4000';
const day = 86_400_000;
const t0 = new Date(2026, 4, 20, 21, 15).getTime();

function entry(id: string, over: Partial<JournalEntry> = {}): JournalEntry {
  return { id, title: '', at: t0, updated: t0, doc: null, text: '', planetId: null, where: null, people: [], tags: [], ...over };
}

function player(id: string, name: string, over: Partial<PlayerView> = {}): PlayerView {
  return {
    key: `${S}:${id}`, id, name, server: S, cls: null, disc: null, faction: null, planetId: null, areaName: 'Unknown',
    x: 0, y: 0, z: 0, heading: 0, status: 'ic', lfrp: false, instance: null, hue: hueOf(id), lastActive: t0, ...over,
  };
}

describe('the footer\'s saved time', () => {
  const now = new Date(2026, 11, 17, 9, 0).getTime();
  it.each([
    ['en-US', new Date(2026, 11, 17, 17, 23), 'saved 17:23'],
    ['en-US', new Date(2026, 11, 17, 0, 5), 'saved 00:05'],
    ['en-US', new Date(2026, 11, 16, 17, 23), 'saved Dec 16, 17:23'],
    ['en-GB', new Date(2026, 11, 16, 17, 23), 'saved 16 Dec, 17:23'],
    ['de-DE', new Date(2026, 0, 2, 8, 4), 'saved 2. Jan., 08:04'],
    ['en-GB', new Date(2025, 11, 16, 17, 23), 'saved 16 Dec 2025, 17:23'],
  ])('%s: %s reads %s', (locale, at, text) => {
    expect(savedText(at.getTime(), now, locale)).toBe(text);
  });
});

describe('journal search and months', () => {
  const entries = [
    entry('a', { title: 'Cantina brawl', people: [{ key: `${S}:1`, name: 'Vessa Korr', server: S }] }),
    entry('b', { text: 'We met at the spaceport', at: t0 - 40 * day }),
    entry('c', { where: 'Nar Shaddaa › Promenade', at: t0 - 41 * day }),
  ];

  it.each([
    ['a person named only in the people list', 'vessa', ['a']],
    ['the body', 'SPACEPORT', ['b']],
    ['the place', ' promenade ', ['c']],
    ['nothing', 'zzz', []],
  ])('finds entries by %s', (_what, search, ids) => {
    expect(filterEntries(entries, search).map((e) => e.id)).toEqual(ids);
  });

  it('lists everything for an empty search, and groups by month in order of appearance', () => {
    expect(filterEntries(entries, '  ')).toBe(entries);
    const groups = groupByMonth(entries);
    expect(groups.map((g) => g.entries.map((e) => e.id))).toEqual([['a'], ['b', 'c']]);
  });

  it('moves a re-dated entry to its new month once the store re-sorts it', () => {
    const moved = [entries[1]!, entries[2]!, { ...entries[0]!, at: t0 - 41 * day - 3600_000 }].sort((x, y) => y.at - x.at);
    expect(groupByMonth(moved).map((g) => g.entries.map((e) => e.id))).toEqual([['b', 'c', 'a']]);
  });
});

describe('new entries', () => {
  const nar = planets.find((p) => p.slug === 'nar-shaddaa')!;

  it('starts off-planet with no planet, no place and no people', () => {
    const me = player('9', 'Me', { isMe: true, planetId: '9999999', areaName: 'Personal Starship' });
    const e = newEntry(me, { [`${S}:1`]: player('1', 'A', { planetId: '9999999' }) }, t0);
    expect([e.planetId, e.where, e.people, e.title, e.at, e.tags]).toEqual([null, null, [], '', t0, []]);
  });

  it('starts on a planet with the planet name and at most eight people around, not the user', () => {
    const me = player('9', 'Me', { isMe: true, planetId: nar.id });
    const live: Record<string, PlayerView> = { [me.key]: me };
    for (let i = 0; i < 10; i++) live[`${S}:${i}`] = player(String(i), `P${i}`, { planetId: nar.id });
    live['he3000:5'] = player('5', 'Elsewhere', { server: 'he3000', key: 'he3000:5', planetId: nar.id });
    const e = newEntry(me, live, t0);
    expect(e.planetId).toBe(nar.id);
    expect(e.where).toBe(nar.name);
    expect(e.people.map((p) => p.name)).toEqual(['P0', 'P1', 'P2', 'P3', 'P4', 'P5', 'P6', 'P7']);
  });

  it('counts words and knows a blank entry', () => {
    expect([wordCount(''), wordCount('  one \n two\tthree ')]).toEqual([0, 3]);
    expect([isBlank(entry('x', { title: ' ', text: '\n' })), isBlank(entry('y', { text: 'x' }))]).toEqual([true, false]);
  });

  it('round-trips the date-time field and refuses values that name no time', () => {
    expect(fromLocalInput(toLocalInput(t0))).toBe(t0);
    expect(fromLocalInput('2026-02-30T10:00')).toBeNull();
    expect(fromLocalInput('')).toBeNull();
  });
});

describe('people picker', () => {
  const friends = { [`he3000:7`]: { name: 'Zora', server: 'he3000', since: 1 }, [`${S}:@kel`]: { name: 'Kel', server: S, since: 1 } };
  const livePlayers = { [`${S}:2`]: player('2', 'Anya'), [`${S}:7`]: player('7', 'zora twin'), 'he3000:7': player('7', 'Zora live', { key: 'he3000:7', server: 'he3000' }) };
  const met = { [`${S}:3`]: { name: 'Bax', server: S, times: 1, first: 1, last: 1, areas: {}, lastArea: null }, 'he3000:4': { name: 'Abe', server: 'he3000', times: 1, first: 1, last: 1, areas: {}, lastArea: null } };

  it('offers friends first, then the selected server, then by name, each key once', () => {
    const c = pickerCandidates({ friends, livePlayers, met }, [], '', S);
    expect(c.map((p) => [p.name, p.friend])).toEqual([
      ['Kel', true],
      ['Zora', true],
      ['Anya', false],
      ['Bax', false],
      ['zora twin', false],
      ['Abe', false],
    ]);
  });

  it('leaves out people already in the entry and names without the typed text', () => {
    const c = pickerCandidates({ friends, livePlayers, met }, [{ key: 'he3000:7', name: 'Zora', server: 'he3000' }], 'ZOR', S);
    expect(c.map((p) => p.name)).toEqual(['zora twin']);
    expect(offersNamed('zora twin', c)).toBe(false);
    expect(offersNamed('Zor', c)).toBe(true);
    expect(offersNamed('  ', [])).toBe(false);
  });

  it('makes a name-only person on the selected server', () => {
    expect(namedPerson('  Old Man Rook ', 'he3001')).toEqual({ key: 'he3001:@old man rook', name: 'Old Man Rook', server: 'he3001' });
  });
});
