import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { WINDOWS_1252, combatLogName, decodeByTable, gameTextDecoder, getFileBridge, joinPathFor } from '../../gamelink';
import { chromiumOptions } from '../support/chromium';
import { bundleForJsc } from './helpers';

describe('joinPath', () => {
  it.each([
    ['windows', ['C:/Users/ann/Documents', 'Star Wars - The Old Republic'], 'C:\\Users\\ann\\Documents\\Star Wars - The Old Republic'],
    ['linux', ['/home/ann\\Documents', 'SWTOR'], '/home/ann/Documents/SWTOR'],
    ['mac', ['//Users//ann/', '/Library\\\\/x'], '/Users/ann/Library/x'],
    ['windows', ['\\\\server\\share', 'a'], '\\server\\share\\a'],
    ['linux', ['a/', '/b/', 'c'], 'a/b/c'],
    ['linux', ['', 'x'], '/x'],
  ] as const)('%s %j', (os, parts, want) => {
    expect(joinPathFor(os, ...parts)).toBe(want);
  });
});

describe('combatLogName', () => {
  it.each([
    ['combat_2024-03-09_23_30_00_000000.txt', true],
    ['COMBAT_X.TXT', true],
    ['combat_.txt', true],
    ['xcombat_1.txt', false],
    ['combat_1.txt.bak', false],
    ['combat_1\n.txt', false],
  ])('%j → %s', (name, want) => {
    expect(combatLogName(name)).toBe(want);
  });
});

describe('gameTextDecoder', () => {
  const all = new Uint8Array(256).map((_, i) => i);
  const whatwg = String.fromCharCode(...WINDOWS_1252);

  it('follows the WHATWG windows-1252 table on every byte, here and without a native decoder', () => {
    expect(gameTextDecoder.decode(all)).toBe(whatwg);
    expect(decodeByTable(all)).toBe(whatwg);
    expect(gameTextDecoder.decode(new Uint8Array([0x92, 0x80, 0x81, 0x9f]))).toBe('\u2019\u20ac\u0081\u0178');
    // Longer than one of the table decoder's blocks, with the odd bytes at the seams.
    const long = new Uint8Array(10000).map((_, i) => (i % 4096 === 4095 ? 0x92 : 0x41 + (i % 26)));
    expect(decodeByTable(long)).toBe(gameTextDecoder.decode(long));
    expect(decodeByTable(long).length).toBe(10000);
  });

  it('gives the same text as Chromium', async () => {
    const browser = await chromium.launch(chromiumOptions);
    try {
      const page = await browser.newPage();
      const text = await page.evaluate((bytes) => new TextDecoder('windows-1252').decode(new Uint8Array(bytes)), [...all]);
      expect(gameTextDecoder.decode(all)).toBe(text);
    } finally {
      await browser.close();
    }
  });

  it.skipIf(!existsSync('/usr/bin/jsc'))('gives the same text in JavaScriptCore, which has no native decoder', async () => {
    const code = await bundleForJsc(path.resolve(__dirname, '../../gamelink/decoder.ts'), 'Decoder');
    const dir = mkdtempSync(path.join(tmpdir(), 'tolven-jsc-'));
    const file = path.join(dir, 'decoder.js');
    writeFileSync(
      file,
      code +
        '\nvar b = new Uint8Array(256); for (var i = 0; i < 256; i++) b[i] = i;' +
        '\nvar s = Decoder.gameTextDecoder.decode(b), out = [typeof TextDecoder];' +
        '\nfor (var i = 0; i < s.length; i++) out.push(s.charCodeAt(i)); print(out.join(","));',
    );
    try {
      expect(execFileSync('/usr/bin/jsc', [file], { encoding: 'utf8' }).trim()).toBe(['undefined', ...WINDOWS_1252].join(','));
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('getFileBridge', () => {
  it('chooses once and keeps its choice', () => {
    expect(getFileBridge()).toBe(getFileBridge());
    expect(getFileBridge().constructor.name).toBe('HttpFileBridge');
  });
});
