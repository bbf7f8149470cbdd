// The overlay controller's way to the native host: the overlay window's operations, the
// monitors, the game watcher, host events and the global shortcuts.

import * as host from './host';
import { OverlayController, type OverlayHost, type OverlayWindow } from './overlay';

const OVERLAY = 'overlay';

export function hostOverlayPort(): OverlayHost {
  const win = host.hostWindow(OVERLAY);
  return {
    async findWindow() {
      // The host answers a window operation only for a window it has.
      try {
        await win.isVisible();
        return win as OverlayWindow;
      } catch {
        return null;
      }
    },
    monitors: () => win.availableMonitors(),
    primaryMonitor: () => win.primaryMonitor(),
    isGameRunning: () => host.invoke<boolean>('is_game_running'),
    listen: (event, handler) => host.listen(event, handler),
    emitToOverlay: (event, payload) => host.emitTo(OVERLAY, event, payload),
    unregisterAllShortcuts: () => host.unregisterAllShortcuts(),
    registerShortcut: (accelerator, handler) => host.registerShortcut(accelerator, handler),
  };
}

/** The store's overlay controller: host-backed inside the host, windowless in a plain browser. */
export function createOverlayController(): OverlayController {
  return new OverlayController(host.isHosted() ? hostOverlayPort() : null);
}
