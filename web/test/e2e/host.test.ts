// The real host under Xvfb, driven through WebKitWebDriver: embedded origin and its
// policy, the host commands from the page, the two windows, closing, navigation and --minimized.

import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { HostHarness, isAlive, waitFor, type Session } from './harness';

// In the page: one IPC round trip, answered as status, content type and text or bytes.
const IPC = `
  const ipc = async (command, args) => {
    const res = await fetch('ipc://localhost/' + encodeURIComponent(command), {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(args ?? {}),
    });
    const type = res.headers.get('content-type');
    if (type === 'application/octet-stream') return { status: res.status, type, bytes: Array.from(new Uint8Array(await res.arrayBuffer())) };
    return { status: res.status, type, text: await res.text() };
  };`;

// The same command over the pages' message channel: a string body is JSON or error text.
const CHANNEL = `
  const channel = async (command, args) => {
    const a = await window.webkit.messageHandlers.tolven.postMessage(encodeURIComponent(command) + '\\n' + JSON.stringify(args ?? {}));
    return typeof a.b === 'string' ? { status: a.s, text: a.b } : { status: a.s, bytes: Array.from(a.b) };
  };`;

// In the page: keep every host event delivered to it, ahead of the app's own dispatcher.
const RECORD_EVENTS = `
  const info = window.__TOLVEN__;
  if (!info.recorded) {
    info.recorded = [];
    const previous = info.dispatch;
    Object.defineProperty(info, 'dispatch', {
      configurable: true,
      get() { return (event, payload) => { info.recorded.push([event, payload]); previous && previous(event, payload); }; },
      set() {},
    });
  }`;

interface IpcAnswer {
  status: number;
  type: string;
  text?: string;
  bytes?: number[];
}

const harness = new HostHarness();
const files = mkdtempSync(path.join(tmpdir(), 'tolven-e2e-files-'));
// The desktop's default browser, as far as this run's private XDG folders say: it notes each address.
const browserLog = path.join(files, 'browser.log');

beforeAll(async () => {
  await harness.start();
}, 30000);

afterAll(async () => {
  await harness.close();
  rmSync(files, { recursive: true, force: true });
});

describe('host started normally (an argument that only resembles --minimized)', () => {
  let session: Session;
  let mainHandle = '';
  let fakeGame: ChildProcess | undefined;
  let scriptServer: Server;
  let scriptRequests = 0;
  let serverPort = 0;
  const seenUrls: string[] = [];

  beforeAll(async () => {
    scriptServer = createServer((req, res) => {
      seenUrls.push(req.url ?? '');
      if (req.url === '/x.js') scriptRequests += 1;
      if (req.url === '/page') {
        res.writeHead(200, { 'Content-Type': 'text/html' });
        res.end('<!doctype html><p>elsewhere</p>');
        return;
      }
      res.writeHead(200, { 'Content-Type': 'text/javascript', 'Access-Control-Allow-Origin': '*' });
      res.end('window.__leaked = true;');
    });
    await new Promise<void>((r) => scriptServer.listen(0, '127.0.0.1', r));
    serverPort = (scriptServer.address() as { port: number }).port;
    harness.useFakeBrowser(browserLog);
    session = await harness.session(['--automation', '--minimized=1']);
    mainHandle = await session.get<string>('/window');
    await waitFor('the main page to render', () =>
      session.run<boolean>(`return document.readyState === 'complete' && !!document.querySelector('#root > *')`).then(
        (ok) => (ok ? true : undefined),
      ),
    );
  }, 40000);

  afterAll(async () => {
    fakeGame?.kill('SIGKILL');
    await session?.end();
    scriptServer?.close();
  });

  it('serves the main page from the embedded private origin with the host info', async () => {
    expect(await session.get('/url')).toBe('tolven://localhost/index.html');
    const info = await session.run<Record<string, string>>(
      `const { label, name, version, identifier, home, documents, localData } = window.__TOLVEN__;
       const dark = matchMedia('(prefers-color-scheme: dark)').matches;
       return { label, name, version, identifier, home, documents, localData, dark, view: document.querySelector('[data-view]')?.dataset.view };`,
    );
    expect(info).toMatchObject({ label: 'main', name: 'Tolven', view: 'main', dark: true, localData: path.join(harness.dataDir, 'data') });
    expect(info.version).toMatch(/^\d+\.\d+\.\d+/);
    expect(info.identifier).toMatch(/\.desktop$/);
    expect(info.home).toBeTruthy();
    expect(info.documents).toMatch(/\S/);
  });

  it('enforces the content security policy: no foreign script, loopback fetch allowed', async () => {
    const outcome = await session.runAsync<{ script: string; directive: string; fetched: string }>(
      `const violation = new Promise((r) => document.addEventListener('securitypolicyviolation', (e) => r(e.effectiveDirective), { once: true }));
       const script = await new Promise((r) => {
         const el = document.createElement('script');
         el.src = 'http://127.0.0.1:' + arguments[0] + '/x.js';
         el.onload = () => r('loaded'); el.onerror = () => r('blocked');
         document.head.appendChild(el);
       });
       const fetched = await fetch('http://127.0.0.1:' + arguments[0] + '/data').then((r) => r.text(), (e) => 'failed: ' + e);
       return { script, directive: await violation, fetched, leaked: window.__leaked === true };`,
      serverPort,
    );
    expect(outcome).toMatchObject({ script: 'blocked', fetched: 'window.__leaked = true;', leaked: false });
    expect(outcome.directive).toMatch(/^script-src/);
    expect(scriptRequests).toBe(0);
  });

  it('answers each host command from the page with its result or error text', async () => {
    const log = path.join(files, 'COMBAT_2024-05-01_20_00_00_000001.TXT');
    writeFileSync(log, Buffer.from([0x5b, 0x32, 0x30, 0x80, 0x9f, 0xe9, 0xff, 0x00, 0x0a]));
    writeFileSync(path.join(files, 'notes.txt'), 'private');
    mkdirSync(path.join(files, 'sub'));
    symlinkSync(path.join(files, 'sub'), path.join(files, 'link'));
    const cases: [string, Record<string, unknown>, Partial<IpcAnswer>][] = [
      ['fs_read', { path: log, offset: 2, length: 5 }, { status: 200, type: 'application/octet-stream', bytes: [0x30, 0x80, 0x9f, 0xe9, 0xff] }],
      ['fs_read', { path: log, offset: 100, length: 5 }, { status: 200, bytes: [] }],
      ['fs_stat', { path: log }, { status: 200, type: 'application/json' }],
      ['fs_stat', { path: path.join(files, 'notes.txt') }, { status: 400, text: 'refusing to read notes.txt: not a combat log or .ini' }],
      ['fs_read', { path: '/', offset: 0, length: 1 }, { status: 400, text: 'bad path' }],
      ['fs_read', { path: path.join(files, 'combat_none.txt'), offset: 0, length: 1 }, { status: 400, text: `${path.join(files, 'combat_none.txt')}: No such file or directory` }],
      ['fs_read', { path: log, offset: 0 }, { status: 400, text: 'invalid args `length` for command `fs_read`: command fs_read missing required key length' }],
      ['fs_read_dir', { path: 7 }, { status: 400, text: 'invalid args `path` for command `fs_read_dir`: invalid type: number 7, expected a string' }],
      ['fs_read_dir', { path: path.join(files, 'missing') }, { status: 400, text: `${path.join(files, 'missing')}: No such file or directory` }],
      ['fs_delete', { path: log }, { status: 404, text: 'command fs_delete not found' }],
      ['launched_minimized', {}, { status: 200, text: 'false' }],
      ['is_game_running', {}, { status: 200, text: 'false' }],
    ];
    const answers = await session.runAsync<IpcAnswer[]>(
      `${IPC} const out = []; for (const [command, args] of arguments[0]) out.push(await ipc(command, args)); return out;`,
      cases.map(([command, args]) => [command, args]),
    );
    cases.forEach(([command, , expected], i) => expect(answers[i], command).toMatchObject(expected));
    expect(JSON.parse(answers[2].text!)).toEqual({ size: 9, mtime: expect.any(Number) });

    // The channel the app's pages use answers the same (it has no content type to compare),
    // apart from bytes, which it does not carry; a message that is not text is refused.
    const overChannel = await session.runAsync<IpcAnswer[]>(
      `${CHANNEL} const out = []; for (const [command, args] of arguments[0]) out.push(await channel(command, args)); return out;`,
      cases.map(([command, args]) => [command, args]),
    );
    const bytesRefused = { status: 400, text: 'this command answers bytes, which the message channel does not carry: send it to ipc://localhost/' };
    cases.forEach(([command, , { type, ...expected }], i) =>
      expect(overChannel[i], command).toMatchObject(type === 'application/octet-stream' || expected.bytes ? bytesRefused : expected),
    );
    expect(
      await session.runAsync(`const a = await window.webkit.messageHandlers.tolven.postMessage({ command: 'fs_stat' }); return [a.s, a.b];`),
    ).toEqual([400, 'a host command is sent as text']);
    // The app's own bridge takes each to the way that carries it.
    expect(
      await session.runAsync(
        `const b = window.__TOLVEN__.bridge;
         return [Array.from(await b.invokeBytes('fs_read', arguments[0])), await b.invoke('fs_stat', { path: arguments[0].path }),
                 await b.invoke('fs_stat', { path: arguments[1] }).catch((e) => e.message)];`,
        { path: log, offset: 2, length: 5 },
        path.join(files, 'notes.txt'),
      ),
    ).toEqual([[0x30, 0x80, 0x9f, 0xe9, 0xff], { size: 9, mtime: expect.any(Number) }, 'refusing to read notes.txt: not a combat log or .ini']);

    const listing = await session.runAsync<IpcAnswer>(`${IPC} return ipc('fs_read_dir', { path: arguments[0] });`, files);
    const entries = JSON.parse(listing.text!) as { name: string; isDir: boolean; size: number; mtime: number }[];
    expect(entries.sort((a, b) => a.name.localeCompare(b.name))).toEqual([
      { name: path.basename(log), isDir: false, size: 0, mtime: 0 },
      { name: 'link', isDir: false, size: 0, mtime: 0 },
      { name: 'notes.txt', isDir: false, size: 0, mtime: 0 },
      { name: 'sub', isDir: true, size: 0, mtime: 0 },
    ]);
  });

  it('announces the game starting and stopping once each, and is_game_running follows it', async () => {
    await session.run(RECORD_EVENTS);
    fakeGame = spawn('/bin/sleep', ['60'], { argv0: 'C:\\Games\\swtor\\retailclient\\swtor.exe', stdio: 'ignore' });
    const gameEvents = () =>
      session.run<[string, unknown][]>(`return window.__TOLVEN__.recorded.filter(([e]) => e === 'game')`);
    await waitFor('"game" running', async () => ((await gameEvents()).length >= 1 ? true : undefined), 12000);
    const running = await session.runAsync<IpcAnswer>(`${IPC} return ipc('is_game_running');`);
    expect(running.text).toBe('true');
    fakeGame.kill('SIGKILL');
    await waitFor('"game" stopped', async () => ((await gameEvents()).length >= 2 ? true : undefined), 12000);
    expect(await gameEvents()).toEqual([
      ['game', { running: true }],
      ['game', { running: false }],
    ]);
  }, 40000);

  it('refuses window operations and event names outside what pages may use', async () => {
    const answers = await session.runAsync<IpcAnswer[]>(
      `${IPC} return Promise.all([
         ipc('__window', { label: 'main', op: 'close', args: {} }),
         ipc('__window', { label: 'main', op: 'setTitle', args: { title: 'x' } }),
         ipc('__window', { label: 'nowhere', op: 'show', args: {} }),
         ipc('__emit', { event: 'no spaces', payload: null }),
         ipc('__window', { label: 'main', op: 'isVisible', args: {} }),
         ipc('__window', { label: 'overlay', op: 'isVisible', args: {} }),
       ]);`,
    );
    expect(answers.map((a) => [a.status, a.text])).toEqual([
      [400, 'window operation `close` is not allowed'],
      [400, 'window operation `setTitle` is not allowed'],
      [400, 'window `nowhere` not found'],
      [400, 'invalid event name `no spaces`: only letters, digits, "-", "/", ":" and "_" are allowed'],
      [200, 'true'],
      [200, 'false'],
    ]);
  });

  it('has the overlay window loaded hidden with the overlay view, reachable by label', async () => {
    const handles = await session.get<string[]>('/window/handles');
    expect(handles).toHaveLength(2);
    const overlayHandle = handles.find((h) => h !== mainHandle)!;
    await session.post('/window', { handle: overlayHandle });
    try {
      expect(await session.get('/url')).toBe('tolven://localhost/index.html?overlay=1');
      const overlay = await session.run<{ label: string; view?: string }>(
        `return { label: window.__TOLVEN__.label, view: document.querySelector('[data-view]')?.dataset.view }`,
      );
      expect(overlay).toEqual({ label: 'overlay', view: 'overlay' });
      await session.run(RECORD_EVENTS);
      await session.post('/window', { handle: mainHandle });
      await session.run(RECORD_EVENTS);
      await session.runAsync(`${IPC} await ipc('__emit', { event: 'overlay:state', target: 'overlay', payload: { n: 7 } });`);
      expect(await session.run(`return window.__TOLVEN__.recorded.filter(([e]) => e.startsWith('overlay'))`)).toEqual([]);
      await session.post('/window', { handle: overlayHandle });
      await waitFor('the overlay to receive its event', () =>
        session.run<unknown[]>(`return window.__TOLVEN__.recorded`).then((r) => (r.length > 0 ? r : undefined)),
      ).then((recorded) => expect(recorded).toEqual([['overlay:state', { n: 7 }]]));
    } finally {
      await session.post('/window', { handle: mainHandle });
    }
  });

  it('gives each window the properties of the window table', async () => {
    const main = await harness.windowProps('Tolven');
    expect(main).toMatchObject({ depth: 24, width: 1380, height: 860, decorated: true });
    expect(main.state).not.toEqual(expect.arrayContaining(['_NET_WM_STATE_ABOVE']));
    expect(main.state).not.toEqual(expect.arrayContaining(['_NET_WM_STATE_SKIP_TASKBAR']));

    const op = (op: string, args: Record<string, unknown> = {}) =>
      session.runAsync<IpcAnswer>(`${IPC} return ipc('__window', { label: 'overlay', op: arguments[0], args: arguments[1] });`, op, args);
    await op('show');
    try {
      const overlay = await waitFor('the overlay to be shown', () => harness.windowProps('Tolven overlay').catch(() => undefined));
      // The overlay page makes the window as tall as its card; the declared 300 wide stays.
      expect(overlay).toMatchObject({ depth: 32, width: 300, decorated: false });
      expect(overlay.state).toEqual(
        expect.arrayContaining(['_NET_WM_STATE_ABOVE', '_NET_WM_STATE_STICKY', '_NET_WM_STATE_SKIP_TASKBAR', '_NET_WM_STATE_SKIP_PAGER']),
      );
      await op('setPosition', { x: 64, y: 48 });
      await waitFor('the overlay to take its new place', async () =>
        (await op('outerPosition')).text === JSON.stringify({ x: 64, y: 48 }) ? true : undefined,
      );
      await op('setSize', { width: 420, height: 160 });
      // The width is taken; the height goes back to the card's, and the place stays.
      await waitFor('the overlay to take its new width', async () =>
        JSON.parse((await op('outerSize')).text!).width === 420 ? true : undefined,
      );
      await new Promise((r) => setTimeout(r, 500));
      expect((await op('outerPosition')).text).toBe(JSON.stringify({ x: 64, y: 48 }));
      expect((await op('isVisible')).text).toBe('true');
      expect((await op('scaleFactor')).text).toBe('1');
      expect(JSON.parse((await op('availableMonitors')).text!)).toEqual([
        { name: expect.any(String), position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, scaleFactor: 1 },
      ]);
    } finally {
      await op('hide');
    }
    expect((await op('isVisible')).text).toBe('false');
  });

  it('opens the folder picker and answers null when it is closed without a choice', async () => {
    await session.run(
      `window.__picked = fetch('ipc://localhost/dialog_pick_folder', { method: 'POST', body: JSON.stringify(arguments[0]) })
         .then(async (r) => [r.status, await r.text()]);`,
      { title: 'Choose the SWTOR CombatLogs folder', defaultPath: files },
    );
    await waitFor('the picker to open', () => harness.closeRequest('Choose the SWTOR CombatLogs folder').then(() => true, () => undefined));
    expect(await session.runAsync(`return await window.__picked;`)).toEqual([200, 'null']);
  });

  it('hides the main window on a close request and keeps the process running', async () => {
    await harness.closeRequest('Tolven');
    const visible = () =>
      session.runAsync<IpcAnswer>(`${IPC} return ipc('__window', { label: 'main', op: 'isVisible', args: {} });`);
    await waitFor('the main window to hide', async () => ((await visible()).text === 'false' ? true : undefined), 5000);
    expect(isAlive(session.hostPid)).toBe(true);
    expect(await session.run(`return document.querySelector('[data-view]')?.dataset.view`)).toBe('main');
    await session.runAsync(`${IPC} await ipc('__window', { label: 'main', op: 'show', args: {} });`);
    expect((await visible()).text).toBe('true');
  });

  it("runs without WebKit's system memory poller, which would wake every few seconds all evening", () => {
    const threads = readdirSync(`/proc/${session.hostPid}/task`).map((tid) =>
      readFileSync(`/proc/${session.hostPid}/task/${tid}/comm`, 'utf8').trim(),
    );
    expect(threads).toContain('tolven');
    expect(threads).not.toContain('PressureMonitor');
  });

  it('keeps the page when a script moves it elsewhere, and opens clicked web links in the browser', async () => {
    const pageRequests = () => seenUrls.filter((u) => u === '/page' || u === '/clicked').length;
    await session.run(`window.__kept = 42;`);
    for (const target of [`http://127.0.0.1:${serverPort}/page`, `file://${files}/combat_2024-05-01_20_00_00_000001.txt`, 'about:blank']) {
      await session.run(`location.href = arguments[0];`, target);
    }
    await new Promise((r) => setTimeout(r, 1000));
    expect(await session.get('/url')).toBe('tolven://localhost/index.html');
    expect(await session.run(`return window.__kept`)).toBe(42);

    await session.run(
      `const a = document.createElement('a'); a.id = 'guide-link'; a.textContent = 'guide'; a.href = arguments[0];
       a.style = 'position:fixed;left:400px;top:300px;z-index:99999;font-size:40px;background:#fff;pointer-events:auto';
       document.body.appendChild(a);`,
      `http://127.0.0.1:${serverPort}/clicked`,
    );
    const link = await session.post<Record<string, string>>('/element', { using: 'css selector', value: '#guide-link' });
    await session.post(`/element/${Object.values(link)[0]}/click`, {});
    const opened = await waitFor('the browser to be asked', () => (existsSync(browserLog) ? readFileSync(browserLog, 'utf8') : undefined));
    expect(opened.trim()).toBe(`http://127.0.0.1:${serverPort}/clicked`);
    expect(await session.get('/url')).toBe('tolven://localhost/index.html');
    expect(await session.run(`return window.__kept`)).toBe(42);
    expect(pageRequests()).toBe(0);

    // A note's link is passed on from its click handler as a plain link click, which goes to
    // the browser; a script that opens a window on its own gets nothing.
    await session.run(`window.open(arguments[0]);`, `http://127.0.0.1:${serverPort}/scripted`);
    await session.run(
      `const b = document.createElement('button'); b.id = 'note-link'; b.textContent = 'note link';
       const href = arguments[0];
       b.onclick = () => { const a = document.createElement('a'); a.href = href; a.rel = 'noopener noreferrer'; a.click(); };
       b.style = 'position:fixed;left:400px;top:400px;z-index:99999;font-size:40px;pointer-events:auto';
       document.body.appendChild(b);`,
      `http://127.0.0.1:${serverPort}/opened`,
    );
    const button = await session.post<Record<string, string>>('/element', { using: 'css selector', value: '#note-link' });
    await session.post(`/element/${Object.values(button)[0]}/click`, {});
    const both = await waitFor('the browser to be asked again', () => {
      const text = readFileSync(browserLog, 'utf8');
      return text.includes('/opened') ? text : undefined;
    });
    expect(both.trim().split('\n')).toEqual([`http://127.0.0.1:${serverPort}/clicked`, `http://127.0.0.1:${serverPort}/opened`]);
    expect(await session.get('/url')).toBe('tolven://localhost/index.html');
  });
});

describe('host started with --minimized', () => {
  let session: Session;

  beforeAll(async () => {
    session = await harness.session(['--automation', '--minimized']);
  }, 30000);

  afterAll(async () => {
    await session?.end();
  });

  // No tray runs on this bare display, so the window is not hidden (nothing could bring it
  // back): it is asked to start minimised, which needs a window manager to show.
  it('without a tray, keeps the main window mapped, boots its page, and says it was launched minimized', async () => {
    await waitFor('the hidden main page to render', () =>
      session.run<boolean>(`return !!document.querySelector('#root > *')`).then((ok) => (ok ? true : undefined)),
    );
    const answers = await session.runAsync<IpcAnswer[]>(
      `${IPC} return Promise.all([
         ipc('launched_minimized'),
         ipc('__window', { label: 'main', op: 'isVisible', args: {} }),
         ipc('__window', { label: 'overlay', op: 'isVisible', args: {} }),
       ]);`,
    );
    expect(answers.map((a) => a.text)).toEqual(['true', 'true', 'false']);
    expect(await session.run('return window.__TOLVEN__.noTray')).toBe(true);
  });
});
