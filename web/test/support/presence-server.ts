/**
 * Starts the real presence server on loopback for a test: a temp database, a free port
 * chosen by the server itself, and `restart()` on the same port and database so clients
 * can be seen reconnecting.
 */
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

export interface PresenceServer {
  url: string;
  port: number;
  /** Stops the process; the database stays for `restart`. */
  stop(): Promise<void>;
  /** Starts again on the same port and database. */
  restart(): Promise<void>;
  /** Stops and removes the temp folder. */
  dispose(): Promise<void>;
}

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

export function presenceBinary(): string {
  const build = process.env.TOLVEN_BUILD_DIR ?? path.join(repoRoot, 'build');
  return path.join(build, 'server', 'tolven-presence');
}

function launch(bin: string, db: string, listen: string, extraArgs: string[]): Promise<{ child: ChildProcess; url: string }> {
  return new Promise((resolve, reject) => {
    const child = spawn(bin, ['--db', db, '--listen', listen, ...extraArgs], { stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    let settled = false;
    const fail = (why: string) => {
      if (settled) return;
      settled = true;
      child.kill('SIGKILL');
      reject(new Error(`presence server did not start (${why})${stderr ? ': ' + stderr.trim().slice(-2000) : ''}`));
    };
    const timer = setTimeout(() => fail('no "listening" line within 15 s'), 15000);
    child.stderr!.on('data', (d: Buffer) => {
      stderr += d.toString();
    });
    child.on('error', (err) => fail(err.message));
    child.on('exit', (code, signal) => fail(`exited with ${signal ?? code}`));
    createInterface({ input: child.stdout! }).on('line', (line) => {
      const m = /^listening (http:\/\/\S+)/.exec(line.trim());
      if (!m || settled) return;
      settled = true;
      clearTimeout(timer);
      resolve({ child, url: m[1]!.replace(/\/+$/, '') });
    });
  });
}

function exited(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const kill = setTimeout(() => child.kill('SIGKILL'), 5000);
    child.once('exit', () => {
      clearTimeout(kill);
      resolve();
    });
    child.kill('SIGTERM');
  });
}

export async function startPresenceServer(extraArgs: string[] = []): Promise<PresenceServer> {
  const bin = presenceBinary();
  if (!existsSync(bin)) {
    throw new Error(
      `presence server binary not found at ${bin}; build it with ` +
        '`cmake -S . -B build && cmake --build build --target tolven-presence -j2` in the repository root',
    );
  }
  const dir = mkdtempSync(path.join(tmpdir(), 'tolven-presence-'));
  const db = path.join(dir, 'presence.db');
  let { child, url } = await launch(bin, db, '127.0.0.1:0', extraArgs);
  const port = Number(new URL(url).port);
  const server: PresenceServer = {
    url,
    port,
    stop: () => exited(child),
    restart: async () => {
      await exited(child);
      ({ child } = await launch(bin, db, `127.0.0.1:${port}`, extraArgs));
    },
    dispose: async () => {
      await exited(child);
      rmSync(dir, { recursive: true, force: true });
    },
  };
  return server;
}
