// The shell's and widgets' plain rules: relative times, initials, link tooltips and the
// planet list's groups and orders.
import { describe, expect, it } from 'vitest';
import { planetGroups } from '../../ui/shell/planetOrder';
import { linkTooltip } from '../../ui/shell/UserPanel';
import { initialsOf } from '../../ui/widgets/Avatar';
import { relativeTime } from '../../ui/widgets/relativeTime';

describe('relativeTime', () => {
  const now = 1_700_000_000_000;
  it.each([
    [0, 'never'],
    [null, 'never'],
    [now, 'just now'],
    [now + 60_000, 'just now'], // a time ahead of the clock counts as now
    [now - 59_999, 'just now'],
    [now - 60_000, '1 min ago'],
    [now - 3_599_000, '59 min ago'],
    [now - 3_600_000, '1 h ago'],
    [now - 86_399_000, '23 h ago'],
    [now - 86_400_000, '1 d ago'],
    [now - 10 * 86_400_000 - 5, '10 d ago'],
  ])('%s → %s', (time, text) => {
    expect(relativeTime(time, now)).toBe(text);
  });
});

describe('initialsOf', () => {
  it.each([
    ['Kaelith Voss', 'KV'],
    ['  vexa   the   bold ', 'VT'],
    ['Rhosk', 'R'],
    ['', ''],
    ['äldra ødegård', 'ÄØ'],
    ['🚀 Rocket', '🚀R'],
    ['<b>Bold</b> x', '<X'],
  ])('%j → %j', (name, initials) => {
    expect(initialsOf(name)).toBe(initials);
  });
});

describe('linkTooltip', () => {
  const link = (status: string, error?: string) => ({ status, file: null, progress: [0, 0], lines: 0, error }) as never;
  it.each([
    [link('idle'), undefined, 'Game link: starting…'],
    [link('scanning'), undefined, 'Game link: reading your logs…'],
    [link('live'), 'Nar Shaddaa', 'Game link: live · Nar Shaddaa'],
    [link('live'), undefined, 'Game link: live · waiting for an area'],
    [link('nolog'), undefined, 'Game link: no combat log found. Enable combat logging in the game preferences'],
    [link('error', 'EACCES'), undefined, 'Game link error: EACCES'],
  ])('%j in %j', (state, area, text) => {
    expect(linkTooltip(state, area)).toBe(text);
  });
});

describe('planetGroups', () => {
  const counts = { '137438987989': 4, '137438989504': 4, '137438954928': 9, '137438987025': 1 };
  const names = (groups: ReturnType<typeof planetGroups>) => groups.map((g) => [g.title, g.total, g.planets.map((p) => p.slug)]);

  it('groups by category in category order, busiest first and catalogue order on ties, leaving out empty categories', () => {
    const groups = planetGroups('groups', 'a', counts);
    expect(groups.map((g) => g.title)).toEqual(['Fleets & Hubs', 'Capitals', 'Origin Worlds', 'Core Worlds', 'Outer Rim', 'Frontier']);
    const outer = groups.find((g) => g.title === 'Outer Rim')!;
    expect(outer.planets.slice(0, 2).map((p) => p.slug)).toEqual(['nar-shaddaa', 'tatooine']);
    expect(outer.total).toBe(5);
    expect(names(planetGroups('groups', 'fleet', counts))).toEqual([['Fleets & Hubs', 4, ['imperial-fleet', 'republic-fleet']]]);
  });

  it('lists busiest first with names breaking ties, and A to Z keeping catalogue order for equal names', () => {
    const busy = planetGroups('busy', '', counts)[0]!;
    expect(busy.title).toBe('Busiest first');
    expect(busy.planets.slice(0, 5).map((p) => p.slug)).toEqual(['dromund-kaas', 'imperial-fleet', 'nar-shaddaa', 'tatooine', 'alderaan']);
    for (const sort of ['az', 'anything', '']) {
      const [all] = planetGroups(sort, 'ta', counts);
      expect(all!.title).toBe('All planets');
      expect(all!.planets.map((p) => p.slug)).toEqual(['hutta', 'taris-rep', 'taris-imp', 'tatooine']);
    }
  });

  it('matches case-insensitively and gives no group at all when nothing matches', () => {
    expect(planetGroups('busy', 'HOTH', {})[0]!.planets.map((p) => p.slug)).toEqual(['hoth']);
    expect(planetGroups('groups', 'no such world', counts)).toEqual([]);
    expect(planetGroups('busy', 'no such world', counts)).toEqual([]);
  });
});
