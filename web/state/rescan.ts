// Re-reading the game folders and (re)starting the live tailer.
//
// A rescan may be started while another is still scanning (the user picks a folder
// during start-up). The newest one wins, the way zustand guards async rehydration:
// each run takes a number, and a run that finds a newer number when its scan returns
// installs nothing, so at most one tailer ever runs.

import { LogScanner, LogTailer, type TailerEvents } from '../gamelink';
import { readRoster } from '../gamelink/settings';
import { errorText, charKey, type StoreCtx } from './context';
import { toast } from './effects';
import { importGameNotes } from './gameNotes';
import { tailerEvents } from './liveWiring';

export async function rescan(ctx: StoreCtx): Promise<void> {
  const { get, set, rt } = ctx;
  const paths = get().paths;
  if (!paths) return;
  const run = ++rt.rescanRun;
  rt.tailer?.stop();
  rt.tailer = null;
  set({ link: { status: 'scanning', file: null, progress: [0, 0], lines: 0 }, live: null });
  const started = ctx.now();

  let roster, scan;
  try {
    [roster, scan] = await Promise.all([
      readRoster(paths.settingsDir, ctx.files),
      new LogScanner(ctx.files).scanRecentLogs(paths.logsDir, undefined, (done: number, total: number) => {
        if (run === rt.rescanRun) set({ link: { ...get().link, progress: [done, total] } });
      }),
    ]);
  } catch (e) {
    if (run === rt.rescanRun) set({ link: { ...get().link, status: 'error', error: errorText(e) } });
    return;
  }
  if (run !== rt.rescanRun || rt.disposed) return;

  set({
    rosterList: roster,
    myChars: scan.characters,
    encounters: scan.encounters,
    scanMs: Math.round(ctx.now() - started),
  });

  importGameNotes(ctx).then(
    (n) => {
      if (n > 0) toast(ctx, `Imported ${n} note${n === 1 ? '' : 's'} from your in-game friends list`, 'ok');
    },
    () => {},
  );

  if (!get().activeKey && scan.characters.length > 0) {
    const last = scan.characters.reduce((a, b) => (b.lastSeen > a.lastSeen ? b : a));
    set({ activeKey: charKey(last.server, last.id) }, { persist: false });
  }

  // The callbacks ask this very tailer whether it has caught up, never a later one.
  let tailer: LogTailer | null = null;
  const events = tailerEvents(ctx, () => tailer?.primed === true);
  // A stopped tailer still finishes the read it was waiting on; what it reports then
  // is about a log the store no longer follows.
  const current = Object.fromEntries(
    Object.entries(events).map(([name, fn]) => [
      name,
      (...args: unknown[]) => {
        if (rt.tailer === tailer) (fn as (...a: unknown[]) => void)(...args);
      },
    ]),
  ) as TailerEvents;
  tailer = new LogTailer(paths.logsDir, current, undefined, ctx.files);
  rt.tailer = tailer;
  tailer.start();
}
