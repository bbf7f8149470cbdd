// The front end's only, read-only way to the file system.
//
// Inside the host it rests on the host commands; in a plain browser during development
// on the "/bridge/..." requests that the development server answers (web/vite).

import { invoke, invokeBytes, isHosted } from '../desktop/host';
import { joinPath, type GameRoots } from './platform';
import { hostRoots } from './roots';

export interface DirEntry {
  name: string;
  isDir: boolean;
  size: number;
  mtime: number;
}

export interface FileStat {
  size: number;
  mtime: number;
}

// Declared beside the platform helpers, which the root finders (roots.ts) also build on,
// so that this file and roots.ts do not import each other.
export type { GameRoots } from './platform';

export interface GamePaths {
  logsDir: string;
  settingsDir: string;
}

export interface FileBridge {
  roots(): Promise<GameRoots>;
  readDir(path: string, filter?: RegExp): Promise<DirEntry[]>;
  stat(path: string): Promise<FileStat>;
  read(path: string, offset: number, length: number): Promise<Uint8Array>;
}

export class HostFileBridge implements FileBridge {
  roots(): Promise<GameRoots> {
    return hostRoots();
  }

  async readDir(path: string, filter?: RegExp): Promise<DirEntry[]> {
    const entries = await invoke<DirEntry[]>('fs_read_dir', { path });
    if (!filter) return entries;
    for (const entry of entries) {
      if (entry.isDir || !filter.test(entry.name)) continue;
      try {
        const st = await this.stat(joinPath(path, entry.name));
        entry.size = st.size;
        entry.mtime = st.mtime;
      } catch {
        // The listing still stands; this entry keeps the listing's zeros.
      }
    }
    return entries;
  }

  stat(path: string): Promise<FileStat> {
    return invoke<FileStat>('fs_stat', { path });
  }

  read(path: string, offset: number, length: number): Promise<Uint8Array> {
    return invokeBytes('fs_read', { path, offset, length });
  }
}

export class HttpFileBridge implements FileBridge {
  /** `base` is empty in the page (same origin); tests give the server's address. */
  constructor(private readonly base = '') {}

  private async get(path: string): Promise<Response> {
    const res = await fetch(this.base + path);
    if (!res.ok) {
      const text = await res.text().catch(() => '');
      throw new Error(text || `${path}: HTTP ${res.status}`);
    }
    return res;
  }

  async roots(): Promise<GameRoots> {
    return (await (await this.get('/bridge/roots')).json()) as GameRoots;
  }

  async readDir(path: string, filter?: RegExp): Promise<DirEntry[]> {
    let url = '/bridge/readDir?path=' + encodeURIComponent(path);
    if (filter) url += '&filter=' + encodeURIComponent(filter.source);
    return (await (await this.get(url)).json()) as DirEntry[];
  }

  async stat(path: string): Promise<FileStat> {
    return (await (await this.get('/bridge/stat?path=' + encodeURIComponent(path))).json()) as FileStat;
  }

  async read(path: string, offset: number, length: number): Promise<Uint8Array> {
    const url = `/bridge/read?path=${encodeURIComponent(path)}&offset=${offset}&length=${length}`;
    return new Uint8Array(await (await this.get(url)).arrayBuffer());
  }
}

let pageBridge: FileBridge | null = null;

export function getFileBridge(): FileBridge {
  if (pageBridge === null) pageBridge = isHosted() ? new HostFileBridge() : new HttpFileBridge();
  return pageBridge;
}
