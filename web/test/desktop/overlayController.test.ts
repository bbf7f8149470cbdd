// The overlay controller's rules against a host that records what it is asked to do.
import { beforeEach, describe, expect, it } from 'vitest';
import {
  buildOverlayState,
  loadOverlayPosition,
  loadOverlaySettings,
  OverlayController,
  overlayDefaults,
  overlayHotkeys,
  overlayPositionKey,
  overlayReadyEvent,
  overlaySettingsKey,
  type KeyState,
  type OverlayHost,
  type OverlaySettings,
  type OverlayState,
} from '../../desktop/overlay';
import type { MonitorInfo } from '../../desktop/host';
import type { PlayerView } from '../../presence';
import { MemoryStorage } from '../support/memory-storage';

let storage: MemoryStorage;
beforeEach(() => {
  storage = new MemoryStorage();
  (globalThis as { localStorage?: Storage }).localStorage = storage;
});

const monitor = (x: number, y: number, width: number, height: number, primary = false): MonitorInfo & { primary: boolean } => ({
  name: `${x},${y}`,
  position: { x, y },
  size: { width, height },
  scaleFactor: 1,
  primary,
});

interface Recorder {
  host: OverlayHost;
  ops: string[];
  emitted: Array<[string, unknown]>;
  fire(event: string, payload?: unknown): void;
  press(accelerator: string, state: KeyState): void;
  registered: string[];
}

function recorder(opts: {
  gameRunning?: boolean | Error;
  monitors?: MonitorInfo[];
  outer?: { width: number; height: number };
  failOn?: string;
  failShortcut?: string;
  window?: boolean;
} = {}): Recorder {
  const ops: string[] = [];
  const emitted: Array<[string, unknown]> = [];
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const keys = new Map<string, (s: KeyState) => void>();
  const registered: string[] = [];
  const op = (name: string) => async () => {
    ops.push(name);
    if (opts.failOn === name) throw new Error(`${name} failed`);
    return null;
  };
  const win = {
    show: op('show'),
    hide: op('hide'),
    setAlwaysOnTop: (v: boolean) => op(`onTop:${v}`)(),
    setIgnoreCursorEvents: (v: boolean) => op(`ignore:${v}`)(),
    setResizable: (v: boolean) => op(`resizable:${v}`)(),
    setPosition: (x: number, y: number) => op(`pos:${x},${y}`)(),
    setSize: (w: number, h: number) => op(`size:${w}x${h}`)(),
    outerSize: async () => opts.outer ?? { width: 300, height: 220 },
  };
  const monitors = opts.monitors ?? [monitor(0, 0, 1920, 1080)];
  const host: OverlayHost = {
    findWindow: async () => (opts.window === false ? null : win),
    monitors: async () => monitors,
    primaryMonitor: async () => monitors.find((m) => (m as { primary?: boolean }).primary) ?? null,
    isGameRunning: async () => {
      if (opts.gameRunning instanceof Error) throw opts.gameRunning;
      return opts.gameRunning ?? true;
    },
    listen: async (event, handler) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)!.delete(handler);
    },
    emitToOverlay: async (event, payload) => void emitted.push([event, payload]),
    unregisterAllShortcuts: async () => void (registered.length = 0),
    registerShortcut: async (accelerator, handler) => {
      if (opts.failShortcut === accelerator) throw new Error('taken');
      registered.push(accelerator);
      keys.set(accelerator, handler);
    },
  };
  return {
    host,
    ops,
    emitted,
    registered,
    fire: (event, payload = null) => listeners.get(event)?.forEach((h) => h(payload)),
    press: (accelerator, state) => keys.get(accelerator)?.(state),
  };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

async function started(settings: Partial<OverlaySettings>, opts: Parameters<typeof recorder>[0] = {}) {
  storage.setItem(overlaySettingsKey, JSON.stringify(settings));
  const rec = recorder(opts);
  const ctl = new OverlayController(rec.host);
  await ctl.init();
  return { ctl, rec };
}

/** The window operations of the last `apply` (everything after the position restore). */
const applied = (ops: string[]) => ops.filter((o) => !o.startsWith('pos:') && !o.startsWith('size:'));

describe('OverlayController.apply', () => {
  it.each([
    // settings, game running, window operations in order
    [{ on: true, autoHide: true }, false, ['hide', 'ignore:true', 'resizable:false']],
    [{ on: true, autoHide: true }, true, ['show', 'onTop:true', 'ignore:true', 'resizable:false']],
    [{ on: true, autoHide: false }, false, ['show', 'onTop:true', 'ignore:true', 'resizable:false']],
    [{ on: false, autoHide: false }, true, ['hide', 'ignore:true', 'resizable:false']],
    [{ on: true, autoHide: false, locked: false }, true, ['show', 'onTop:true', 'ignore:false', 'resizable:true']],
  ])('%j with the game running %s', async (settings, gameRunning, ops) => {
    const { rec } = await started(settings, { gameRunning });
    expect(applied(rec.ops)).toEqual(ops);
  });

  it('follows the game watcher: hidden while the game is off, shown on top when it starts', async () => {
    const { rec } = await started({ on: true, autoHide: true }, { gameRunning: false });
    rec.ops.length = 0;
    rec.fire('game', { running: true });
    await settle();
    expect(rec.ops).toEqual(['show', 'onTop:true', 'ignore:true', 'resizable:false']);
    rec.ops.length = 0;
    rec.fire('game', { running: false });
    await settle();
    expect(rec.ops[0]).toBe('hide');
    rec.ops.length = 0;
    rec.fire('game', { running: 'yes' });
    await settle();
    expect(rec.ops).toEqual([]);
  });

  it('takes the game as running when the host cannot say', async () => {
    const { rec } = await started({ on: true }, { gameRunning: new Error('no watcher') });
    expect(applied(rec.ops)[0]).toBe('show');
  });

  it('ends the sequence silently at the first failing operation', async () => {
    const { ctl, rec } = await started({ on: true, autoHide: false }, { failOn: 'onTop:true' });
    expect(applied(rec.ops)).toEqual(['show', 'onTop:true']);
    await expect(ctl.set({ locked: false })).resolves.toBeUndefined();
  });

  it('does nothing without a window, yet keeps and reports the settings', async () => {
    const { ctl, rec } = await started({}, { window: false });
    const seen: OverlaySettings[] = [];
    ctl.onSettings = (s) => seen.push(s);
    await ctl.set({ on: true });
    ctl.push(state([]));
    expect(rec.ops).toEqual([]);
    expect(rec.emitted).toEqual([]);
    expect(seen).toEqual([{ ...overlayDefaults, on: true }]);
  });
});

describe('OverlayController.set and the switches that call it', () => {
  it('stores, reports, applies and then tells the overlay window', async () => {
    const { ctl, rec } = await started({ on: true, autoHide: false });
    const order: string[] = [];
    ctl.onSettings = () => order.push('onSettings');
    rec.ops.length = 0;
    await ctl.set({ locked: false });
    expect(JSON.parse(storage.getItem(overlaySettingsKey)!)).toEqual({ ...overlayDefaults, on: true, autoHide: false, locked: false });
    expect(order).toEqual(['onSettings']);
    expect(rec.ops).toEqual(['show', 'onTop:true', 'ignore:false', 'resizable:true']);
    expect(rec.emitted.at(-1)).toEqual(['overlay:settings', ctl.current]);
  });

  it('clamps what it is given to the ranges the settings offer', async () => {
    const { ctl } = await started({});
    await ctl.set({ opacity: 5, scale: 0.1, maxRows: 1000 });
    expect(ctl.current).toMatchObject({ opacity: 1, scale: 0.75, maxRows: 16 });
  });

  it('flips on and locked on a hotkey press only, and on the tray toggle', async () => {
    const { ctl, rec } = await started({});
    expect(rec.registered).toEqual([overlayHotkeys.toggle, overlayHotkeys.lock]);
    const steps: Array<[() => void, Partial<OverlaySettings>]> = [
      [() => rec.press(overlayHotkeys.toggle, 'Pressed'), { on: true, locked: true }],
      [() => rec.press(overlayHotkeys.toggle, 'Released'), { on: true, locked: true }],
      [() => rec.press(overlayHotkeys.lock, 'Pressed'), { on: true, locked: false }],
      [() => rec.press(overlayHotkeys.lock, 'Released'), { on: true, locked: false }],
      [() => rec.fire('overlay:toggle'), { on: false, locked: false }],
    ];
    for (const [act, expected] of steps) {
      act();
      await settle();
      expect(ctl.current).toMatchObject(expected);
    }
  });

  it('leaves the lock hotkey unregistered when the toggle is taken', async () => {
    const { rec } = await started({}, { failShortcut: overlayHotkeys.toggle });
    expect(rec.registered).toEqual([]);
  });
});

function row(key: string, m: number | null) {
  return { key, name: key, status: 'ic', lfrp: false, instance: null, isSeen: false, isMe: false as const, m, where: null, starred: false };
}
function state(rows: ReturnType<typeof row>[]): OverlayState {
  return { planet: 'Nar Shaddaa', server: 'he4000', me: null, players: rows, seen: 0, link: 'live' };
}

describe('OverlayController.push', () => {
  it('sends a state only when it differs from the last one sent', async () => {
    const { ctl, rec } = await started({ on: true });
    rec.emitted.length = 0;
    const pushes: Array<[OverlayState, boolean]> = [
      [state([row('a', 12), row('b', 30)]), true],
      [state([row('a', 12), row('b', 30)]), false],
      [state([row('a', 12), row('b', 31)]), true],
      [state([row('a', 12), row('b', 31)]), false],
      [state([row('a', 12), row('b', 30)]), true],
    ];
    for (const [s, sent] of pushes) {
      const before = rec.emitted.length;
      ctl.push(s);
      expect(rec.emitted.length - before).toBe(sent ? 1 : 0);
    }
    expect(ctl.counts).toEqual({ sent: 3, skipped: 2 });
    expect(rec.emitted.every(([e]) => e === 'overlay:state')).toBe(true);
  });

  it('tells an overlay page that is already loaded the settings once it has started', async () => {
    const { ctl, rec } = await started({ on: true, opacity: 0.5 });
    expect(rec.emitted).toEqual([['overlay:settings', ctl.current]]);
    expect(ctl.current.opacity).toBe(0.5);
  });

  it('answers a (re)loaded overlay page with the settings and the last state', async () => {
    const { ctl, rec } = await started({ on: true, maxRows: 5 });
    const s = state([row('a', 12)]);
    ctl.push(s);
    rec.emitted.length = 0;
    rec.fire(overlayReadyEvent);
    await settle();
    expect(rec.emitted).toEqual([
      ['overlay:settings', ctl.current],
      ['overlay:state', s],
    ]);
    expect(ctl.counts.sent).toBe(1);
  });
});

describe('OverlayController.restorePosition', () => {
  const single = [monitor(0, 0, 1920, 1080)];
  const two = [monitor(0, 0, 1920, 1080), monitor(1920, 0, 2560, 1440, true)];
  it.each([
    ['20 px above and left of the monitor counts as on it', single, { x: -20, y: -20, w: 320, h: 240 }, ['size:320x240', 'pos:-20,-20']],
    ['21 px left is off every monitor', single, { x: -21, y: -20, w: 320, h: 240 }, ['pos:1596,780']],
    ['21 px above is off every monitor', single, { x: 0, y: -21, w: 320, h: 240 }, ['pos:1596,780']],
    ['the right edge itself is off', single, { x: 1920, y: 10, w: 320, h: 240 }, ['pos:1596,780']],
    ['on the second monitor', two, { x: 3000, y: 500, w: 320, h: 240 }, ['size:320x240', 'pos:3000,500']],
    ['off both falls back to the primary monitor', two, { x: 9000, y: 0, w: 320, h: 240 }, ['pos:4156,1140']],
    ['nothing saved', single, null, ['pos:1596,780']],
    ['a damaged record', single, 'not json', ['pos:1596,780']],
    ['a size of zero', single, { x: 10, y: 10, w: 0, h: 240 }, ['pos:1596,780']],
    ['a text where a number belongs', single, { x: '10', y: 10, w: 300, h: 240 }, ['pos:1596,780']],
    ['no monitor at all', [], { x: 10, y: 10, w: 300, h: 240 }, []],
  ])('%s', async (_what, monitors, saved, ops) => {
    if (saved !== null) storage.setItem(overlayPositionKey, typeof saved === 'string' ? saved : JSON.stringify(saved));
    const rec = recorder({ monitors });
    const ctl = new OverlayController(rec.host);
    await ctl.init();
    expect(rec.ops.filter((o) => o.startsWith('pos:') || o.startsWith('size:'))).toEqual(ops);
  });
});

describe('stored overlay settings and position', () => {
  it.each([
    ['absent', null, overlayDefaults],
    ['partial', { on: true }, { ...overlayDefaults, on: true }],
    ['out of range', { opacity: 5, maxRows: 1000, scale: 0 }, { ...overlayDefaults, opacity: 1, maxRows: 16, scale: 0.75 }],
    ['below range', { opacity: 0, maxRows: -3, scale: 99 }, { ...overlayDefaults, opacity: 0.3, maxRows: 3, scale: 1.6 }],
    ['rows not whole', { maxRows: 7.6 }, { ...overlayDefaults, maxRows: 8 }],
    ['wrong types', { on: 'yes', locked: 0, opacity: '0.5', maxRows: null, autoHide: [] }, overlayDefaults],
    ['not a record', [1, 2], overlayDefaults],
    ['unparsable text', '{"on": tru', overlayDefaults],
  ])('%s', (_what, stored, expected) => {
    if (stored !== null) storage.setItem(overlaySettingsKey, typeof stored === 'string' ? stored : JSON.stringify(stored));
    expect(loadOverlaySettings()).toEqual(expected);
  });

  it('falls back to the defaults when storage itself fails', () => {
    storage.setItem(overlaySettingsKey, JSON.stringify({ on: true }));
    storage.setItem(overlayPositionKey, JSON.stringify({ x: 1, y: 2, w: 3, h: 4 }));
    expect(loadOverlayPosition()).toEqual({ x: 1, y: 2, w: 3, h: 4 });
    storage.broken = true;
    expect(loadOverlaySettings()).toEqual(overlayDefaults);
    expect(loadOverlayPosition()).toBeNull();
  });
});

const NAR = '137438987989';
function player(key: string, x: number, over: Partial<PlayerView> = {}): PlayerView {
  return {
    key, id: key, name: key, server: 'he4000', cls: null, disc: null, faction: null, planetId: NAR, areaName: 'Nar Shaddaa',
    x, y: 0, z: 1, heading: 0, status: 'ic', lfrp: false, instance: null, hue: 0, lastActive: Date.now() - 1000, ...over,
  };
}

describe('buildOverlayState rows', () => {
  const me = player('me', 0, { isMe: true });
  const place = () => ({ label: 'Promenade' });
  it.each([
    ['by distance, the one without a distance last', [player('a', 300), player('b', 120), player('c', 0, { planetId: null })], {}, ['b', 'a', 'c']],
    ['a starred player at 500 m before all of them', [player('a', 300), player('b', 120), player('c', 0, { planetId: null }), player('f', 5000)], { f: {} }, ['f', 'b', 'a', 'c']],
    ['equal keys keep the order they came in', [player('x', 0, { planetId: null }), player('y', 0, { planetId: null })], {}, ['x', 'y']],
    ['a friend seen only in the log is listed; other seen-only players are not', [player('s', 20, { isSeen: true }), player('sf', 40, { isSeen: true }), player('a', 10)], { sf: {} }, ['sf', 'a']],
    ['players gone and the user themself are left out', [me, player('g', 10, { lastActive: Date.now() - 3_000_000 }), player('a', 10)], {}, ['a']],
  ])('%s', (_what, players, friends, keys) => {
    const s = buildOverlayState('he4000', 'Nar Shaddaa', me, players, place, 'live', friends);
    expect(s.players.map((r) => r.key)).toEqual(keys);
  });

  it('counts seen-only strangers, gives seen-only rows no place, and metres from map units', () => {
    const s = buildOverlayState('he4000', 'Nar Shaddaa', me, [player('s', 20, { isSeen: true }), player('sf', 40, { isSeen: true }), player('a', 125)], place, 'live', { sf: {} });
    expect(s.seen).toBe(1);
    expect(s.players.map((r) => [r.key, r.m, r.where, r.starred])).toEqual([
      ['sf', 4, null, true],
      ['a', 12.5, 'Promenade', false],
    ]);
  });

  it('marks LFRP only for a character that is not invisible', () => {
    const s = buildOverlayState('he4000', null, { ...me, lfrp: true, status: 'invisible' }, [player('a', 10, { lfrp: true }), player('b', 20, { lfrp: true, status: 'invisible' })], place, 'idle', {});
    expect(s.me?.lfrp).toBe(false);
    expect(s.players.map((r) => r.lfrp)).toEqual([true, false]);
  });
});
