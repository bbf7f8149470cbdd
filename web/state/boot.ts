// Start-up of the main window: everything in the background is made and wired here,
// once. Steps that talk to the host or the network start without being awaited, so
// a slow or absent piece never holds up the game link; only the folder resolution
// (and the rescan it leads to) is awaited.

import { checkLogsFolder, resolveGamePaths } from '../gamelink';
import { applyLiveMessage, BackfillRunner, shortList, UplinkClient } from '../presence';
import { updateCheckInterval } from '../desktop/startup';
import { AutoBackupRunner, autoBackupCheckMs } from '../desktop/autoBackup';
import { OnlineAlerter } from '../desktop/onlineAlerts';
import { streamerName } from '../desktop/streamer';
import { announceArrivals, bindStoredShortcut, wireCompanion } from './companion';
import { loadJournal, loadNotes, prefs, type PathOverrides } from './persistence';
import { errorText, type StoreCtx } from './context';
import { pushOverlay, publishUplink, startBackfill, toast } from './effects';
import { checkUpdate } from './actions';
import { loadRegistry } from './registry';
import { syncGameFriends } from './friendsSync';
import { heartbeat } from './liveWiring';
import { rescan } from './rescan';

export const overlayPushMs = 2000;
export const registryRefreshMs = 60_000;
export const firstUpdateCheckMs = 15_000;
export const backfillDelayMs = 20_000;
export const heartbeatMs = 30_000;
/** The met store changes after every replayed log; friends are matched against it at most this often. */
export const metSyncGapMs = 2000;

function later(ctx: StoreCtx, fn: () => void, ms: number): void {
  ctx.rt.timers.push(setTimeout(fn, ms));
}

function every(ctx: StoreCtx, fn: () => void, ms: number): void {
  ctx.rt.intervals.push(setInterval(fn, ms));
}

function logFailure(what: string) {
  return (e: unknown) => console.error(`${what} failed`, e);
}

/** Said once a run, in the window, on a desktop without a tray. */
export const trayMissingText =
  'This desktop has no system tray, so Tolven has no tray icon. Closing this window keeps Tolven running in the background: start Tolven again to bring the window back, and quit from Settings.';

// A message put up while the window waits minimised would be gone before anyone looks.
function whenSeen(fn: () => void): void {
  if (typeof document === 'undefined' || document.visibilityState === 'visible') {
    fn();
    return;
  }
  const seen = () => {
    if (document.visibilityState !== 'visible') return;
    document.removeEventListener('visibilitychange', seen);
    fn();
  };
  document.addEventListener('visibilitychange', seen);
}

export async function boot(ctx: StoreCtx): Promise<void> {
  const { get, set, rt } = ctx;
  if (rt.booted) return;
  rt.booted = true;

  if (prefs.get<number>('noticeSeen', 0) < 2) set({ modal: { kind: 'notice' } });

  void (async () => {
    const failure = await ctx.startup.initAutostartOnce();
    if (failure) toast(ctx, `Launch at startup not registered: ${failure}`, 'warn');
    set({ autostart: await ctx.startup.isAutostartEnabled() });
  })().catch(logFailure('launch at login set-up'));

  ctx.startup.revealIfLaunchedMinimized(get().startMinimized).catch(logFailure('window reveal'));
  if (ctx.startup.trayMissing()) whenSeen(() => toast(ctx, trayMissingText, 'info', true));
  ctx.startup.appVersion().then((version) => set({ version }), logFailure('version query'));

  // A build without a release key never replaces itself: it says so once and is not
  // asked again, instead of failing a check every six hours.
  void ctx.startup
    .selfUpdates()
    .then((self) => {
      if (rt.disposed) return;
      if (!self) {
        set({ update: { phase: 'manual' } });
        return;
      }
      later(
        ctx,
        () => {
          void checkUpdate(ctx).catch(logFailure('update check'));
          every(ctx, () => void checkUpdate(ctx).catch(logFailure('update check')), updateCheckInterval);
        },
        firstUpdateCheckMs,
      );
    })
    .catch(logFailure('update channel query'));

  // Notes written while the load ran (a note moved or typed meanwhile) are newer than the stored ones.
  rt.notesLoaded = loadNotes().then(
    (notes) => set({ notes: { ...notes, ...get().notes } }),
    () => {},
  );
  // Likewise entries started while the journal loaded (they are already saved) stay.
  rt.journalLoaded = loadJournal().then((stored) => {
    const mine = get().journal;
    const ids = new Set(mine.map((e) => e.id));
    set({ journal: [...mine, ...stored.filter((e) => !ids.has(e.id))].sort((a, b) => b.at - a.at) });
  }, () => {});
  startAutoBackups(ctx);

  const overlay = ctx.makeOverlay();
  rt.overlay = overlay;
  overlay.onSettings = (settings) => {
    set({ overlay: settings });
    pushOverlay(ctx);
  };
  // The overlay's start releases every shortcut before taking its own; the streamer-mode
  // shortcut is taken after it.
  overlay
    .init()
    .then(() => pushOverlay(ctx), logFailure('overlay start'))
    .then(() => bindStoredShortcut(ctx))
    .catch(logFailure('streamer mode shortcut'));
  wireCompanion(ctx).catch(logFailure('tray and notification events'));
  every(ctx, () => pushOverlay(ctx), overlayPushMs);

  const uplink = new UplinkClient(get().serverUrl, get().share, ctx.uplinkOptions);
  rt.uplink = uplink;
  uplink.onState = () => publishUplink(ctx);
  uplink.onConflict = (ids) => {
    const names = ids.map((id) => get().myChars.find((c) => c.id === id)?.name ?? id);
    toast(
      ctx,
      `${shortList(names)}: already shared from another device. This one takes over after a day of silence there.`,
      'warn',
    );
  };
  const alerter = new OnlineAlerter();
  uplink.onLive = (message) => {
    const shownName = get().streamerMode ? streamerName : undefined;
    const { livePlayers, toasts, arrivals } = applyLiveMessage(get().livePlayers, message, get().friends, shownName);
    if (livePlayers !== get().livePlayers) set({ livePlayers });
    for (const t of toasts) toast(ctx, t.message, t.kind);
    if (ctx.alerts) announceArrivals(ctx, alerter, arrivals, ctx.alerts);
  };
  uplink.subscribe(get().server);
  publishUplink(ctx);
  void loadRegistry(ctx, get().server);
  every(ctx, () => void loadRegistry(ctx, get().server), registryRefreshMs);

  const runner = new BackfillRunner(
    uplink,
    (server: string, id: string) => {
      const cs = get().charStatus[`${server}:${id}`];
      return !!cs && cs.status !== 'invisible';
    },
    { bridge: ctx.files, storage: ctx.uplinkOptions.storage },
  );
  rt.backfill = runner;
  runner.onState = (state) => set({ backfill: { ...state } });
  runner.onMet = (met) => {
    set({ met: { ...met } });
    if (ctx.now() - rt.lastMetSync > metSyncGapMs) {
      rt.lastMetSync = ctx.now();
      syncGameFriends(ctx);
    }
  };
  later(ctx, () => startBackfill(ctx), backfillDelayMs);

  every(ctx, () => heartbeat(ctx), heartbeatMs);

  await resolveFolders(ctx);
}

/** Automatic backups: the first check a minute after start, then hourly; none without a backups folder. */
export const firstAutoBackupMs = 60_000;

function startAutoBackups(ctx: StoreCtx): void {
  if (!ctx.backups) return;
  const runner = new AutoBackupRunner(
    ctx.api,
    ctx.backups,
    { lastAt: () => prefs.get<number>('autoBackupAt', 0), setLastAt: (at) => prefs.set('autoBackupAt', at) },
    ctx.now,
    (message) => toast(ctx, message, 'warn'),
  );
  ctx.rt.autoBackups = runner;
  // Never before the stored notes and journal are in: a backup of an empty store would
  // push a good one out of the seven kept.
  const daily = () => void Promise.all([ctx.rt.notesLoaded, ctx.rt.journalLoaded]).then(() => runner.daily());
  later(ctx, () => {
    daily();
    every(ctx, daily, autoBackupCheckMs);
  }, firstAutoBackupMs);
}

async function resolveFolders(ctx: StoreCtx): Promise<void> {
  const { get, set } = ctx;
  try {
    const custom: PathOverrides = { ...get().pathsCustom };
    const defaults = await resolveGamePaths(ctx.files);
    if (custom.logsDir) {
      const check = await checkLogsFolder(custom.logsDir, ctx.files);
      if (check.note) toast(ctx, check.note, 'warn');
      if (check.dir === defaults.logsDir) delete custom.logsDir;
      else custom.logsDir = check.dir;
    }
    set({ paths: { ...defaults, ...custom }, pathsCustom: custom });
    await rescan(ctx);
  } catch (e) {
    set({ link: { ...get().link, status: 'error', error: errorText(e) } });
  }
}
