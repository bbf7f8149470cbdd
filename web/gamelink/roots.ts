// Where the game keeps its two base folders.
//
// On macOS the game runs inside a CrossOver or Whisky bottle, and on Linux inside a
// Wine prefix (Steam's Proton, plain Wine, Lutris, Bottles), so its "Documents" and
// "AppData/Local" live inside a Windows tree. Only folder listings are used to find them:
// the host reads no files but logs and .ini files.

// Imports carry ".js": the development server's config loads this file, and Vite's
// config loader wants explicit extensions.
import { invoke, invokeBytes } from '../desktop/host.js';
import { joinPath, osName, type GameRoots, type OsName } from './platform.js';
import { maxVdfChars, steamLibraryPaths } from './vdf.js';

/** Lists a folder as the host's `fs_read_dir` does (name and isDir at least). */
export type FolderLister = (path: string) => Promise<ReadonlyArray<{ name: string; isDir: boolean }>>;

const hostLister: FolderLister = (path) => invoke('fs_read_dir', { path });

/**
 * Reads a small text file whole: null when it is missing, unreadable or longer than
 * `maxBytes` (a file that large is not one of Steam's, and is not read further).
 */
export type TextFileReader = (path: string, maxBytes: number) => Promise<string | null>;

const hostTextReader: TextFileReader = async (path, maxBytes) => {
  try {
    const bytes = await invokeBytes('fs_read', { path, offset: 0, length: maxBytes + 1 });
    return bytes.byteLength > maxBytes ? null : new TextDecoder().decode(bytes);
  } catch {
    return null;
  }
};

/** Where Steam is looked for, and what Proton was told, when the game runs through it. */
export interface SteamHints {
  read: TextFileReader;
  /** STEAM_COMPAT_DATA_PATH of the host's environment: the game's own prefix, when Steam started us. */
  compatData?: string;
}

const GAME_DOCUMENTS = 'Documents/Star Wars - The Old Republic';
const GAME_LOCAL_DATA = 'AppData/Local/SWTOR';
const STEAM_APP_ID = '1286830';
const WHISKY_CONTAINER = 'com.isaacmarovitz.Whisky';

async function subfolders(list: FolderLister, folder: string): Promise<string[]> {
  try {
    const entries = await list(folder);
    return entries.filter((e) => e.isDir).map((e) => joinPath(folder, e.name));
  } catch {
    return [];
  }
}

/** The game's folders of the first user of a Windows tree whose game Documents hold combat logs. */
async function rootsInPrefix(list: FolderLister, prefix: string): Promise<GameRoots | null> {
  for (const user of await subfolders(list, joinPath(prefix, 'drive_c/users'))) {
    const documents = joinPath(user, GAME_DOCUMENTS);
    // The path test, not a name test: a folder named like "OldCombatLogs" counts too.
    if ((await subfolders(list, documents)).some((p) => p.endsWith('CombatLogs'))) {
      return { documents, localData: joinPath(user, GAME_LOCAL_DATA) };
    }
  }
  return null;
}

async function firstInPrefixes(list: FolderLister, prefixes: string[]): Promise<GameRoots | null> {
  for (const prefix of prefixes) {
    const found = await rootsInPrefix(list, prefix);
    if (found) return found;
  }
  return null;
}

/** The game's folders in a CrossOver bottle, else in a Whisky bottle; null when none has them. */
export async function findBottleRoots(home: string, list: FolderLister = hostLister): Promise<GameRoots | null> {
  const bottleFolders = [
    joinPath(home, 'Library/Application Support/CrossOver/Bottles'),
    joinPath(home, 'Library/Containers', WHISKY_CONTAINER, 'Bottles'),
  ];
  for (const folder of bottleFolders) {
    const found = await firstInPrefixes(list, await subfolders(list, folder));
    if (found) return found;
  }
  return null;
}

const PROTON_PREFIX = joinPath('steamapps/compatdata', STEAM_APP_ID, 'pfx');

/** The Steam installations of a Linux home: native (both usual places) and Flatpak. */
function steamRoots(home: string): string[] {
  return [
    joinPath(home, '.steam/steam'),
    joinPath(home, '.local/share/Steam'),
    joinPath(home, '.var/app/com.valvesoftware.Steam/.local/share/Steam'),
  ];
}

/**
 * The game's Proton prefix in every Steam library the installations' libraryfolders.vdf
 * name (a second disk, an SD card), in file order. The installations' own prefixes are
 * tried before this, so they are left out here.
 */
async function libraryPrefixes(home: string, read: TextFileReader): Promise<string[]> {
  const roots = steamRoots(home);
  const prefixes: string[] = [];
  for (const root of roots) {
    for (const file of ['steamapps/libraryfolders.vdf', 'config/libraryfolders.vdf']) {
      const text = await read(joinPath(root, file), maxVdfChars);
      if (text === null) continue;
      for (const library of steamLibraryPaths(text)) {
        const prefix = joinPath(library, PROTON_PREFIX);
        if (roots.some((r) => joinPath(r, PROTON_PREFIX) === prefix) || prefixes.includes(prefix)) continue;
        prefixes.push(prefix);
      }
    }
  }
  return prefixes;
}

/**
 * The game's folders in the usual Wine prefixes of a Linux home, first match wins: the
 * prefix Steam handed us in STEAM_COMPAT_DATA_PATH; Steam's Proton prefix under
 * ~/.steam/steam, ~/.local/share/Steam and the Flatpak Steam home; the prefix in every
 * further Steam library those installations list; ~/.wine; each Lutris prefix in ~/Games;
 * each bottle of Bottles (native, then Flatpak). Any other place is chosen by the user in
 * the settings.
 */
export async function findWinePrefixRoots(
  home: string,
  list: FolderLister = hostLister,
  steam: SteamHints = { read: hostTextReader },
): Promise<GameRoots | null> {
  const first = steam.compatData ? [joinPath(steam.compatData, 'pfx')] : [];
  const fixed = [...first, ...steamRoots(home).map((r) => joinPath(r, PROTON_PREFIX))];
  let found = await firstInPrefixes(list, fixed);
  if (found) return found;
  found = await firstInPrefixes(list, [...(await libraryPrefixes(home, steam.read)), joinPath(home, '.wine')]);
  if (found) return found;
  for (const folder of [
    joinPath(home, 'Games'),
    joinPath(home, '.local/share/bottles/bottles'),
    joinPath(home, '.var/app/com.usebottles.bottles/data/bottles/bottles'),
  ]) {
    const inFolder = await firstInPrefixes(list, await subfolders(list, folder));
    if (inFolder) return inFolder;
  }
  return null;
}

/** What the roots search needs to know about the user's system. */
export interface RootsEnv {
  os: OsName;
  home?: string;
  documents?: string;
  localData?: string;
  list: FolderLister;
  /** Linux only: how to read Steam's library list, and the prefix Steam gave us. */
  steam?: SteamHints;
}

/** The `roots` rule: a bottle or Wine prefix when one holds the game, else the user's own folders. */
export async function gameRoots(env: RootsEnv): Promise<GameRoots> {
  if (env.home) {
    if (env.os === 'mac') {
      const found = await findBottleRoots(env.home, env.list);
      if (found) return found;
    } else if (env.os === 'linux') {
      const found = await findWinePrefixRoots(env.home, env.list, env.steam);
      if (found) return found;
    }
  }
  const home = env.home ?? '';
  const documents = env.documents ?? joinPath(home, 'Documents');
  const localData = env.localData ?? joinPath(home, defaultLocalData(env.os));
  return {
    documents: joinPath(documents, 'Star Wars - The Old Republic'),
    localData: joinPath(localData, 'SWTOR'),
  };
}

function defaultLocalData(os: OsName): string {
  if (os === 'mac') return 'Library/Application Support';
  if (os === 'windows') return 'AppData/Local';
  return '.local/share';
}

interface HostFolders {
  home?: unknown;
  documents?: unknown;
  localData?: unknown;
  steamCompatData?: unknown;
}

function textOrUndefined(v: unknown): string | undefined {
  return typeof v === 'string' && v !== '' ? v : undefined;
}

/** `roots` inside the host: the host tells the page its folders; every call searches afresh. */
export function hostRoots(): Promise<GameRoots> {
  const info = (typeof window !== 'undefined' ? window.__TOLVEN__ : undefined) as HostFolders | undefined;
  return gameRoots({
    os: osName,
    home: textOrUndefined(info?.home),
    documents: textOrUndefined(info?.documents),
    localData: textOrUndefined(info?.localData),
    list: hostLister,
    steam: { read: hostTextReader, compatData: textOrUndefined(info?.steamCompatData) },
  });
}
