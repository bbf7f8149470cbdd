// The main window's one store: the state container plus every action, bound to it.

import { createStore, type StoreApi } from 'zustand/vanilla';
import type { FileBridge } from '../gamelink';
import { builtInPresenceUrl, type UplinkOptions } from '../presence';
import { absentStartup, type DesktopStartup } from '../desktop/startup';
import { headlessOverlayController, type OverlayController } from '../desktop/overlay';
import { hostBackupFolder, type BackupFolder } from '../desktop/autoBackup';
import { isHosted } from '../desktop/host';
import { hostAlertSink, type AlertSink } from '../desktop/onlineAlerts';
import { initialAppState, type AppState } from './appState';
import { newRuntime, persistedFields, type Runtime, type StoreCtx, type Toast } from './context';
import { prefs } from './persistence';
import {
  bindSlice,
  backgroundSlice,
  companionSlice,
  folderSlice,
  journalSlice,
  lifecycleSlice,
  peopleSlice,
  sharingSlice,
  startupSlice,
  updateSlice,
  viewSlice,
  type Bound,
} from './slices';

export interface AppStoreOptions {
  /** The presence server; the built-in address unless a test points elsewhere. */
  serverUrl?: string;
  now?: () => number;
  startup?: DesktopStartup;
  overlay?: () => OverlayController;
  files?: FileBridge;
  /** Storage and timers of the uplink (tests fire its send timer by hand). */
  uplink?: UplinkOptions;
  /** The backups folder for automatic backups: the host's inside it, none in a plain browser. */
  backups?: BackupFolder | null;
  /** Desktop notifications: the host's inside it, none in a plain browser. */
  alerts?: AlertSink | null;
}

/** The store the views use: the state container, every action and the internal routines, bound. */
export interface AppStore
  extends StoreApi<AppState>,
    Bound<typeof lifecycleSlice>,
    Bound<typeof folderSlice>,
    Bound<typeof viewSlice>,
    Bound<typeof updateSlice>,
    Bound<typeof sharingSlice>,
    Bound<typeof startupSlice>,
    Bound<typeof peopleSlice>,
    Bound<typeof journalSlice>,
    Bound<typeof backgroundSlice>,
    Bound<typeof companionSlice> {
  onToast(listener: (t: Toast) => void): () => void;
  recentToasts(): readonly Toast[];
  readonly runtime: Readonly<Runtime>;
  /** Stops the tailer, the live channel and every timer (the window is going away). */
  dispose(): void;
}

export function createAppStore(options: AppStoreOptions = {}): AppStore {
  const now = options.now ?? Date.now;
  const api = createStore<AppState>()(() => initialAppState(options.serverUrl ?? builtInPresenceUrl(), now()));
  const rt = newRuntime();
  const ctx: StoreCtx = {
    api,
    get: api.getState,
    set: (patch, options) => {
      api.setState(patch);
      if (options?.persist === false) return;
      for (const field of Object.keys(patch) as Array<keyof AppState>) {
        const name = (persistedFields as Partial<Record<keyof AppState, string>>)[field];
        if (name !== undefined) prefs.set(name, patch[field]);
      }
    },
    rt,
    now,
    startup: options.startup ?? absentStartup,
    makeOverlay: options.overlay ?? headlessOverlayController,
    files: options.files,
    uplinkOptions: options.uplink ?? {},
    backups: options.backups !== undefined ? options.backups : isHosted() ? hostBackupFolder : null,
    alerts: options.alerts !== undefined ? options.alerts : isHosted() ? hostAlertSink : null,
  };

  return {
    ...api,
    ...bindSlice(ctx, lifecycleSlice),
    ...bindSlice(ctx, folderSlice),
    ...bindSlice(ctx, viewSlice),
    ...bindSlice(ctx, updateSlice),
    ...bindSlice(ctx, sharingSlice),
    ...bindSlice(ctx, startupSlice),
    ...bindSlice(ctx, peopleSlice),
    ...bindSlice(ctx, journalSlice),
    ...bindSlice(ctx, backgroundSlice),
    ...bindSlice(ctx, companionSlice),
    onToast(listener) {
      rt.toastListeners.add(listener);
      return () => void rt.toastListeners.delete(listener);
    },
    recentToasts: () => rt.toasts,
    runtime: rt,
    dispose() {
      rt.disposed = true;
      rt.rescanRun++;
      rt.tailer?.stop();
      rt.tailer = null;
      rt.uplink?.closeLive();
      rt.backfill?.cancel();
      rt.timers.forEach(clearTimeout);
      rt.intervals.forEach(clearInterval);
      rt.timers = [];
      rt.intervals = [];
    },
  };
}
