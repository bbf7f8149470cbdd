// The page's one store and the hook views read it with.

import { useCallback, useSyncExternalStore } from 'react';
import type { AppState } from './appState';
import { createAppStore, type AppStore } from './store';
import { desktopStartup } from '../desktop/startup';
import { createOverlayController } from '../desktop/overlayHost';

let instance: AppStore | null = null;

/** The main window's store, made on first use (the overlay window never asks for it). */
export function appStore(): AppStore {
  if (!instance) instance = createAppStore({ overlay: createOverlayController, startup: desktopStartup() });
  return instance;
}

// While the user plays, the main window sits closed in the tray (or minimised) for hours and
// its store keeps changing: live pings, the clock, the overlay's pushes. Redrawing views
// nobody sees cost more than all the background work itself, so while the page is hidden
// the views hear nothing; the store, the tailer, the uplink and the overlay run as before.
// When the page is shown again every view is told once, and reads the latest state.
const viewListeners = new Set<() => void>();
let wired: AppStore | null = null;
let missed = false;

const pageHidden = () => typeof document !== 'undefined' && document.visibilityState === 'hidden';

function tellViews(): void {
  for (const listener of [...viewListeners]) listener();
}

function subscribeViews(listener: () => void): () => void {
  const store = appStore();
  if (wired !== store) {
    wired = store;
    store.subscribe(() => {
      if (pageHidden()) missed = true;
      else tellViews();
    });
    if (typeof document !== 'undefined') {
      document.addEventListener('visibilitychange', () => {
        if (pageHidden() || !missed) return;
        missed = false;
        tellViews();
      });
    }
  }
  viewListeners.add(listener);
  return () => void viewListeners.delete(listener);
}

/** Re-renders only when the selected value is no longer identical to the last one, and only
 *  while the page is shown. */
export function useApp<T>(selector: (s: AppState) => T): T {
  const store = appStore();
  const snapshot = useCallback(() => selector(store.getState()), [store, selector]);
  const initial = useCallback(() => selector(store.getInitialState()), [store, selector]);
  return useSyncExternalStore(subscribeViews, snapshot, initial);
}
