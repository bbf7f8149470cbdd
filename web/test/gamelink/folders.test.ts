import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { checkLogsFolder, findBottleRoots, findWinePrefixRoots, gameRoots, pickFolder, resolveGamePaths } from '../../gamelink';
import { listFolder, readSmallText } from '../../vite/bridgeFs';
import { nodeBridge } from './nodeBridge';

let home: string;
beforeEach(() => {
  home = mkdtempSync(path.join(tmpdir(), 'tolven-home-'));
});
afterEach(() => rmSync(home, { recursive: true, force: true }));

function dirs(...rel: string[]): void {
  for (const r of rel) mkdirSync(path.join(home, r), { recursive: true });
}
const GAME = 'Documents/Star Wars - The Old Republic';
const CX = 'Library/Application Support/CrossOver/Bottles';
const WHISKY = 'Library/Containers/com.isaacmarovitz.Whisky/Bottles';
const at = (rel: string) => ({
  documents: path.join(home, rel, GAME),
  localData: path.join(home, rel, 'AppData/Local/SWTOR'),
});

describe('findBottleRoots', () => {
  it.each([
    ['a CrossOver bottle', [`${CX}/SWTOR/drive_c/users/crossover/${GAME}/CombatLogs`], `${CX}/SWTOR/drive_c/users/crossover`],
    ['a Whisky bottle', [`${WHISKY}/Game/drive_c/users/crossover/${GAME}/CombatLogs`], `${WHISKY}/Game/drive_c/users/crossover`],
    ['CrossOver before Whisky', [`${WHISKY}/W/drive_c/users/u/${GAME}/CombatLogs`, `${CX}/C/drive_c/users/u/${GAME}/CombatLogs`], `${CX}/C/drive_c/users/u`],
    ['a path ending in CombatLogs is enough', [`${CX}/B/drive_c/users/u/${GAME}/OldCombatLogs`], `${CX}/B/drive_c/users/u`],
    ['a bottle without the folder is passed over', [`${CX}/A/drive_c/users/u/${GAME}/Screenshots`, `${WHISKY}/B/drive_c/users/v/${GAME}/CombatLogs`], `${WHISKY}/B/drive_c/users/v`],
    ['no bottle at all', [`Documents`], null],
    ['a file named CombatLogs is not a folder', [`${CX}/A/drive_c/users/u/${GAME}`], null],
  ])('%s', async (_w, layout, want) => {
    dirs(...layout);
    if (_w.startsWith('a file')) writeFileSync(path.join(home, CX, 'A/drive_c/users/u', GAME, 'CombatLogs'), '');
    expect(await findBottleRoots(home, listFolder)).toEqual(want === null ? null : at(want));
  });

  it('falls back to the user folders on macOS when no bottle qualifies', async () => {
    dirs(`${CX}/A/drive_c/users/u/${GAME}`);
    const roots = await gameRoots({ os: 'mac', home, documents: '/Users/ann/Documents', localData: '/Users/ann/Library/Application Support', list: listFolder });
    expect(roots).toEqual({
      documents: '/Users/ann/Documents/Star Wars - The Old Republic',
      localData: '/Users/ann/Library/Application Support/SWTOR',
    });
  });
});

describe('Wine prefixes on Linux', () => {
  const PROTON = '.local/share/Steam/steamapps/compatdata/1286830/pfx';
  it.each([
    ['Steam Proton prefix', [`${PROTON}/drive_c/users/steamuser/${GAME}/CombatLogs`], `${PROTON}/drive_c/users/steamuser`],
    ['Flatpak Steam', [`.var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/compatdata/1286830/pfx/drive_c/users/steamuser/${GAME}/CombatLogs`],
      '.var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/compatdata/1286830/pfx/drive_c/users/steamuser'],
    ['Proton before ~/.wine', [`.wine/drive_c/users/ann/${GAME}/CombatLogs`, `${PROTON}/drive_c/users/steamuser/${GAME}/CombatLogs`], `${PROTON}/drive_c/users/steamuser`],
    ['~/.wine before Lutris', [`Games/swtor/drive_c/users/ann/${GAME}/CombatLogs`, `.wine/drive_c/users/ann/${GAME}/CombatLogs`], '.wine/drive_c/users/ann'],
    ['Lutris prefix', [`Games/star-wars-the-old-republic/drive_c/users/ann/${GAME}/CombatLogs`], 'Games/star-wars-the-old-republic/drive_c/users/ann'],
    ['Bottles', [`.local/share/bottles/bottles/SWTOR/drive_c/users/ann/${GAME}/CombatLogs`], '.local/share/bottles/bottles/SWTOR/drive_c/users/ann'],
    ['another app id is not the game', ['.local/share/Steam/steamapps/compatdata/1/pfx/drive_c/users/steamuser/' + GAME + '/CombatLogs'], null],
  ])('%s', async (_w, layout, want) => {
    dirs(...layout);
    expect(await findWinePrefixRoots(home, listFolder)).toEqual(want === null ? null : at(want));
  });

  describe('Steam libraries elsewhere', () => {
    const pfx = 'steamapps/compatdata/1286830/pfx';
    const gameIn = (library: string) => `${library}/${pfx}/drive_c/users/steamuser/${GAME}/CombatLogs`;
    const vdf = (...libraries: string[]) =>
      `"libraryfolders"\n{\n${libraries.map((l, i) => `\t"${i}"\n\t{\n\t\t"path"\t\t"${path.join(home, l)}"\n\t}\n`).join('')}}\n`;
    const writeVdf = (steamRoot: string, text: string, file = 'steamapps/libraryfolders.vdf') => {
      mkdirSync(path.dirname(path.join(home, steamRoot, file)), { recursive: true });
      writeFileSync(path.join(home, steamRoot, file), text);
    };
    const steam = { read: readSmallText };

    it.each([
      ['a second disk named by native Steam', '.local/share/Steam', ['.local/share/Steam', 'disk2/SteamLibrary'], 'disk2/SteamLibrary'],
      ['an SD card named by Flatpak Steam', '.var/app/com.valvesoftware.Steam/.local/share/Steam', ['sdcard'], 'sdcard'],
      ['the library list in config/', '.steam/steam', ['lib3'], 'lib3'],
    ])('%s', async (what, steamRoot, libraries, library) => {
      dirs(gameIn(library));
      writeVdf(steamRoot, vdf(...libraries), what.includes('config/') ? 'config/libraryfolders.vdf' : undefined);
      expect(await findWinePrefixRoots(home, listFolder, steam)).toEqual(at(`${library}/${pfx}/drive_c/users/steamuser`));
    });

    it('a library prefix comes before ~/.wine', async () => {
      dirs(gameIn('disk2'), `.wine/drive_c/users/ann/${GAME}/CombatLogs`);
      writeVdf('.local/share/Steam', vdf('disk2'));
      expect(await findWinePrefixRoots(home, listFolder, steam)).toEqual(at(`disk2/${pfx}/drive_c/users/steamuser`));
    });

    it.each([
      ['broken', (t: string) => t.slice(0, -3)],
      ['padded past the size limit', (t: string) => t + ' '.repeat(1024 * 1024)],
    ])('a %s library list names no library and the search goes on', async (_w, spoil) => {
      dirs(gameIn('disk2'), `.wine/drive_c/users/ann/${GAME}/CombatLogs`);
      writeVdf('.local/share/Steam', spoil(vdf('disk2')));
      expect(await findWinePrefixRoots(home, listFolder, steam)).toEqual(at('.wine/drive_c/users/ann'));
    });

    it('STEAM_COMPAT_DATA_PATH is tried first', async () => {
      dirs(gameIn('.local/share/Steam'), `anywhere/compat/pfx/drive_c/users/steamuser/${GAME}/CombatLogs`);
      const compatData = path.join(home, 'anywhere/compat');
      expect(await findWinePrefixRoots(home, listFolder, { ...steam, compatData })).toEqual(at('anywhere/compat/pfx/drive_c/users/steamuser'));
    });
  });

  it('uses the XDG folders when no prefix holds the game', async () => {
    dirs('.wine/drive_c/users/ann');
    const roots = await gameRoots({ os: 'linux', home, documents: '/home/ann/Dokumente', localData: '/home/ann/.local/share', list: listFolder });
    expect(roots).toEqual({ documents: '/home/ann/Dokumente/Star Wars - The Old Republic', localData: '/home/ann/.local/share/SWTOR' });
  });
});

describe('checkLogsFolder', () => {
  const bridge = () => nodeBridge({ home: '/nonexistent', documents: path.join(home, 'Documents'), localData: path.join(home, 'local') });
  const defaultLogs = () => path.join(home, 'Documents/Star Wars - The Old Republic/CombatLogs');

  it('derives both folders from the roots', async () => {
    expect(await resolveGamePaths(bridge())).toEqual({ logsDir: defaultLogs(), settingsDir: path.join(home, 'local/SWTOR/swtor/settings') });
  });

  it.each([
    ['unreadable', null, [], 'default', "That folder can't be read; using the default combat-log folder instead."],
    ['combat logs win over a CombatLogs sub-folder', 'chosen', ['f:COMBAT_X.TXT', 'd:CombatLogs'], 'same', null],
    ['a CombatLogs sub-folder in any case', 'chosen', ['d:combatlogs', 'f:notes.txt'], 'sub', 'Using the CombatLogs subfolder.'],
    ['the install folder (Assets)', 'chosen', ['d:Assets', 'd:bitraider'], 'default', 'That is the game install folder. SWTOR writes combat logs to Documents, so the default folder is used instead.'],
    ['the install folder (launcher.exe)', 'chosen', ['f:Launcher.exe'], 'default', 'That is the game install folder. SWTOR writes combat logs to Documents, so the default folder is used instead.'],
    ['a folder named like a log is no log', 'chosen', ['d:combat_1.txt'], 'same', 'No combat_*.txt files found here yet.'],
    ['nothing yet', 'chosen', [], 'same', 'No combat_*.txt files found here yet.'],
  ])('%s', async (_w, folder, entries, where, note) => {
    const dir = path.join(home, folder ?? 'missing');
    if (folder) {
      mkdirSync(dir);
      for (const e of entries) {
        if (e.startsWith('d:')) mkdirSync(path.join(dir, e.slice(2)));
        else writeFileSync(path.join(dir, e.slice(2)), 'x');
      }
    }
    const want = where === 'default' ? defaultLogs() : where === 'sub' ? path.join(dir, 'CombatLogs') : dir;
    expect(await checkLogsFolder(dir, bridge())).toEqual({ dir: want, note });
  });

  it('rejects when the roots cannot be found', async () => {
    const failing = { ...bridge(), roots: () => Promise.reject(new Error('no roots')) };
    await expect(checkLogsFolder(home, failing)).rejects.toThrow('no roots');
  });
});

describe('pickFolder', () => {
  it('gives nothing outside the host', async () => {
    expect(await pickFolder('Choose the SWTOR CombatLogs folder', '/tmp')).toBeNull();
  });
});
