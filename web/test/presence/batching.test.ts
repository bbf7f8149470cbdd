import { describe, expect, it } from 'vitest';
import {
  liveUrl,
  nextBackoff,
  parseQueue,
  removeSent,
  retryDelays,
  takeBatch,
  trimBaseUrl,
  trimQueue,
  type Ping,
  type Sighting,
} from '../../presence';

const pings = (n: number, from = 0) => Array.from({ length: n }, (_, i) => ({ characterId: String(from + i) }) as unknown as Ping);
const sightings = (n: number) => Array.from({ length: n }, (_, i) => ({ characterId: String(i) }) as unknown as Sighting);

describe('back-off', () => {
  it.each([
    [5000, 10000],
    [40000, 80000],
    [80000, 120000],
    [120000, 120000],
  ])('after %i ms comes %i ms', (current, next) => {
    expect(nextBackoff(current)).toBe(next);
  });

  it('successive failures wait 5, 10, 20, 40, 80, then 120 s', () => {
    expect(retryDelays(8)).toEqual([5000, 10000, 20000, 40000, 80000, 120000, 120000, 120000]);
  });
});

describe('queue rules', () => {
  it('a batch is the oldest 200 pings and 500 sightings', () => {
    const b = takeBatch({ pings: pings(450), sightings: sightings(501) });
    expect(b.pings.map((p) => p.characterId)).toEqual(pings(200).map((p) => p.characterId));
    expect(b.sightings).toHaveLength(500);
  });

  it.each([
    [4001, 1001, 4000, 1000, '1', '1'],
    [4000, 1000, 4000, 1000, '0', '0'],
    [3, 2, 3, 2, '0', '0'],
  ])('%i pings and %i sightings keep the newest %i and %i', (np, ns, kp, ks, firstPing, firstSighting) => {
    const kept = trimQueue({ pings: pings(np), sightings: sightings(ns) });
    expect(kept.pings).toHaveLength(kp);
    expect(kept.sightings).toHaveLength(ks);
    expect(kept.pings[0]!.characterId).toBe(firstPing);
    expect(kept.sightings[0]!.characterId).toBe(firstSighting);
  });

  it('removes exactly the sent records, also when some were trimmed meanwhile', () => {
    const all = pings(10);
    const sent = { pings: all.slice(0, 4), sightings: [] };
    const afterTrim = { pings: all.slice(2).concat(pings(1, 99)), sightings: [] };
    expect(removeSent(afterTrim, sent).pings.map((p) => p.characterId)).toEqual(['4', '5', '6', '7', '8', '9', '99']);
  });

  it.each([
    [null, 0, 0],
    ['text', 0, 0],
    [{ pings: 'x' }, 0, 0],
    [{ pings: [{}], sightings: [{}, {}] }, 1, 2],
  ])('a stored queue %j loads as %i pings and %i sightings', (stored, np, ns) => {
    const q = parseQueue(stored);
    expect([q.pings.length, q.sightings.length]).toEqual([np, ns]);
  });
});

describe('addresses', () => {
  it.each([
    ['http://127.0.0.1:8787/', 'he4000', 'ws://127.0.0.1:8787/v1/live?server=he4000'],
    ['https://presence.example//', 'he 1', 'wss://presence.example/v1/live?server=he%201'],
  ])('%s follows %s at %s', (base, server, url) => {
    expect(liveUrl(trimBaseUrl(base), server)).toBe(url);
  });
});
