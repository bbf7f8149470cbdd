// A backups folder on the real file system for Node tests, with the host's rules for
// automatic backups: a name in use takes the next number, and pruning keeps the newest
// `keep` files named "auto-…json" by name order.
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import type { BackupFolder } from '../../desktop/autoBackup';

export function diskBackupFolder(folder: string): BackupFolder & { names(): string[] } {
  const names = () => (existsSync(folder) ? readdirSync(folder).sort() : []);
  return {
    names,
    async write(name, text) {
      mkdirSync(folder, { recursive: true });
      let target = name;
      for (let n = 2; existsSync(path.join(folder, target)); n++) target = name.replace(/\.json$/, ` (${n}).json`);
      writeFileSync(path.join(folder, target), text);
    },
    async list() {
      return names().map((name) => ({ name, size: statSync(path.join(folder, name)).size, mtime: statSync(path.join(folder, name)).mtimeMs }));
    },
    async read(name) {
      return readFileSync(path.join(folder, name), 'utf8');
    },
    async prune(keep) {
      const automatic = names().filter((n) => n.startsWith('auto-') && n.endsWith('.json'));
      for (const n of automatic.slice(0, Math.max(0, automatic.length - keep))) rmSync(path.join(folder, n));
    },
  };
}
