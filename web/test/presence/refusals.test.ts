// One bad record must never stop sharing. Against the real presence server: records
// built from damaged log text are accepted as built, a record the server refuses is set
// aside without holding up the queue behind it, and the history backfill treats refusals
// and a mid-file change of sharing the same way.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  BackfillRunner,
  UplinkClient,
  buildPing,
  buildSighting,
  fetchRegistry,
  fieldLimits,
  type Ping,
  type Sighting,
} from '../../presence';
import { FsBridge } from '../support/fs-bridge';
import { ManualTimers, until } from '../support/manual-timers';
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

let nextId = 690000000700000;
const newId = () => String(nextId++);
const utf8 = (s: string) => new TextEncoder().encode(s).length;

function session(id: string, over: Record<string, unknown> = {}) {
  return {
    ownerId: id,
    ownerName: 'Vessa',
    server: 'he4000',
    cls: 'Sith Warrior',
    disc: 'Juggernaut',
    area: { name: 'Nar Shaddaa', id: '137438987989', mode: null as string | null, modeId: null },
    pos: { x: 1, y: 2, z: 3, heading: 4, hp: 100, hpMax: 100, at: '21:04:17.250', atMs: Date.now() },
    ...over,
  };
}
const pos = (over: Record<string, number>) => ({ ...session('1').pos, ...over });

describe('records are made acceptable before they are queued', () => {
  const long = 'Ä'.repeat(3000);
  it.each([
    ['a coordinate that is not a number', { pos: pos({ x: NaN }) }, (p: Ping) => [p.x, p.y, p.h], [null, null, null]],
    ['an infinite height', { pos: pos({ z: Infinity }) }, (p: Ping) => [p.x, p.h], [null, null]],
    ['a heading and health that are not numbers', { pos: pos({ heading: NaN, hp: Infinity }) }, (p: Ping) => [p.x, p.heading, p.hp], [1, null, null]],
    ['a log time that is not a number', { pos: pos({ atMs: NaN }) }, (p: Ping) => p.logTs, null],
    ['a log time after 2100', { pos: pos({ atMs: 5e12 }) }, (p: Ping) => p.logTs, null],
    ['tabs and control characters in a name', { ownerName: 'Ve\tss\u0001a\u007f' }, (p: Ping) => p.characterName, 'Ve ss a'],
    ['a name over its byte limit', { ownerName: long }, (p: Ping) => utf8(p.characterName) <= fieldLimits.characterName, true],
    ['an area name over its byte limit', { area: { name: long, id: '1', mode: 'x\ny', modeId: null } }, (p: Ping) => [utf8(p.areaName!) <= fieldLimits.areaName, p.areaMode], [true, 'x y']],
    ['an area id too long to be one', { area: { name: 'A', id: '9'.repeat(30), mode: null, modeId: null } }, (p: Ping) => p.areaId, null],
    ['a class and discipline over their limits', { cls: long, disc: 'a\u0000b' }, (p: Ping) => [utf8(p.class!) <= fieldLimits.class, p.discipline], [true, 'a b']],
    ['a lone surrogate in a name', { ownerName: 'Ve\ud800ssa' }, (p: Ping) => p.characterName, 'Ve\ufffdssa'],
  ])('%s', async (_what, over, read, want) => {
    const id = newId();
    const ping = buildPing('move', session(id, over), 'ic', false, `[21:04:17.250] [@Vessa#${id}|(1,2,3,4)|(1/1)] ${'x'.repeat(5000)}\r`, 9);
    expect(ping).toBeDefined();
    expect(read(ping!)).toEqual(want);
    expect(utf8(ping!.raw!)).toBeLessThanOrEqual(fieldLimits.raw);
    expect(ping!.instance).toBeNull();
    const uplink = new UplinkClient(server.url, true, { storage: new MemoryStorage() });
    expect(await uplink.send([ping!], [], false)).toBe(0); // nothing set aside: the server took it
    expect(uplink.refusedError).toBe('');
  });

  it.each([
    ['a sighting at a position that is not a number', { x: NaN }],
    ['a sighting with an infinite height', { z: -Infinity }],
    ['a sighting at an unusable time', { atMs: NaN }],
    ['a sighting of an id too long to be one', { id: '1'.repeat(21) }],
    ['a sighting of a name that cleans away', { name: '\t\u0001' }],
  ])('%s is not made at all', (_what, over) => {
    const seen = { id: newId(), name: 'Other', x: 1, y: 2, z: 3, atMs: Date.now(), ...over };
    expect(buildSighting(seen, session(newId()), null)).toBeUndefined();
  });

  it('a sighting with an over-long name and line goes out cut, and is accepted', async () => {
    const seen = { id: newId(), name: 'N\t' + 'é'.repeat(100), x: 1, y: 2, z: 3, atMs: Date.now() };
    const s = buildSighting(seen, session(newId()), 'r\n'.repeat(3000))!;
    expect([s.characterName.startsWith('N é'), utf8(s.characterName) <= fieldLimits.characterName, utf8(s.raw!)]).toEqual([true, true, fieldLimits.raw]);
    const uplink = new UplinkClient(server.url, true, { storage: new MemoryStorage() });
    expect(await uplink.send([], [s], false)).toBe(0);
  });
});

const goodPing = (id: string, x: number): Ping => buildPing('move', session(id, { pos: pos({ x }) }), 'ic', false, null, null)!;

describe('a record the server refuses', () => {
  it('is set aside, and everything queued behind it arrives', async () => {
    const storage = new MemoryStorage();
    const id = newId();
    const pings: unknown[] = [];
    for (let x = 0; x < 450; x++) pings.push(goodPing(id, x));
    // Stored by an earlier version: records the server refuses, one in each batch.
    pings[100] = { ...goodPing(id, 100), characterId: 'not-an-id' };
    pings[250] = { ...goodPing(id, 250), status: 'lurking' };
    pings[449 - 40] = { ...goodPing(id, 409), instance: 7 };
    const sightings = [
      buildSighting({ id: newId(), name: 'A', x: 1, y: 2, z: 3, atMs: Date.now() }, session(id), null),
      { server: 'he4000', seenBy: id, characterId: newId(), characterName: 'B', areaId: null, x: 1, y: 2, h: 3, logTs: -5, raw: null },
      buildSighting({ id: newId(), name: 'C', x: 1, y: 2, z: 3, atMs: Date.now() }, session(id), null),
    ];
    storage.setItem('tolven:uplink:queue', JSON.stringify({ pings, sightings }));

    const timers = new ManualTimers();
    const uplink = new UplinkClient(server.url, true, { storage, timers });
    uplink.push(goodPing(id, 450));
    while (timers.count > 0) {
      timers.fire();
      await until(() => uplink.status !== 'sending', 'the batch to end');
      expect(uplink.status).toBe('idle'); // never "error", never a back-off
    }
    expect(uplink.queued).toBe(0);
    expect(uplink.refused).toBe(4);
    expect(uplink.sent).toBe(451 - 3 + 3 - 1);
    expect(uplink.refusedError).toMatch(/^HTTP 400: invalid request: (pings|sightings)\[\d+\]\./);
    const kept = uplink.refusedRecords();
    expect(kept.map((r) => [r.kind, r.status])).toEqual([
      ['ping', 400],
      ['sighting', 400],
      ['ping', 400],
      ['ping', 400],
    ]);
    expect(kept.map((r) => r.error.replace(/\[\d+\]/, '[]'))).toContain('HTTP 400: invalid request: pings[].characterId must be a decimal id');
    expect(JSON.parse(storage.getItem('tolven:uplink:queue')!)).toEqual({ pings: [], sightings: [] });
    const me = (await fetchRegistry(server.url, 'he4000')).find((p) => p.characterId === id);
    expect(me?.x).toBe(450);
  });

  it('a server that cannot be reached still keeps the queue and backs off', async () => {
    const storage = new MemoryStorage();
    const timers = new ManualTimers();
    const uplink = new UplinkClient('http://127.0.0.1:9', true, { storage, timers });
    uplink.push(goodPing(newId(), 1));
    expect(timers.fire()).toBe(3000);
    await until(() => uplink.status === 'error', 'the failure');
    expect([uplink.queued, uplink.refused, timers.armed.at(-1)]).toEqual([1, 0, 5000]);
  });
});

function tempDir(): string {
  const d = mkdtempSync(path.join(tmpdir(), 'tolven-refusals-'));
  dirs.push(d);
  return d;
}

/** A log in which the owner moves 25 units on every line: one history ping per line. */
function walkingLog(dir: string, ownerId: string, lines: number): string {
  const name = 'combat_2024-05-01_10_00_00_000000.txt';
  const owner = (x: number) => `@Walker#${ownerId}|(${x.toFixed(2)},0.00,0.00,0.00)|(100/100)`;
  const out = [`[10:00:00.000] [${owner(0)}] [] [] [AreaEntered {836045448953664}: Nar Shaddaa {137438987989}] (he4000) <v7.0.0b>`];
  for (let i = 1; i <= lines; i++) {
    const t = 36000 + Math.floor(i / 50);
    const ts = `${String(Math.floor(t / 3600)).padStart(2, '0')}:${String(Math.floor(t / 60) % 60).padStart(2, '0')}:${String(t % 60).padStart(2, '0')}.000`;
    out.push(`[${ts}] [${owner(i * 25)}] [] [Sprint {1}] [ApplyEffect {836045448945477}: Sprint {2}] (10)`);
  }
  writeFileSync(path.join(dir, name), out.join('\r\n') + '\r\n');
  return name;
}

describe('the history backfill', () => {
  it('asks before every send whether the character is still shared', async () => {
    const dir = tempDir();
    const ownerId = newId();
    const name = walkingLog(dir, ownerId, 60_000); // over 4 MiB: a second chunk follows the first sends
    const storage = new MemoryStorage();
    const uplink = new UplinkClient(server.url, true, { storage });
    let shared = true;
    const sent: number[] = [];
    const send = uplink.send.bind(uplink);
    uplink.send = async (p, s, h) => {
      const aside = await send(p, s, h);
      sent.push(p.length);
      shared = false; // the user sets the character Invisible right after the first batch went out
      return aside;
    };
    const runner = new BackfillRunner(uplink, () => shared, { bridge: new FsBridge(), storage });
    await runner.run(dir);
    expect(sent).toEqual([2000]);
    expect(runner.doneMap[name]).toBe(`!he4000:${ownerId}`);
    expect(runner.metFiles[name]).toBe(1);
    expect(runner.state.error).toBe('');
  });

  it('sets a refused batch aside and finishes the file, so older logs are replayed too', async () => {
    const dir = tempDir();
    const ownerId = newId();
    const name = walkingLog(dir, ownerId, 300);
    writeFileSync(path.join(dir, 'combat_2024-04-01_10_00_00_000000.txt'), '');
    const storage = new MemoryStorage();
    const uplink = new UplinkClient(server.url, true, { storage });
    const send = uplink.send.bind(uplink);
    // A record the builders would never make, as an older version or another cause might.
    uplink.send = (p, s, h) => send([...p.slice(0, 10), { ...p[10]!, kind: 'teleport' as Ping['kind'] }, ...p.slice(11)], s, h);
    const runner = new BackfillRunner(uplink, () => true, { bridge: new FsBridge(), storage });
    await runner.run(dir);
    expect(runner.doneMap).toEqual({ [name]: `he4000:${ownerId}`, 'combat_2024-04-01_10_00_00_000000.txt': '-' });
    expect(runner.state).toMatchObject({ refused: 1, error: '', done: 2, running: false });
    expect(uplink.refused).toBe(1);
    expect(uplink.sent).toBe(runner.state.pings - 1);
    const me = (await fetchRegistry(server.url, 'he4000')).find((p) => p.characterId === ownerId);
    expect(me).toBeUndefined(); // history never claims a character; it only had to arrive
  });
});

export type { Sighting };
