// The host's file commands, done with Node's file system for the development server.
// Same rules as the host: listings are unfiltered and never stat; stat and read serve
// only combat logs, .ini files and Steam's library list, judged by the file name alone.

import { promises as fs, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import type { DirEntry, FileStat, GameRoots } from '../gamelink/bridge';
import { gameRoots } from '../gamelink/roots.js';
import { osName } from '../gamelink/platform.js';

/** A failure with the host's error text and the HTTP status the server answers with. */
export class BridgeError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
  }
}

const MAX_READ = 8 * 1024 * 1024;

export function checkFileName(p: string): void {
  const base = path.basename(p);
  if (base === '' || base === '..' || base === '.') throw new BridgeError('bad path', 400);
  const name = base.replace(/[A-Z]/g, (c) => c.toLowerCase());
  if (name.length >= 7 && name.startsWith('combat_') && name.endsWith('.txt')) return;
  if (name.length >= 4 && name.endsWith('.ini')) return;
  if (name === 'libraryfolders.vdf') return;
  throw new BridgeError(`refusing to read ${name}: not a combat log or .ini`, 403);
}

function pathError(p: string, e: unknown): BridgeError {
  const err = e as NodeJS.ErrnoException;
  const status = err.code === 'ENOENT' || err.code === 'ENOTDIR' ? 404 : err.code === 'EACCES' ? 403 : 500;
  return new BridgeError(`${p}: ${describe(err)}`, status);
}

function describe(err: NodeJS.ErrnoException): string {
  // Node's message is "ENOENT: no such file or directory, open '/x'"; the host gives
  // the system's description alone.
  const m = /^[A-Z]+: ([^,]+)/.exec(err.message ?? '');
  return m ? m[1] : String(err.message ?? err);
}

export async function listFolder(p: string): Promise<DirEntry[]> {
  let dirents;
  try {
    dirents = await fs.readdir(p, { withFileTypes: true });
  } catch (e) {
    throw pathError(p, e);
  }
  return dirents.map((d) => ({ name: d.name, isDir: d.isDirectory(), size: 0, mtime: 0 }));
}

export async function statFile(p: string): Promise<FileStat> {
  checkFileName(p);
  try {
    const st = await fs.stat(p);
    return { size: st.size, mtime: st.mtimeMs > 0 ? st.mtimeMs : 0 };
  } catch (e) {
    throw pathError(p, e);
  }
}

export async function readFileRange(p: string, offset: number, length: number): Promise<Uint8Array> {
  checkFileName(p);
  let fh;
  try {
    fh = await fs.open(p, 'r');
  } catch (e) {
    throw pathError(p, e);
  }
  try {
    const buf = Buffer.alloc(Math.min(length, MAX_READ));
    let filled = 0;
    while (filled < buf.length) {
      const { bytesRead } = await fh.read(buf, filled, buf.length - filled, offset + filled);
      if (bytesRead === 0) break;
      filled += bytesRead;
    }
    return new Uint8Array(buf.buffer, buf.byteOffset, filled);
  } catch (e) {
    throw new BridgeError(describe(e as NodeJS.ErrnoException), 500);
  } finally {
    await fh.close();
  }
}

/** A filtered listing, as the page's bridge makes it: stat each selected file, ignore failures. */
export async function listFolderFiltered(p: string, filter?: RegExp): Promise<DirEntry[]> {
  const entries = await listFolder(p);
  if (!filter) return entries;
  for (const e of entries) {
    if (e.isDir || !filter.test(e.name)) continue;
    try {
      const st = await statFile(path.join(p, e.name));
      e.size = st.size;
      e.mtime = st.mtime;
    } catch {
      // As in the host bridge: the entry keeps the listing's zeros.
    }
  }
  return entries;
}

/** The user's folders as the host gives them to the page (XDG on Linux). */
export interface UserFolders {
  home: string;
  documents: string;
  localData: string;
}

export function userFolders(env: NodeJS.ProcessEnv = process.env, home: string = os.homedir()): UserFolders {
  if (process.platform === 'darwin') {
    return { home, documents: path.join(home, 'Documents'), localData: path.join(home, 'Library/Application Support') };
  }
  if (process.platform === 'win32') {
    return { home, documents: path.join(home, 'Documents'), localData: env.LOCALAPPDATA ?? path.join(home, 'AppData/Local') };
  }
  const documents = env.XDG_DOCUMENTS_DIR ?? xdgUserDir(env, home, 'DOCUMENTS') ?? path.join(home, 'Documents');
  return { home, documents, localData: env.XDG_DATA_HOME ?? path.join(home, '.local/share') };
}

/** A folder from the user's user-dirs.dirs, as `xdg-user-dir` reads it. */
function xdgUserDir(env: NodeJS.ProcessEnv, home: string, key: string): string | undefined {
  const config = env.XDG_CONFIG_HOME ?? path.join(home, '.config');
  let text: string;
  try {
    text = readFileSync(path.join(config, 'user-dirs.dirs'), 'utf8');
  } catch {
    return undefined;
  }
  const m = new RegExp(`^XDG_${key}_DIR="([^"]*)"`, 'm').exec(text);
  return m ? m[1].replace(/^\$HOME/, home) : undefined;
}

/** `TextFileReader` over Node's file system: bounded like the host's read. */
export async function readSmallText(p: string, maxBytes: number): Promise<string | null> {
  try {
    checkFileName(p);
    const handle = await fs.open(p, 'r');
    try {
      const buffer = Buffer.alloc(maxBytes + 1);
      const { bytesRead } = await handle.read(buffer, 0, buffer.length, 0);
      return bytesRead > maxBytes ? null : buffer.subarray(0, bytesRead).toString('utf8');
    } finally {
      await handle.close();
    }
  } catch {
    return null;
  }
}

export function rootsFor(folders: UserFolders): Promise<GameRoots> {
  const steam = { read: readSmallText, compatData: process.env.STEAM_COMPAT_DATA_PATH || undefined };
  return gameRoots({ os: osName, ...folders, list: listFolder, steam });
}
