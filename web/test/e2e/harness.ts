// Runs the real host binary under a private Xvfb display, driven by WebKitWebDriver over
// its W3C HTTP interface. Everything it starts is stopped by `close`.

import { spawn, type ChildProcess } from 'node:child_process';
import { chownSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';

const REPO = path.resolve(__dirname, '../../..');
// A relative build folder is taken from the repository root, where the test scripts run.
const BUILD = path.resolve(REPO, process.env.TOLVEN_BUILD_DIR ?? 'build');
export const HOST_BINARY = path.join(BUILD, 'host', 'tolven');
export const X11_PROBE_BINARY = path.join(BUILD, 'host', 'tolven-x11-probe');
/** A panel's StatusNotifierWatcher, and a window that drags a file (host/tests). */
export const SNI_WATCHER_BINARY = path.join(BUILD, 'host', 'tolven-sni-watcher');
export const DRAG_SOURCE_BINARY = path.join(BUILD, 'host', 'tolven-drag-source');
const DRIVER = '/usr/bin/WebKitWebDriver';

export function requireBuiltHost(): void {
  for (const file of [HOST_BINARY, X11_PROBE_BINARY, SNI_WATCHER_BINARY, DRAG_SOURCE_BINARY]) {
    if (!existsSync(file)) {
      throw new Error(`${file} is missing: build the host first (./tolven.sh build, or cmake --build build)`);
    }
  }
  if (!existsSync(DRIVER)) throw new Error(`${DRIVER} is missing: install the Debian package webkit2gtk-driver`);
}

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      server.close(() => (typeof address === 'object' && address ? resolve(address.port) : reject(new Error('no port'))));
    });
  });
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export async function waitFor<T>(what: string, probe: () => Promise<T | undefined> | T | undefined, ms = 10000): Promise<T> {
  const until = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value !== undefined) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/** Starts Xvfb on the first free display; -displayfd tells which one it took. */
async function startXvfb(): Promise<{ proc: ChildProcess; display: string }> {
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const display = await new Promise<string>((resolve, reject) => {
    let text = '';
    proc.stdio[3]!.on('data', (chunk: Buffer) => {
      text += chunk.toString();
      if (text.includes('\n')) resolve(':' + text.trim());
    });
    proc.once('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  return { proc, display };
}

function childrenOf(pid: number): number[] {
  const found: number[] = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) found.push(Number(name));
    } catch {
      // the process ended while we looked
    }
  }
  return found;
}

export function isAlive(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1]?.[0] !== 'Z';
  } catch {
    return false;
  }
}

type Json = unknown;

export interface Session {
  id: string;
  hostPid: number;
  /** Runs a synchronous script in the current window; returns its value. */
  run<T = Json>(script: string, ...args: Json[]): Promise<T>;
  /** Runs an async function body (`await` allowed); returns what it returns. */
  runAsync<T = Json>(body: string, ...args: Json[]): Promise<T>;
  get<T = Json>(endpoint: string): Promise<T>;
  post<T = Json>(endpoint: string, body: Json): Promise<T>;
  end(): Promise<void>;
}

/** Starts a private session bus; resolves with its address once it listens. */
async function startSessionBus(): Promise<{ proc: ChildProcess; address: string }> {
  const proc = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise<string>((resolve, reject) => {
    let text = '';
    proc.stdout!.on('data', (chunk: Buffer) => {
      text += chunk.toString();
      if (text.includes('\n')) resolve(text.split('\n')[0]!.trim());
    });
    proc.once('exit', (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
  });
  return { proc, address };
}

export interface HarnessOptions {
  /** Run openbox on the display, for keep-above, sticky and other window-manager states. */
  windowManager?: boolean;
  /** Run a compositing manager (xcompmgr), as desktops with translucent windows do. */
  compositor?: boolean;
  /**
   * A headless Wayland session instead of Xvfb: Sway (wlroots, with the layer-shell
   * protocol, no XWayland) or Weston (no layer-shell, with XWayland). The compositor logs
   * every request its clients make (WAYLAND_DEBUG=server); `compositorLog` reads it. The
   * host chooses its display backend itself: GDK_BACKEND is not set.
   */
  wayland?: 'sway' | 'weston';
}

/** Pixels read from the X server: RGBA, row after row. */
export interface XImage {
  width: number;
  height: number;
  data: Buffer;
}

/** Reads the PAM (RGB_ALPHA) image tolven-x11-probe writes. */
export function parsePam(bytes: Buffer): XImage {
  const end = bytes.indexOf('ENDHDR\n');
  if (end < 0) throw new Error('not a PAM image');
  const head = bytes.subarray(0, end).toString();
  const width = Number(head.match(/WIDTH (\d+)/)?.[1]);
  const height = Number(head.match(/HEIGHT (\d+)/)?.[1]);
  const data = bytes.subarray(end + 7);
  if (data.length !== width * height * 4) throw new Error(`PAM image of ${width}x${height} holds ${data.length} bytes`);
  return { width, height, data };
}

/**
 * Each harness is a private desktop: its own X display, session bus, and XDG data, config,
 * cache and runtime folders. The host allows one instance per data folder, so runs on the
 * same machine (other developers, parallel CI jobs) never see each other's instance.
 */
export class HostHarness {
  private xvfb?: ChildProcess;
  private driver?: ChildProcess;
  private said = '';
  private bus?: ChildProcess;
  private wm?: ChildProcess;
  private compositor?: ChildProcess;
  private wayland?: ChildProcess;
  private readonly extraDirs: string[] = [];
  private waylandLog = '';
  private port = 0;
  readonly dataDir = mkdtempSync(path.join(tmpdir(), 'tolven-e2e-'));
  display = '';
  /** The environment the host runs in; tools that talk to it (xdotool, gdbus) use it too. */
  env: NodeJS.ProcessEnv = {};

  constructor(private readonly options: HarnessOptions = {}) {}

  /**
   * Makes a script the desktop's default http(s) handler in this run's private XDG folders;
   * it appends each address it is asked to open to `log`.
   */
  useFakeBrowser(log: string): void {
    const apps = path.join(this.dataDir, 'data', 'applications');
    mkdirSync(apps, { recursive: true });
    mkdirSync(path.join(this.dataDir, 'config'), { recursive: true });
    writeFileSync(
      path.join(apps, 'tolven-test-browser.desktop'),
      `[Desktop Entry]\nType=Application\nName=Test browser\nExec=/bin/sh -c 'echo "$1" >> ${log}' sh %u\n` +
        'MimeType=x-scheme-handler/http;x-scheme-handler/https;\n',
    );
    writeFileSync(
      path.join(this.dataDir, 'config', 'mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/http=tolven-test-browser.desktop\nx-scheme-handler/https=tolven-test-browser.desktop\n',
    );
  }

  /** Everything the Wayland compositor logged so far (its clients' requests among it). */
  compositorLog(): string {
    return this.waylandLog;
  }

  private async startWayland(kind: 'sway' | 'weston', hostRuntime: string): Promise<{ socket: string; display: string }> {
    let runtime = hostRuntime;
    const env: NodeJS.ProcessEnv = { ...process.env, XDG_RUNTIME_DIR: runtime, WAYLAND_DEBUG: 'server', DISPLAY: '', WAYLAND_DISPLAY: '' };
    let command: string = kind;
    let args: string[];
    if (kind === 'sway') {
      if (process.getuid?.() === 0) {
        // Sway refuses to run as root; it runs as nobody, in a folder of its own that the
        // host reaches by the socket's full path.
        runtime = mkdtempSync(path.join(tmpdir(), 'tolven-e2e-sway-'));
        chownSync(runtime, 65534, 65534);
        this.extraDirs.push(runtime);
      }
      const config = path.join(runtime, 'sway.conf');
      writeFileSync(config, 'xwayland disable\noutput HEADLESS-1 resolution 1920x1080 position 0 0\n');
      Object.assign(env, {
        XDG_RUNTIME_DIR: runtime, HOME: runtime,
        WLR_BACKENDS: 'headless', WLR_LIBINPUT_NO_DEVICES: '1', WLR_RENDERER: 'pixman', WLR_HEADLESS_OUTPUTS: '1',
      });
      args = ['-c', config];
      if (process.getuid?.() === 0) {
        args = ['--reuid=65534', '--regid=65534', '--clear-groups', 'sway', ...args];
        command = 'setpriv';
      }
    } else {
      // XWayland's socket goes there; a machine where no X server ever ran may lack it.
      mkdirSync('/tmp/.X11-unix', { recursive: true, mode: 0o1777 });
      args = ['--backend=headless-backend.so', '--socket=tolven-wl', '--width=1920', '--height=1080', '--xwayland', '--idle-time=0'];
    }
    const proc = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.wayland = proc;
    for (const stream of [proc.stdout!, proc.stderr!]) {
      stream.on('data', (chunk: Buffer) => {
        this.waylandLog += chunk.toString();
        // The requests of a long run add up; what the tests look for comes early or late.
        if (this.waylandLog.length > 8_000_000) this.waylandLog = this.waylandLog.slice(-4_000_000);
      });
    }
    const socket = await waitFor(`${kind} to listen`, () => {
      if (proc.exitCode !== null) throw new Error(`${kind} exited with ${proc.exitCode}: ${this.waylandLog.slice(-2000)}`);
      const name = readdirSync(runtime).find((f) => /^wayland-\d+$|^tolven-wl$/.test(f));
      return name && path.join(runtime, name);
    }, 30000);
    let display = '';
    if (kind === 'weston') {
      display = await waitFor('XWayland to listen', () => this.waylandLog.match(/xserver listening on display (:\d+)/)?.[1], 30000);
    }
    return { socket, display };
  }

  async start(): Promise<void> {
    requireBuiltHost();
    const runtime = path.join(this.dataDir, 'run');
    mkdirSync(runtime, { recursive: true, mode: 0o700 });
    let wayland: { socket: string; display: string } | undefined;
    if (this.options.wayland) {
      wayland = await this.startWayland(this.options.wayland, runtime);
      this.display = wayland.display;
    } else {
      const x = await startXvfb();
      this.xvfb = x.proc;
      this.display = x.display;
    }
    const bus = await startSessionBus();
    this.bus = bus.proc;
    this.env = {
      ...process.env,
      DISPLAY: this.display,
      GDK_BACKEND: 'x11',
      WAYLAND_DISPLAY: '',
      DBUS_SESSION_BUS_ADDRESS: bus.address,
      // No accessibility bus: it would start its own daemons on our private bus.
      NO_AT_BRIDGE: '1',
      XDG_DATA_HOME: path.join(this.dataDir, 'data'),
      XDG_CACHE_HOME: path.join(this.dataDir, 'cache'),
      XDG_CONFIG_HOME: path.join(this.dataDir, 'config'),
      XDG_RUNTIME_DIR: runtime,
    };
    if (wayland) {
      this.env.WAYLAND_DISPLAY = wayland.socket;
      this.env.DISPLAY = wayland.display;
      delete this.env.GDK_BACKEND;
    }
    if (this.options.windowManager) {
      const wm = spawn('openbox', ['--sm-disable'], { stdio: ['ignore', 'ignore', 'pipe'], env: this.env });
      this.wm = wm;
      let said = '';
      wm.stderr!.on('data', (chunk: Buffer) => (said += chunk.toString()));
      // A loaded machine can take a while to bring openbox up; one that quit will never manage.
      await waitFor(
        'openbox to manage the screen',
        () => {
          if (wm.exitCode !== null) throw new Error(`openbox exited with ${wm.exitCode}: ${said.trim()}`);
          return this.wmRunning();
        },
        30000,
      ).catch((e: Error) => {
        throw new Error(`${e.message}${said ? ` (openbox said: ${said.trim()})` : ''}`);
      });
    }
    if (this.options.compositor) {
      const cm = spawn('xcompmgr', [], { stdio: ['ignore', 'ignore', 'pipe'], env: this.env });
      this.compositor = cm;
      let said = '';
      cm.stderr!.on('data', (chunk: Buffer) => (said += chunk.toString()));
      // A compositing manager owns the selection _NET_WM_CM_S<screen> while it runs.
      await waitFor('xcompmgr to composite the screen', async () => {
        if (cm.exitCode !== null) throw new Error(`xcompmgr exited with ${cm.exitCode}: ${said.trim()}`);
        return (await this.compositing()) ? true : undefined;
      }, 20000);
    }
    this.port = await freePort();
    this.driver = spawn(DRIVER, [`--port=${this.port}`], { stdio: ['ignore', 'pipe', 'pipe'], env: this.env });
    // The host inherits these; what it said last explains a session that broke off.
    for (const stream of [this.driver.stdout!, this.driver.stderr!]) {
      stream.on('data', (chunk: Buffer) => (this.said = (this.said + chunk.toString()).slice(-4000)));
    }
    await waitFor('WebKitWebDriver', async () => {
      try {
        const res = await fetch(`http://127.0.0.1:${this.port}/status`);
        return res.ok ? true : undefined;
      } catch {
        return undefined;
      }
    });
  }

  private async call<T>(method: string, url: string, body?: Json): Promise<T> {
    const res = await fetch(`http://127.0.0.1:${this.port}${url}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const data = (await res.json()) as { value: T & { error?: string; message?: string } };
    if (!res.ok) {
      const tail = this.said.trim() ? `\n(driver and host said lately:\n${this.said.trim()})` : '';
      throw new Error(`WebDriver ${method} ${url}: ${data.value?.error}: ${data.value?.message}${tail}`);
    }
    return data.value;
  }

  /** What the driver and the hosts it started printed last. */
  recentOutput(): string {
    return this.said.trim();
  }

  /** Starts the host with these arguments in a new WebDriver session. */
  async session(args: string[]): Promise<Session> {
    const before = new Set(childrenOf(this.driver!.pid!));
    const created = await this.call<{ sessionId: string }>('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: HOST_BINARY, args } } },
    });
    const id = created.sessionId;
    const hostPid = childrenOf(this.driver!.pid!).find((pid) => !before.has(pid)) ?? -1;
    const base = `/session/${id}`;
    await this.call('POST', `${base}/timeouts`, { script: 20000 });
    const session: Session = {
      id,
      hostPid,
      run: (script, ...args) => this.call('POST', `${base}/execute/sync`, { script, args }),
      runAsync: (body, ...args) =>
        this.call('POST', `${base}/execute/async`, {
          script: `const done = arguments[arguments.length - 1];
            (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
              .then((value) => done({ ok: value === undefined ? null : value }), (e) => done({ failed: String(e && e.message ? e.message + ' ' + (e.stack || '') : e) }));`,
          args,
        }).then((r) => {
          const result = r as { ok?: unknown; failed?: string };
          if (result.failed !== undefined) throw new Error(`page script failed: ${result.failed}`);
          return result.ok as never;
        }),
      get: (endpoint) => this.call('GET', `${base}${endpoint}`),
      post: (endpoint, body) => this.call('POST', `${base}${endpoint}`, body),
      end: async () => {
        await this.call('DELETE', base).catch(() => undefined);
        if (hostPid > 0 && isAlive(hostPid)) {
          process.kill(hostPid, 'SIGTERM');
          await waitFor('the host to exit', () => (isAlive(hostPid) ? undefined : true), 5000).catch(() =>
            process.kill(hostPid, 'SIGKILL'),
          );
        }
      },
    };
    return session;
  }

  private probeBytes(args: string[]): Promise<Buffer> {
    return new Promise((resolve, reject) => {
      const proc = spawn(X11_PROBE_BINARY, args, { env: { ...process.env, DISPLAY: this.display }, stdio: ['ignore', 'pipe', 'pipe'] });
      const out: Buffer[] = [];
      let err = '';
      proc.stdout!.on('data', (chunk: Buffer) => out.push(chunk));
      proc.stderr!.on('data', (chunk: Buffer) => (err += chunk.toString()));
      proc.once('exit', (code) =>
        code === 0 ? resolve(Buffer.concat(out)) : reject(new Error(`tolven-x11-probe ${args.join(' ')} failed (${code}): ${err.trim()}`)),
      );
    });
  }

  private async probe(args: string[]): Promise<string> {
    return (await this.probeBytes(args)).toString();
  }

  /** The shown window's own pixels as the X server holds them, alpha included. */
  async windowImage(title: string): Promise<XImage> {
    return parsePam(await this.probeBytes(['image', title]));
  }

  /** A part of the screen as the user sees it (after compositing). */
  async screenImage(x: number, y: number, width: number, height: number): Promise<XImage> {
    return parsePam(await this.probeBytes(['screen', `${x},${y},${width},${height}`]));
  }

  /** Whether a compositing manager owns the screen's _NET_WM_CM_S0 selection. */
  async compositing(): Promise<boolean> {
    return (await this.probe(['composited'])).trim() === 'true';
  }

  /** Sends a window manager's close request to the shown window with this title. */
  async closeRequest(title: string): Promise<void> {
    await this.probe(['close', title]);
  }

  /** Depth, size, decoration hint and _NET_WM_STATE atoms of the shown window with this title. */
  async windowProps(title: string): Promise<{ depth: number; width: number; height: number; decorated: boolean; state: string[] }> {
    return JSON.parse(await this.probe(['props', title]));
  }

  /** Runs a tool on this desktop (its display, bus and folders); resolves with its output. */
  tool(command: string, args: string[]): Promise<{ code: number; out: string; err: string }> {
    return new Promise((resolve) => {
      const proc = spawn(command, args, { env: this.env, stdio: ['ignore', 'pipe', 'pipe'] });
      let out = '';
      let err = '';
      proc.stdout!.on('data', (chunk: Buffer) => (out += chunk.toString()));
      proc.stderr!.on('data', (chunk: Buffer) => (err += chunk.toString()));
      proc.once('exit', (code) => resolve({ code: code ?? -1, out, err }));
    });
  }

  private async wmRunning(): Promise<true | undefined> {
    const { out } = await this.tool('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']);
    return /window id # 0x/.test(out) ? true : undefined;
  }

  /** The rectangles [x, y, width, height] of the input shape of the shown window with this title. */
  async inputShape(title: string): Promise<number[][]> {
    return JSON.parse(await this.probe(['input', title]));
  }

  async close(): Promise<void> {
    for (const proc of [this.driver, this.compositor, this.wm, this.bus, this.wayland, this.xvfb]) {
      if (proc && proc.exitCode === null) {
        proc.kill('SIGTERM');
        await new Promise((r) => proc.once('exit', r));
      }
    }
    // A host's web and network processes outlive it by a moment and may still be writing
    // its website data here; removal is tried again until they are gone.
    rmSync(this.dataDir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    for (const dir of this.extraDirs) rmSync(dir, { recursive: true, force: true });
  }
}
