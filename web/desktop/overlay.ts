// The main window's side of the overlay: its preferences, the model it draws, and the
// controller that drives the overlay window through the host.
//
// The controller talks to the host only through an `OverlayHost` (overlayHost.ts gives
// the real one), so its rules run the same against the host and in plain tests. Without
// a host there is no window: settings still change, are stored and reported, and pushed
// states are remembered but go nowhere.

import type { MonitorInfo, PhysicalSize } from './host';
import {
  loadOverlayPosition,
  loadOverlaySettings,
  normaliseOverlaySettings,
  overlayHotkeys,
  saveOverlaySettings,
  type OverlayPosition,
  type OverlaySettings,
} from './overlaySettings';
import type { OverlayState } from './overlayModel';

export * from './overlaySettings';
export * from './overlayModel';

/** The overlay window operations the controller uses. */
export interface OverlayWindow {
  show(): Promise<unknown>;
  hide(): Promise<unknown>;
  setAlwaysOnTop(value: boolean): Promise<unknown>;
  setIgnoreCursorEvents(value: boolean): Promise<unknown>;
  setResizable(value: boolean): Promise<unknown>;
  setPosition(x: number, y: number): Promise<unknown>;
  setSize(width: number, height: number): Promise<unknown>;
  outerSize(): Promise<PhysicalSize>;
}

export type KeyState = 'Pressed' | 'Released';

/** Everything the controller needs from the host. */
export interface OverlayHost {
  /** The window labelled "overlay", or null when the host has none. */
  findWindow(): Promise<OverlayWindow | null>;
  monitors(): Promise<MonitorInfo[]>;
  /** The primary monitor, or null when the platform names none. */
  primaryMonitor(): Promise<MonitorInfo | null>;
  isGameRunning(): Promise<boolean>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  /** Sends an event to the overlay window only. */
  emitToOverlay(event: string, payload: unknown): Promise<void>;
  unregisterAllShortcuts(): Promise<void>;
  registerShortcut(accelerator: string, handler: (state: KeyState) => void): Promise<void>;
}

/** The event the overlay page sends when it has (re)loaded and wants what it should show. */
export const overlayReadyEvent = 'overlay:ready';

/** How many pixels a saved position may lie above or left of a monitor and still count. */
const EDGE_SLACK = 20;
const FALLBACK_RIGHT = 24;
const FALLBACK_BOTTOM = 80;

/** Whether a saved position lies on one of the monitors (physical pixels). */
export function positionOnMonitors(pos: OverlayPosition, monitors: readonly MonitorInfo[]): boolean {
  return monitors.some(
    (m) =>
      pos.x >= m.position.x - EDGE_SLACK &&
      pos.y >= m.position.y - EDGE_SLACK &&
      pos.x < m.position.x + m.size.width &&
      pos.y < m.position.y + m.size.height,
  );
}

/** The bottom-right corner of a monitor for a window of this outer size. */
export function fallbackPosition(monitor: MonitorInfo, size: PhysicalSize): { x: number; y: number } {
  return {
    x: monitor.position.x + monitor.size.width - size.width - FALLBACK_RIGHT,
    y: monitor.position.y + monitor.size.height - size.height - FALLBACK_BOTTOM,
  };
}

export class OverlayController {
  win: OverlayWindow | null = null;
  gameRunning = true;
  settings: OverlaySettings;
  last = '';
  onSettings: (settings: OverlaySettings) => void = () => {};
  private lastState: OverlayState | null = null;
  private stops: Array<() => void> = [];
  /** States sent and states dropped as unchanged, for the benchmark. */
  readonly counts = { sent: 0, skipped: 0 };

  constructor(private readonly host: OverlayHost | null) {
    this.settings = loadOverlaySettings();
  }

  get current(): OverlaySettings {
    return this.settings;
  }

  private starting: Promise<void> | null = null;

  /** Finds the window, places it and takes the shortcuts; once, however often it is asked. */
  init(): Promise<void> {
    return (this.starting ??= this.start());
  }

  private async start(): Promise<void> {
    const host = this.host;
    if (!host) return;
    this.win = await host.findWindow().catch(() => null);
    this.gameRunning = await host.isGameRunning().then(
      (running) => running !== false,
      () => true,
    );
    await this.follow('game', (payload) => {
      const running = (payload as { running?: unknown } | null)?.running;
      if (typeof running !== 'boolean') return;
      this.gameRunning = running;
      void this.apply();
    });
    await this.follow('overlay:toggle', () => void this.set({ on: !this.settings.on }));
    // The overlay page loads after this one, and again on every reload: it asks, and
    // gets the settings and the last state it would otherwise have missed.
    await this.follow(overlayReadyEvent, () => this.resend());
    await this.restorePosition();
    await this.registerHotkeys();
    await this.apply();
    // An overlay page that loaded before this one (re)started still shows older settings.
    this.emit('overlay:settings', this.settings);
  }

  private async follow(event: string, handler: (payload: unknown) => void): Promise<void> {
    try {
      this.stops.push(await this.host!.listen(event, handler));
    } catch {
      // without the event the overlay still follows the settings view
    }
  }

  /** Stops following host events (the main window is going away). */
  dispose(): void {
    for (const stop of this.stops.splice(0)) stop();
  }

  async set(partial: Partial<OverlaySettings>): Promise<void> {
    this.settings = normaliseOverlaySettings(partial, this.settings);
    const settings = this.settings;
    saveOverlaySettings(settings);
    this.onSettings(settings);
    // Shown before the start has placed it, the window would appear at the host's default
    // place and then jump, and the start's placing would undo a move made in between.
    await this.starting?.catch(() => {});
    await this.apply();
    this.emit('overlay:settings', settings);
  }

  async apply(): Promise<void> {
    const win = this.win;
    if (!win) return;
    const { on, autoHide, locked } = this.settings;
    const visible = on && (!autoHide || this.gameRunning);
    try {
      if (visible) {
        await win.show();
        await win.setAlwaysOnTop(true);
      } else {
        await win.hide();
      }
      await win.setIgnoreCursorEvents(locked);
      await win.setResizable(!locked);
    } catch {
      // a window operation that fails leaves the rest undone; the next change tries again
    }
  }

  push(state: OverlayState): void {
    const text = JSON.stringify(state);
    if (text === this.last) {
      this.counts.skipped++;
      return;
    }
    this.last = text;
    this.lastState = state;
    this.counts.sent++;
    this.emit('overlay:state', state);
  }

  emit(event: string, payload: unknown): void {
    if (!this.host || !this.win) return;
    this.host.emitToOverlay(event, payload).catch(() => {});
  }

  private resend(): void {
    this.emit('overlay:settings', this.settings);
    if (this.lastState) this.emit('overlay:state', this.lastState);
  }

  async restorePosition(): Promise<void> {
    const win = this.win;
    if (!win || !this.host) return;
    try {
      const saved = loadOverlayPosition();
      const monitors = await this.host.monitors();
      if (saved && positionOnMonitors(saved, monitors)) {
        await win.setSize(saved.w, saved.h);
        await win.setPosition(saved.x, saved.y);
        return;
      }
      const monitor = (await this.host.primaryMonitor().catch(() => null)) ?? monitors[0];
      if (!monitor) return;
      const { x, y } = fallbackPosition(monitor, await win.outerSize());
      await win.setPosition(x, y);
    } catch {
      // the window stays where the host put it
    }
  }

  async registerHotkeys(): Promise<void> {
    const host = this.host;
    if (!host) return;
    try {
      await host.unregisterAllShortcuts();
      await host.registerShortcut(overlayHotkeys.toggle, (state) => {
        if (state === 'Pressed') void this.set({ on: !this.settings.on });
      });
      await host.registerShortcut(overlayHotkeys.lock, (state) => {
        if (state === 'Pressed') void this.set({ locked: !this.settings.locked });
      });
    } catch {
      // a shortcut taken by another program: the overlay stays reachable from settings and the tray
    }
  }
}

/** The controller with no overlay window to drive (outside the host, and in tests of the store). */
export function headlessOverlayController(): OverlayController {
  return new OverlayController(null);
}
