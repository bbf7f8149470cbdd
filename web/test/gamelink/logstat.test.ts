import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { feedBytes, gameTextDecoder, newSession, setSessionDay } from '../../gamelink';
import { corpusBytes, corpusLog } from '../support/corpus';
import { gameLine as L } from './helpers';

const TOOL = path.resolve(__dirname, '../../../tools/logstat');
const logstat = (file: string) => JSON.parse(execFileSync('bash', [TOOL, file], { encoding: 'utf8' }));
const dir = mkdtempSync(path.join(tmpdir(), 'tolven-logstat-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

describe('tools/logstat', () => {
  it('prints what the parser learns from a real log, with the callback counts', () => {
    const name = 'combat_2022-04-16_from_gotor_sample1.txt';
    const out = logstat(corpusLog(name));
    const s = newSession();
    setSessionDay(s, name);
    const counts = { owner: 0, area: 0, pos: 0, sighting: 0, sightingNew: 0 };
    feedBytes(s, corpusBytes(name), gameTextDecoder, {
      onOwner: () => counts.owner++,
      onArea: () => counts.area++,
      onPos: () => counts.pos++,
      onSighting: (_g, isNew) => {
        counts.sighting++;
        if (isNew) counts.sightingNew++;
      },
    });
    expect(out).toEqual({
      lines: 2149,
      ownerId: s.ownerId,
      ownerName: 'Zangyef',
      server: 'he4002',
      cls: s.cls,
      disc: s.disc,
      area: s.area,
      pos: s.pos,
      sightings: [...s.sightings.keys()],
      events: counts,
    });
    expect(counts.sightingNew).toBeGreaterThan(0);
  });

  it('completes a last line without line feed and prints numbers that are not numbers as null', () => {
    const file = path.join(dir, 'combat_2024-03-09_23_30_00_000000.txt');
    writeFileSync(file, L.area(L.actor('Ann', '1'), 'Voss', '7', 'he4000', '23:30:00.000') + '[ab:cd:ef.ghi] [@Ann#1|(5,6,7,8)|(1/2)] [] [] []');
    const out = logstat(file);
    expect(out.lines).toBe(2);
    expect(out.pos).toEqual({ x: 5, y: 6, z: 7, heading: 8, hp: 1, hpMax: 2, at: 'ab:cd:ef.ghi', atMs: null });
    expect(out.area).toEqual({ name: 'Voss', id: '7', mode: null, modeId: null });
    expect(out.events).toEqual({ owner: 1, area: 1, pos: 2, sighting: 0, sightingNew: 0 });
  });
});
