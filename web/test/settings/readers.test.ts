import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, describe, expect, it } from 'vitest';
import { gameCommentLimits, readGameComments, readRoster, settingsReadCap, uniqueGameFriends } from '../../gamelink/settings';
import { FsBridge } from '../support/fs-bridge';

const fixtures = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures', 'game');
const bridge = new FsBridge();
const temps: string[] = [];
function tempDir(): string {
  const d = mkdtempSync(path.join(tmpdir(), 'tolven-settings-'));
  temps.push(d);
  return d;
}
afterAll(() => temps.forEach((d) => rmSync(d, { recursive: true, force: true })));

describe('readRoster', () => {
  it('lists characters from the GUI state file names, server case kept, sorted by name', async () => {
    expect(await readRoster(fixtures, bridge)).toEqual([
      { server: 'HE4001', name: 'Ab_Cd' },
      { server: 'he4000', name: 'Vessa' },
      // five-digit servers are roster entries, though their social files are not read
      { server: 'he40001', name: 'X' },
    ]);
  });

  it('answers an empty list for a folder that cannot be listed', async () => {
    expect(await readRoster(path.join(fixtures, 'missing'), bridge)).toEqual([]);
  });
});

describe('readGameComments', () => {
  it('walks the comments sections of every social file, in listing order', async () => {
    const got = await readGameComments(fixtures, bridge);
    const vessa = (name: string, text: string) => ({ server: 'he4000', owner: 'Vessa', name, text });
    const kira = (name: string, text: string) => ({ server: 'he4001', owner: 'Kira', name, text });
    expect(got).toEqual([
      // UTF-8 with a byte-order mark, "[comments]" in lower case
      vessa('Élodie', 'Très gentille, aime le café'),
      // "Empty = " and "NoSpaces=Text" are skipped; only the first " = " splits
      vessa('A', 'B = C'),
      vessa('Padded Name', 'spaced text'),
      // " [NotAHeader]" is an ordinary line; inside a block nothing is a header or a key
      vessa('Orla', 'Met on Nar Shaddaa.\n[Looks like a header] = but is text\n\nOwes me 500 credits.'),
      vessa('Zed', 'after the block'),
      // "[Comments] x" opens the section again after "[Other]" closed it
      vessa('Back', 'inside again'),
      // windows-1252 bytes fail the strict decode; 0x92 is a right single quote there
      kira('René', 'café \u2019quoted\u2019'),
      // a block without its closing line runs to the end of the file
      kira('Last', 'line one\nline two'),
    ]);
  });

  it('rejects when the folder cannot be listed', async () => {
    await expect(readGameComments(path.join(fixtures, 'missing'), bridge)).rejects.toThrow();
  });

  it('skips a file that cannot be read and keeps the others', async () => {
    const flaky = new (class extends FsBridge {
      override async read(p: string, offset: number, length: number) {
        if (p.includes('Kira')) throw new Error('gone');
        return super.read(p, offset, length);
      }
    })();
    const got = await readGameComments(fixtures, flaky);
    expect(got.map((c) => c.owner)).not.toContain('Kira');
    expect(got.filter((c) => c.owner === 'Vessa')).toHaveLength(6);
  });

  it('reads only the first 2 MiB, a line cut there counting whole', async () => {
    const dir = tempDir();
    const head = '[Comments]\nFirst = kept\n';
    const late = '\nLate = beyond the cap\n';
    const cut = 'Cut = ' + 'x'.repeat(settingsReadCap - head.length - 6 + 100);
    writeFileSync(path.join(dir, 'he4000_Big_LocalSocialSettings.ini'), head + cut + late);
    const got = await readGameComments(dir, bridge);
    expect(got.map((c) => c.name)).toEqual(['First', 'Cut']);
    expect(got[1].text.length).toBe(settingsReadCap - head.length - 6);
  });

  it('falls back to windows-1252 for the whole file when a character is cut at 2 MiB', async () => {
    const dir = tempDir();
    const head = Buffer.from('[Comments]\nZoë = ok\nPad = ', 'utf8');
    const pad = Buffer.alloc(settingsReadCap - head.length - 1, 0x61);
    // "é" is two bytes in UTF-8; the cap falls between them
    const tail = Buffer.from('é\n', 'utf8');
    writeFileSync(path.join(dir, 'he4000_Cut_LocalSocialSettings.ini'), Buffer.concat([head, pad, tail]));
    const got = await readGameComments(dir, bridge);
    expect(got[0]).toMatchObject({ name: 'ZoÃ«', text: 'ok' });
  });
});

describe('readGameComments on a folder no game wrote', () => {
  it('takes the first comments of each file up to the per-file limit, and stops at the per-server limit', async () => {
    const dir = tempDir();
    const file = (n: number, prefix: string) => '[Comments]\n' + Array.from({ length: n }, (_, i) => `${prefix}${i} = text ${i}\n`).join('');
    for (const owner of ['A', 'B', 'C']) writeFileSync(path.join(dir, `he4000_${owner}_LocalSocialSettings.ini`), file(600, owner));
    writeFileSync(path.join(dir, 'he4001_D_LocalSocialSettings.ini'), file(3, 'D'));
    const got = await readGameComments(dir, bridge);
    const perOwner = new Map<string, string[]>();
    for (const c of got) perOwner.set(c.owner, [...(perOwner.get(c.owner) ?? []), c.name]);
    const he4000 = got.filter((c) => c.server === 'he4000');
    expect(he4000).toHaveLength(gameCommentLimits.perServer);
    for (const [owner, names] of perOwner) {
      expect(names.length).toBeLessThanOrEqual(gameCommentLimits.perFile);
      expect(names).toEqual(names.map((_, i) => `${owner}${i}`));
    }
    expect(perOwner.get('D')).toEqual(['D0', 'D1', 'D2']);
  });
});

describe('uniqueGameFriends', () => {
  it('keeps the first comment per server and name, ignoring case', () => {
    const c = (server: string, owner: string, name: string) => ({ server, owner, name, text: owner });
    expect(
      uniqueGameFriends([c('he4000', 'A', 'Orla'), c('he4000', 'B', 'ORLA'), c('he4001', 'B', 'orla'), c('he4000', 'B', 'Zed')]),
    ).toEqual([c('he4000', 'A', 'Orla'), c('he4001', 'B', 'orla'), c('he4000', 'B', 'Zed')]);
  });
});
