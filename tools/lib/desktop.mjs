// What our programs that drive the real host share: a private X display, a free port,
// WebKitWebDriver sessions, polling, and a private network namespace so a presence server
// of their own can take the built-in address whatever runs on the machine.

import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createServer } from 'node:net';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

export const DRIVER = '/usr/bin/WebKitWebDriver';
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Re-runs the calling script inside a new network namespace (loopback only) and exits with
 * its status; inside it, brings loopback up and returns true. Returns false when no
 * namespace can be made: the script then carries on with the machine's loopback.
 */
export function enterPrivateNetwork(scriptUrl, label) {
  const flag = 'TOLVEN_PRIVATE_NETNS';
  if (process.env[flag]) {
    if (spawnSync('ip', ['link', 'set', 'lo', 'up']).status !== 0) {
      console.error(`${label}: cannot bring up loopback in the private network namespace (is iproute2 installed?)`);
      process.exit(1);
    }
    return true;
  }
  const how = process.getuid?.() === 0 ? ['-n'] : ['-rn'];
  if (spawnSync('unshare', [...how, 'true']).status === 0) {
    const r = spawnSync('unshare', [...how, process.execPath, fileURLToPath(scriptUrl), ...process.argv.slice(2)], {
      stdio: 'inherit',
      env: { ...process.env, [flag]: '1' },
    });
    process.exit(r.status ?? 1);
  }
  console.error(`${label}: no private network namespace (unshare failed); using the machine's loopback`);
  return false;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

/** Polls `probe` until it gives something other than undefined, null or false. */
export async function until(what, probe, ms = 20000) {
  const end = Date.now() + ms;
  let lastError;
  for (;;) {
    let v;
    try {
      v = await probe();
    } catch (e) {
      lastError = e;
    }
    if (v !== undefined && v !== null && v !== false) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${lastError ? ` (last error: ${lastError.message})` : ''}`);
    await sleep(100);
  }
}

/** Xvfb on the first free display (it tells which through -displayfd). */
export async function startXvfb({ width = 1920, height = 1200 } = {}) {
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    proc.stdio[3].on('data', (c) => {
      text += c;
      if (text.includes('\n')) resolve(':' + text.trim());
    });
    proc.once('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  return { proc, display };
}

/** A private session bus, as every desktop session has one (programs otherwise autolaunch their own). */
export async function startSessionBus() {
  const proc = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((resolve, reject) => {
    let text = '';
    proc.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.split('\n')[0].trim());
    });
    proc.once('exit', (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
  });
  return { proc, address };
}

/** A WebDriver endpoint: `call(method, url, body)` answers the value or throws its error. */
export function webDriver(port) {
  const base = `http://127.0.0.1:${port}`;
  const call = async (method, url, body) => {
    const res = await fetch(base + url, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const data = await res.json();
    if (!res.ok) throw new Error(`WebDriver ${method} ${url}: ${data.value?.error}: ${data.value?.message}`);
    return data.value;
  };
  return { base, call };
}

/**
 * Starts WebKitWebDriver in `env` and a session running the host with `args`. Returns the
 * driver, the session id, the host's process id (null if it could not be told),
 * `page(body, ...args)` running an async function body in the
 * page (with `store`, `frame()`, `tick()` and `args` in scope) and `stop()`.
 */
export async function hostSession({ host, env, args = ['--automation'], scriptMs = 30000 }) {
  const port = await freePort();
  const proc = spawn(DRIVER, [`--port=${port}`], { stdio: 'ignore', env });
  const driver = webDriver(port);
  const stopDriver = async () => {
    if (proc.exitCode === null) {
      proc.kill('SIGTERM');
      await new Promise((r) => proc.once('exit', r));
    }
  };
  try {
    await until('WebKitWebDriver', async () => (await fetch(`${driver.base}/status`)).ok);
    const before = new Set(childrenOf(proc.pid));
    const { sessionId: sid } = await driver.call('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: host, args } } },
    });
    const hostPid = childrenOf(proc.pid).find((pid) => !before.has(pid)) ?? null;
    await driver.call('POST', `/session/${sid}/timeouts`, { script: scriptMs });
    const page = async (body, ...pageArgs) => {
      const r = await driver.call('POST', `/session/${sid}/execute/async`, {
        script: `const done = arguments[arguments.length - 1];
          const store = window.__tolvenAutomation && window.__tolvenAutomation.store;
          const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
          const tick = () => new Promise((r) => setTimeout(r, 0));
          (async (args) => { ${body} })(Array.from(arguments).slice(0, -1))
            .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ failed: String(e && e.message ? e.message + ' ' + (e.stack || '') : e) }));`,
        args: pageArgs,
      });
      if (r.failed !== undefined) throw new Error(`page script failed: ${r.failed}`);
      return r.ok;
    };
    const stop = async () => {
      await driver.call('DELETE', `/session/${sid}`).catch(() => undefined);
      await stopDriver();
    };
    return { driver, sid, hostPid, page, stop };
  } catch (e) {
    await stopDriver();
    throw e;
  }
}

function parentsOfAll() {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // the process ended while we looked
    }
  }
  return parents;
}

function childrenOf(pid) {
  return [...parentsOfAll()].filter(([, parent]) => parent === pid).map(([child]) => child);
}

/**
 * Parent, CPU ticks so far (user + system, at 100 per second) and name of a process, or of a
 * thread given as "pid/task/tid"; null once it has ended.
 */
export function procStat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { ppid: Number(fields[1]), cpu: Number(fields[11]) + Number(fields[12]), comm: text.slice(text.indexOf('(') + 1, text.lastIndexOf(')')) };
  } catch {
    return null;
  }
}

/** `pid` and every process below it. */
export function descendants(pid) {
  const parents = parentsOfAll();
  const found = [pid];
  for (let i = 0; i < found.length; i++) {
    for (const [child, parent] of parents) if (parent === found[i]) found.push(child);
  }
  return found;
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/**
 * What both start-up tools run the host in: a 1920×1080 display, the demo (simulated game
 * and crowd, throw-away home) or else private XDG folders, the session bus a desktop has
 * (without one GLib would start its own for the host and that would be timed too), and no
 * accessibility bridge (on the private bus the first program to ask for the accessibility
 * bus has its launcher started for it, which held a start up for the 25 s of a D-Bus
 * timeout on a loaded machine). `stop()` ends and removes all of it.
 */
export async function startupDesktop({ build, withDemo, prefix }) {
  const { proc: xvfb, display } = await startXvfb({ width: 1920, height: 1080 });
  const data = mkdtempSync(join(tmpdir(), prefix));
  let demo = null;
  if (withDemo) {
    const { startDemo } = await import('../demo.mjs');
    demo = await startDemo({ build, quiet: true });
  }
  const base = demo
    ? demo.env
    : { ...process.env, XDG_DATA_HOME: join(data, 'data'), XDG_CACHE_HOME: join(data, 'cache'), XDG_CONFIG_HOME: join(data, 'config') };
  const bus = await startSessionBus();
  const env = { ...base, DISPLAY: display, GDK_BACKEND: 'x11', WAYLAND_DISPLAY: '', DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: '1' };
  const stop = async () => {
    await demo?.stop();
    xvfb.kill('SIGTERM');
    bus.proc.kill('SIGTERM');
    rmSync(data, { recursive: true, force: true });
  };
  return { env, demo, stop };
}

/** Runs tolven-x11-probe (a test program of the host's build) on `display`; resolves with its output. */
export function x11Probe(build, display, args) {
  return new Promise((resolve, reject) => {
    const proc = spawn(join(build, 'host', 'tolven-x11-probe'), args, { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'pipe'] });
    const out = [];
    let err = '';
    proc.stdout.on('data', (c) => out.push(c));
    proc.stderr.on('data', (c) => (err += c));
    proc.once('error', reject);
    proc.once('exit', (code) => (code === 0 ? resolve(Buffer.concat(out)) : reject(new Error(`tolven-x11-probe ${args.join(' ')}: ${err.trim() || code}`))));
  });
}

/**
 * A compositing manager (xcompmgr) on `display`, so translucent windows are drawn blended
 * over what lies below them, as on a desktop. Resolves once it owns the screen.
 */
export async function startCompositor(build, display) {
  const proc = spawn('xcompmgr', [], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  await until('xcompmgr', async () => {
    if (proc.exitCode !== null) throw new Error(`xcompmgr exited with ${proc.exitCode} (is the Debian package xcompmgr installed?)`);
    return (await x11Probe(build, display, ['composited'])).toString().trim() === 'true';
  }, 15000);
  return proc;
}

/** Part of the screen as the user sees it: { width, height, data } with RGBA rows. */
export async function screenImage(build, display, x, y, width, height) {
  const bytes = await x11Probe(build, display, ['screen', `${x},${y},${width},${height}`]);
  const end = bytes.indexOf('ENDHDR\n');
  const head = bytes.subarray(0, end).toString();
  const w = Number(head.match(/WIDTH (\d+)/)[1]);
  const h = Number(head.match(/HEIGHT (\d+)/)[1]);
  return { width: w, height: h, data: bytes.subarray(end + 7) };
}

/** Encodes RGBA rows as a PNG file's bytes. */
export function pngBytes({ width, height, data }) {
  const chunk = (type, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(Buffer.concat([head.subarray(4), body])) >>> 0, 0);
    return Buffer.concat([head, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits per channel
  header[9] = 6; // RGBA
  const rows = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) data.copy(rows, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
