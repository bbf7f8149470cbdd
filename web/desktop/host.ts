// The page's side of the bridge to the native host.
//
// The host injects `window.__TOLVEN__` (window label, app metadata) into every page it
// serves, before any page script runs; its presence is what `isHosted` tests, so the
// same bundle also runs in a plain browser against the development server.
//
// Commands travel as `POST ipc://localhost/<command>` with a JSON object of arguments.
// The host answers 200 with JSON (application/json) or raw bytes (application/octet-stream),
// or a non-200 status whose text/plain body is the single error text. Host events arrive
// through `__TOLVEN__.dispatch(event, payload)`, called by the host in the page.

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
  dispatch?: (event: string, payload: unknown) => void;
}

declare global {
  interface Window {
    __TOLVEN__?: HostInfo;
  }
}

const IPC_BASE = 'ipc://localhost/';

function hostInfo(): HostInfo | undefined {
  return typeof window === 'undefined' ? undefined : window.__TOLVEN__;
}

export function isHosted(): boolean {
  return hostInfo() !== undefined;
}

export function currentLabel(): string {
  return hostInfo()?.label ?? 'main';
}

export function appVersion(): string {
  return hostInfo()?.version ?? '0.0.0';
}

async function post(path: string, args: unknown): Promise<Response> {
  if (!isHosted()) throw new Error('not running inside the Tolven host');
  let res: Response;
  try {
    res = await fetch(IPC_BASE + path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args ?? {}),
    });
  } catch (e) {
    throw new Error(`host unreachable: ${e instanceof Error ? e.message : String(e)}`);
  }
  if (!res.ok) throw new Error(await res.text());
  return res;
}

/** Runs a host command whose result is JSON. Rejects with the host's error text. */
export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const res = await post(encodeURIComponent(command), args);
  return (await res.json()) as T;
}

/** Runs a host command whose result is raw bytes (such as `fs_read`). */
export async function invokeBytes(command: string, args: Record<string, unknown> = {}): Promise<Uint8Array> {
  const res = await post(encodeURIComponent(command), args);
  return new Uint8Array(await res.arrayBuffer());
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

/** Window operations the pages may use; the host refuses anything else. */
export class HostWindow {
  constructor(readonly label: string) {}

  private async op<T = null>(op: string, args: Record<string, unknown> = {}): Promise<T> {
    const res = await post('__window', { label: this.label, op, args });
    return (await res.json()) as T;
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
  startDragging() { return this.op('startDragging'); }
  isVisible() { return this.op<boolean>('isVisible'); }
  outerPosition() { return this.op<PhysicalPosition>('outerPosition'); }
  outerSize() { return this.op<PhysicalSize>('outerSize'); }
  scaleFactor() { return this.op<number>('scaleFactor'); }
  availableMonitors() { return this.op<MonitorInfo[]>('availableMonitors'); }
}

export function hostWindow(label: string): HostWindow {
  return new HostWindow(label);
}

export function currentWindow(): HostWindow {
  return new HostWindow(currentLabel());
}
