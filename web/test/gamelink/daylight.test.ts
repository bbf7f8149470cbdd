// Log times on the two days a year whose clocks change. The zone is set before any date
// is made in this file (each test file runs in its own process).
process.env.TZ = 'Europe/Berlin';

import { describe, expect, it } from 'vitest';
import { lineTimeMs, logNameTime, newSession, setSessionDay } from '../../gamelink';

function sessionOf(name: string) {
  const s = newSession();
  setSessionDay(s, name);
  return s;
}

describe('daylight-saving change days in Europe/Berlin', () => {
  it('the zone is in effect', () => {
    expect(new Date(Date.UTC(2024, 6, 1)).getTimezoneOffset()).toBe(-120);
    expect(new Date(Date.UTC(2024, 0, 1)).getTimezoneOffset()).toBe(-60);
  });

  // 2024-03-31: 02:00 CET becomes 03:00 CEST. 2024-10-27: 03:00 CEST becomes 02:00 CET.
  it.each([
    ['spring, before the change', 'combat_2024-03-31_00_30_00_000000.txt', '01:59:59.000', '2024-03-31T00:59:59.000Z'],
    ['spring, after the change', 'combat_2024-03-31_00_30_00_000000.txt', '03:10:00.000', '2024-03-31T01:10:00.000Z'],
    ['spring, evening', 'combat_2024-03-31_00_30_00_000000.txt', '21:00:00.250', '2024-03-31T19:00:00.250Z'],
    ['spring, file started the evening before, past midnight', 'combat_2024-03-30_23_00_00_000000.txt', '04:00:00.000', '2024-03-31T02:00:00.000Z'],
    ['spring, file started the evening before, same evening', 'combat_2024-03-30_23_00_00_000000.txt', '23:30:00.000', '2024-03-30T22:30:00.000Z'],
    ['autumn, before the change', 'combat_2024-10-27_00_30_00_000000.txt', '01:30:00.000', '2024-10-26T23:30:00.000Z'],
    ['autumn, after the change', 'combat_2024-10-27_00_30_00_000000.txt', '03:10:00.000', '2024-10-27T02:10:00.000Z'],
    ['autumn, evening', 'combat_2024-10-27_00_30_00_000000.txt', '20:00:00.000', '2024-10-27T19:00:00.000Z'],
    ['autumn, file started the evening before, past midnight', 'combat_2024-10-26_22_00_00_000000.txt', '05:00:00.000', '2024-10-27T04:00:00.000Z'],
    ['autumn, file started the evening before, same evening', 'combat_2024-10-26_22_00_00_000000.txt', '22:15:00.000', '2024-10-26T20:15:00.000Z'],
    ['the day after the spring change', 'combat_2024-03-31_23_30_00_000000.txt', '00:10:00.000', '2024-03-31T22:10:00.000Z'],
  ])('%s: %s at %s', (_what, file, ts, iso) => {
    expect(new Date(lineTimeMs(sessionOf(file), ts)).toISOString()).toBe(iso);
  });

  it('the midnight rule still adds exactly one calendar day', () => {
    // Started 23:30 on the Saturday: a line at 22:29:59 is on Sunday the 27th (a 25-hour day).
    const s = sessionOf('combat_2024-10-26_23_30_00_000000.txt');
    expect(new Date(lineTimeMs(s, '22:29:59.999')).toISOString()).toBe('2024-10-27T21:29:59.999Z');
    expect(new Date(lineTimeMs(s, '22:40:00.000')).toISOString()).toBe('2024-10-26T20:40:00.000Z');
  });

  it('consecutive lines across the change keep their order and spacing', () => {
    const s = sessionOf('combat_2024-03-31_01_00_00_000000.txt');
    const before = lineTimeMs(s, '01:59:30.000');
    const after = lineTimeMs(s, '03:00:30.000');
    expect(after - before).toBe(60_000); // one real minute passed
    expect(lineTimeMs(s, 'ab:cd:ef.ghi')).toBeNaN();
  });

  it('file names on the change days name local times', () => {
    expect(new Date(logNameTime('combat_2024-03-31_03_10_00_000000.txt')).toISOString()).toBe('2024-03-31T01:10:00.000Z');
    expect(new Date(logNameTime('combat_2024-10-27_03_10_00_000000.txt')).toISOString()).toBe('2024-10-27T02:10:00.000Z');
  });
});
