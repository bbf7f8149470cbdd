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
}

// The host tells a page about its window's size through the page's own resize event, but
// not about moves; while the user can move the window (unlocked) its place is sampled.
const PLACEMENT_SAMPLE_MS = 1000;

export function hostOverlayWindow(): OverlayWindowPort {
  const win = host.currentWindow();
  return {
    listen: (event, handler) => host.listen(event, handler),
    ready: () => void host.emitTo('main', overlayReadyEvent, null).catch(() => {}),
    startDragging: () => void win.startDragging().catch(() => {}),
    startResizing: (direction) => void win.startResizeDragging(direction).catch(() => {}),
    async placement() {
      const [pos, size] = await Promise.all([win.outerPosition(), win.outerSize()]);
      return { x: pos.x, y: pos.y, w: size.width, h: size.height };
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
