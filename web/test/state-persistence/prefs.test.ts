import { describe, expect, it } from 'vitest';
import {
  PrefStore,
  loadFriends,
  loadPlanet,
  loadPlanetSort,
  loadPref,
  prefDefaults,
  readJson,
  removeKey,
  writeJson,
} from '../../state/persistence';
import { MemoryStorage } from '../support/memory-storage';

function storeWith(entries: Record<string, string>): { storage: MemoryStorage; prefs: PrefStore } {
  const storage = new MemoryStorage();
  for (const [k, v] of Object.entries(entries)) storage.setItem(k, v);
  return { storage, prefs: new PrefStore(storage) };
}

describe('PrefStore.get', () => {
  it.each([
    ['absent', undefined, 'fb'],
    ['empty string', '', 'fb'],
    ['not JSON', '{oops', 'fb'],
    ['JSON null', 'null', null],
    ['JSON text', '"he3000"', 'he3000'],
    ['JSON false', 'false', false],
    ['JSON object', '{"a":1}', { a: 1 }],
  ])('%s', (_label, stored, expected) => {
    const { prefs } = storeWith(stored === undefined ? {} : { 'tolven:activeKey': stored });
    expect(prefs.get('activeKey', 'fb')).toEqual(expected);
  });

  it('reads storage on every call, with no cache', () => {
    const { storage, prefs } = storeWith({});
    prefs.set('server', 'he3001');
    storage.setItem('tolven:server', '"he4002"');
    expect(prefs.get('server', 'x')).toBe('he4002');
  });

  it('never throws when storage is unavailable or full', () => {
    const broken = new MemoryStorage();
    broken.broken = true;
    const prefs = new PrefStore(broken);
    expect(prefs.get('server', 'he4000')).toBe('he4000');
    expect(() => prefs.set('server', 'he3000')).not.toThrow();

    const full = new MemoryStorage(30);
    const small = new PrefStore(full);
    small.set('heat', true);
    expect(() => small.set('charStatus', { 'he4000:1': { status: 'ic', lfrp: false, instance: null } })).not.toThrow();
    expect(small.get('charStatus', {})).toEqual({});
    expect(small.get('heat', false)).toBe(true);

    expect(new PrefStore(null).get('legend', true)).toBe(true);
    expect(() => removeKey('tolven:x', broken)).not.toThrow();
    expect(() => writeJson('tolven:x', { big: 1n }, full)).not.toThrow();
    expect(readJson('tolven:x', 7, broken)).toBe(7);
  });
});

describe('stored preferences and their defaults', () => {
  it('gives every table default on an empty storage', () => {
    const { prefs } = storeWith({});
    for (const name of Object.keys(prefDefaults) as Array<keyof typeof prefDefaults>) {
      expect(loadPref(name, prefs)).toEqual(prefDefaults[name]);
    }
    expect(prefDefaults).toMatchObject({
      server: 'he4000',
      planet: 'nar-shaddaa',
      showSeen: true,
      showPhases: false,
      heat: false,
      legend: true,
      startMinimized: true,
      backfillOn: true,
      activeKey: null,
      noticeSeen: 0,
      paths: {},
      unfriended: {},
    });
  });

  it('hands out fresh default objects, so a caller editing one cannot change the next', () => {
    const { prefs } = storeWith({});
    const paths = loadPref('paths', prefs) as Record<string, string>;
    paths.logsDir = '/x';
    expect(loadPref('paths', prefs)).toEqual({});
  });

  it.each([
    ['a catalogue slug', '"tatooine"', 'tatooine'],
    ['a slug the catalogue does not know', '"planet-x"', 'nar-shaddaa'],
    ['not a text', '42', 'nar-shaddaa'],
    ['absent', undefined, 'nar-shaddaa'],
  ])('planet: %s', (_label, stored, expected) => {
    const { prefs } = storeWith(stored === undefined ? {} : { 'tolven:planet': stored });
    expect(loadPlanet(prefs)).toBe(expected);
  });

  it('friends fall back to the older "follows" map, which is never rewritten', () => {
    const follows = { 'he4000:1': { name: 'Vessa', server: 'he4000', since: 5 } };
    const { storage, prefs } = storeWith({ 'tolven:follows': JSON.stringify(follows) });
    const friends = loadFriends(prefs);
    expect(friends).toEqual(follows);
    prefs.set('friends', { ...friends, 'he4000:2': { name: 'Orrin', server: 'he4000', since: 6 } });
    expect(Object.keys(loadFriends(prefs))).toEqual(['he4000:1', 'he4000:2']);
    expect(storage.getItem('tolven:follows')).toBe(JSON.stringify(follows));
    expect(loadFriends(storeWith({}).prefs)).toEqual({});
    expect(loadFriends(storeWith({ 'tolven:friends': '{}', 'tolven:follows': JSON.stringify(follows) }).prefs)).toEqual({});
  });

  it.each([
    [undefined, 'groups'],
    ['busy', 'busy'],
    ['az', 'az'],
    ['groups', 'groups'],
    ['"az"', 'az'],
    ['nonsense', 'az'],
  ])('planet list order stored as plain text %s gives %s', (stored, expected) => {
    const { storage } = storeWith(stored === undefined ? {} : { 'tolven:planetSort': stored });
    expect(loadPlanetSort(storage)).toBe(expected);
  });
});
