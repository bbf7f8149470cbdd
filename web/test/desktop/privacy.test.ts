/**
 * What the presence server keeps about this installation, read by the page's client from
 * the real presence server: one installation's records, and nothing of them for another.
 */
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { fetchServerRecord, parseServerRecord, totalRecords } from '../../desktop/privacy';
import { removeTempDirs, startPresenceServer, type PresenceServer } from '../support/presence-server';

const INSTALL_A = '11111111-2222-4333-8444-555555555555';
const INSTALL_B = '99999999-8888-4777-8666-555555555555';

let server: PresenceServer;

function ping(characterId: string, logTs: number) {
  return {
    kind: 'move', server: 'he4000', characterId, characterName: `Char${characterId}`, class: 'Sage', discipline: 'Seer',
    areaId: '137438953622', areaName: 'Korriban', areaMode: null, x: 120, y: -340, h: 12, heading: 90, hp: 100, hpMax: 100,
    status: 'ic', lfrp: false, instance: null, logTs, raw: null,
  };
}

async function post(path: string, body: unknown): Promise<void> {
  const res = await fetch(server.url + path, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
  expect(res.status, await res.text()).toBe(200);
}

beforeAll(async () => {
  server = await startPresenceServer();
});

afterAll(async () => {
  await server?.dispose();
  removeTempDirs();
});

describe('the server record', () => {
  it('lists what this installation shared and nothing for another installation', async () => {
    const now = Date.now();
    await post('/v1/pings', { installId: INSTALL_A, appVersion: '0.1.0', pings: [ping('1001', now - 5000), ping('1001', now - 1000)], sightings: [] });
    await post('/v1/friends', { installId: INSTALL_A, server: 'he4000', characterId: '2002', action: 'add' });

    const mine = await fetchServerRecord(server.url + '/', INSTALL_A);
    expect(mine.characters).toHaveLength(1);
    expect(mine.characters[0]).toMatchObject({ server: 'he4000', characterId: '1001', characterName: 'Char1001', status: 'ic' });
    expect(mine.characters[0]!.positions.count).toBeGreaterThanOrEqual(1);
    expect(mine.friends.map((f) => f.characterId)).toEqual(['2002']);
    expect(totalRecords(mine).characters).toBe(1);

    const theirs = await fetchServerRecord(server.url, INSTALL_B);
    expect(theirs).toEqual({ characters: [], friends: [] });
  });

  it('rejects with a short text when the server refuses or is unreachable', async () => {
    await expect(fetchServerRecord(server.url, 'not-a-uuid')).rejects.toThrow(/^HTTP 400$/);
    await expect(fetchServerRecord('http://127.0.0.1:1', INSTALL_A)).rejects.toThrow(/^presence server unreachable: /);
  });

  it('drops malformed entries instead of drawing them', () => {
    const record = parseServerRecord({
      characters: [
        { server: 'he4000', characterId: '1', characterName: null, status: 'ooc', positions: { count: 3, oldest: 1, newest: '2026-01-02T00:00:00Z' } },
        { characterId: '2' },
        'junk',
      ],
      friends: [{ server: 'he4000', characterId: '5', since: 7 }, {}],
    });
    expect(record.characters).toEqual([
      { server: 'he4000', characterId: '1', characterName: '1', status: 'ooc',
        positions: { count: 3, oldest: 1, newest: Date.parse('2026-01-02T00:00:00Z') }, sightings: { count: 0, oldest: null, newest: null } },
    ]);
    expect(record.friends).toEqual([{ server: 'he4000', characterId: '5', characterName: null, since: 7 }]);
    expect(() => parseServerRecord([1])).toThrow('invalid answer from the presence server');
  });
});
