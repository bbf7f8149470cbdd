// The overlay window's own side: the events it follows, its request for what to show
// when it (re)loads, and saving where the user put it.

import * as host from './host';
import { overlayReadyEvent } from './overlay';
import { storeOverlayPosition, type OverlayPosition } from './overlaySettings';

export type ResizeDirection = host.ResizeDirection;

export interface OverlayWindowPort {
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  /** Asks the main window for the current settings and state. */
  ready(): void;
  startDragging(): void;
  /** Resizes the window from one of its edges or corners with the pointer. */
  startResizing(direction: ResizeDirection): void;
  /** The window's outer position and outer size in physical pixels. */
  placement(): Promise<OverlayPosition>;
  /** Calls back whenever the window may have moved or been resized; returns the stop. */
  watchPlacement(onChange: () => void): () => void;
  /**
   * Makes the window exactly as tall as the card and at least as wide as it needs
   * (CSS pixels), keeping it on its monitor.
   */
  fit(width: number, height: number): void;
}

/** Where a window of a new size goes so that it stays on its monitor (physical pixels). */
export function fittedPlacement(
  at: { x: number; y: number; w: number; h: number },
  size: { w: number; h: number },
  monitor: { x: number; y: number; w: number; h: number } | null,
): { x: number; y: number } {
  if (!monitor) return { x: at.x, y: at.y };
  // A window in the lower half of its monitor (the default place is the bottom-right
  // corner) grows upwards, keeping its bottom edge; one in the upper half grows downwards.
  const lower = at.y + at.h / 2 > monitor.y + monitor.h / 2;
  let y = lower ? at.y + at.h - size.h : at.y;
  let x = at.x;
  y = Math.max(monitor.y, Math.min(y, monitor.y + monitor.h - size.h));
  x = Math.max(monitor.x, Math.min(x, monitor.x + monitor.w - size.w));
  return { x, y };
}

// The host tells a page about its window's size through the page's own resize event, but
// not about moves; while the user can move the window (unlocked) its place is sampled.
const PLACEMENT_SAMPLE_MS = 1000;

export function hostOverlayWindow(): OverlayWindowPort {
  const win = host.currentWindow();
  // One resize at a time; the size asked for last is the one the window ends with.
  let wanted: { width: number; height: number } | null = null;
  let fitting: Promise<void> | null = null;
  const fitWindow = async (w: host.HostWindow): Promise<void> => {
    for (let round = 0; wanted && round < 4; round++) {
      const ask = wanted;
      wanted = null;
      try {
        const ratio = window.devicePixelRatio || 1;
        const size = { w: Math.ceil(ask.width * ratio), h: Math.ceil(ask.height * ratio) };
        const [pos, now, monitor] = await Promise.all([w.outerPosition(), w.outerSize(), w.currentMonitor()]);
        if (now.width === size.w && now.height === size.h) continue;
        const at = { x: pos.x, y: pos.y, w: now.width, h: now.height };
        const area = monitor && { x: monitor.position.x, y: monitor.position.y, w: monitor.size.width, h: monitor.size.height };
        const next = fittedPlacement(at, size, area);
        await w.setSize(size.w, size.h);
        if (next.x === pos.x && next.y === pos.y) continue;
        // A move made while this one was under way (the user's, or a restored place) wins
        // over a place worked out from where the window stood before it.
        const still = await w.outerPosition();
        if (still.x === pos.x && still.y === pos.y) await w.setPosition(next.x, next.y);
      } catch {
        // the window keeps its size; the next change of the card tries again
      }
    }
  };
  return {
    listen: (event, handler) => host.listen(event, handler),
    ready: () => void host.emitTo('main', overlayReadyEvent, null).catch(() => {}),
    startDragging: () => void win.startDragging().catch(() => {}),
    startResizing: (direction) => void win.startResizeDragging(direction).catch(() => {}),
    async placement() {
      const [pos, size] = await Promise.all([win.outerPosition(), win.outerSize()]);
      return { x: pos.x, y: pos.y, w: size.width, h: size.height };
    },
    fit(width, height) {
      wanted = { width, height };
      fitting ??= fitWindow(win).finally(() => (fitting = null));
    },
    watchPlacement(onChange) {
      const timer = setInterval(onChange, PLACEMENT_SAMPLE_MS);
      window.addEventListener('resize', onChange);
      return () => {
        clearInterval(timer);
        window.removeEventListener('resize', onChange);
      };
    },
  };
}

let lastSaved = '';

/** Stores the window's outer position and size; failures are ignored. */
export async function saveOverlayPosition(port: OverlayWindowPort): Promise<void> {
  try {
    const pos = await port.placement();
    const text = JSON.stringify(pos);
    // Sampling asks often; storage is written only when the place really changed.
    if (text === lastSaved) return;
    lastSaved = text;
    storeOverlayPosition(pos);
  } catch {
    // the next move tries again
  }
}
