// The store's actions and routines, grouped by what they act on. Every member takes the
// store context first; `bindSlice` makes the store's methods from a slice, so an action
// is written once, here or in the file it lives in, and never forwarded by hand.

import * as A from './actions';
import type { StoreCtx } from './context';
import { boot } from './boot';
import { rescan } from './rescan';
import { pushOverlay, publishUplink, startBackfill, tick, toast } from './effects';
import { heartbeat, statusOfLive } from './liveWiring';
import { importGameNotes } from './gameNotes';
import { syncGameFriends } from './friendsSync';
import { setOnlineAlerts, setStreamerMode, setStreamerShortcut } from './companion';

type SliceMember = (ctx: StoreCtx, ...args: never[]) => unknown;

/** A slice's members as store methods: the same functions with the context already given. */
export type Bound<S> = {
  [K in keyof S]: S[K] extends (ctx: StoreCtx, ...args: infer P) => infer R ? (...args: P) => R : never;
};

export function bindSlice<S extends Record<string, SliceMember>>(ctx: StoreCtx, slice: S): Bound<S> {
  const bound: Record<string, unknown> = {};
  for (const [name, fn] of Object.entries(slice)) {
    bound[name] = (...args: unknown[]) => (fn as (ctx: StoreCtx, ...a: unknown[]) => unknown)(ctx, ...args);
  }
  return bound as Bound<S>;
}

export const lifecycleSlice = {
  boot,
  rescan,
  toast: (ctx: StoreCtx, message: string, kind?: string) => toast(ctx, message, kind),
  tick,
};

export const folderSlice = { setPaths: A.setPaths, resetPaths: A.resetPaths };

export const viewSlice = {
  selectServer: A.selectServer,
  selectPlanet: A.selectPlanet,
  setView: A.setView,
  setFollowMe: A.setFollowMe,
  setShowSeen: (ctx: StoreCtx, flag: boolean) => A.setFlag(ctx, 'showSeen', flag),
  setShowPhases: A.setShowPhases,
  setHeat: (ctx: StoreCtx, flag: boolean) => A.setFlag(ctx, 'heat', flag),
  setLegend: (ctx: StoreCtx, flag: boolean) => A.setFlag(ctx, 'legend', flag),
  openModal: A.openModal,
  setHover: A.setHover,
  toggleMembers: A.toggleMembers,
  setSearch: A.setSearch,
};

export const updateSlice = {
  checkUpdate: A.checkUpdate,
  restartToUpdate: A.restartToUpdate,
  acknowledgeNotice: A.acknowledgeNotice,
};

export const sharingSlice = {
  setStatus: A.setStatus,
  setLfrp: A.setLfrp,
  setInstance: A.setInstance,
  setActive: A.setActive,
  setShare: A.setShare,
  deleteMyData: A.deleteMyData,
};

export const startupSlice = {
  setAutostart: A.setAutostart,
  setStartMinimized: A.setStartMinimized,
  setOverlay: A.setOverlay,
};

export const peopleSlice = {
  toggleFriend: A.toggleFriend,
  noteFor: A.noteFor,
  putNote: A.putNote,
  removeNote: A.removeNote,
  importGameNotes,
  syncGameFriends,
  loadRegistry: A.loadRegistry,
};

export const journalSlice = {
  startEntryWith: A.startEntryWith,
  putEntry: A.putEntry,
  removeEntry: A.removeEntry,
  setJournalFocus: A.setJournalFocus,
};

export const companionSlice = { setStreamerMode, setOnlineAlerts, setStreamerShortcut };

export const backgroundSlice = {
  setBackfill: A.setBackfill,
  statusOfLive,
  publishUplink,
  startBackfill,
  pushOverlay,
  heartbeat: (ctx: StoreCtx, now?: number) => heartbeat(ctx, now),
};
