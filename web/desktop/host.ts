// The page's side of the bridge to the native host.
//
// The host injects `window.__TOLVEN__` (window label, app metadata) into every page it
// serves, before any page script runs; its presence is what `isHosted` tests, so the
// same bundle also runs in a plain browser against the development server.
//
// Commands travel as `POST ipc://localhost/<command>` with a JSON object of arguments, or
// the same as one message on the host's "tolven" message channel where it has one (all but
// the commands that answer bytes, which the channel cannot carry as bytes). On Windows
// (WebView2) the channel is the web view's message port and the bytes commands are POSTs
// to `<page origin>/__ipc/<command>`, which the host answers from its resource hook.
// The host answers 200 with JSON (application/json) or raw bytes (application/octet-stream),
// or a non-200 status whose text/plain body is the single error text. Host events arrive
// through `__TOLVEN__.dispatch(event, payload)`, called by the host in the page.
//
// Host events: "game" {running} from the game watcher to every page; "overlay:toggle"
// (null) from the tray's "Toggle overlay" to the main window; "overlay:settings" and
// "overlay:state" from the main page to the overlay; "__shortcut" {shortcut, state} to the
// page that registered a global shortcut (handled here, see `registerShortcut`); "live"
// {id, kind, ...} to the page that opened a live channel (presence/liveSocket.ts).

export interface HostInfo {
  label: string;
  name: string;
  version: string;
  identifier: string;
  /** The user's home folder. */
  home?: string;
  /** The user's documents folder (XDG documents, else <home>/Documents). */
  documents?: string;
  /** The local application-data folder (XDG_DATA_HOME, else ~/.local/share). */
  localData?: string;
  /** Set when WebDriver drives the host (--automation): the page then exposes `bridge`. */
  automation?: boolean;
  /** Set when the desktop showed no tray at start: a hidden window has no icon to bring it back. */
  noTray?: boolean;
  /** This module, for end-to-end tests only (present only under --automation). */
  bridge?: unknown;
  dispatch?: (event: string, payload: unknown) => void;
}

declare global {
  interface Window {
    __TOLVEN__?: HostInfo;
  }
}

const IPC_BASE = 'ipc://localhost/';

// The host's object for this page, as it stood when this module ran. `window` reaches the
// page that is loaded now, not necessarily this module's: after a reload, work still
// finishing in the old page (a reply or a timer that comes in late) would otherwise find
// the new page's object, install the old page's dispatcher on it (the new page's then
// stands aside, and its listeners never hear the host again) and send commands in its name.
const ownInfo: HostInfo | undefined = typeof window === 'undefined' ? undefined : window.__TOLVEN__;

function hostInfo(): HostInfo | undefined {
  return ownInfo;
}

/** True once another page has replaced the one this module belongs to. */
function replaced(): boolean {
  return ownInfo !== undefined && window.__TOLVEN__ !== ownInfo;
}

export function isHosted(): boolean {
  return hostInfo() !== undefined;
}

export function currentLabel(): string {
  return hostInfo()?.label ?? 'main';
}

/** Whether the host found no tray on this desktop when it started. */
export function trayMissing(): boolean {
  return hostInfo()?.noTray === true;
}

export function appVersion(): string {
  return hostInfo()?.version ?? '0.0.0';
}

interface CommandChannel {
  postMessage(message: string): Promise<{ s: number; b: string }>;
}

interface WebViewPort {
  postMessage(message: string): void;
  addEventListener(type: 'message', listener: (event: { data: unknown }) => void): void;
}

// WebView2's port to the host (Windows), when the page runs in one.
function webViewPort(): WebViewPort | undefined {
  return (window as unknown as { chrome?: { webview?: WebViewPort } }).chrome?.webview;
}

let portChannel: CommandChannel | undefined;

// WebView2's messages go one way each: a command is "<id>\n<command>\n<arguments>" and its
// answer, {id, s, b}, names the command it answers.
function channelOverPort(port: WebViewPort): CommandChannel {
  const waiting = new Map<string, (answer: { s: number; b: string }) => void>();
  let next = 0;
  port.addEventListener('message', ({ data }) => {
    const answer = data as { id?: unknown; s?: unknown; b?: unknown } | null;
    if (typeof answer?.id !== 'string' || typeof answer.s !== 'number' || typeof answer.b !== 'string') return;
    const resolve = waiting.get(answer.id);
    waiting.delete(answer.id);
    resolve?.({ s: answer.s, b: answer.b });
  });
  return {
    postMessage(message) {
      const id = String(++next);
      return new Promise((resolve) => {
        waiting.set(id, resolve);
        port.postMessage(`${id}\n${message}`);
      });
    },
  };
}

// The host's message channel for commands, one message each way; where a host lacks it,
// the same commands go over the IPC scheme as fetches.
function commandChannel(): CommandChannel | undefined {
  const w = window as unknown as { webkit?: { messageHandlers?: Record<string, CommandChannel | undefined> } };
  const webkit = w.webkit?.messageHandlers?.tolven;
  if (webkit) return webkit;
  const port = webViewPort();
  if (!port) return undefined;
  portChannel ??= channelOverPort(port);
  return portChannel;
}

function ipcBase(): string {
  return webViewPort() ? `${window.location.origin}/__ipc/` : IPC_BASE;
}

/**
 * Runs a command and resolves with what it answered, JSON text or bytes; rejects with the
 * error text. `bytes`: the command answers raw bytes, which only the IPC scheme carries as they are.
 */
async function post(path: string, args: unknown, bytes = false): Promise<string | Uint8Array> {
  if (!isHosted()) throw new Error('not running inside the Tolven host');
  if (replaced()) throw new Error('host unreachable: this page has been reloaded or left');
  const channel = bytes ? undefined : commandChannel();
  if (channel) {
    let answer: { s: number; b: string };
    try {
      answer = await channel.postMessage(`${path}\n${JSON.stringify(args ?? {})}`);
    } catch (e) {
      throw new Error(`host unreachable: ${e instanceof Error ? e.message : String(e)}`);
    }
    if (answer.s !== 200) throw new Error(answer.b);
    return answer.b;
  }
  let res: Response;
  try {
    res = await fetch(ipcBase() + path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args ?? {}),
    });
  } catch (e) {
    throw new Error(`host unreachable: ${e instanceof Error ? e.message : String(e)}`);
  }
  if (!res.ok) throw new Error(await res.text());
  const raw = (res.headers.get('Content-Type') ?? '').startsWith('application/octet-stream');
  return raw ? new Uint8Array(await res.arrayBuffer()) : await res.text();
}

/** Runs a host command whose result is JSON. Rejects with the host's error text. */
export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const body = await post(encodeURIComponent(command), args);
  return JSON.parse(typeof body === 'string' ? body : new TextDecoder().decode(body)) as T;
}

/** Runs a host command whose result is raw bytes (such as `fs_read`). */
export async function invokeBytes(command: string, args: Record<string, unknown> = {}): Promise<Uint8Array> {
  const body = await post(encodeURIComponent(command), args, true);
  return typeof body === 'string' ? new TextEncoder().encode(body) : body;
}

type Handler = (payload: unknown) => void;
const handlers = new Map<string, Set<Handler>>();

function installDispatch(): void {
  const info = hostInfo();
  if (!info || info.dispatch) return;
  info.dispatch = (event, payload) => {
    for (const h of [...(handlers.get(event) ?? [])]) {
      try {
        h(payload);
      } catch (e) {
        console.error(`listener for "${event}" failed`, e);
      }
    }
  };
}

/** Follows a host event; resolves to a function that stops following it. */
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  installDispatch();
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  const h = handler as Handler;
  set.add(h);
  return () => {
    set!.delete(h);
  };
}

/** Sends an event to every page. */
export async function emit(event: string, payload: unknown = null): Promise<void> {
  await post('__emit', { event, payload });
}

/** Sends an event to the pages of the window with this label. */
export async function emitTo(label: string, event: string, payload: unknown = null): Promise<void> {
  await post('__emit', { event, target: label, payload });
}

export interface PhysicalPosition { x: number; y: number }
export interface PhysicalSize { width: number; height: number }
export interface MonitorInfo { name: string; position: PhysicalPosition; size: PhysicalSize; scaleFactor: number }
/** Where a resize drag of an undecorated window starts. */
export type ResizeDirection = 'North' | 'NorthEast' | 'East' | 'SouthEast' | 'South' | 'SouthWest' | 'West' | 'NorthWest';

/**
 * Window operations the pages may use; the host refuses anything else. Positions and sizes
 * are physical pixels (on X11 the logical size times the scale factor, one scale for all
 * monitors). Every method rejects with the host's error text, such as "window `x` not found".
 *
 * The overlay on Linux/X11: created keep-above, sticky (all workspaces), without taskbar or
 * pager entry and with a transparent background (32-bit visual when a compositor offers one).
 * `setIgnoreCursorEvents(true)` empties the window's input shape so clicks reach the game;
 * `false` restores the full shape. `setResizable(false)` pins the current size.
 */
export class HostWindow {
  constructor(readonly label: string) {}

  private async op<T = null>(op: string, args: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>('__window', { label: this.label, op, args });
  }

  show() { return this.op('show'); }
  hide() { return this.op('hide'); }
  unminimize() { return this.op('unminimize'); }
  setFocus() { return this.op('setFocus'); }
  setAlwaysOnTop(value: boolean) { return this.op('setAlwaysOnTop', { value }); }
  setIgnoreCursorEvents(value: boolean) { return this.op('setIgnoreCursorEvents', { value }); }
  setResizable(value: boolean) { return this.op('setResizable', { value }); }
  setPosition(x: number, y: number) { return this.op('setPosition', { x, y }); }
  setSize(width: number, height: number) { return this.op('setSize', { width, height }); }
  /** Moves the window with the pointer while the primary button is held (drag regions). */
  startDragging() { return this.op('startDragging'); }
  /** Resizes from an edge with the pointer; does nothing while the window is not resizable. */
  startResizeDragging(direction: ResizeDirection) { return this.op('startResizeDragging', { direction }); }

  // Read-only queries.
  isVisible() { return this.op<boolean>('isVisible'); }
  isFocused() { return this.op<boolean>('isFocused'); }
  isMinimized() { return this.op<boolean>('isMinimized'); }
  isMaximized() { return this.op<boolean>('isMaximized'); }
  isFullscreen() { return this.op<boolean>('isFullscreen'); }
  isDecorated() { return this.op<boolean>('isDecorated'); }
  isResizable() { return this.op<boolean>('isResizable'); }
  isMaximizable() { return this.op<boolean>('isMaximizable'); }
  isMinimizable() { return this.op<boolean>('isMinimizable'); }
  isClosable() { return this.op<boolean>('isClosable'); }
  /** The last keep-above request (the window table's value until one is made). */
  isAlwaysOnTop() { return this.op<boolean>('isAlwaysOnTop'); }
  /** The client area, without the frame. */
  innerPosition() { return this.op<PhysicalPosition>('innerPosition'); }
  innerSize() { return this.op<PhysicalSize>('innerSize'); }
  /** The frame's rectangle (the client area for the undecorated overlay). */
  outerPosition() { return this.op<PhysicalPosition>('outerPosition'); }
  outerSize() { return this.op<PhysicalSize>('outerSize'); }
  scaleFactor() { return this.op<number>('scaleFactor'); }
  title() { return this.op<string>('title'); }
  theme() { return this.op<'light' | 'dark'>('theme'); }
  /** The pointer's position on the screen. */
  cursorPosition() { return this.op<PhysicalPosition>('cursorPosition'); }
  /** The monitor the window is on; null while it has never been shown. */
  currentMonitor() { return this.op<MonitorInfo | null>('currentMonitor'); }
  /** The primary monitor (the first one when none is marked primary); null without monitors. */
  primaryMonitor() { return this.op<MonitorInfo | null>('primaryMonitor'); }
  availableMonitors() { return this.op<MonitorInfo[]>('availableMonitors'); }
}

export function hostWindow(label: string): HostWindow {
  return new HostWindow(label);
}

export function currentWindow(): HostWindow {
  return new HostWindow(currentLabel());
}

// Global shortcuts ----------------------------------------------------------------------

/** The key state a shortcut handler receives: once on the press, once on the release. */
export type ShortcutState = 'Pressed' | 'Released';

const shortcutHandlers = new Map<string, (state: ShortcutState) => void>();
let shortcutListener: Promise<() => void> | undefined;

function followShortcuts(): Promise<() => void> {
  shortcutListener ??= listen<{ shortcut: string; state: ShortcutState }>('__shortcut', ({ shortcut, state }) => {
    shortcutHandlers.get(shortcut)?.(state);
  });
  return shortcutListener;
}

/**
 * Registers a global shortcut in the accelerator syntax ("CommandOrControl+Shift+O":
 * modifiers then one key, joined by "+"; CommandOrControl is Control on Linux). `handler`
 * runs in this page on each press ("Pressed", once even while the key repeats) and release
 * ("Released"). On X11 the host grabs the keys on the root window (libkeybinder); the
 * registration rejects with the host's text when the keys are taken by another program,
 * the text is not a shortcut, or the desktop offers no global shortcuts (Wayland).
 */
export async function registerShortcut(accelerator: string, handler: (state: ShortcutState) => void): Promise<void> {
  await followShortcuts();
  await invoke('shortcut_register', { shortcut: accelerator });
  shortcutHandlers.set(accelerator, handler);
}

/** Releases one shortcut; releasing one that is not registered is not an error. */
export async function unregisterShortcut(accelerator: string): Promise<void> {
  shortcutHandlers.delete(accelerator);
  await invoke('shortcut_unregister', { shortcut: accelerator });
}

/** The shortcuts this page holds, as it wrote them; a look that changes nothing. */
export function registeredShortcuts(): string[] {
  return [...shortcutHandlers.keys()];
}

/** Releases every shortcut of the program, whichever page registered it. */
export async function unregisterAllShortcuts(): Promise<void> {
  shortcutHandlers.clear();
  await invoke('shortcut_unregister_all');
}

// Launch at login -----------------------------------------------------------------------
// On Linux an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<identifier>.desktop, that
// starts this executable with exactly "--minimized". Failures reject with the system's text,
// such as "<path>: Permission denied".

export function isLaunchAtLoginEnabled(): Promise<boolean> {
  return invoke<boolean>('autostart_is_enabled');
}

export async function enableLaunchAtLogin(): Promise<void> {
  await invoke('autostart_enable');
}

export async function disableLaunchAtLogin(): Promise<void> {
  await invoke('autostart_disable');
}

// The application ---------------------------------------------------------------------------

/** Ends the program (exit code 0), as the tray's "Quit" does; for when no tray is shown. */
export async function quitApp(): Promise<void> {
  await invoke('app_quit');
}

/** Under WebDriver, hands the tests' page scripts more of the page's own modules. */
export function exposeForTests(parts: Record<string, unknown>): void {
  const info = hostInfo();
  if (info?.automation && info.bridge) Object.assign(info.bridge as object, parts);
}

// Under WebDriver the tests reach this module from scripts they run in the page.
if (hostInfo()?.automation) {
  hostInfo()!.bridge = {
    invoke, invokeBytes, listen, emit, emitTo, hostWindow, registerShortcut, unregisterShortcut, unregisterAllShortcuts,
    registeredShortcuts,
    isLaunchAtLoginEnabled, enableLaunchAtLogin, disableLaunchAtLogin,
  };
}
