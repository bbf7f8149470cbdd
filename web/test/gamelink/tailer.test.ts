import { appendFileSync, mkdtempSync, rmSync, truncateSync, unlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { type FileBridge, LogTailer, type TailerEvents, feedBytes, gameTextDecoder, newSession, setSessionDay } from '../../gamelink';
import { MAX_LINE_BYTES } from '../../gamelink/feed';
import { BIG_LOG, corpusBytes } from '../support/corpus';
import { gameLine as L, logName, recorder, snapshot } from './helpers';
import { nodeBridge } from './nodeBridge';

let dir: string;
beforeEach(() => {
  dir = mkdtempSync(path.join(tmpdir(), 'tolven-tail-'));
});
afterEach(() => rmSync(dir, { recursive: true, force: true }));

const ANN = L.actor('Ann', '1');
const hoursAgo = (h: number) => new Date(Date.now() - h * 3600_000);
const file = (name: string) => path.join(dir, name);

/** A tailer over the real bridge that writes down its events and reads. */
function tailer(bridge: FileBridge = nodeBridge(), intervalMs = 750) {
  const log: string[] = [];
  const reads: [string, number, number][] = [];
  const recorded: FileBridge = {
    ...bridge,
    read: (p, o, n) => {
      reads.push([path.basename(p), o, n]);
      return bridge.read(p, o, n);
    },
  };
  const ev: TailerEvents = {
    onFile: (n) => log.push(`file ${n}`),
    onNoLog: () => log.push('nolog'),
    onOwner: (s) => log.push(`owner ${s.ownerName}`),
    onArea: (a) => log.push(`area ${a.name}`),
    onPos: (p) => log.push(`pos ${p.x}`),
    onSighting: (s, isNew) => log.push(`sight ${s.name}${isNew ? ' new' : ''}`),
    onTick: () => log.push(`tick`),
    onError: (e) => log.push(`error ${e instanceof Error ? e.message : e}`),
  };
  return { t: new LogTailer(dir, ev, intervalMs, recorded), log, reads };
}

/** Lets the next tick list the folder, as if five seconds had passed. */
const folderCheckDue = (t: LogTailer) => {
  t.lastDirCheck = Date.now() - 5_001;
};

describe('LogTailer', () => {
  it('reports a folder without logs on every tick, and an unreadable one as an error', async () => {
    const { t, log } = tailer();
    await t.tick();
    await t.tick();
    expect(log).toEqual(['nolog', 'nolog']);
    const gone = tailer(nodeBridge());
    rmSync(dir, { recursive: true });
    await gone.t.tick();
    expect(gone.log).toEqual([`error ${dir}: no such file or directory`]);
  });

  it('follows a growing file, applying a line split across ticks once', async () => {
    const name = logName(hoursAgo(1));
    writeFileSync(file(name), L.area(ANN, 'Voss', '7'));
    const { t, log } = tailer();
    await t.tick();
    expect(log).toEqual([`file ${name}`, 'owner Ann', 'area Voss', 'pos 1', 'tick']);
    expect(t.primed).toBe(true);
    const line = L.event(L.actor('Ann', '1', 5), L.actor('Bob', '2'));
    appendFileSync(file(name), line.slice(0, 30));
    await t.tick();
    expect(log.slice(5)).toEqual(['tick']);
    appendFileSync(file(name), line.slice(30));
    await t.tick();
    expect(log.slice(6)).toEqual(['pos 5', 'sight Bob new', 'tick']);
    await t.tick();
    expect(log.length).toBe(9);
    expect(t.offset).toBe(L.area(ANN, 'Voss', '7').length + line.length);
  });

  it('sets primed only after the catching-up read, so onTick first sees it false', async () => {
    const name = logName(hoursAgo(1));
    writeFileSync(file(name), L.area(ANN, 'Voss', '7'));
    const primedAtTick: boolean[] = [];
    const t = new LogTailer(dir, { onTick: () => primedAtTick.push(t.primed) }, 750, nodeBridge());
    await t.tick();
    appendFileSync(file(name), L.event(ANN));
    await t.tick();
    expect(primedAtTick).toEqual([false, true]);
  });

  it('waits while the file is shorter than the offset, then resumes at the old offset', async () => {
    const name = logName(hoursAgo(1));
    const first = L.area(ANN, 'Voss', '7') + L.event(ANN);
    writeFileSync(file(name), first);
    const { t, log, reads } = tailer();
    await t.tick();
    truncateSync(file(name), 10);
    t.primed = false;
    await t.tick();
    expect([t.primed, t.offset, reads.length]).toEqual([true, first.length, 1]);
    writeFileSync(file(name), first + L.event(L.actor('Ann', '1', 8)));
    await t.tick();
    expect(reads[1]).toEqual([name, first.length, L.event(ANN).length]);
    expect(log.at(-2)).toBe('pos 8');
  });

  it('switches to a newer log only at a folder check, with a fresh session', async () => {
    const older = logName(hoursAgo(2)), newer = logName(hoursAgo(1));
    writeFileSync(file(older), L.area(ANN, 'Voss', '7') + L.event(ANN, L.actor('Bob', '2')));
    const { t, log } = tailer();
    await t.tick();
    writeFileSync(file(newer), L.area(ANN, 'Voss', '7'));
    await t.tick();
    expect(t.file).toBe(older);
    folderCheckDue(t);
    await t.tick();
    expect(t.file).toBe(newer);
    expect(t.session.sightings.size).toBe(0);
    // The same owner and area are reported again for the new file.
    expect(log.slice(-5)).toEqual([`file ${newer}`, 'owner Ann', 'area Voss', 'pos 1', 'tick']);
  });

  it('goes back to the older log when the followed one is deleted, and errs when none is left', async () => {
    const older = logName(hoursAgo(2)), newer = logName(hoursAgo(1));
    writeFileSync(file(older), L.area(ANN, 'Hoth', '9'));
    writeFileSync(file(newer), L.area(ANN, 'Voss', '7'));
    const { t, log } = tailer();
    await t.tick();
    unlinkSync(file(newer));
    folderCheckDue(t);
    await t.tick();
    expect([t.file, t.session.area?.name]).toEqual([older, 'Hoth']);
    unlinkSync(file(older));
    await t.tick();
    folderCheckDue(t);
    await t.tick();
    expect(log.slice(-2)).toEqual([`error ${file(older)}: no such file or directory`, `error ${file(older)}: no such file or directory`]);
  });

  it.each([
    [524_288, false],
    [524_289, true],
  ])('a file of %i bytes met at offset 0: only head and last 512 KiB when larger', async (size, jumps) => {
    const name = logName(hoursAgo(1));
    let text = L.area(ANN, 'Voss', '7');
    const filler = L.event(ANN);
    while (text.length + filler.length < size - 300) text += filler;
    const last = L.event(L.actor('Ann', '1', 7));
    // Spaces at the end of the rest of the line bring the file to the exact size.
    text += last.slice(0, -2) + ' '.repeat(size - text.length - last.length) + '\r\n';
    writeFileSync(file(name), text);
    const { t, log, reads } = tailer();
    await t.tick();
    expect(reads).toEqual(jumps ? [[name, 0, 24_576], [name, 1, 524_288]] : [[name, 0, size]]);
    expect([t.offset, t.primed, t.rest.length]).toEqual([size, true, 0]);
    expect(log.slice(0, 4)).toEqual([`file ${name}`, 'owner Ann', 'area Voss', 'pos 1']);
    expect(log.at(-2)).toBe('pos 7');
  });

  it('never lets ticks overlap, on a real timer', async () => {
    const name = logName(hoursAgo(1));
    writeFileSync(file(name), L.area(ANN, 'Voss', '7'));
    let running = 0, most = 0, stats = 0;
    const real = nodeBridge();
    const slow: FileBridge = {
      ...real,
      stat: async (p) => {
        running++;
        most = Math.max(most, running);
        stats++;
        await new Promise((r) => setTimeout(r, 45));
        running--;
        return real.stat(p);
      },
    };
    const { t } = tailer(slow, 10);
    t.start();
    // Several ticks' worth of a timer firing every 10 ms into 45 ms stats, however slowly
    // the machine runs them.
    const deadline = Date.now() + 10_000;
    while (stats < 4 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 10));
    t.stop();
    const after = stats;
    await new Promise((r) => setTimeout(r, 120));
    expect(after).toBeGreaterThanOrEqual(4);
    expect(most).toBe(1);
    // A tick already running when stopped finishes; no new one starts.
    expect(stats - after).toBeLessThanOrEqual(2);
    expect(t.session.area?.name).toBe('Voss');
  });

  describe('a line without a line end', () => {
    // Real lines around the junk: the owner and area from the log's start, then the fight.
    const corpus = corpusBytes(BIG_LOG);
    const cut = (at: number) => corpus.indexOf(10, at) + 1;
    const before = corpus.subarray(0, cut(60_000));
    const after = corpus.subarray(before.length, cut(before.length + 300_000));
    const nul = (n: number) => new Uint8Array(n);
    const lf = new Uint8Array([10]);

    it.each([
      ['read in one piece', [20_000], 20_000],
      ['spread over reads of 4 MiB', [4 << 20, 4 << 20, 4 << 20, 3], (12 << 20) + 3],
    ])('%s: skipped and counted, the real lines after it parse as if it were not there', async (_label, junk, junkBytes) => {
      const name = logName(hoursAgo(1));
      writeFileSync(file(name), before);
      const got = recorder();
      const t = new LogTailer(dir, got.cb, 750, nodeBridge());
      await t.tick();
      const early = got.events.length;
      for (const n of junk) {
        appendFileSync(file(name), nul(n));
        await t.tick();
        // Never more than one line's worth is held for the next read.
        expect(t.rest.buffer.byteLength).toBeLessThanOrEqual(MAX_LINE_BYTES);
      }
      appendFileSync(file(name), lf);
      appendFileSync(file(name), after);
      while (!t.primed || t.offset < before.length + junkBytes + 1 + after.length) await t.tick();

      const want = recorder();
      const ref = newSession();
      setSessionDay(ref, name);
      feedBytes(ref, Buffer.concat([before, after]), gameTextDecoder, want.cb, new Map());
      // Events from the lines after the junk, not only from those before it.
      expect(got.events.length).toBeGreaterThan(early);
      expect(got.events).toEqual(want.events);
      expect(snapshot(t.session)).toEqual(snapshot({ ...ref, overlongLines: 1, overlongBytes: junkBytes }));
      expect(t.skipping).toBe(false);
    });
  });
});
