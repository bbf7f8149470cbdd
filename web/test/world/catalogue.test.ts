import { describe, expect, it } from 'vitest';
import {
  classInfo,
  fallbackPlanets,
  mapDatabase,
  placeKind,
  placeName,
  planetById,
  planetBySlug,
  planetForArea,
  planetHasMaps,
  planetIconUrl,
  planetMaps,
  setPhaseMapsVisible,
  planets,
  serverById,
  serverNames,
  tileBaseUrl,
  tileUrl,
} from '../../world';


describe('planet lookups', () => {
  it.each([
    ['id wins over name', { id: '137438986584', name: 'Balmorra' }, 'balmorra-rep'],
    ['unknown id, name ignoring case takes the first in order', { id: '1', name: 'balmorra' }, 'balmorra-imp'],
    ['Taris by name', { name: 'Taris' }, 'taris-rep'],
    ['neither', { id: '1', name: 'Nowhere' }, undefined],
    ['missing area', undefined, undefined],
    ['null area', null, undefined],
  ])('planetForArea: %s', (_, area, slug) => {
    expect(planetForArea(area)?.slug).toBe(slug);
  });

  it('keeps the catalogue order and finds by id and slug', () => {
    expect(planets.map((p) => p.slug)).toEqual(fallbackPlanets.map((p) => p.slug));
    expect(planets).toHaveLength(38);
    expect(planetById('137438953622')?.slug).toBe('korriban');
    expect(planetBySlug('yavin-4')?.name).toBe('Yavin 4');
    expect(planetById('')).toBeUndefined();
    expect(planetMaps('')).toBeUndefined();
    expect(planetMaps('123')).toBeUndefined();
    expect(planetHasMaps('137438953622')).toBe(true);
    expect(planetHasMaps('123')).toBe(false);
  });

  it('keeps the factions of the catalogue', () => {
    expect(planetBySlug('imperial-fleet')?.faction).toBe('imp');
    expect(planetBySlug('coruscant')?.faction).toBe('rep');
    expect(planetBySlug('nar-shaddaa')).not.toHaveProperty('faction');
  });
});

describe('phase filter', () => {
  const CORUSCANT = '137438987726';

  it('gives the same entry for the same arguments, whatever was asked in between', () => {
    const first = planetMaps(CORUSCANT);
    expect(planetMaps(CORUSCANT, false)).toBe(first);
    expect(first!.maps.some((m) => m.phase)).toBe(false);
    expect(planetMaps(CORUSCANT, true)).toBe(mapDatabase[CORUSCANT]);
    expect(planetMaps(CORUSCANT)).toBe(first);
    // No setting outside the arguments: the old switch changes nothing.
    setPhaseMapsVisible(true);
    expect(planetMaps(CORUSCANT)).toBe(first);
    expect([planetHasMaps(CORUSCANT), planetHasMaps(CORUSCANT, true)]).toEqual([true, true]);
  });

  it('keeps the start-up framing when phases are shown', () => {
    const before = planetBySlug('korriban');
    planetMaps('137438953622', true);
    expect(planetBySlug('korriban')).toBe(before);
    expect(planetBySlug('korriban')?.bounds).toEqual(before?.bounds);
  });
});

describe('places, servers and classes', () => {
  it.each([
    ['planet id', '137438953622', 'whatever', 'planet', 'Korriban'],
    ['known ship, whatever the name', '137438956742', 'Stronghold', 'ship', 'Fury'],
    ['known stronghold', '137438962210', undefined, 'stronghold', 'Kaas City Apartment'],
    ['sky palace by name', undefined, 'Coruscant Sky Palace', 'stronghold', 'Coruscant Sky Palace'],
    ['Fury-class by name', undefined, 'Fury-class Interceptor', 'ship', 'Fury-class Interceptor'],
    ['ship pattern before stronghold pattern', '5', 'Starship Hideout', 'ship', 'Starship Hideout'],
    ['whole words only', undefined, 'Furyous Temples', 'other', 'Furyous Temples'],
    ['plain name', '5', 'Oricon Outpost', 'other', 'Oricon Outpost'],
    ['nothing at all', undefined, undefined, 'other', 'Unknown'],
  ])('%s', (_, id, name, kind, display) => {
    expect(placeKind(id, name)).toBe(kind);
    expect(placeName(id, name)).toBe(display);
  });

  it('names the test server but does not offer it', () => {
    expect(serverNames['he8000']).toBe('PTS');
    expect(serverNames['he4000']).toBe('Darth Malgus');
    expect(serverById('he8000')).toBeUndefined();
    expect(serverById('he4002')?.short).toBe('LV');
  });

  it('looks classes up by their log name only', () => {
    expect(classInfo['Sorcerer']).toEqual({ faction: 'imp', role: 'Inquisitor', color: '#c084fc' });
    expect(classInfo['constructor']).toBeUndefined();
  });

  it('builds tile server addresses', () => {
    expect(tileBaseUrl.endsWith('/')).toBe(true);
    expect(planetIconUrl('korriban')).toBe(`${tileBaseUrl}icons/planets/korriban.webp`);
    expect(planetIconUrl('kaas-city-apartment')).toBeUndefined();
    const m = mapDatabase['137438953622']!.maps[0]!;
    expect(tileUrl(m.file)).toBe(`${tileBaseUrl}maps/137438953622/map_korriban_main.webp`);
  });
});
