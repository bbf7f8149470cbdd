import { describe, expect, it } from 'vitest';
import { addToMet, loadMet, loadMetFiles, saveMet, topAreas, type MetRecord, type SeenEntry } from '../../presence';
import { MemoryStorage } from '../support/memory-storage';

const A = '137438987989';
const B = '137438993410';
const C = '833571547775';

const seen = (entries: Array<[string, Partial<SeenEntry>]>) =>
  new Map(
    entries.map(([k, s]) => [k, { name: 'Vessa', server: 'he4000', atMs: 0, areaId: null, areaName: null, ...s }] as [string, SeenEntry]),
  );

describe('met store', () => {
  it('an older file replayed later moves first back but keeps the latest name and area', () => {
    const met: Record<string, MetRecord> = {};
    addToMet(met, seen([['he4000:1', { name: 'Vessa', atMs: 10, areaId: A, areaName: 'Nar Shaddaa' }]]));
    addToMet(met, seen([['he4000:1', { name: 'Old Name', atMs: 9, areaId: B, areaName: 'Tatooine' }]]));
    expect(met['he4000:1']).toEqual({
      name: 'Vessa',
      server: 'he4000',
      times: 2,
      first: 9,
      last: 10,
      areas: { [A]: 1, [B]: 1 },
      lastArea: A,
      areaNames: { [A]: 'Nar Shaddaa', [B]: 'Tatooine' },
    });
  });

  it('an area without name or id is counted as far as it is known', () => {
    const met: Record<string, MetRecord> = {};
    addToMet(met, seen([['he4000:2', { atMs: 5, areaId: null }], ['he4000:3', { atMs: 5, areaId: A }]]));
    expect(met['he4000:2']).toMatchObject({ times: 1, areas: {}, lastArea: null });
    expect(met['he4000:2']!.areaNames).toBeUndefined();
    expect(met['he4000:3']).toMatchObject({ areas: { [A]: 1 }, lastArea: A });
    expect(met['he4000:3']!.areaNames).toBeUndefined();
  });

  it.each([
    [2, [[B, 5], [A, 2]]],
    [3, [[B, 5], [A, 2], [C, 2]]],
    [undefined, [[B, 5], [A, 2], [C, 2]]],
    [1, [[B, 5]]],
  ])('topAreas with n=%s keeps first-counted order among equals', (n, expected) => {
    const met: Record<string, MetRecord> = {};
    const visit = (area: string) => addToMet(met, seen([['he4000:1', { atMs: 1, areaId: area }]]));
    for (const area of [A, B, C, B, A, C, B, B, B]) visit(area);
    const fromStorage = JSON.parse(JSON.stringify(met['he4000:1'])) as MetRecord;
    expect(topAreas(fromStorage, n)).toEqual(expected);
  });

  it('round-trips through storage and reads corrupt or missing keys as empty', () => {
    const storage = new MemoryStorage();
    const met: Record<string, MetRecord> = {};
    addToMet(met, seen([['he4000:1', { atMs: 3 }]]));
    saveMet(met, { 'combat_a.txt': 1 }, storage);
    expect(loadMet(storage)).toEqual(met);
    expect(loadMetFiles(storage)).toEqual({ 'combat_a.txt': 1 });
    storage.setItem('tolven:met', '[1,2]');
    storage.setItem('tolven:met:files', 'not json');
    expect(loadMet(storage)).toEqual({});
    expect(loadMetFiles(storage)).toEqual({});
  });
});
