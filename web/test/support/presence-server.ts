/**
 * Starts the real presence server on loopback for a test: a temp database (or a given
 * one), a free port chosen by the server itself, and `restart()` on the same port and
 * database so clients can be seen reconnecting. `LiveClient` records a live channel.
 */
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';

export interface PresenceServer {
  url: string;
  wsUrl: string;
  port: number;
  db: string;
  /** The running process; a new one after `restart`. */
  readonly proc: ChildProcess;
  /** Resolves with the running process's exit code (null when killed by a signal). */
  readonly exited: Promise<number | null>;
  /** Everything the server wrote to stderr so far, restarts included. */
  stderr(): string;
  /** Stops the process (SIGKILL if it lingers 5 s); the database stays for `restart`. */
  stop(signal?: NodeJS.Signals): Promise<number | null>;
  /** Starts again on the same port and database. */
  restart(): Promise<void>;
  /** Stops and removes the temp folder (a database given by the caller is left alone). */
  dispose(): Promise<void>;
}

export interface StartOptions {
  /** Reuse a database (to see what a previous run stored); a fresh temp one otherwise. */
  db?: string;
  /** More tolven-presence options. */
  args?: string[];
}

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

/** The server binary: $TOLVEN_PRESENCE_BIN, else the build folder's. */
export function presenceBinary(): string {
  const fromEnv = process.env.TOLVEN_PRESENCE_BIN;
  if (fromEnv) return fromEnv;
  const build = process.env.TOLVEN_BUILD_DIR ?? path.join(repoRoot, 'build');
  return path.join(build, 'server', 'tolven-presence');
}

const tempDirs: string[] = [];

/** A database path in a fresh temp folder, removed by `removeTempDirs` (or the owning server's `dispose`). */
export function tempDbPath(): string {
  const dir = mkdtempSync(path.join(tmpdir(), 'tolven-presence-'));
  tempDirs.push(dir);
  return path.join(dir, 'presence.db');
}

export function removeTempDirs(): void {
  for (const d of tempDirs.splice(0)) rmSync(d, { recursive: true, force: true });
}

interface Running {
  child: ChildProcess;
  url: string;
  exited: Promise<number | null>;
}

function launch(cmd: string, args: string[], startMs: number, onStderr: (text: string) => void): Promise<Running> {
  return new Promise((resolve, reject) => {
    const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    const exited = new Promise<number | null>((res) => child.once('exit', (code) => res(code)));
    let stderr = '';
    let settled = false;
    const fail = (why: string) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      child.kill('SIGKILL');
      reject(new Error(`presence server did not start (${why})${stderr ? ': ' + stderr.trim().slice(-2000) : ''}`));
    };
    const timer = setTimeout(() => fail(`no "listening" line within ${startMs / 1000} s`), startMs);
    child.stderr!.on('data', (d: Buffer) => {
      stderr += d.toString();
      onStderr(d.toString());
    });
    child.on('error', (err) => fail(err.message));
    child.on('exit', (code, signal) => fail(`exited with ${signal ?? code}`));
    createInterface({ input: child.stdout! }).on('line', (line) => {
      const m = /^listening (http:\/\/\S+)/.exec(line.trim());
      if (!m || settled) return;
      settled = true;
      clearTimeout(timer);
      resolve({ child, url: m[1]!.replace(/\/+$/, ''), exited });
    });
  });
}

function stopChild(run: Running, signal: NodeJS.Signals): Promise<number | null> {
  const { child } = run;
  if (child.exitCode !== null || child.signalCode !== null) return run.exited;
  const kill = setTimeout(() => child.kill('SIGKILL'), 5000);
  child.kill(signal);
  return run.exited.finally(() => clearTimeout(kill));
}

export async function startPresenceServer(opts: StartOptions = {}): Promise<PresenceServer> {
  const ownDb = opts.db === undefined;
  const db = opts.db ?? tempDbPath();
  const ownDir = ownDb ? path.dirname(db) : null;
  const extra = ['--quiet', ...(opts.args ?? [])];
  let bin = presenceBinary();
  let startMs = 15_000;
  if (!existsSync(bin)) {
    // The run script builds the server first: slow, once; callers that allow for it
    // give their hook a long timeout.
    console.warn(`presence server binary not found at ${bin}; building it through tools/run-presence`);
    bin = path.join(repoRoot, 'tools', 'run-presence');
    startMs = 900_000;
  }
  let err = '';
  const collect = (text: string) => {
    err += text;
  };
  let run = await launch(bin, ['--db', db, '--listen', '127.0.0.1:0', ...extra], startMs, collect);
  const url = run.url;
  const port = Number(new URL(url).port);
  return {
    url,
    wsUrl: url.replace(/^http/, 'ws'),
    port,
    db,
    get proc() {
      return run.child;
    },
    get exited() {
      return run.exited;
    },
    stderr: () => err,
    stop: (signal: NodeJS.Signals = 'SIGTERM') => stopChild(run, signal),
    async restart() {
      await stopChild(run, 'SIGTERM');
      run = await launch(bin, ['--db', db, '--listen', `127.0.0.1:${port}`, ...extra], startMs, collect);
    },
    async dispose() {
      await stopChild(run, 'SIGTERM');
      if (ownDir) {
        rmSync(ownDir, { recursive: true, force: true });
        const i = tempDirs.indexOf(ownDir);
        if (i >= 0) tempDirs.splice(i, 1);
      }
    },
  };
}

/** A live-channel subscriber that keeps every message it received. */
export class LiveClient {
  readonly messages: any[] = [];
  private waiters: Array<() => void> = [];
  closed = false;

  private constructor(readonly ws: WebSocket) {
    ws.on('message', (data) => {
      this.messages.push(JSON.parse(data.toString()));
      this.wake();
    });
    ws.on('close', () => {
      this.closed = true;
      this.wake();
    });
  }

  static async open(server: PresenceServer, gameServer: string): Promise<LiveClient> {
    const ws = new WebSocket(`${server.wsUrl}/v1/live?server=${encodeURIComponent(gameServer)}`);
    const client = new LiveClient(ws);
    await new Promise<void>((res, rej) => {
      ws.once('open', () => res());
      ws.once('error', rej);
    });
    await client.waitFor((m) => m.type === 'snapshot');
    return client;
  }

  /** Waits until a message matching pred arrived (at any time) and returns it. */
  async waitFor(pred: (m: any) => boolean, timeoutMs = 5000): Promise<any> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const found = this.messages.find(pred);
      if (found) return found;
      if (this.closed) throw new Error('live channel closed; got ' + JSON.stringify(this.messages));
      const left = deadline - Date.now();
      if (left <= 0) throw new Error('timed out; got ' + JSON.stringify(this.messages));
      await new Promise<void>((res) => {
        const t = setTimeout(res, left);
        this.waiters.push(() => {
          clearTimeout(t);
          res();
        });
      });
    }
  }

  close(): void {
    this.ws.close();
  }

  private wake(): void {
    for (const w of this.waiters.splice(0)) w();
  }
}

/** A "move" record of character `characterId` on he4000 at Korriban, with `over` on top. */
export function testPing(characterId: string, over: Record<string, unknown> = {}) {
  return {
    kind: 'move',
    server: 'he4000',
    characterId,
    characterName: `Char${characterId}`,
    class: 'Sage',
    discipline: 'Seer',
    areaId: '137438953622',
    areaName: 'Korriban',
    areaMode: null,
    x: 120,
    y: -340,
    h: 12,
    heading: 90,
    hp: 100,
    hpMax: 100,
    status: 'ic',
    lfrp: false,
    instance: null,
    logTs: Date.now(),
    raw: null,
    ...over,
  };
}
