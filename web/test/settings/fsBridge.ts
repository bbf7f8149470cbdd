// The file bridge over the real file system, for tests that run in Node.
import { promises as fs } from 'node:fs';
import path from 'node:path';
import type { DirEntry, FileBridge, FileStat, GameRoots } from '../../gamelink';

export function fsBridge(roots: GameRoots = { documents: '/nonexistent/documents', localData: '/nonexistent/local' }): FileBridge {
  return {
    roots: async () => roots,
    async readDir(dir: string, filter?: RegExp): Promise<DirEntry[]> {
      // Sorted, so tests do not depend on the file system's own listing order.
      const names = (await fs.readdir(dir, { withFileTypes: true })).sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
      const out: DirEntry[] = [];
      for (const d of names) {
        const e: DirEntry = { name: d.name, isDir: d.isDirectory(), size: 0, mtime: 0 };
        if (filter && !e.isDir && filter.test(d.name)) {
          const st = await fs.stat(path.join(dir, d.name));
          e.size = st.size;
          e.mtime = st.mtimeMs;
        }
        out.push(e);
      }
      return out;
    },
    async stat(p: string): Promise<FileStat> {
      const st = await fs.stat(p);
      return { size: st.size, mtime: Math.floor(st.mtimeMs) };
    },
    async read(p: string, offset: number, length: number): Promise<Uint8Array> {
      const fh = await fs.open(p, 'r');
      try {
        const buf = Buffer.alloc(length);
        const { bytesRead } = await fh.read(buf, 0, length, offset);
        return new Uint8Array(buf.buffer, buf.byteOffset, bytesRead);
      } finally {
        await fh.close();
      }
    },
  };
}
