// What every part of the store shares: the state container, the objects the main
// window holds once each, and the few outside facilities (clock, desktop module,
// overlay controller) the store is given when it is made.

import type { StoreApi } from 'zustand/vanilla';
import type { FileBridge, GameComment, LogTailer } from '../gamelink';
import type { BackfillRunner, UplinkClient, UplinkOptions } from '../presence';
import type { DesktopStartup } from '../desktop/startup';
import type { OverlayController } from '../desktop/overlay';
import type { AutoBackupRunner, BackupFolder } from '../desktop/autoBackup';
import type { AlertSink } from '../desktop/onlineAlerts';
import type { AppState } from './appState';

export type ToastKind = 'ok' | 'warn' | 'info';

export interface Toast {
  id: number;
  message: string;
  kind: ToastKind;
  at: number;
  /** Stays until the user closes it (for what must not pass unseen). */
  sticky?: boolean;
}

export interface Runtime {
  tailer: LogTailer | null;
  uplink: UplinkClient | null;
  backfill: BackfillRunner | null;
  overlay: OverlayController | null;
  autoBackups: AutoBackupRunner | null;
  /** Settles once the stored journal is in the state (or failed to load). */
  journalLoaded: Promise<void>;
  /** The in-game comments of the last import, one per person. */
  gameFriends: GameComment[];
  /** Where the own character was when the last "area" or "move" record went out. */
  lastReported: { x: number; y: number } | null;
  booted: boolean;
  /** Settles once the stored notes are in the state (or failed to load). */
  notesLoaded: Promise<void>;
  /** The map jumps to the live character's planet once per run. */
  followOnce: boolean;
  lastMetSync: number;
  /** Counts `rescan` runs; only the newest one may install its results. */
  rescanRun: number;
  timers: Array<ReturnType<typeof setTimeout>>;
  intervals: Array<ReturnType<typeof setInterval>>;
  toasts: Toast[];
  toastListeners: Set<(t: Toast) => void>;
  disposed: boolean;
}

/**
 * The state fields kept between runs, each with the preference name it is stored under.
 * `StoreCtx.set` stores every one of them that an update names, so whether a field
 * survives a restart is decided here, once, and not by whichever code changes it.
 */
export const persistedFields = {
  pathsCustom: 'paths',
  server: 'server',
  planet: 'planet',
  showSeen: 'showSeen',
  showPhases: 'showPhases',
  heat: 'heat',
  legend: 'legend',
  friends: 'friends',
  unfriended: 'unfriended',
  startMinimized: 'startMinimized',
  backfillOn: 'backfillOn',
  activeKey: 'activeKey',
  charStatus: 'charStatus',
  streamerMode: 'streamerMode',
  onlineAlerts: 'onlineAlerts',
} as const satisfies Partial<Record<keyof AppState, string>>;

export interface SetOptions {
  /**
   * False for a value that is only a guess for this run (the character a rescan picks
   * while none is active): it is shown but not stored.
   */
  persist?: boolean;
}

export interface StoreCtx {
  api: StoreApi<AppState>;
  get(): AppState;
  /** Replaces the named fields and stores those of them that are kept between runs. */
  set(patch: Partial<AppState>, options?: SetOptions): void;
  rt: Runtime;
  now(): number;
  startup: DesktopStartup;
  makeOverlay(): OverlayController;
  /** The page's file bridge unless one is given (Node tests read real folders). */
  files: FileBridge | undefined;
  uplinkOptions: UplinkOptions;
  /** Where automatic backups go; none in a plain browser. */
  backups: BackupFolder | null;
  /** Shows desktop notifications of people coming online; none in a plain browser. */
  alerts: AlertSink | null;
}

export function newRuntime(): Runtime {
  return {
    tailer: null,
    uplink: null,
    backfill: null,
    overlay: null,
    autoBackups: null,
    journalLoaded: Promise.resolve(),
    gameFriends: [],
    lastReported: null,
    booted: false,
    notesLoaded: Promise.resolve(),
    followOnce: false,
    lastMetSync: 0,
    rescanRun: 0,
    timers: [],
    intervals: [],
    toasts: [],
    toastListeners: new Set(),
    disposed: false,
  };
}

/** Text of a failure, whatever was thrown. */
export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message || String(err);
  return String(err);
}

export function charKey(server: string | null | undefined, id: string | null | undefined): string {
  return `${server}:${id}`;
}
