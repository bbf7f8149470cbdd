// Launch at login, the start-minimised reveal, the version text and the update cycle,
// as the central store sees them.
//
// The store talks to one `DesktopStartup`. Until the host-backed module is wired in,
// `absentStartup` stands in for it everywhere: it behaves as the page does outside the
// host (launch at login reads false and cannot change, no update is ever found), so
// everything that calls it works the same in a plain browser and in the host.

export type UpdateStatus =
  | { phase: 'idle' }
  | { phase: 'available'; version: string; notes: string | null }
  | { phase: 'downloading'; version: string; progress: number }
  | { phase: 'ready'; version: string }
  | { phase: 'error'; message: string };

/** Six hours between update checks. */
export const updateCheckInterval = 6 * 3_600_000;

export interface DesktopStartup {
  /** Registers launch at login on the first run; an error text when that failed. */
  initAutostartOnce(): Promise<string | null>;
  isAutostartEnabled(): Promise<boolean>;
  setAutostartEnabled(on: boolean): Promise<void>;
  revealIfLaunchedMinimized(startMinimized: boolean): Promise<void>;
  appVersion(): Promise<string>;
  checkForUpdate(): Promise<UpdateStatus>;
  installUpdate(onStatus: (status: UpdateStatus) => void): Promise<void>;
  restartApp(): Promise<void>;
}

export const absentStartup: DesktopStartup = {
  initAutostartOnce: async () => null,
  isAutostartEnabled: async () => false,
  setAutostartEnabled: async () => {},
  revealIfLaunchedMinimized: async () => {},
  appVersion: async () => 'preview',
  checkForUpdate: async () => ({ phase: 'idle' }),
  // No update is ever pending here, so there is nothing to report.
  installUpdate: async () => {},
  restartApp: async () => {},
};
