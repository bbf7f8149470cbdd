// The page's side of the host's updater: check for a release, download and install it
// with progress, restart into the installed program.
//
// The host does the network work, the signature check and the swap of the installed
// folder; the page only decides when. Every failure arrives as the host's one error
// text (the rejection's message), which the start-up module shows unchanged.
//
// Host commands used (all answered asynchronously, the page waits):
//   update_check     {}                 -> null | PendingUpdate
//   update_install   { version }        -> null once downloaded, verified and installed;
//                                         progress arrives meanwhile as "update:progress"
//   app_restart      {}                 -> never answers: the process is replaced (after a
//                                         running install, which it waits for)
//   update_channel   {}                 -> { selfUpdate }: false in a build without a release
//                                         key, which its package manager or its user updates

import { invoke, isHosted, listen } from './host';

/** A release newer than the running program, as the host's check found it. */
export interface PendingUpdate {
  /** The release's version text ("1.4.0"). */
  version: string;
  /** The version of the running program. */
  currentVersion: string;
  /** The manifest's "notes", or null. */
  notes: string | null;
  /** The manifest's "pub_date" as written, or null. */
  pubDate: string | null;
}

/** One step of a download, in the order the host reports them. */
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: null };

/** The host event that carries `DownloadEvent`s to the page that asked for the install. */
export const updateProgressEvent = 'update:progress';

function hostOnly(): void {
  if (!isHosted()) throw new Error('updates are only available inside the Tolven host');
}

/** Asks the host's updater whether a newer release exists; null when none does. */
export async function checkUpdate(): Promise<PendingUpdate | null> {
  hostOnly();
  const found = await invoke<PendingUpdate | null>('update_check');
  return found ?? null;
}

function isDownloadEvent(value: unknown): value is DownloadEvent {
  const e = value as { event?: unknown; data?: unknown } | null;
  if (!e || typeof e !== 'object') return false;
  if (e.event === 'Finished') return true;
  if (e.event === 'Started') return typeof e.data === 'object' && e.data !== null;
  if (e.event === 'Progress') {
    const data = e.data as { chunkLength?: unknown } | null;
    return typeof data?.chunkLength === 'number';
  }
  return false;
}

/**
 * Downloads, verifies and installs `update`. `onEvent` receives "Started", any number of
 * "Progress" and one "Finished" while the download runs; the signature check, unpacking
 * and swap follow "Finished", and the promise settles once they have ended (rejecting
 * with the host's text when anything failed). The running program stays the old one
 * until `relaunch`.
 */
export async function downloadAndInstall(update: PendingUpdate, onEvent: (event: DownloadEvent) => void): Promise<void> {
  hostOnly();
  const stop = await listen<unknown>(updateProgressEvent, (payload) => {
    if (isDownloadEvent(payload)) onEvent(payload);
  });
  try {
    await invoke<null>('update_install', { version: update.version });
  } finally {
    stop();
  }
}

/** Whether this build replaces itself; one without a release key never does. */
export async function selfUpdates(): Promise<boolean> {
  hostOnly();
  const answer = await invoke<{ selfUpdate?: unknown } | null>('update_channel');
  return answer?.selfUpdate === true;
}

/** Ends this process and starts the installed program again. */
export async function relaunch(): Promise<void> {
  hostOnly();
  await invoke<null>('app_restart');
}
