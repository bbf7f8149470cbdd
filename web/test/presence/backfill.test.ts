import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { feedBytes, gameTextDecoder, newSession, setSessionDay } from '../../gamelink';
import { BackfillRunner, UplinkClient, type Ping, type Sighting } from '../../presence';
import { corpusLog, corpusLogs } from '../support/corpus';
import { FsBridge } from '../support/fs-bridge';
import { until } from '../support/manual-timers';
import { MemoryStorage } from '../support/memory-storage';
import { startPresenceServer, type PresenceServer } from '../support/presence-server';

let server: PresenceServer;
const dirs: string[] = [];
beforeAll(async () => {
  server = await startPresenceServer({ args: ['--rate-limit', '0'] });
});
afterAll(async () => {
  await server?.dispose();
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
});

function tempDir(): string {
  const d = mkdtempSync(path.join(tmpdir(), 'tolven-backfill-'));
  dirs.push(d);
  return d;
}

/** A real uplink whose history batches are also kept for the test to look at. */
function recordingUplink(storage: MemoryStorage, enabled = true) {
  const uplink = new UplinkClient(server.url, enabled, { storage });
  const pings: Ping[] = [];
  const sightings: Sighting[] = [];
  const batches: Array<[number, number]> = [];
  const send = uplink.send.bind(uplink);
  uplink.send = async (p, s, historical) => {
    expect(historical).toBe(true);
    const aside = await send(p, s, historical);
    pings.push(...p);
    sightings.push(...s);
    batches.push([p.length, s.length]);
    return aside;
  };
  return { uplink, pings, sightings, batches };
}

/** Who the parser takes for the owner of a whole log: the backfill's verdict must follow it. */
function parsedOwner(name: string): string {
  const session = newSession();
  setSessionDay(session, name);
  const bytes = readFileSync(corpusLog(name));
  feedBytes(session, new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.length), gameTextDecoder);
  return `${session.server}:${session.ownerId}`;
}

const gotor = 'combat_2022-04-16_from_gotor_sample1.txt';
const corpusOwners = (): Record<string, string> => ({
  'combat_2025-10-08_23_54_10_906141.txt': '!he3001:689739618206834',
  // A raid log: every member writes a discipline line, so the owner is whatever the parser settles on.
  [gotor]: '!' + parsedOwner(gotor),
  'combat_nodate_from_baras_test-tail.txt': '!he3000:689501114780828',
  'combat_nodate_from_baras_bestia_burn_phase.txt': '-',
  'combat_nodate_from_baras_bestia_pull.txt': '-',
  'combat_2020-01-01_00_00_00_000000.txt': '-',
});

describe('history backfill over real combat logs', () => {
  it('skips characters that are not shared but counts whom they met; release then sends them', async () => {
    const dir = tempDir();
    for (const name of corpusLogs()) copyFileSync(corpusLog(name), path.join(dir, name));
    writeFileSync(path.join(dir, 'combat_2020-01-01_00_00_00_000000.txt'), '');
    writeFileSync(path.join(dir, 'notes.txt'), 'not a log');
    const storage = new MemoryStorage();
    const { uplink, pings, sightings } = recordingUplink(storage);
    const shared = new Set<string>();
    const runner = new BackfillRunner(uplink, (s, id) => shared.has(`${s}:${id}`), { bridge: new FsBridge(), storage });
    let metCalls = 0;
    runner.onMet = () => metCalls++;

    const owners = corpusOwners();
    expect(owners[gotor]).toMatch(/^!he4002:\d+$/);
    await runner.run(dir);
    expect(runner.doneMap).toEqual(owners);
    expect(runner.state).toMatchObject({ running: false, total: 6, done: 3, skipped: 3, pings: 0, sightings: 0, file: '', error: '' });
    expect(Object.keys(runner.metFiles).sort()).toEqual(Object.keys(owners).sort());
    expect(metCalls).toBe(6);
    expect(uplink.sent).toBe(0);
    const gotorFriend = 'he4002:689215366602630';
    expect(runner.met[gotorFriend]).toMatchObject({ name: 'Juan Joyaborja', server: 'he4002', times: 1 });
    expect(runner.met[gotorFriend]!.areaNames).toBeDefined();
    // Names are decoded as windows-1252, as the game writes them.
    expect(runner.met['he3000:689849034861564']).toMatchObject({ name: 'J\u00e4xxon', times: 1 });
    expect(Object.keys(runner.met).every((k) => /^he\d+:\d+$/.test(k))).toBe(true);
    expect(JSON.parse(storage.getItem('tolven:backfill:done')!)).toEqual(owners);
    expect(JSON.parse(storage.getItem('tolven:met')!)).toEqual(runner.met);

    const gotorOwner = owners[gotor]!.slice(1);
    const gotorOwnerId = gotorOwner.split(':')[1]!;
    shared.add(gotorOwner);
    runner.release('he3000', '1');
    expect(Object.keys(runner.doneMap)).toHaveLength(6);
    runner.release('he4002', gotorOwnerId);
    expect(runner.doneMap[gotor]).toBeUndefined();
    expect(JSON.parse(storage.getItem('tolven:backfill:done')!)[gotor]).toBeUndefined();

    await runner.run(dir);
    expect(runner.doneMap[gotor]).toBe(gotorOwner);
    expect(runner.state).toMatchObject({ done: 4, skipped: 2, error: '' });
    expect(pings.length).toBeGreaterThan(0);
    expect(sightings.length).toBeGreaterThan(0);
    expect([runner.state.pings, runner.state.sightings]).toEqual([pings.length, sightings.length]);
    expect(uplink.sent).toBe(pings.length + sightings.length);
    expect(pings.every((p) => p.kind === 'history' && p.status === null && p.lfrp === false && p.instance === null)).toBe(true);
    expect(pings.every((p) => p.characterId === gotorOwnerId && p.server === 'he4002')).toBe(true);
    expect(sightings.some((s) => s.characterId === '689215366602630')).toBe(true);
    // Replayed again for sending, so its players are counted a second time.
    expect(runner.met[gotorFriend]!.times).toBe(2);
    expect(runner.met['he3000:689849034861564']!.times).toBe(1);
  });

  it('with sharing off replays for the met store only, then sends once sharing is on', async () => {
    const dir = tempDir();
    const name = 'combat_nodate_from_baras_test-tail.txt';
    copyFileSync(corpusLog(name), path.join(dir, name));
    const storage = new MemoryStorage();
    const { uplink, pings } = recordingUplink(storage, false);
    const runner = new BackfillRunner(uplink, () => true, { bridge: new FsBridge(), storage });
    const running = runner.run(dir);
    await until(() => runner.metFiles[name] === 1, 'the met-only replay');
    expect(runner.doneMap).toEqual({});
    expect(runner.state.running).toBe(true);
    expect(runner.met['he3000:689849034861564']!.times).toBe(1);

    uplink.configure(server.url, true);
    await runner.run(dir);
    await running;
    expect(runner.doneMap).toEqual({ [name]: 'he3000:689501114780828' });
    expect(pings.length).toBeGreaterThan(0);
    expect(runner.met['he3000:689849034861564']!.times).toBe(2);
  });
});

describe('failures during a replay', () => {
  it('a failed final send leaves the file unmarked; the next pass replays it and counts its players again', async () => {
    const down = await startPresenceServer({ args: ['--rate-limit', '0'] });
    try {
      const dir = tempDir();
      const name = 'combat_nodate_from_baras_test-tail.txt';
      copyFileSync(corpusLog(name), path.join(dir, name));
      const storage = new MemoryStorage();
      const uplink = new UplinkClient(down.url, true, { storage });
      const runner = new BackfillRunner(uplink, () => true, { bridge: new FsBridge(), storage });
      await down.stop();
      const running = runner.run(dir);
      await until(() => runner.state.error !== '', 'the failed send');
      expect(runner.doneMap).toEqual({});
      expect(runner.metFiles).toEqual({});
      expect(runner.met['he3000:689849034861564']!.times).toBe(1);
      expect(runner.state.running).toBe(true);

      await down.restart();
      await runner.run(dir); // only wakes the 20 s pause
      await running;
      expect(runner.doneMap).toEqual({ [name]: 'he3000:689501114780828' });
      expect(runner.met['he3000:689849034861564']!.times).toBe(2);
      expect(runner.state.pings).toBeGreaterThan(0);
      expect(uplink.sent).toBe(runner.state.pings + runner.state.sightings);
    } finally {
      await down.dispose();
    }
  });

  it('keeps working when local storage is unusable', async () => {
    const dir = tempDir();
    const name = 'combat_nodate_from_baras_test-tail.txt';
    copyFileSync(corpusLog(name), path.join(dir, name));
    const broken = new MemoryStorage();
    broken.broken = true;
    const { uplink } = recordingUplink(broken);
    const runner = new BackfillRunner(uplink, () => false, { bridge: new FsBridge(), storage: broken });
    await runner.run(dir);
    expect(runner.doneMap).toEqual({ [name]: '!he3000:689501114780828' });
    expect(runner.state).toMatchObject({ running: false, skipped: 1, error: '' });

    const corrupt = new MemoryStorage();
    corrupt.setItem('tolven:backfill:done', JSON.stringify({ [name]: 7, 'combat_gone.txt': '-' }));
    corrupt.setItem('tolven:met', '{not json');
    const again = new BackfillRunner(uplink, () => false, { bridge: new FsBridge(), storage: corrupt });
    await again.run(dir);
    expect(again.doneMap).toEqual({ [name]: '!he3000:689501114780828', 'combat_gone.txt': '-' });
    expect(again.met['he3000:689849034861564']!.times).toBe(1);
  });
});

const owner = '@Vessa#690000000000001';
const other = '@Orrin#690000000000002';
const clock = (s: number) => {
  const t = 21 * 3600 + s;
  const hh = String(Math.floor(t / 3600)).padStart(2, '0');
  const mm = String(Math.floor((t % 3600) / 60)).padStart(2, '0');
  const ss = String(t % 60).padStart(2, '0');
  return `${hh}:${mm}:${ss}.000`;
};
const actor = (who: string, x: number, y = 0) => `${who}|(${x.toFixed(2)},${y.toFixed(2)},1.00,0.00)|(100/100)`;

describe('thinning of replayed history', () => {
  it('pings the owner at most every 10 s unless it moved 20 units, sightings every 30 s unless moved', async () => {
    const lines = [`[${clock(0)}] [${actor(owner, 0)}] [] [] [AreaEntered {836045448953664}: Nar Shaddaa {137438987989}] (he4000) <v7.0.0b>`];
    for (let t = 1; t <= 60; t++) {
      lines.push(`[${clock(t)}] [${actor(owner, t)}] [${actor(other, t < 45 ? 5 : 40, 5)}] [Blaster {1}] [ApplyEffect {2}: Damage {3}]`);
    }
    // The last line has no line feed and must still count.
    const last = `[${clock(61)}] [${actor(owner, 85)}] [] [] [Event {4}: Jump {5}]`;
    const dir = tempDir();
    const name = 'combat_2024-03-09_21_00_00_000000.txt';
    writeFileSync(path.join(dir, name), lines.join('\r\n') + '\r\n' + last, 'latin1');
    const storage = new MemoryStorage();
    const { uplink, pings, sightings } = recordingUplink(storage);
    const runner = new BackfillRunner(uplink, (s, id) => s === 'he4000' && id === '690000000000001', { bridge: new FsBridge(), storage });
    await runner.run(dir);

    expect(runner.doneMap[name]).toBe('he4000:690000000000001');
    expect(pings.map((p) => p.x)).toEqual([null, null, 0, 10, 20, 30, 40, 50, 60, 85]);
    expect(pings.at(-1)!.raw).toBe(last);
    expect(sightings.map((s) => [s.x, (s.logTs - sightings[0]!.logTs) / 1000])).toEqual([
      [5, 0],
      [5, 30],
      [40, 44],
    ]);
    expect(sightings[0]!.raw).toBe(lines[1]);
    expect(runner.met['he4000:690000000000002']).toMatchObject({ name: 'Orrin', times: 1, lastArea: '137438987989' });
  });
});

describe('large logs', () => {
  const mib = 1024 * 1024;
  const bigName = 'combat_2025-10-08_23_54_10_000001.txt';
  const ownerActor = '@Pugonefive#689739618206834';
  const marker =
    `[00:48:50.000] [${ownerActor}|(9999.00,9999.00,1.00,0.00)|(17078/17078)] ` +
    `[@Marker#690000000077777|(9990.00,9990.00,1.00,0.00)|(100/100)] [Marker Ability {1}] ` +
    `[Event {2}: ${'a marker line that is long enough to straddle the chunk boundary '.repeat(3)}{3}]`;
  let dir: string;

  beforeAll(() => {
    // 10 MiB of the corpus's largest log, with one marker line cut by the first 4 MiB boundary.
    const base = readFileSync(corpusLog('combat_2025-10-08_23_54_10_906141.txt'));
    const filler = Buffer.from(`[00:48:46.000] [${ownerActor}|(-5.43,-75.83,39.02,66.32)|(17078/17078)] [] [] [Event {1}: Filler {2}]\n`, 'latin1');
    const parts: Buffer[] = [base];
    let len = base.length;
    while (len + filler.length <= 4 * mib - 30) {
      parts.push(filler);
      len += filler.length;
    }
    const markerBytes = Buffer.from(marker + '\n', 'latin1');
    expect(len).toBeLessThan(4 * mib);
    expect(len + markerBytes.length).toBeGreaterThan(4 * mib);
    parts.push(markerBytes);
    len += markerBytes.length;
    while (len < 10 * mib) {
      parts.push(base);
      len += base.length;
    }
    dir = tempDir();
    writeFileSync(path.join(dir, bigName), Buffer.concat(parts).subarray(0, 10 * mib));
  });

  it('reads a 10 MiB log in chunks of 4, 4 and 2 MiB and applies the line cut between them once', async () => {
    const storage = new MemoryStorage();
    const { uplink, pings, sightings, batches } = recordingUplink(storage);
    const bridge = new FsBridge();
    const runner = new BackfillRunner(uplink, () => true, { bridge, storage });
    await runner.run(dir);

    expect(bridge.reads.map((r) => [r.offset, r.length])).toEqual([
      [0, 4 * mib],
      [4 * mib, 4 * mib],
      [8 * mib, 2 * mib],
    ]);
    expect(runner.doneMap[bigName]).toBe('he3001:689739618206834');
    expect(pings.filter((p) => p.raw === marker).map((p) => p.x)).toEqual([9999]);
    expect(sightings.filter((s) => s.characterId === '690000000077777').map((s) => s.raw)).toEqual([marker]);
    expect(runner.met['he3001:690000000077777']).toMatchObject({ name: 'Marker', times: 1 });
    expect(batches.every(([p, s]) => p <= 2000 && s <= 5000)).toBe(true);
  });

  it('cancelled during a file leaves it unmarked and out of the met store', async () => {
    const storage = new MemoryStorage();
    const { uplink } = recordingUplink(storage);
    const bridge = new FsBridge();
    const runner = new BackfillRunner(uplink, () => true, { bridge, storage });
    runner.onState = (s) => {
      if (s.file === bigName && !runner.stop) runner.cancel();
    };
    const run = runner.run(dir);
    await until(() => runner.state.error === 'cancelled', 'the cancelled replay');
    // The runner now pauses 20 s after the failure; a second cancel ends that pause.
    runner.cancel();
    await run;
    expect(bridge.reads).toHaveLength(1);
    expect(runner.doneMap).toEqual({});
    expect(runner.metFiles).toEqual({});
    expect(runner.met).toEqual({});
    expect(storage.getItem('tolven:met')).toBeNull();
    expect(runner.state).toMatchObject({ running: false, file: '', error: 'cancelled' });
  });
});
