/**
 * The host's updater end to end: packages made by tools/release/release and signed with
 * keys made here, served by a local HTTP server, checked, downloaded, verified and
 * installed by the updater the host runs (through tolven-update-probe, the same code
 * without the windows), and its events fed through the page's start-up module.
 */
import { spawn, execFileSync, type ChildProcess } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync, readdirSync } from 'node:fs';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeHostStartup, type StartupDeps, type UpdateStatus } from '../../desktop/startup';
import type { DownloadEvent, PendingUpdate } from '../../desktop/updater';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const build = path.resolve(repoRoot, process.env.TOLVEN_BUILD_DIR ?? 'build');
const signTool = path.join(build, 'host', 'tolven-sign');
const probeTool = path.join(build, 'host', 'tolven-update-probe');
const releaseTool = path.join(repoRoot, 'tools', 'release', 'release');

type Handler = (req: http.IncomingMessage, res: http.ServerResponse) => void;

/** A plain local HTTP server whose answers each test sets by path. */
class Feed {
  readonly routes = new Map<string, Handler>();
  private server = http.createServer((req, res) => {
    const handler = this.routes.get(req.url ?? '');
    if (handler) handler(req, res);
    else res.writeHead(404).end('not found');
  });
  url = '';

  async start(): Promise<void> {
    await new Promise<void>((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.url = `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
  }

  close(): Promise<void> {
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  file(route: string, body: Buffer | string, headers: Record<string, string> = {}): void {
    this.routes.set(route, (_req, res) => {
      res.writeHead(200, { 'Content-Length': String(Buffer.byteLength(body)), ...headers }).end(body);
    });
  }
}

interface Line {
  result?: 'error' | 'none' | 'available' | 'installed';
  message?: string;
  version?: string;
  event?: DownloadEvent['event'];
  data?: { contentLength?: number; chunkLength?: number } | null;
}

let work: string;
let feed: Feed;
let keySetting: string;
let otherKey: string;
/** A port nothing listens on: an endpoint that is down. */
let downUrl: string;

function run(cmd: string, args: string[]): string {
  return execFileSync(cmd, args, { encoding: 'utf8', env: { ...process.env, TOLVEN_BUILD_DIR: build } });
}

/** A program that says its version, packaged by the release tool. */
function release(version: string, key: string, name = version, padding = 0): { file: string; manifest: Record<string, unknown> } {
  const out = path.join(work, 'releases', name);
  mkdirSync(out, { recursive: true });
  const program = path.join(out, 'program.sh');
  // Bytes after "exit" make the package as large as asked; the shell never reads them.
  writeFileSync(program, `#!/bin/sh\necho ${version}\nexit 0\n${randomBytes(padding).toString('base64')}\n`, { mode: 0o755 });
  run(releaseTool, ['--key', key, '--version', version, '--notes', `Notes for ${version}`,
    '--base-url', `${feed.url}/dl/${name}`, '--out', out, '--program', program]);
  const file = path.join(out, `tolven-${version}-linux-x86_64.tar.gz`);
  feed.file(`/dl/${name}/${path.basename(file)}`, readFileSync(file));
  return { file, manifest: JSON.parse(readFileSync(path.join(out, 'latest.json'), 'utf8')) };
}

/** An installed copy of version 1.0.0 in its own folder, unpacked the way a user does. */
function installedCopy(): string {
  const dir = mkdtempSync(path.join(work, 'opt-'));
  run('tar', ['-xzf', path.join(work, 'releases', 'installed', 'tolven-1.0.0-linux-x86_64.tar.gz'), '-C', dir]);
  return path.join(dir, 'tolven');
}

function programSays(installDir: string): string {
  return execFileSync(path.join(installDir, 'tolven'), { encoding: 'utf8' }).trim();
}

/**
 * Runs the updater as the host does; resolves with what the page would have received.
 * `onLine` hears each line as the updater writes it; `extra` are more probe options.
 */
function probe(endpoints: string[], installDir: string, action: 'check' | 'install', key = keySetting,
  extra: string[] = [], onLine?: (line: Line) => void): Promise<Line[]> {
  const args = [...endpoints.flatMap((e) => ['--endpoint', e]), '--key', key, '--current', '1.0.0',
    '--install-dir', installDir, ...extra, action];
  return new Promise((resolve, reject) => {
    const child = spawn(probeTool, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    const lines: Line[] = [];
    let partial = '';
    let err = '';
    child.stdout.on('data', (d) => {
      partial += d;
      let end;
      while ((end = partial.indexOf('\n')) >= 0) {
        const text = partial.slice(0, end).trim();
        partial = partial.slice(end + 1);
        if (!text) continue;
        const line = JSON.parse(text) as Line;
        lines.push(line);
        onLine?.(line);
      }
    });
    child.stderr.on('data', (d) => (err += d));
    child.on('error', reject);
    child.on('close', (code) => {
      if (code !== 0) reject(new Error(`probe exited ${code}: ${err}`));
      else resolve(lines);
    });
  });
}

const last = <T,>(list: T[]): T => list[list.length - 1];

async function waitForFile(file: string): Promise<void> {
  for (let i = 0; i < 100 && !existsSync(file); i++) await new Promise((r) => setTimeout(r, 20));
  if (!existsSync(file)) throw new Error(`${file} did not appear`);
}

function serveManifest(route: string, manifest: unknown): string {
  feed.file(route, JSON.stringify(manifest), { 'Content-Type': 'application/json' });
  return feed.url + route;
}

beforeAll(async () => {
  for (const tool of [signTool, probeTool]) {
    if (!existsSync(tool)) throw new Error(`${tool} is missing: build the host first (cmake --build ${build})`);
  }
  work = mkdtempSync(path.join(tmpdir(), 'tolven-update-'));
  feed = new Feed();
  await feed.start();
  const closed = http.createServer();
  await new Promise<void>((resolve) => closed.listen(0, '127.0.0.1', resolve));
  downUrl = `http://127.0.0.1:${(closed.address() as AddressInfo).port}/latest/latest.json`;
  await new Promise<void>((resolve) => closed.close(() => resolve()));

  run(signTool, ['keygen', path.join(work, 'release.key'), path.join(work, 'release.pub')]);
  run(signTool, ['keygen', path.join(work, 'other.key'), path.join(work, 'other.pub')]);
  keySetting = run(signTool, ['setting', path.join(work, 'release.pub')]).trim();
  otherKey = path.join(work, 'other.key');
  release('1.0.0', path.join(work, 'release.key'), 'installed');
});

afterAll(async () => {
  await feed?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

describe('update check', () => {
  it('finds the release through endpoint 2 when endpoint 1 is down, and installs it', async () => {
    const { manifest } = release('1.1.0', path.join(work, 'release.key'));
    const install = installedCopy();
    const lines = await probe([downUrl, serveManifest('/e2/latest.json', manifest)], install, 'install');
    expect(lines[0]).toEqual({ result: 'available', version: '1.1.0', notes: 'Notes for 1.1.0' });
    expect(lines.map((l) => l.event).filter(Boolean)).toEqual(
      expect.arrayContaining(['Started', 'Progress', 'Finished']),
    );
    expect(last(lines)).toEqual({ result: 'installed' });
    expect(programSays(install)).toBe('1.1.0');
    // Nothing is left beside the installed folder.
    expect(readdirSync(path.dirname(install))).toEqual(['tolven']);
  });

  it('offers nothing when the manifest names the running version', async () => {
    const { manifest } = release('1.0.0', path.join(work, 'release.key'), 'same');
    const lines = await probe([serveManifest('/same/latest.json', manifest)], installedCopy(), 'check');
    expect(lines).toEqual([{ result: 'none' }]);
  });

  it('refuses bad manifests with the updater texts and changes nothing', async () => {
    const good = release('1.2.0', path.join(work, 'release.key'), 'bad-input').manifest as {
      platforms: Record<string, { url: string; signature: string }>;
    };
    const entry = good.platforms['linux-x86_64'];
    const cases: Array<[string, unknown, string]> = [
      ['bad version', { version: '1.x', url: entry.url, signature: entry.signature }, 'invalid value for `version`: "1.x"'],
      ['pub_date', { version: '1.2.0', pub_date: 'yesterday', url: entry.url, signature: entry.signature },
        'invalid value for `pub_date`:'],
      ['no url', { version: '1.2.0', signature: entry.signature }, 'the `url` field was not set on the updater response'],
      ['no signature', { version: '1.2.0', url: entry.url }, 'the `signature` field was not set on the updater response'],
    ];
    for (const [name, manifest, text] of cases) {
      const install = installedCopy();
      const lines = await probe([serveManifest(`/bad/${encodeURIComponent(name)}.json`, manifest), downUrl], install, 'install');
      expect(lines, name).toHaveLength(1);
      expect(lines[0].result, name).toBe('error');
      expect(lines[0].message?.startsWith(text), `${name}: ${lines[0].message}`).toBe(true);
      expect(programSays(install)).toBe('1.0.0');
    }
  });

  it('refuses huge manifests and redirects to other schemes as no valid release', async () => {
    feed.file('/huge.json', JSON.stringify({ version: '9.0.0', notes: 'x'.repeat(2 << 20) }));
    feed.routes.set('/to-file.json', (_req, res) => res.writeHead(302, { Location: 'file:///etc/passwd' }).end());
    feed.routes.set('/to-ftp.json', (_req, res) => res.writeHead(301, { Location: 'ftp://127.0.0.1/latest.json' }).end());
    const install = installedCopy();
    const lines = await probe([`${feed.url}/huge.json`, `${feed.url}/to-file.json`, `${feed.url}/to-ftp.json`], install, 'install');
    expect(lines).toEqual([{ result: 'error', message: 'Could not fetch a valid release JSON from the remote' }]);
    expect(programSays(install)).toBe('1.0.0');
  });
});

describe('download and install', () => {
  it('refuses a package signed with another key after downloading it; the installed program stays', async () => {
    const { manifest } = release('1.3.0', otherKey, 'other-key');
    const install = installedCopy();
    const lines = await probe([serveManifest('/other-key/latest.json', manifest)], install, 'install');
    expect(lines.some((l) => l.event === 'Finished')).toBe(true);
    expect(last(lines)).toEqual({
      result: 'error',
      message: 'The signature was created with a different key than the one provided',
    });
    expect(programSays(install)).toBe('1.0.0');
    expect(readdirSync(path.dirname(install))).toEqual(['tolven']);
  });

  it('refuses a truncated download and a package redirected to another scheme', async () => {
    const { file, manifest } = release('1.4.0', path.join(work, 'release.key'), 'truncated');
    const bytes = readFileSync(file);
    const route = `/dl/truncated/${path.basename(file)}`;
    feed.routes.set(route, (_req, res) => {
      res.writeHead(200, { 'Content-Length': String(bytes.length) });
      res.write(bytes.subarray(0, bytes.length >> 1), () => res.socket?.destroy());
    });
    const install = installedCopy();
    const truncated = await probe([serveManifest('/truncated/latest.json', manifest)], install, 'install');
    expect(last(truncated).result).toBe('error');
    expect(last(truncated).message).toMatch(/^Download failed: /);
    expect(truncated.some((l) => l.event === 'Finished')).toBe(false);

    feed.routes.set(route, (_req, res) => res.writeHead(302, { Location: 'file:///etc/passwd' }).end());
    const redirected = await probe([serveManifest('/truncated/latest.json', manifest)], install, 'install');
    expect(last(redirected).message).toMatch(/^Download failed: /);
    expect(programSays(install)).toBe('1.0.0');
  });

  it('refuses a signed package whose archive leads outside the program folder', async () => {
    const stage = path.join(work, 'hostile');
    mkdirSync(path.join(stage, 'tolven'), { recursive: true });
    writeFileSync(path.join(stage, 'tolven', 'tolven'), '#!/bin/sh\necho 6.6.6\n', { mode: 0o755 });
    writeFileSync(path.join(stage, 'tolven', 'release.json'), '{"version":"6.6.6"}');
    writeFileSync(path.join(stage, 'payload'), 'escaped');
    const file = path.join(stage, 'hostile.tar.gz');
    run('tar', ['-czf', file, '-P', '-C', stage, '--transform', 's,^payload$,tolven/../../escaped,', 'tolven', 'payload']);
    run(signTool, ['sign', path.join(work, 'release.key'), file]);
    feed.file('/dl/hostile.tar.gz', readFileSync(file));
    const manifest = {
      version: '6.6.6',
      url: `${feed.url}/dl/hostile.tar.gz`,
      signature: readFileSync(file + '.sig').toString('base64'),
    };
    const install = installedCopy();
    const lines = await probe([serveManifest('/hostile/latest.json', manifest)], install, 'install');
    expect(last(lines).result).toBe('error');
    expect(last(lines).message).toContain('leaves the program folder');
    expect(programSays(install)).toBe('1.0.0');
    expect(existsSync(path.join(path.dirname(install), '..', 'escaped'))).toBe(false);
    expect(readdirSync(path.dirname(install))).toEqual(['tolven']);
  });

  it('reports progress 0 and then "ready" to the page when the server sends no length', async () => {
    const { file, manifest } = release('1.5.0', path.join(work, 'release.key'), 'chunked');
    const bytes = readFileSync(file);
    feed.routes.set(`/dl/chunked/${path.basename(file)}`, (_req, res) => {
      res.writeHead(200, { 'Content-Type': 'application/gzip' }); // no length: chunked
      let at = 0;
      const next = () => {
        if (at >= bytes.length) return res.end();
        res.write(bytes.subarray(at, at + 64), () => setTimeout(next, 60));
        at += 64;
      };
      next();
    });
    const manifestUrl = serveManifest('/chunked/latest.json', manifest);
    const install = installedCopy();

    // The page's start-up module over the host's updater.
    const deps: StartupDeps = {
      storage: () => ({ getItem: () => null, setItem: () => {} }),
      invoke: async () => null as never,
      showAndFocus: async () => {},
      version: () => '1.0.0',
      selfUpdates: async () => true,
      checkUpdate: async () => {
        const [found] = await probe([manifestUrl], install, 'check');
        if (found.result !== 'available') throw new Error(found.message ?? 'no update');
        return { version: found.version!, currentVersion: '1.0.0', notes: null, pubDate: null } as PendingUpdate;
      },
      downloadAndInstall: async (_update, onEvent) => {
        const lines = await probe([manifestUrl], install, 'install');
        for (const l of lines) if (l.event) onEvent(l as DownloadEvent);
        const end = last(lines);
        if (end.result === 'error') throw new Error(end.message);
      },
      relaunch: async () => {},
    };
    const startup = makeHostStartup(deps);
    expect(await startup.checkForUpdate()).toEqual({ phase: 'available', version: '1.5.0', notes: null });
    const statuses: UpdateStatus[] = [];
    await startup.installUpdate((s) => statuses.push(s));
    expect(statuses.length).toBeGreaterThan(1);
    expect(statuses.slice(0, -1).every((s) => s.phase === 'downloading' && s.progress === 0)).toBe(true);
    expect(last(statuses)).toEqual({ phase: 'ready', version: '1.5.0' });
    expect(programSays(install)).toBe('1.5.0');
  });

  it('abandons a package host that drips, and one that is just fast enough, at their limits', async () => {
    const { file, manifest } = release('1.6.0', path.join(work, 'release.key'), 'drip');
    const route = `/dl/drip/${path.basename(file)}`;
    const manifestUrl = serveManifest('/drip/latest.json', manifest);
    const timers: NodeJS.Timeout[] = [];
    // Two bytes every half second: a floor of one byte a second never trips on it.
    const drip = (bytesPerTick: number) => (_req: http.IncomingMessage, res: http.ServerResponse) => {
      res.writeHead(200, { 'Content-Length': String(64 << 20) });
      timers.push(setInterval(() => res.write(Buffer.alloc(bytesPerTick, 7)), 500));
    };
    const limits = ['--min-bytes', '1024', '--window-ms', '2000', '--deadline-ms', '5000'];
    const cases: Array<[string, number, RegExp]> = [
      ['2 bytes a tick', 2, /^Download failed: the server sent less than 1 KiB in 2 seconds$/],
      ['1 KiB a tick', 1024, /^Download failed: the server did not finish within 5 seconds$/],
    ];
    try {
      for (const [name, perTick, message] of cases) {
        feed.routes.set(route, drip(perTick));
        const install = installedCopy();
        const started = Date.now();
        const lines = await probe([manifestUrl], install, 'install', keySetting, limits);
        const took = Date.now() - started;
        expect(last(lines).result, name).toBe('error');
        expect(last(lines).message, name).toMatch(message);
        // Ended by the limits, with a margin for a busy machine; never left hanging.
        expect(took, name).toBeLessThan(5000 + 3000);
        expect(programSays(install), name).toBe('1.0.0');
        expect(readdirSync(path.dirname(install)), name).toEqual(['tolven']);
        timers.splice(0).forEach(clearInterval);
      }
    } finally {
      timers.forEach(clearInterval);
    }
  }, 30_000);

  it('says "ready" only once the new copy is in place, however long the install takes', async () => {
    // A sizeable package, and another updater holding the install folder for a while:
    // the download ends long before the new copy is there.
    const { manifest } = release('1.7.0', path.join(work, 'release.key'), 'slow', 6 << 20);
    const manifestUrl = serveManifest('/slow/latest.json', manifest);
    const install = installedCopy();
    const lock = path.join(path.dirname(install), '.tolven-update.lock');
    let holder: ChildProcess | undefined;
    const seen: Array<{ status: UpdateStatus; installed: string }> = [];
    const deps: StartupDeps = {
      storage: () => ({ getItem: () => null, setItem: () => {} }),
      invoke: async () => null as never,
      showAndFocus: async () => {},
      version: () => '1.0.0',
      selfUpdates: async () => true,
      checkUpdate: async () => ({ version: '1.7.0', currentVersion: '1.0.0', notes: null, pubDate: null }),
      downloadAndInstall: async (_update, onEvent) => {
        holder = spawn('flock', [lock, 'sleep', '2'], { stdio: 'ignore' });
        await waitForFile(lock);
        const lines = await probe([manifestUrl], install, 'install', keySetting, [], (l) => {
          if (l.event) onEvent(l as DownloadEvent);
        });
        if (last(lines).result === 'error') throw new Error(last(lines).message);
      },
      relaunch: async () => {},
    };
    const startup = makeHostStartup(deps);
    await startup.checkForUpdate();
    try {
      // What the installed folder holds at the moment each status reaches the page.
      await startup.installUpdate((status) => seen.push({ status, installed: programSays(install) }));
    } finally {
      holder?.kill();
    }
    const ready = seen.filter((s) => s.status.phase === 'ready');
    expect(ready).toEqual([{ status: { phase: 'ready', version: '1.7.0' }, installed: '1.7.0' }]);
    expect(seen.indexOf(ready[0]!)).toBe(seen.length - 1);
  }, 60_000);
});
