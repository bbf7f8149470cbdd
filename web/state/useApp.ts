// The page's one store and the hook views read it with.

import { useStore } from 'zustand';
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

/** Re-renders only when the selected value is no longer identical to the last one. */
export function useApp<T>(selector: (s: AppState) => T): T {
  return useStore(appStore(), selector);
}
