// The main window's one store: the state container plus every action, bound to it.

import { createStore, type StoreApi } from 'zustand/vanilla';
import type { FileBridge } from '../gamelink';
import { builtInPresenceUrl, type UplinkOptions, type CharStatus, type DeleteResult, type PlayerView, type PresenceStatus } from '../presence';
import { absentStartup, type DesktopStartup } from '../desktop/startup';
import { headlessOverlayController, type OverlayController, type OverlaySettings } from '../desktop/overlay';
import type { JournalEntry, Note, PathOverrides } from './persistence';
import { initialAppState, type AppState, type MainView, type Modal } from './appState';
import { newRuntime, persistedFields, type Runtime, type StoreCtx, type Toast } from './context';
import { prefs } from './persistence';
import * as A from './actions';
import { pushOverlay, startBackfill, tick, toast, publishUplink } from './effects';
import { boot } from './boot';
import { rescan } from './rescan';
import { heartbeat, statusOfLive } from './liveWiring';
import { importGameNotes } from './gameNotes';
import { syncGameFriends } from './friendsSync';

export interface AppStoreOptions {
  /** The presence server; the built-in address unless a test points elsewhere. */
  serverUrl?: string;
  now?: () => number;
  startup?: DesktopStartup;
  overlay?: () => OverlayController;
  files?: FileBridge;
  /** Storage and timers of the uplink (tests fire its send timer by hand). */
  uplink?: UplinkOptions;
}

export interface AppStore extends StoreApi<AppState> {
  boot(): Promise<void>;
  rescan(): Promise<void>;
  toast(message: string, kind?: string): void;
  tick(now: number): void;
  onToast(listener: (t: Toast) => void): () => void;
  recentToasts(): readonly Toast[];

  setPaths(record: PathOverrides): Promise<void>;
  resetPaths(): Promise<void>;
  selectServer(server: string): void;
  selectPlanet(slug: string): void;
  setView(view: MainView): void;
  setFollowMe(flag: boolean): void;
  setShowSeen(flag: boolean): void;
  setShowPhases(flag: boolean): void;
  setHeat(flag: boolean): void;
  setLegend(flag: boolean): void;
  openModal(modal: Modal | null): void;
  setHover(key: string | null): void;
  toggleMembers(): void;
  setSearch(text: string): void;
  checkUpdate(): Promise<void>;
  restartToUpdate(): Promise<void>;
  acknowledgeNotice(): void;
  setStatus(status: PresenceStatus): void;
  setLfrp(flag: boolean): void;
  setInstance(instance: number | null): void;
  setActive(key: string): void;
  setShare(flag: boolean): void;
  setAutostart(flag: boolean): Promise<void>;
  setStartMinimized(flag: boolean): void;
  setOverlay(partial: Partial<OverlaySettings>): Promise<void>;
  toggleFriend(key: string, name: string, server: string): void;
  noteFor(key: string, name: string, server: string): Note | undefined;
  putNote(note: Note): Promise<void>;
  removeNote(key: string): Promise<void>;
  startEntryWith(person: PlayerView): Promise<void>;
  putEntry(entry: JournalEntry): Promise<void>;
  removeEntry(id: string): Promise<void>;
  setJournalFocus(id: string | null): void;
  setBackfill(flag: boolean): void;
  deleteMyData(feedback?: A.OffboardFeedback | null): Promise<DeleteResult>;
  loadRegistry(server: string): Promise<void>;
  importGameNotes(): Promise<number>;
  syncGameFriends(): void;

  // Internal routines, reachable for the shell and for tests.
  statusOfLive(): CharStatus;
  publishUplink(): void;
  startBackfill(): void;
  pushOverlay(): void;
  heartbeat(now?: number): void;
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
  };

  return {
    ...api,
    boot: () => boot(ctx),
    rescan: () => rescan(ctx),
    toast: (message, kind) => toast(ctx, message, kind),
    tick: (t) => tick(ctx, t),
    onToast(listener) {
      rt.toastListeners.add(listener);
      return () => void rt.toastListeners.delete(listener);
    },
    recentToasts: () => rt.toasts,

    setPaths: (r) => A.setPaths(ctx, r),
    resetPaths: () => A.resetPaths(ctx),
    selectServer: (s) => A.selectServer(ctx, s),
    selectPlanet: (s) => A.selectPlanet(ctx, s),
    setView: (v) => A.setView(ctx, v),
    setFollowMe: (f) => A.setFollowMe(ctx, f),
    setShowSeen: (f) => A.setFlag(ctx, 'showSeen', f),
    setShowPhases: (f) => A.setShowPhases(ctx, f),
    setHeat: (f) => A.setFlag(ctx, 'heat', f),
    setLegend: (f) => A.setFlag(ctx, 'legend', f),
    openModal: (m) => A.openModal(ctx, m),
    setHover: (k) => A.setHover(ctx, k),
    toggleMembers: () => A.toggleMembers(ctx),
    setSearch: (t) => A.setSearch(ctx, t),
    checkUpdate: () => A.checkUpdate(ctx),
    restartToUpdate: () => A.restartToUpdate(ctx),
    acknowledgeNotice: () => A.acknowledgeNotice(ctx),
    setStatus: (s) => A.setStatus(ctx, s),
    setLfrp: (f) => A.setLfrp(ctx, f),
    setInstance: (i) => A.setInstance(ctx, i),
    setActive: (k) => A.setActive(ctx, k),
    setShare: (f) => A.setShare(ctx, f),
    setAutostart: (f) => A.setAutostart(ctx, f),
    setStartMinimized: (f) => A.setStartMinimized(ctx, f),
    setOverlay: (p) => A.setOverlay(ctx, p),
    toggleFriend: (k, n, s) => A.toggleFriend(ctx, k, n, s),
    noteFor: (k, n, s) => A.noteFor(ctx, k, n, s),
    putNote: (n) => A.putNote(ctx, n),
    removeNote: (k) => A.removeNote(ctx, k),
    startEntryWith: (p) => A.startEntryWith(ctx, p),
    putEntry: (e) => A.putEntry(ctx, e),
    removeEntry: (id) => A.removeEntry(ctx, id),
    setJournalFocus: (id) => A.setJournalFocus(ctx, id),
    setBackfill: (f) => A.setBackfill(ctx, f),
    deleteMyData: (f) => A.deleteMyData(ctx, f),
    loadRegistry: (s) => A.loadRegistry(ctx, s),
    importGameNotes: () => importGameNotes(ctx),
    syncGameFriends: () => syncGameFriends(ctx),

    statusOfLive: () => statusOfLive(ctx),
    publishUplink: () => publishUplink(ctx),
    startBackfill: () => startBackfill(ctx),
    pushOverlay: () => pushOverlay(ctx),
    heartbeat: (t) => heartbeat(ctx, t),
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
