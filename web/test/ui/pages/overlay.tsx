// The overlay view under test: the real OverlayApp with a window port the test drives.
// The test sends events through `__overlay.dispatch`, moves the window with `__overlay.moveTo`,
// and reads what the view asked for in `__overlay.log` (window sizes in `__overlay.fits`).
import { createRoot } from 'react-dom/client';
import '../../../ui/styles/index.css';
import { OverlayApp } from '../../../ui/overlay/OverlayApp';
import type { OverlayWindowPort } from '../../../desktop/overlayWindow';

type Handler = (payload: unknown) => void;
const handlers = new Map<string, Set<Handler>>();
const placementWatchers = new Set<() => void>();
let place = { x: 100, y: 200, w: 300, h: 220 };
const log: string[] = [];
/** Every window size the view asked for, in CSS pixels. */
const fits: Array<[number, number]> = [];

const port: OverlayWindowPort = {
  async listen(event, handler) {
    if (!handlers.has(event)) handlers.set(event, new Set());
    handlers.get(event)!.add(handler);
    return () => handlers.get(event)!.delete(handler);
  },
  ready: () => log.push('ready'),
  startDragging: () => log.push('drag'),
  startResizing: (direction) => log.push(`resize:${direction}`),
  placement: async () => ({ ...place }),
  fit: (width, height) => fits.push([width, height]),
  watchPlacement(onChange) {
    placementWatchers.add(onChange);
    return () => placementWatchers.delete(onChange);
  },
};

(window as unknown as { __overlay: unknown }).__overlay = {
  log,
  fits,
  dispatch(event: string, payload: unknown) {
    for (const h of handlers.get(event) ?? []) h(payload);
  },
  moveTo(next: typeof place) {
    place = next;
    for (const w of placementWatchers) w();
  },
};

createRoot(document.getElementById('root')!).render(<OverlayApp port={port} />);
