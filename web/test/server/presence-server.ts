// Starts the real presence server on a free loopback port with a temporary
// database, for tests that talk to it over HTTP and WebSocket.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';

const repoRoot = resolve(fileURLToPath(new URL('.', import.meta.url)), '../../..');

/** The server binary: $TOLVEN_PRESENCE_BIN, else the build folder's. */
export function presenceBinary(): string | null {
  const fromEnv = process.env.TOLVEN_PRESENCE_BIN;
  if (fromEnv) return fromEnv;
  const build = process.env.TOLVEN_BUILD_DIR ?? join(repoRoot, 'build');
  const bin = join(build, 'server', 'tolven-presence');
  return existsSync(bin) ? bin : null;
}

export interface PresenceServer {
  url: string;
  wsUrl: string;
  db: string;
  proc: ChildProcess;
  stderr: () => string;
  /** Resolves with the exit code (null when killed by a signal). */
  exited: Promise<number | null>;
  stop(signal?: NodeJS.Signals): Promise<number | null>;
}

export interface StartOptions {
  /** Reuse a database (for restarts); a fresh temp one otherwise. */
  db?: string;
  args?: string[];
}

const tempDirs: string[] = [];

export function tempDbPath(): string {
  const dir = mkdtempSync(join(tmpdir(), 'tolven-presence-test-'));
  tempDirs.push(dir);
  return join(dir, 'presence.db');
}

export function removeTempDirs(): void {
  for (const d of tempDirs.splice(0)) rmSync(d, { recursive: true, force: true });
}

export async function startPresenceServer(opts: StartOptions = {}): Promise<PresenceServer> {
  const db = opts.db ?? tempDbPath();
  const args = ['--db', db, '--listen', '127.0.0.1:0', '--quiet', ...(opts.args ?? [])];
  const bin = presenceBinary();
  // Without a built binary, the run script builds it first (slow, once).
  const proc = bin
    ? spawn(bin, args, { stdio: ['ignore', 'pipe', 'pipe'] })
    : spawn(join(repoRoot, 'tools', 'run-presence'), args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let err = '';
  proc.stderr!.on('data', (d: Buffer) => {
    err += d.toString();
  });
  const exited = new Promise<number | null>((res) => proc.on('exit', (code) => res(code)));
  const url = await new Promise<string>((res, rej) => {
    let out = '';
    const timer = setTimeout(() => rej(new Error('presence server did not start: ' + err)), bin ? 15000 : 900000);
    proc.stdout!.on('data', (d: Buffer) => {
      out += d.toString();
      const m = /^listening (http:\/\/\S+)$/m.exec(out);
      if (m) {
        clearTimeout(timer);
        res(m[1]);
      }
    });
    proc.on('exit', (code) => {
      clearTimeout(timer);
      rej(new Error(`presence server exited (${code}): ${err}`));
    });
  });
  return {
    url,
    wsUrl: url.replace(/^http/, 'ws'),
    db,
    proc,
    stderr: () => err,
    exited,
    async stop(signal: NodeJS.Signals = 'SIGTERM') {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill(signal);
      return exited;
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
