/**
 * A `FileBridge` over Node's file system, standing in for the host commands in tests and
 * tools. Like the host it only reads, and it records every read so tests can check chunking.
 * Listings come sorted by name, so tests do not depend on the file system's own order.
 */
import { open, readdir, stat } from 'node:fs/promises';
import path from 'node:path';
import type { DirEntry, FileBridge, FileStat, GameRoots } from '../../gamelink';

export class FsBridge implements FileBridge {
  readonly reads: Array<{ path: string; offset: number; length: number }> = [];

  constructor(private readonly rootsDir = '/nonexistent') {}

  async roots(): Promise<GameRoots> {
    return { documents: path.join(this.rootsDir, 'documents'), localData: path.join(this.rootsDir, 'local') };
  }

  async readDir(dir: string, filter?: RegExp): Promise<DirEntry[]> {
    const entries = (await readdir(dir, { withFileTypes: true })).sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    return Promise.all(
      entries.map(async (e) => {
        const entry: DirEntry = { name: e.name, isDir: e.isDirectory(), size: 0, mtime: 0 };
        if (!entry.isDir && filter?.test(e.name)) Object.assign(entry, await this.stat(path.join(dir, e.name)));
        return entry;
      }),
    );
  }

  async stat(p: string): Promise<FileStat> {
    const s = await stat(p);
    return { size: s.size, mtime: Math.round(s.mtimeMs) };
  }

  async read(p: string, offset: number, length: number): Promise<Uint8Array> {
    this.reads.push({ path: p, offset, length });
    const fh = await open(p, 'r');
    try {
      const buf = new Uint8Array(length);
      const { bytesRead } = await fh.read(buf, 0, length, offset);
      return bytesRead === length ? buf : buf.slice(0, bytesRead);
    } finally {
      await fh.close();
    }
  }
}
