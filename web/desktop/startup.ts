// Launch at login, the start-minimised reveal, the version text and the update cycle,
// as the central store sees them.
//
// The store talks to one `DesktopStartup`. `desktopStartup()` gives the one for where the
// page runs: inside the host, `hostStartup` drives the host's launch-at-login commands,
// its window and its updater; in a plain browser `absentStartup` stands in (launch at
// login reads false and cannot change, the version reads "preview", no update is ever
// found), so everything that calls it works the same in both.

import { appVersion as hostVersion, currentWindow, invoke, isHosted, trayMissing } from './host';
import { checkUpdate, downloadAndInstall, relaunch, selfUpdates, type PendingUpdate } from './updater';

export type UpdateStatus =
  | { phase: 'idle' }
  /** A build that never replaces itself: its package manager or its user updates it. */
  | { phase: 'manual' }
  | { phase: 'available'; version: string; notes: string | null }
  | { phase: 'downloading'; version: string; progress: number }
  | { phase: 'ready'; version: string }
  | { phase: 'error'; message: string };

/** Six hours between update checks. */
export const updateCheckInterval = 6 * 3_600_000;

/** Local-storage key set to "1" once launch at login was registered on this installation. */
export const autostartMarkerKey = 'tolven:autostartInit:v2';

export interface DesktopStartup {
  /** Registers launch at login on the first run; an error text when that failed. */
  initAutostartOnce(): Promise<string | null>;
  isAutostartEnabled(): Promise<boolean>;
  setAutostartEnabled(on: boolean): Promise<void>;
  revealIfLaunchedMinimized(startMinimized: boolean): Promise<void>;
  /** True when the desktop has no tray, so closing the window leaves nothing to reopen it by. */
  trayMissing(): boolean;
  appVersion(): Promise<string>;
  /** False for a build that cannot update itself; nothing is checked then. */
  selfUpdates(): Promise<boolean>;
  checkForUpdate(): Promise<UpdateStatus>;
  installUpdate(onStatus: (status: UpdateStatus) => void): Promise<void>;
  restartApp(): Promise<void>;
}

export const absentStartup: DesktopStartup = {
  initAutostartOnce: async () => null,
  isAutostartEnabled: async () => false,
  setAutostartEnabled: async () => {},
  revealIfLaunchedMinimized: async () => {},
  trayMissing: () => false,
  appVersion: async () => 'preview',
  // Nothing is ever found here either way; the status stays "idle".
  selfUpdates: async () => true,
  checkForUpdate: async () => ({ phase: 'idle' }),
  // No update is ever pending here, so there is nothing to report.
  installUpdate: async () => {},
  restartApp: async () => {},
};

/** The host commands behind launch at login. */
export const autostartCommands = {
  enable: 'autostart_enable',
  disable: 'autostart_disable',
  isEnabled: 'autostart_is_enabled',
} as const;

/** What `hostStartup` needs from the page's surroundings; tests hand in their own. */
export interface StartupDeps {
  storage: () => Pick<Storage, 'getItem' | 'setItem'>;
  invoke: <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
  showAndFocus: () => Promise<void>;
  version: () => string;
  selfUpdates: () => Promise<boolean>;
  checkUpdate: () => Promise<PendingUpdate | null>;
  downloadAndInstall: typeof downloadAndInstall;
  relaunch: () => Promise<void>;
  trayMissing?: () => boolean;
}

export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (e !== null && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') {
    return (e as { message: string }).message;
  }
  return String(e);
}

const hostDeps: StartupDeps = {
  storage: () => window.localStorage,
  invoke: (command, args) => invoke(command, args),
  showAndFocus: async () => {
    const win = currentWindow();
    await win.show();
    await win.unminimize();
    await win.setFocus();
  },
  version: hostVersion,
  selfUpdates,
  checkUpdate,
  downloadAndInstall,
  relaunch,
  trayMissing,
};

/** The start-up module over the host; `deps` replaces its surroundings in tests. */
export function makeHostStartup(deps: StartupDeps = hostDeps): DesktopStartup {
  // The handle from the last check that found a release; a later check that finds
  // nothing leaves it in place.
  let pending: PendingUpdate | null = null;

  const setAutostartEnabled = async (on: boolean): Promise<void> => {
    await deps.invoke<unknown>(on ? autostartCommands.enable : autostartCommands.disable);
  };

  return {
    async initAutostartOnce() {
      let marker: string | null;
      try {
        marker = deps.storage().getItem(autostartMarkerKey);
      } catch {
        return null;
      }
      if (marker) return null;
      try {
        await setAutostartEnabled(true);
        deps.storage().setItem(autostartMarkerKey, '1');
        return null;
      } catch (e) {
        return errorText(e);
      }
    },

    async isAutostartEnabled() {
      try {
        return (await deps.invoke<unknown>(autostartCommands.isEnabled)) === true;
      } catch {
        return false;
      }
    },

    setAutostartEnabled,

    async revealIfLaunchedMinimized(startMinimized) {
      try {
        if (startMinimized) return;
        if ((await deps.invoke<unknown>('launched_minimized')) !== true) return;
        await deps.showAndFocus();
      } catch {
        // The window stays as the host left it; the tray still opens it.
      }
    },

    trayMissing: () => deps.trayMissing?.() ?? false,

    async appVersion() {
      return deps.version();
    },

    async selfUpdates() {
      try {
        return await deps.selfUpdates();
      } catch {
        // A host that does not know the question predates builds without a key.
        return true;
      }
    },

    async checkForUpdate() {
      try {
        const found = await deps.checkUpdate();
        if (!found) return { phase: 'idle' };
        pending = found;
        return { phase: 'available', version: found.version, notes: found.notes ?? null };
      } catch (e) {
        return { phase: 'error', message: errorText(e) };
      }
    },

    async installUpdate(onStatus) {
      const update = pending;
      if (!update) return;
      const version = update.version;
      let total = 0;
      let received = 0;
      try {
        await deps.downloadAndInstall(update, (e) => {
          if (e.event === 'Started') {
            total = e.data.contentLength ?? 0;
          } else if (e.event === 'Progress') {
            received += e.data.chunkLength;
            onStatus({ phase: 'downloading', version, progress: total ? received / total : 0 });
          }
          // "Finished" only ends the download: the signature check, unpacking and swap
          // follow, and a restart before they are done would start the old copy.
        });
        onStatus({ phase: 'ready', version });
      } catch (e) {
        onStatus({ phase: 'error', message: errorText(e) });
      }
    },

    async restartApp() {
      await deps.relaunch();
    },
  };
}

export const hostStartup: DesktopStartup = makeHostStartup();

/** The start-up module for where this page runs. */
export function desktopStartup(): DesktopStartup {
  return isHosted() ? hostStartup : absentStartup;
}
