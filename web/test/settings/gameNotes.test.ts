import { describe, expect, it } from 'vitest';
import type { GameComment } from '../../gamelink/settings';
import type { MetRecord, PlayerView } from '../../presence';
import type { Note } from '../../state/persistence';
import { matchGameFriends, mergeGameNotes } from '../../state/gameNotes';

const T0 = 1_000;
const T1 = 2_000;
const comment = (name: string, text: string, owner = 'Vessa', server = 'he4000'): GameComment => ({ server, owner, name, text });
const met = (name: string, server = 'he4000'): MetRecord => ({
  name,
  server,
  times: 1,
  first: 0,
  last: 0,
  areas: {},
  lastArea: null,
});

describe('mergeGameNotes', () => {
  it('creates one note per person under the name key; a second import with the same comments creates nothing', () => {
    const first = mergeGameNotes([comment('Orla', 'owes me'), comment('Zed', 'tall')], {}, {}, T0);
    expect(first.created).toBe(2);
    expect(first.notes['he4000:@orla']).toEqual({
      key: 'he4000:@orla',
      name: 'Orla',
      server: 'he4000',
      doc: null,
      text: 'owes me',
      updated: T0,
      imported: { from: 'Vessa', at: T0, text: 'owes me' },
    });
    const second = mergeGameNotes([comment('Orla', 'owes me'), comment('Zed', 'tall')], first.notes, {}, T1);
    expect(second.created).toBe(0);
    expect(second.changed).toEqual([]);
    expect(second.notes).toEqual(first.notes);
  });

  it('several comments on one person: one note, the last text, the first owner', () => {
    const r = mergeGameNotes([comment('Orla', 'one', 'Vessa'), comment('ORLA', 'two', 'Kira')], {}, {}, T0);
    expect(r.created).toBe(1);
    expect(r.notes['he4000:@orla']).toMatchObject({ text: 'two', imported: { from: 'Vessa', text: 'two' } });
  });

  it('refreshes a never-edited note but never touches an edited one', () => {
    const imported: Note = {
      key: 'he4000:@orla',
      name: 'Orla',
      server: 'he4000',
      doc: null,
      text: 'old',
      updated: T0,
      imported: { from: 'Kira', at: T0, text: 'old' },
    };
    const edited: Note = { ...imported, key: 'he4000:@zed', name: 'Zed', doc: [{ type: 'paragraph', content: 'mine' }], text: 'mine' };
    const r = mergeGameNotes([comment('Orla', 'new'), comment('Zed', 'new')], { [imported.key]: imported, [edited.key]: edited }, {}, T1);
    expect(r.notes[imported.key]).toEqual({ ...imported, text: 'new', imported: { from: 'Kira', at: T1, text: 'new' } });
    expect(r.notes[edited.key]).toBe(edited);
    expect(r.changed.map((n) => n.key)).toEqual([imported.key]);
  });

  it('uses the met key first and falls back to an older name-key note', () => {
    const byName: Note = {
      key: 'he4000:@orla',
      name: 'Orla',
      server: 'he4000',
      doc: null,
      text: 'x',
      updated: T0,
      imported: { from: 'Vessa', at: T0, text: 'x' },
    };
    const people = { 'he4001:77': met('Orla', 'he4001'), 'he4000:55': met('orla') };
    // known by name already: refreshed in place, no second note under the id key
    const r = mergeGameNotes([comment('Orla', 'y')], { [byName.key]: byName }, people, T1);
    expect(Object.keys(r.notes)).toEqual(['he4000:@orla']);
    expect(r.notes['he4000:@orla'].text).toBe('y');
    // unknown so far: the new note goes straight under the met id key
    const fresh = mergeGameNotes([comment('Orla', 'y')], {}, people, T1);
    expect(Object.keys(fresh.notes)).toEqual(['he4000:55']);
  });
});

describe('matchGameFriends', () => {
  const view = (key: string, name: string): PlayerView =>
    ({ key, name, server: key.split(':')[0] }) as PlayerView;
  const games = [comment('Orla', 'a'), comment('Zed', 'b', 'Kira'), comment('Ash', 'c'), comment('Nobody', 'd')];
  const live = { 'he4001:9': view('he4001:9', 'Orla'), 'he4000:1': view('he4000:1', 'ORLA') };
  const registry = { he4000: { at: 0, players: [view('he4000:2', 'zed'), view('he4000:3', 'Orla')], error: null } };
  const people = { 'he4000:4': met('Ash'), 'he4000:5': met('Zed') };

  it('finds keys in live players, then the registry, then the met store', () => {
    const r = matchGameFriends(games, {}, {}, people, live, registry, T0);
    expect(r.added).toEqual(['he4000:1', 'he4000:2', 'he4000:4']);
    expect(r.friends['he4000:2']).toEqual({ name: 'Zed', server: 'he4000', since: T0, fromGame: true, via: 'Kira' });
  });

  it('never adds a removed friend or an existing one again, and adds a key found twice once', () => {
    const existing = { 'he4000:2': { name: 'Zed', server: 'he4000', since: 1 } };
    const r = matchGameFriends([...games, comment('orla', 'again')], existing, { 'he4000:4': true }, people, live, registry, T0);
    expect(r.added).toEqual(['he4000:1']);
    expect(r.friends['he4000:2']).toBe(existing['he4000:2']);
  });
});
