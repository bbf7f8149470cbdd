import { mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { type ViteDevServer, createServer } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { HttpFileBridge, LogScanner, checkLogsFolder, resolveGamePaths } from '../../gamelink';
import { tolvenBridge } from '../../vite/bridgePlugin';

let root: string;
let server: ViteDevServer;
let bridge: HttpFileBridge;
let logs: string;
const LOG = 'combat_2024-03-09_23_30_00_000000.txt';
const body = Buffer.from('[23:30:01.000] [@Ann#1|(1,2,3,4)|(5/6)] [] [] [AreaEntered {836045448953664}: Voss {7}] (he4000)\n');

beforeAll(async () => {
  root = mkdtempSync(path.join(tmpdir(), 'tolven-http-'));
  // Spaces, "#", "&" and non-ASCII in the folder name test the URL encoding.
  logs = path.join(root, 'Dok & #1 Ä', 'Star Wars - The Old Republic', 'CombatLogs');
  mkdirSync(logs, { recursive: true });
  mkdirSync(path.join(logs, 'combat_folder.txt'));
  writeFileSync(path.join(logs, LOG), body);
  writeFileSync(path.join(logs, 'notes.txt'), 'private');
  server = await createServer({
    configFile: false,
    root,
    logLevel: 'silent',
    plugins: [tolvenBridge({ folders: { home: path.join(root, 'home'), documents: path.join(root, 'Dok & #1 Ä'), localData: path.join(root, 'local') } })],
    server: { host: '127.0.0.1', port: 0, strictPort: false, watch: null },
  });
  await server.listen();
  const { port } = server.httpServer!.address() as AddressInfo;
  bridge = new HttpFileBridge(`http://127.0.0.1:${port}`);
});

afterAll(async () => {
  await server?.close();
  rmSync(root, { recursive: true, force: true });
});

describe('HttpFileBridge against the development server', () => {
  it('finds the roots and the default folders', async () => {
    expect(await bridge.roots()).toEqual({
      documents: path.join(root, 'Dok & #1 Ä', 'Star Wars - The Old Republic'),
      localData: path.join(root, 'local', 'SWTOR'),
    });
    expect((await resolveGamePaths(bridge)).logsDir).toBe(logs);
  });

  it('lists a folder, filling size and time only for files the filter selects', async () => {
    const plain = await bridge.readDir(logs);
    const byName = (list: typeof plain) => Object.fromEntries(list.map((e) => [e.name, e]));
    expect(byName(plain)).toEqual({
      [LOG]: { name: LOG, isDir: false, size: 0, mtime: 0 },
      'notes.txt': { name: 'notes.txt', isDir: false, size: 0, mtime: 0 },
      'combat_folder.txt': { name: 'combat_folder.txt', isDir: true, size: 0, mtime: 0 },
    });
    expect(byName(await bridge.readDir(logs, /^$/))).toEqual(byName(plain));
    const filtered = byName(await bridge.readDir(logs, /^combat_|^notes/));
    expect(filtered[LOG]).toEqual({ name: LOG, isDir: false, size: body.length, mtime: statSync(path.join(logs, LOG)).mtimeMs });
    // The host would refuse to stat it, so it keeps the listing's zeros.
    expect(filtered['notes.txt'].size).toBe(0);
    expect(filtered['combat_folder.txt'].size).toBe(0);
  });

  it('stats and reads byte ranges', async () => {
    const file = path.join(logs, LOG);
    expect((await bridge.stat(file)).size).toBe(body.length);
    expect(Buffer.from(await bridge.read(file, 1, 11)).toString()).toBe('23:30:01.00');
    expect((await bridge.read(file, body.length - 3, 100)).length).toBe(3);
    expect((await bridge.read(file, body.length + 5, 10)).length).toBe(0);
    expect((await bridge.read(file, 0, 0)).length).toBe(0);
  });

  it.each([
    ['stat of a file that is no log', () => bridge.stat(path.join(logs, 'notes.txt')), 'refusing to read notes.txt: not a combat log or .ini'],
    ['read of a file that is no log', () => bridge.read(path.join(logs, 'NOTES.TXT'), 0, 1), 'refusing to read notes.txt: not a combat log or .ini'],
    ['a missing log', () => bridge.stat(path.join(logs, 'combat_x.txt')), () => `${path.join(logs, 'combat_x.txt')}: no such file or directory`],
    ['a missing folder', () => bridge.readDir(path.join(root, 'nope')), () => `${path.join(root, 'nope')}: no such file or directory`],
    ['a bad path', () => bridge.stat(root + '/..'), 'bad path'],
  ])('rejects %s with the host error text', async (_w, op, message) => {
    await expect(op()).rejects.toThrow(typeof message === 'function' ? message() : message);
  });

  it('carries the folder check and the scan', async () => {
    expect(await checkLogsFolder(path.join(root, 'nope'), bridge)).toEqual({
      dir: logs,
      note: "That folder can't be read; using the default combat-log folder instead.",
    });
    const { characters } = await new LogScanner(bridge).scanRecentLogs(logs, { maxAgeMs: 0 });
    expect(characters.map((c) => [c.name, c.server, c.area?.name])).toEqual([['Ann', 'he4000', 'Voss']]);
  });
});
