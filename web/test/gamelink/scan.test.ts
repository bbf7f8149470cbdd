import { mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { type FileBridge, LogScanner, listCombatLogs } from '../../gamelink';
import { gameLine as L, logName } from './helpers';
import { nodeBridge } from './nodeBridge';

let dir: string;
beforeEach(() => {
  dir = mkdtempSync(path.join(tmpdir(), 'tolven-scan-'));
});
afterEach(() => rmSync(dir, { recursive: true, force: true }));

const hoursAgo = (h: number) => new Date(Date.now() - h * 3600_000);
const write = (name: string, text: string) => writeFileSync(path.join(dir, name), Buffer.from(text, 'latin1'));
const ANN = L.actor('Ann', '1'), BOB = L.actor('Bob', '2'), CID = L.actor('Cid', '3');

/** The real bridge, recording reads and failing the ones a test asks to fail. */
function recording(fail: (name: string, offset: number) => boolean = () => false) {
  const reads: [string, number, number][] = [];
  const real = nodeBridge();
  const bridge: FileBridge = {
    ...real,
    read: (p, offset, length) => {
      reads.push([path.basename(p), offset, length]);
      return fail(path.basename(p), offset) ? Promise.reject(new Error('disk on fire')) : real.read(p, offset, length);
    },
  };
  return { bridge, reads };
}

describe('listCombatLogs', () => {
  it('orders by the time in the name, undated last, ties in listing order', async () => {
    const names = [logName(hoursAgo(5)), logName(hoursAgo(1)), 'combat_nodate.txt', 'COMBAT_OLD.TXT', logName(hoursAgo(30))];
    for (const n of names) write(n, '');
    write('notes.txt', '');
    const got = await listCombatLogs(dir, nodeBridge());
    expect(got.slice(0, 3)).toEqual([names[1], names[0], names[4]]);
    expect(new Set(got.slice(3))).toEqual(new Set(['combat_nodate.txt', 'COMBAT_OLD.TXT']));
    // Undated names keep the folder's own order among themselves.
    const listed = (await nodeBridge().readDir(dir)).map((e) => e.name).filter((n) => !n.includes('20'));
    expect(got.slice(3)).toEqual(listed.filter((n) => n !== 'notes.txt'));
  });

  it('keeps the folder order for equal times', async () => {
    const bridge: FileBridge = {
      ...nodeBridge(),
      readDir: async () => [
        { name: 'combat_2024-01-01_10_00_00_2.txt', isDir: false, size: 0, mtime: 0 },
        { name: 'combat_2024-01-01_10_00_00_1.txt', isDir: false, size: 0, mtime: 0 },
      ],
    };
    expect(await listCombatLogs('/x', bridge)).toEqual(['combat_2024-01-01_10_00_00_2.txt', 'combat_2024-01-01_10_00_00_1.txt']);
  });
});

describe('scanRecentLogs', () => {
  it('gives nothing for a folder without logs', async () => {
    const progress: number[][] = [];
    expect(await new LogScanner(nodeBridge()).scanRecentLogs(dir, {}, (d, t) => progress.push([d, t]))).toEqual({ characters: [], encounters: [] });
    expect(progress).toEqual([[0, 0]]);
  });

  it('counts files per character and encounter, keeping the newest file’s values', async () => {
    const newest = logName(hoursAgo(1)), middle = logName(hoursAgo(2)), oldest = logName(hoursAgo(3));
    write(newest, L.area(L.actor('Ann', '1', 9, 9, 9), 'Voss', '7') + L.event(ANN, BOB, '10:00:05.000'));
    write(middle, L.area(ANN, 'Tatooine', '8') + L.event(ANN, BOB) + L.event(CID, ANN));
    write(oldest, L.area(ANN, 'Hoth', '9', 'he3000') + L.event(BOB, ANN));
    write(logName(hoursAgo(200)), L.area(L.actor('Old', '5'), 'Hoth', '9'));
    const progress: number[][] = [];
    const { characters, encounters } = await new LogScanner(nodeBridge()).scanRecentLogs(dir, undefined, (d, t) => progress.push([d, t]));
    expect(progress).toEqual([[0, 3], [1, 3], [2, 3], [3, 3]]);
    expect(characters.map((c) => [c.server, c.id, c.sessions, c.area?.name, c.pos?.x])).toEqual([
      ['he4000', '1', 2, 'Voss', 1],
      ['he3000', '1', 1, 'Hoth', 1],
    ]);
    const ann = characters[0];
    expect(ann.lastEventMs).toBe(ann.pos!.atMs);
    expect(ann.lastSeen).toBeGreaterThan(0);
    expect(encounters.map((e) => [e.server, e.id, e.times, e.areaName, e.at])).toEqual([
      ['he4000', '2', 2, 'Voss', '10:00:05.000'],
      ['he4000', '3', 1, 'Tatooine', '10:00:01.000'],
      ['he3000', '2', 1, 'Hoth', '10:00:01.000'],
    ]);
    expect(encounters[0].lastSeen).toBe(encounters[0].atMs);
  });

  it('falls back to the three newest names when all are too old, undated last', async () => {
    const names = [logName(hoursAgo(300)), logName(hoursAgo(400)), 'combat_undated.txt', logName(hoursAgo(500))];
    names.forEach((n, i) => write(n, L.area(L.actor('P' + i, String(i + 1)), 'Voss', '7')));
    const { characters } = await new LogScanner(nodeBridge()).scanRecentLogs(dir);
    expect(characters.map((c) => c.name)).toEqual(['P0', 'P1', 'P3']);
  });

  it('reads the head and the tail after its first line feed, never the straddling line', async () => {
    const name = logName(hoursAgo(1));
    let text = L.area(ANN, 'Voss', '7');
    while (text.length < 24_500) text += L.event(ANN);
    const straddling = L.event(ANN, L.actor('Straddle', '4'));
    text += straddling + L.event(ANN, BOB);
    while (text.length < 30_000) text += L.event(ANN);
    text = text.slice(0, 30_000);
    write(name, text);
    const { bridge, reads } = recording();
    const { encounters } = await new LogScanner(bridge).scanRecentLogs(dir);
    expect(reads).toEqual([[name, 0, 24_576], [name, 24_576, 30_000 - 24_576]]);
    expect(text.indexOf(straddling)).toBeLessThan(24_576);
    expect(text.indexOf(straddling) + straddling.length).toBeGreaterThan(24_576);
    expect(encounters.map((e) => e.name)).toEqual(['Bob']);
  });

  it('takes the last 192 KiB of a long file as its tail', async () => {
    const name = logName(hoursAgo(1));
    write(name, L.area(ANN, 'Voss', '7') + L.event(ANN).repeat(3000));
    const size = (await nodeBridge().stat(path.join(dir, name))).size;
    const { bridge, reads } = recording();
    await new LogScanner(bridge).scanRecentLogs(dir);
    expect(reads).toEqual([[name, 0, 24_576], [name, size - 196_608, 196_608]]);
  });

  it('rejects when the first file cannot be read, and goes on after a later one', async () => {
    const first = logName(hoursAgo(1)), second = logName(hoursAgo(2));
    write(first, L.area(ANN, 'Voss', '7'));
    write(second, L.area(L.actor('Bea', '6'), 'Hoth', '9') + L.event(ANN).repeat(400) + L.event(L.actor('Bea', '6'), BOB));
    await expect(new LogScanner(recording((n) => n === first).bridge).scanRecentLogs(dir)).rejects.toThrow(
      `read(${first}) failed: disk on fire`,
    );
    // Only the later file's tail fails: it counts with what its head taught.
    const { characters, encounters } = await new LogScanner(recording((n, off) => n === second && off > 0).bridge).scanRecentLogs(dir);
    expect(characters.map((c) => c.name)).toEqual(['Ann', 'Bea']);
    expect(encounters.map((e) => e.name)).toEqual(['Ann']);
  });

  it('drops a log it cannot stat and names a folder it cannot list', async () => {
    symlinkSync(path.join(dir, 'gone'), path.join(dir, logName(hoursAgo(1))));
    write(logName(hoursAgo(2)), L.area(ANN, 'Voss', '7'));
    expect((await new LogScanner(nodeBridge()).scanRecentLogs(dir)).characters.length).toBe(1);
    const missing = path.join(dir, 'missing');
    await expect(new LogScanner(nodeBridge()).scanRecentLogs(missing)).rejects.toThrow(
      `readDir(${missing}) failed: ${missing}: no such file or directory`,
    );
  });
});
