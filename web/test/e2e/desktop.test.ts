// The host on a desktop with a real window manager (openbox) and a private session bus:
// global shortcuts pressed with xdotool, the overlay window's X11 states, the tray driven
// over D-Bus as a panel drives it, launch at login, dropped files, and one instance per
// data folder with real second starts.

import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { DRAG_SOURCE_BINARY, HOST_BINARY, HostHarness, SNI_WATCHER_BINARY, isAlive, waitFor, type Session } from './harness';

const harness = new HostHarness({ windowManager: true });
const files = mkdtempSync(path.join(tmpdir(), 'tolven-e2e-desktop-'));
let watcher: ChildProcess;
let watcherOut = '';

/** The StatusNotifierItems that registered with the test's watcher, oldest first. */
const trayItems = () =>
  [...watcherOut.matchAll(/^item (\S+) (\S+)$/gm)].map(([, service, object]) => ({ service: service!, object: object! }));

async function gdbus(dest: string, object: string, method: string, ...args: string[]): Promise<string> {
  const { code, out, err } = await harness.tool('gdbus', ['call', '--session', '--dest', dest, '--object-path', object, '--method', method, ...args]);
  if (code !== 0) throw new Error(`gdbus ${method}: ${err}`);
  return out;
}

/** The tray menu's items as a panel reads them: dbusmenu ids, labels, and types. */
async function trayMenu(item: { service: string; object: string }) {
  const menu = (await gdbus(item.service, item.object, 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'Menu')).match(
    /objectpath '([^']+)'/,
  )![1]!;
  const layout = await gdbus(item.service, menu, 'com.canonical.dbusmenu.GetLayout', 'int32 0', 'int32 -1', '@as []');
  const entries = [...layout.matchAll(/<\((\d+), \{([^}]*)\}/g)].map(([, id, props]) => ({
    id: Number(id),
    label: props!.match(/'label': <'([^']*)'>/)?.[1] ?? '',
    separator: props!.includes("'separator'"),
  }));
  const click = (label: string) => {
    const entry = entries.find((e) => e.label === label);
    if (!entry) throw new Error(`no tray item "${label}"`);
    return gdbus(item.service, menu, 'com.canonical.dbusmenu.Event', `int32 ${entry.id}`, 'clicked', '<int32 0>', 'uint32 0');
  };
  return { entries, click };
}

async function mapState(title: string): Promise<string> {
  const { out } = await harness.tool('xwininfo', ['-name', title]);
  return out.match(/Map State: (\w+)/)?.[1] ?? 'none';
}

async function netWmState(title: string): Promise<string> {
  return (await harness.tool('xprop', ['-name', title, '_NET_WM_STATE'])).out;
}

beforeAll(async () => {
  await harness.start();
  watcher = spawn(SNI_WATCHER_BINARY, [], { env: harness.env, stdio: ['ignore', 'pipe', 'ignore'] });
  watcher.stdout!.on('data', (chunk: Buffer) => (watcherOut += chunk.toString()));
  await waitFor('the tray watcher', () => (watcherOut.includes('watching') ? true : undefined));
}, 30000);

afterAll(async () => {
  watcher?.kill('SIGTERM');
  await harness.close();
  rmSync(files, { recursive: true, force: true });
});

describe('one host driven through WebDriver', () => {
  let session: Session;

  beforeAll(async () => {
    session = await harness.session(['--automation']);
    await waitFor('the main page to render', () =>
      session.run<boolean>(`return !!document.querySelector('#root > *') && !!window.__TOLVEN__.bridge`).then((ok) => (ok ? true : undefined)),
    20000);
    await waitFor('the tray item', () => (trayItems().length > 0 ? true : undefined), 15000).catch((e: Error) => {
      throw new Error(`${e.message}\n(the watcher said: ${watcherOut.trim()})\n(the host said: ${harness.recentOutput()})`);
    });
  }, 40000);

  afterAll(async () => {
    await session?.end();
  });

  it('delivers the overlay shortcuts to the page that registered them, which drives the overlay window', async () => {
    // The app's own overlay controller registers these keys once it has booted; wait for
    // that, so the test's handlers replace its handlers and not the other way round.
    // Asked without registering anything: a probe that took a key for a moment could make
    // the app's own registration fail and leave it without its hotkeys.
    await waitFor('the app to register its hotkeys', () =>
      session.run<string[]>('return window.__TOLVEN__.bridge.registeredShortcuts();').then((keys) =>
        keys.includes('CommandOrControl+Shift+O') && keys.includes('CommandOrControl+Shift+L') ? true : undefined),
    30000);
    await session.runAsync(`
      const host = window.__TOLVEN__.bridge;
      const overlay = host.hostWindow('overlay');
      window.__keys = [];
      let on = false, locked = true;
      await host.unregisterAllShortcuts();
      await host.registerShortcut('CommandOrControl+Shift+O', async (state) => {
        window.__keys.push('O ' + state);
        if (state !== 'Pressed') return;
        on = !on;
        if (on) { await overlay.show(); await overlay.setAlwaysOnTop(true); } else { await overlay.hide(); }
      });
      await host.registerShortcut('CommandOrControl+Shift+L', async (state) => {
        window.__keys.push('L ' + state);
        if (state !== 'Pressed') return;
        locked = !locked;
        await overlay.setIgnoreCursorEvents(locked);
        await overlay.setResizable(!locked);
      });
      await overlay.setIgnoreCursorEvents(true);
      await overlay.setResizable(false);`);
    const keys = () => session.run<string[]>(`return window.__keys`);
    const inputShape = async () => JSON.stringify(await harness.inputShape('Tolven overlay'));
    const sizeHints = async () => (await harness.tool('xprop', ['-name', 'Tolven overlay', 'WM_NORMAL_HINTS'])).out;
    // The window fits its card, so its size is read rather than assumed.
    const windowSize = async () => {
      const { width, height } = await harness.windowProps('Tolven overlay');
      return { width, height };
    };
    const pinnedAt = async () => {
      const { width, height } = await windowSize();
      return new RegExp(`program specified maximum size: ${width} by ${height}\\b`).test(await sizeHints());
    };
    const coversWindow = async () => {
      const { width, height } = await windowSize();
      return (await inputShape()) === JSON.stringify([[0, 0, width, height]]);
    };

    await harness.tool('xdotool', ['key', 'ctrl+shift+o']);
    await waitFor('the overlay to be mapped', async () => ((await mapState('Tolven overlay')) === 'IsViewable' ? true : undefined));
    await waitFor('keep-above from the window manager', async () => ((await netWmState('Tolven overlay')).includes('_NET_WM_STATE_ABOVE') ? true : undefined));
    expect(await netWmState('Tolven overlay')).toMatch(/_NET_WM_STATE_SKIP_TASKBAR.*_NET_WM_STATE_SKIP_PAGER/);
    // Sticky: openbox puts the window on every desktop rather than listing a state.
    expect((await harness.tool('xprop', ['-name', 'Tolven overlay', '_NET_WM_DESKTOP'])).out).toContain('= 4294967295');
    await waitFor('the release', async () => ((await keys()).length === 2 ? true : undefined));
    expect(await keys()).toEqual(['O Pressed', 'O Released']);

    // Locked: the overlay takes no pointer input and keeps its size.
    expect(await inputShape()).toBe('[]');
    expect(await pinnedAt(), `size hints ${await sizeHints()} pin the window's size ${JSON.stringify(await windowSize())}`).toBe(true);
    await harness.tool('xdotool', ['key', 'ctrl+shift+l']);
    await waitFor('the input shape to cover the window', async () => ((await coversWindow()) ? true : undefined));
    // The page's handler makes the window resizable right after the input shape, as its own step.
    await waitFor('the size to be free', async () => (/maximum size/.test(await sizeHints()) ? undefined : true));
    await harness.tool('xdotool', ['key', 'ctrl+shift+l']);
    await waitFor('the input shape to empty again', async () => ((await inputShape()) === '[]' ? true : undefined));
    await waitFor('the size to be pinned again', async () => ((await pinnedAt()) ? true : undefined));

    // Held down, a shortcut is one press however long the key repeats.
    await harness.tool('xdotool', ['keydown', 'ctrl+shift+o']);
    await new Promise((r) => setTimeout(r, 1200));
    await harness.tool('xdotool', ['keyup', 'ctrl+shift+o']);
    await waitFor('the overlay to be unmapped', async () => ((await mapState('Tolven overlay')) === 'IsUnMapped' ? true : undefined));
    await waitFor('the release', async () => ((await keys()).length === 8 ? true : undefined));
    expect(await keys()).toEqual(['O Pressed', 'O Released', 'L Pressed', 'L Released', 'L Pressed', 'L Released', 'O Pressed', 'O Released']);

    // Modifiers let go first: the shortcut is released when its key goes up, not before.
    await harness.tool('xdotool', ['keydown', 'ctrl+shift+o']);
    await waitFor('the press', async () => ((await keys()).length === 9 ? true : undefined));
    await harness.tool('xdotool', ['keyup', 'shift']);
    await harness.tool('xdotool', ['keyup', 'ctrl']);
    await new Promise((r) => setTimeout(r, 500));
    expect(await keys()).toHaveLength(9);
    await harness.tool('xdotool', ['keyup', 'o']);
    await waitFor('the release', async () => ((await keys()).length === 10 ? true : undefined));
    expect((await keys()).slice(8)).toEqual(['O Pressed', 'O Released']);
    await session.runAsync(`await window.__TOLVEN__.bridge.hostWindow('overlay').hide();`);

    await session.runAsync(`await window.__TOLVEN__.bridge.unregisterAllShortcuts();`);
    await harness.tool('xdotool', ['key', 'ctrl+shift+o']);
    await new Promise((r) => setTimeout(r, 500));
    expect(await keys()).toHaveLength(10);
  }, 60000);

  it('answers the window queries the pages may use', async () => {
    const answers = await session.runAsync<Record<string, unknown>>(`
      const main = window.__TOLVEN__.bridge.hostWindow('main');
      const names = ['isVisible', 'isDecorated', 'isResizable', 'isMaximized', 'isMinimized', 'isAlwaysOnTop', 'title', 'theme',
        'innerSize', 'primaryMonitor', 'currentMonitor', 'cursorPosition'];
      const out = {};
      for (const name of names) out[name] = await main[name]();
      return out;`);
    expect(answers).toMatchObject({
      isVisible: true, isDecorated: true, isResizable: true, isMaximized: false, isMinimized: false, isAlwaysOnTop: false,
      title: 'Tolven', theme: 'dark', innerSize: { width: 1380, height: 860 },
      primaryMonitor: { position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, scaleFactor: 1 },
      currentMonitor: { size: { width: 1920, height: 1080 } },
      cursorPosition: { x: expect.any(Number), y: expect.any(Number) },
    });
  });

  it('keeps the page when a file from the desktop is dropped on the window', async () => {
    const log = path.join(files, 'combat_2024-05-01_20_00_00_000001.txt');
    writeFileSync(log, '[20:00:00.000] [@Kael#1|(1,2,3,0)|(1/1)] [] [] [AreaEntered {836045448953664}: Dromund Kaas {1}]\n');
    // A page that does not take a drop gets dragenter and dragover only; WebKit's own
    // default for the drop is to open the file, which is what must not happen.
    await session.run(`window.__kept = 'still here'; window.__drops = 0;
      addEventListener('dragenter', () => window.__drops++, true);`);
    const { x, y } = await session.runAsync<{ x: number; y: number }>(`return window.__TOLVEN__.bridge.hostWindow('main').innerPosition();`);
    const source = spawn(DRAG_SOURCE_BINARY, [log, '1700', '60'], { env: harness.env, stdio: ['ignore', 'pipe', 'ignore'] });
    let sourceOut = '';
    source.stdout!.on('data', (chunk: Buffer) => (sourceOut += chunk.toString()));
    try {
      await waitFor('the drag source', () => (sourceOut.includes('ready') ? true : undefined));
      await new Promise((r) => setTimeout(r, 300));
      const { out } = await harness.tool('xdotool', ['search', '--name', '^drag source$', 'getwindowgeometry']);
      const [sx, sy] = out.match(/Position: (\d+),(\d+)/)!.slice(1).map(Number);
      const xdo = (...args: string[]) => harness.tool('xdotool', args);
      await xdo('mousemove', String(sx! + 60), String(sy! + 60));
      await xdo('mousedown', '1');
      for (let i = 1; i <= 12; i++) {
        await xdo('mousemove', String(Math.round(sx! + 60 + ((x + 500 - sx! - 60) * i) / 12)), String(Math.round(sy! + 60 + ((y + 400 - sy! - 60) * i) / 12)));
        await new Promise((r) => setTimeout(r, 60));
      }
      await new Promise((r) => setTimeout(r, 300));
      await xdo('mouseup', '1');
      await waitFor('the drag to end', () => (sourceOut.includes('drag-ended') ? true : undefined));
      await waitFor('the page to see the drop', () => session.run<number>(`return window.__drops`).then((n) => (n > 0 ? true : undefined)));
      await new Promise((r) => setTimeout(r, 1000));
      expect(await session.get('/url')).toBe('tolven://localhost/index.html');
      expect(await session.run(`return window.__kept`)).toBe('still here');
    } finally {
      source.kill('SIGTERM');
    }
  }, 30000);

  it('writes, reads and removes the launch-at-login entry in the autostart folder', async () => {
    const entry = path.join(harness.dataDir, 'config', 'autostart', 'app.tolven.desktop');
    const call = (name: string) =>
      session.runAsync<unknown>(`try { return { ok: await window.__TOLVEN__.bridge[arguments[0]]() ?? null }; } catch (e) { return { error: e.message }; }`, name);
    // The page registers launch at login once on its first start; start from none.
    expect(await call('disableLaunchAtLogin')).toEqual({ ok: null });
    expect(await call('isLaunchAtLoginEnabled')).toEqual({ ok: false });
    expect(await call('enableLaunchAtLogin')).toEqual({ ok: null });
    expect(readFileSync(entry, 'utf8')).toContain(`\nExec="${HOST_BINARY}" --minimized\n`);
    expect(await call('isLaunchAtLoginEnabled')).toEqual({ ok: true });
    expect(await call('disableLaunchAtLogin')).toEqual({ ok: null });
    expect(existsSync(entry)).toBe(false);
    expect(await call('isLaunchAtLoginEnabled')).toEqual({ ok: false });

    // A file where the folder should be: the system's own reason reaches the page.
    rmSync(path.dirname(entry), { recursive: true, force: true });
    writeFileSync(path.dirname(entry), 'not a folder');
    try {
      expect(await call('enableLaunchAtLogin')).toEqual({ error: `${entry}.tmp: Not a directory` });
    } finally {
      rmSync(path.dirname(entry), { force: true });
    }
  });

  it('has a tray menu of four items that show the window, toggle the overlay and streamer mode, and stay out of the way', async () => {
    const item = trayItems()[0]!;
    const menu = await trayMenu(item);
    expect(menu.entries.map((e) => e.label)).toEqual(['Open Tolven', 'Toggle overlay', 'Toggle streamer mode', 'Quit']);
    expect(menu.entries.some((e) => e.separator)).toBe(false);
    const props = await gdbus(item.service, item.object, 'org.freedesktop.DBus.Properties.GetAll', 'org.kde.StatusNotifierItem');
    expect(props).toMatch(/'IconName': <'tolven-tray-symbolic'>/);
    expect(props).not.toMatch(/'ItemIsMenu': <true>/);
    // No title and no tooltip: panels show the title as the icon's tooltip.
    expect(props).toMatch(/'Title': <''>/);
    expect(await gdbus(item.service, item.object, 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'Title')).toBe("(<''>,)\n");
    expect(await gdbus(item.service, item.object, 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'IconName')).toBe(
      "(<'tolven-tray-symbolic'>,)\n",
    );

    const isVisible = () => session.runAsync<boolean>(`return window.__TOLVEN__.bridge.hostWindow('main').isVisible();`);
    for (const reopen of [() => menu.click('Open Tolven'), () => gdbus(item.service, item.object, 'org.kde.StatusNotifierItem.Activate', 'int32 0', 'int32 0')]) {
      await harness.closeRequest('Tolven');
      await waitFor('the main window to hide', async () => ((await isVisible()) ? undefined : true));
      await reopen();
      await waitFor('the main window to come back', async () => ((await mapState('Tolven')) === 'IsViewable' ? true : undefined));
      await waitFor('the main window to take the focus', () =>
        session.runAsync<boolean>(`return window.__TOLVEN__.bridge.hostWindow('main').isFocused();`).then((f) => (f ? true : undefined)),
      );
    }
    expect(await session.run(`return window.__kept`)).toBe('still here');

    // "Toggle overlay" reaches the main page even while its window is hidden.
    await session.run(`window.__toggles = 0; window.__TOLVEN__.bridge.listen('overlay:toggle', (p) => { if (p === null) window.__toggles++; });`);
    await harness.closeRequest('Tolven');
    await waitFor('the main window to hide', async () => ((await isVisible()) ? undefined : true));
    await menu.click('Toggle overlay');
    await waitFor('the toggle event', () => session.run<number>(`return window.__toggles`).then((n) => (n === 1 ? true : undefined)));

    // "Toggle streamer mode" flips the store's switch, which is kept for the next start.
    const streamer = () => session.run<[boolean, string | null]>(
      `return [window.__tolvenAutomation.store.getState().streamerMode, localStorage.getItem('tolven:streamerMode')];`,
    );
    const before = (await streamer())[0];
    await menu.click('Toggle streamer mode');
    await waitFor('streamer mode to flip', () => streamer().then(([on]) => (on !== before ? true : undefined)));
    expect(await streamer()).toEqual([!before, String(!before)]);
    await menu.click('Toggle streamer mode');
    await waitFor('streamer mode to flip back', () => streamer().then(([on]) => (on === before ? true : undefined)));
  }, 30000);

  it('brings the main window back where the user left it, after a close and "Open Tolven" or the page showing it', async () => {
    const menu = await trayMenu(trayItems()[0]!);
    await session.runAsync(`await window.__TOLVEN__.bridge.hostWindow('main').show();`);
    await waitFor('the main window on screen', async () => ((await mapState('Tolven')) === 'IsViewable' ? true : undefined));
    /** Where the X server has the window's top-left corner. */
    const where = async () => {
      const { out } = await harness.tool('xwininfo', ['-name', 'Tolven']);
      return [Number(/Absolute upper-left X:\s+(-?\d+)/.exec(out)?.[1]), Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(out)?.[1])];
    };
    // the user drags it somewhere away from where a window manager puts new windows
    await session.runAsync(`await window.__TOLVEN__.bridge.hostWindow('main').setPosition(437, 219);`);
    const left = await waitFor('the window to move', async () => {
      const p = await where();
      return Math.abs(p[0]! - 437) < 60 && Math.abs(p[1]! - 219) < 60 ? p : undefined;
    });
    const reopenings: Array<[string, () => Promise<unknown>]> = [
      ['the tray', () => menu.click('Open Tolven')],
      ['the page', () => session.runAsync(`await window.__TOLVEN__.bridge.hostWindow('main').show();`)],
    ];
    for (const [how, reopen] of reopenings) {
      await harness.closeRequest('Tolven');
      await waitFor('the main window to hide', async () => ((await mapState('Tolven')) !== 'IsViewable' ? true : undefined));
      await reopen();
      await waitFor('the main window to come back', async () => ((await mapState('Tolven')) === 'IsViewable' ? true : undefined));
      await new Promise((r) => setTimeout(r, 300));
      expect(await where(), how).toEqual(left);
    }
  }, 30000);

  it('draws the map over the whole window after the window grows', async () => {
    await session.runAsync(`await window.__TOLVEN__.bridge.hostWindow('main').show();`);
    await session.run(`window.__tolvenAutomation.store.setView('map');`);
    await waitFor('the map canvas', () => session.run<boolean>(`return !!document.querySelector('[data-testid="map-canvas"]');`).then((ok) => (ok ? true : undefined)), 20000);
    const cover = () =>
      session.run<{ canvas: number[]; view: number[]; store: number[]; alpha: number[]; win: number[] }>(`
        const c = document.querySelector('[data-testid="map-canvas"]');
        const box = c.getBoundingClientRect();
        const view = document.querySelector('.view').getBoundingClientRect();
        const g = c.getContext('2d');
        const pts = [[0, 0], [c.width - 1, 0], [0, c.height - 1], [c.width - 1, c.height - 1]];
        return {
          canvas: [Math.round(box.right), Math.round(box.bottom)],
          view: [Math.round(view.right), Math.round(view.bottom)],
          store: [Math.round(c.width / devicePixelRatio), Math.round(c.height / devicePixelRatio)],
          box: [Math.round(box.width), Math.round(box.height)],
          alpha: pts.map(([x, y]) => g.getImageData(x, y, 1, 1).data[3]),
          win: [innerWidth, innerHeight],
        };`);
    for (const [w, h] of [[1200, 760], [1700, 1000]]) {
      await session.runAsync(`await window.__TOLVEN__.bridge.hostWindow('main').setSize(${w}, ${h});`);
      const got = await waitFor(`the map at ${w} × ${h}`, async () => {
        const c = await cover();
        return Math.abs(c.win[0]! - w) < 4 && Math.abs(c.win[1]! - h) < 4 && c.alpha.every((a) => a === 255) ? c : undefined;
      }, 15000).catch(async (e: Error) => {
        throw new Error(`${e.message}: ${JSON.stringify(await cover())}`);
      });
      // the canvas reaches the window's bottom and the view's right, and is drawn to its corners
      expect(got.canvas, `${w} × ${h}`).toEqual([got.view[0], got.win[1]]);
      expect(got.store).toEqual((got as unknown as { box: number[] }).box);
    }
  }, 60000);

  it('stops redrawing the views while the main window is hidden and catches up when it is shown', async () => {
    const view = () => session.run<string | null>(`return document.querySelector('.shell')?.getAttribute('data-main-view') ?? null;`);
    const setView = (v: string) => session.run(`window.__tolvenAutomation.store.setView(arguments[0]);`, v);
    const pageHidden = () => session.run<boolean>(`return document.visibilityState === 'hidden';`);
    await session.runAsync(`await window.__TOLVEN__.bridge.hostWindow('main').show();`);
    await waitFor('the page to be shown', async () => ((await pageHidden()) ? undefined : true));
    await setView('journal');
    await waitFor('the journal view', async () => ((await view()) === 'journal' ? true : undefined));
    // Its code arrives on its own; what follows must not be taken for a redraw.
    await waitFor('the journal view to load', () =>
      session.run<boolean>(`return !document.querySelector('.view .view-loading') && !!document.querySelector('.view > *');`).then((ok) => (ok ? true : undefined)),
    );

    await harness.closeRequest('Tolven');
    await waitFor('the page to be hidden', async () => ((await pageHidden()) ? true : undefined));
    // A tile image settling (it loads or fails in its own time) is its own event, not a store change.
    await session.run(`window.__redraws = []; new MutationObserver((l) => { for (const m of l) { const el = m.target.nodeType === 1 ? m.target : m.target.parentElement; if (el?.closest('.tile-image')) continue; window.__redraws.push(m.type + ' ' + (m.target.nodeType === 1 ? m.target.tagName + '.' + m.target.className : m.target.parentElement?.className)); } })
      .observe(document.getElementById('root'), { subtree: true, childList: true, attributes: true, characterData: true });`);
    await setView('registry');
    // The store keeps working while hidden; only the views wait.
    expect(await session.run(`return window.__tolvenAutomation.store.getState().view;`)).toBe('registry');
    await new Promise((r) => setTimeout(r, 1500));
    expect(await view()).toBe('journal');
    expect(await session.run<string[]>(`return window.__redraws;`)).toEqual([]);

    await session.runAsync(`await window.__TOLVEN__.bridge.hostWindow('main').show();`);
    await waitFor('the views to catch up', async () => ((await view()) === 'registry' ? true : undefined));

    // Minimised counts as hidden too.
    const { out } = await harness.tool('xdotool', ['search', '--name', '^Tolven$']);
    for (const id of out.trim().split('\n').filter(Boolean)) await harness.tool('xdotool', ['windowminimize', id]);
    await waitFor('the minimised page to be hidden', async () => ((await pageHidden()) ? true : undefined));
    await setView('map');
    await new Promise((r) => setTimeout(r, 1000));
    expect(await view()).toBe('registry');
    await session.runAsync(`await window.__TOLVEN__.bridge.hostWindow('main').unminimize();`);
    await waitFor('the map view', async () => ((await view()) === 'map' ? true : undefined));
  }, 30000);
});

describe('second starts and quitting, without WebDriver', () => {
  type Started = { proc: ChildProcess; exited: Promise<{ code: number | null; err: string }>; err: () => string };
  const started: Started[] = [];
  const start = (env: NodeJS.ProcessEnv, args: string[] = []): Started => {
    const proc = spawn(HOST_BINARY, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    proc.stderr!.on('data', (chunk: Buffer) => (err += chunk.toString()));
    const exited = new Promise<{ code: number | null; err: string }>((resolve) => proc.once('exit', (code) => resolve({ code, err })));
    const run = { proc, exited, err: () => err };
    started.push(run);
    return run;
  };

  /** Waits as `waitFor` does; a timeout says what each started host printed, whether it still runs, and which tray items registered. */
  async function waitForHosts<T>(what: string, probe: () => Promise<T | undefined> | T | undefined, ms?: number): Promise<T> {
    try {
      return await waitFor(what, probe, ms);
    } catch (e) {
      const hosts = started.map(({ proc, err }) => {
        const state = proc.exitCode !== null || proc.signalCode !== null ? `ended (${proc.exitCode ?? proc.signalCode})` : 'running';
        return `host ${proc.pid} ${state}:\n${err().slice(-2000) || '(nothing on stderr)'}`;
      });
      throw new Error(`${(e as Error).message}\n${hosts.join('\n')}\n(the tray watcher said: ${watcherOut.trim()})`);
    }
  }

  // A test that fails part way must not leave its hosts to answer the next test's probes.
  afterEach(async () => {
    for (const { proc, exited } of started.splice(0)) {
      if (proc.exitCode === null && proc.signalCode === null) {
        proc.kill('SIGKILL');
        await exited;
      }
    }
  });

  it('brings the running instance forward on a second start, which exits 0; Quit in the tray ends it with 0', async () => {
    const env = { ...harness.env, XDG_DATA_HOME: path.join(harness.dataDir, 'data-b') };
    const itemsBefore = trayItems().length;
    const first = start(env);
    await waitForHosts('the first instance', () => (trayItems().length > itemsBefore ? true : undefined), 20000);
    await waitForHosts('its main window', async () => ((await mapState('Tolven')) === 'IsViewable' ? true : undefined));
    await harness.closeRequest('Tolven');
    await waitForHosts('the main window to hide', async () => ((await mapState('Tolven')) === 'IsUnMapped' ? true : undefined));

    const second = start(env);
    expect((await second.exited).code).toBe(0);
    await waitForHosts('the first instance to show its window', async () => ((await mapState('Tolven')) === 'IsViewable' ? true : undefined));
    expect(isAlive(first.proc.pid!)).toBe(true);
    expect(trayItems()).toHaveLength(itemsBefore + 1);

    // Another data folder shares nothing with it, and runs beside it.
    const other = start({ ...harness.env, XDG_DATA_HOME: path.join(harness.dataDir, 'data-c') });
    await waitForHosts('an instance on another data folder', () => (trayItems().length > itemsBefore + 1 ? true : undefined), 20000);
    other.proc.kill('SIGTERM');
    await other.exited;

    const menu = await trayMenu(trayItems()[itemsBefore]!);
    await menu.click('Quit');
    expect((await first.exited).code).toBe(0);
  }, 60000);

  it('with a tray, a minimised start hides the main window until the tray brings it back', async () => {
    const env = { ...harness.env, XDG_DATA_HOME: path.join(harness.dataDir, 'data-e') };
    const itemsBefore = trayItems().length;
    start(env, ['--minimized']);
    await waitForHosts('its tray item', () => (trayItems().length > itemsBefore ? true : undefined), 20000);
    await waitForHosts('the main window to be created', async () => ((await mapState('Tolven')) !== 'none' ? true : undefined), 20000);
    // Long enough for the page to boot and decide, as the user prefers, to stay minimised.
    await new Promise((r) => setTimeout(r, 3000));
    expect(await mapState('Tolven')).toBe('IsUnMapped');
    expect((await harness.tool('xprop', ['-name', 'Tolven', 'WM_STATE'])).out).not.toMatch(/Iconic/);
    const item = trayItems()[itemsBefore]!;
    await gdbus(item.service, item.object, 'org.kde.StatusNotifierItem.Activate', 'int32 0', 'int32 0');
    await waitForHosts('the tray to bring it back', async () => ((await mapState('Tolven')) === 'IsViewable' ? true : undefined));
  }, 60000);

  it('without a session bus, a lock file keeps the second start from running a second program', async () => {
    const env = { ...harness.env, XDG_DATA_HOME: path.join(harness.dataDir, 'data-d'), DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' };
    const first = start(env);
    await waitForHosts('the first instance', async () => ((await mapState('Tolven')) === 'IsViewable' ? true : undefined), 20000);
    const second = start(env);
    const { code, err } = await second.exited;
    expect(code).toBe(0);
    expect(err).toContain('Tolven is already running');
    expect(isAlive(first.proc.pid!)).toBe(true);
    first.proc.kill('SIGTERM');
    const ended = await first.exited;
    expect(ended.code).toBe(0);
    // Without a tray the program still ran, and said why there was no icon, once.
    expect(ended.err.match(/no system tray/g)).toHaveLength(1);
  }, 40000);
});
