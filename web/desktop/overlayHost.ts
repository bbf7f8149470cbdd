// The overlay controller's way to the native host: the overlay window's operations, the
// monitors, the game watcher, host events and the global shortcuts.

import * as host from './host';
import { OverlayController, type KeyState, type OverlayHost, type OverlayWindow } from './overlay';

const OVERLAY = 'overlay';

// The shortcut facility as the host module offers it.
interface ShortcutApi {
  registerShortcut(accelerator: string, handler: (state: KeyState) => void): Promise<unknown>;
  unregisterAllShortcuts(): Promise<unknown>;
}

function shortcuts(): ShortcutApi {
  const api = host as unknown as Partial<ShortcutApi>;
  if (!api.registerShortcut || !api.unregisterAllShortcuts) throw new Error('this host offers no global shortcuts');
  return api as ShortcutApi;
}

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
    async primaryMonitor() {
      const monitors = await win.availableMonitors();
      return monitors.find((m) => (m as { primary?: boolean }).primary === true) ?? null;
    },
    isGameRunning: () => host.invoke<boolean>('is_game_running'),
    listen: (event, handler) => host.listen(event, handler),
    emitToOverlay: (event, payload) => host.emitTo(OVERLAY, event, payload),
    unregisterAllShortcuts: async () => void (await shortcuts().unregisterAllShortcuts()),
    registerShortcut: async (accelerator, handler) => void (await shortcuts().registerShortcut(accelerator, handler)),
  };
}

/** The store's overlay controller: host-backed inside the host, windowless in a plain browser. */
export function createOverlayController(): OverlayController {
  return new OverlayController(host.isHosted() ? hostOverlayPort() : null);
}
