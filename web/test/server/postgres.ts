/**
 * A throw-away PostgreSQL cluster for tests: a Unix socket in a temp folder, no TCP port,
 * fsync off. Runs as the postgres user when the tests run as root (initdb refuses root).
 */
import { execFileSync } from 'node:child_process';
import { chownSync, existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

export interface Postgres {
  /** A libpq URL for tolven-presence --db. */
  url: string;
  /** One value a query answers (psql's unaligned text). */
  queryValue(sql: string): string;
  /** Stops the cluster the quick way: every connection is dropped. */
  down(): void;
  up(): void;
  stop(): void;
}

/** The newest installed server's bin folder, or null when PostgreSQL's server package is missing. */
export function postgresBin(): string | null {
  const root = '/usr/lib/postgresql';
  if (!existsSync(root)) return null;
  const versions = readdirSync(root)
    .filter((v) => existsSync(path.join(root, v, 'bin', 'initdb')))
    .sort((a, b) => Number(a) - Number(b));
  return versions.length ? path.join(root, versions[versions.length - 1]!, 'bin') : null;
}

export function startPostgres(): Postgres {
  const bin = postgresBin();
  if (!bin) throw new Error('PostgreSQL server binaries not found (scripts/install-deps.sh installs them)');
  const dir = mkdtempSync(path.join(tmpdir(), 'tolven-pg-'));
  const asRoot = process.getuid?.() === 0;
  if (asRoot) {
    const uid = Number(execFileSync('id', ['-u', 'postgres']).toString().trim());
    const gid = Number(execFileSync('id', ['-g', 'postgres']).toString().trim());
    chownSync(dir, uid, gid);
  }
  const run = (tool: string, args: string[]) => {
    const cmd = asRoot ? 'runuser' : path.join(bin, tool);
    const full = asRoot ? ['-u', 'postgres', '--', path.join(bin, tool), ...args] : args;
    execFileSync(cmd, full, { stdio: ['ignore', 'ignore', 'pipe'] });
  };
  const data = path.join(dir, 'data');
  run('initdb', ['-D', data, '-A', 'trust', '-U', 'postgres']);
  const options = `-p 5432 -k ${dir} -c listen_addresses='' -c fsync=off`;
  const start = () => run('pg_ctl', ['-D', data, '-l', path.join(dir, 'log'), '-w', '-o', options, 'start']);
  start();
  return {
    url: `postgresql://postgres@/postgres?host=${dir}&port=5432`,
    queryValue(sql: string) {
      return execFileSync(path.join(bin, 'psql'), ['-h', dir, '-p', '5432', '-U', 'postgres', '-XAtc', sql, 'postgres'])
        .toString()
        .trim();
    },
    down() {
      run('pg_ctl', ['-D', data, '-m', 'fast', '-w', 'stop']);
    },
    up: start,
    stop() {
      try {
        run('pg_ctl', ['-D', data, '-m', 'immediate', 'stop']);
      } catch {
        // already stopped
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
