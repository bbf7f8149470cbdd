// Streamer mode and the desktop notifications of people coming online: their actions, and
// the wiring boot gives them (the tray's "Toggle streamer mode", the user's shortcut, a
// click on a notification).

import { listen, registerShortcut, unregisterShortcut, isHosted } from '../desktop/host';
import { alertOpenEvent, alertText, type AlertSink, type OnlineAlerter } from '../desktop/onlineAlerts';
import { streamerName } from '../desktop/streamer';
import type { LiveArrival } from '../presence';
import type { OnlineAlerts } from './persistence';
import { prefs } from './persistence';
import type { StoreCtx } from './context';
import { pushOverlay, toast } from './effects';
import { selectActiveStatus } from './selectors';

export const streamerToggleEvent = 'streamer:toggle';
const shortcutPref = 'streamerShortcut';

export function setStreamerMode(ctx: StoreCtx, on: boolean): void {
  if (ctx.get().streamerMode === on) return;
  ctx.set({ streamerMode: on });
  // The overlay is drawn in its own window from what it is sent: send the hidden form now.
  pushOverlay(ctx);
}

export function setOnlineAlerts(ctx: StoreCtx, change: Partial<OnlineAlerts>): void {
  ctx.set({ onlineAlerts: { ...ctx.get().onlineAlerts, ...change } });
}

/** The shortcut that toggles streamer mode, as an accelerator ("CommandOrControl+Alt+S"); "" for none. */
export function streamerShortcut(): string {
  const s = prefs.get<unknown>(shortcutPref, '');
  return typeof s === 'string' ? s : '';
}

async function bindShortcut(ctx: StoreCtx, accelerator: string): Promise<void> {
  await registerShortcut(accelerator, (state) => {
    if (state === 'Pressed') setStreamerMode(ctx, !ctx.get().streamerMode);
  });
}

/**
 * Sets (or with "" clears) the streamer-mode shortcut. Resolves with the reason when the
 * system refused it (another program holds it); the old one then stays.
 */
export async function setStreamerShortcut(ctx: StoreCtx, accelerator: string): Promise<string | null> {
  const old = streamerShortcut();
  if (old === accelerator) return null;
  if (!isHosted()) {
    prefs.set(shortcutPref, accelerator);
    return null;
  }
  if (accelerator) {
    try {
      await bindShortcut(ctx, accelerator);
    } catch (e) {
      return e instanceof Error ? e.message : String(e);
    }
  }
  if (old) await unregisterShortcut(old).catch(() => {});
  prefs.set(shortcutPref, accelerator);
  return null;
}

/** Boot's part: the tray item and clicks on notifications. Host only. */
export async function wireCompanion(ctx: StoreCtx): Promise<void> {
  if (!isHosted()) return;
  await listen(streamerToggleEvent, () => setStreamerMode(ctx, !ctx.get().streamerMode));
  await listen<{ key?: unknown }>(alertOpenEvent, (payload) => {
    if (typeof payload?.key === 'string') ctx.set({ modal: { kind: 'profile', key: payload.key } });
  });
}

/** The stored streamer-mode shortcut, taken once the overlay has taken its own. Host only. */
export async function bindStoredShortcut(ctx: StoreCtx): Promise<void> {
  if (!isHosted()) return;
  const accelerator = streamerShortcut();
  if (accelerator) {
    await bindShortcut(ctx, accelerator).catch((e: unknown) =>
      toast(ctx, `The streamer mode shortcut is taken by another program: ${e instanceof Error ? e.message : String(e)}`, 'warn'),
    );
  }
}

/** Announces the arrivals the user asked to hear about, as desktop notifications. */
export function announceArrivals(
  ctx: StoreCtx,
  alerter: OnlineAlerter,
  arrivals: readonly LiveArrival[],
  show: AlertSink,
): void {
  if (arrivals.length === 0) return;
  const s = ctx.get();
  const chosen = alerter.pick(
    arrivals,
    {
      settings: s.onlineAlerts,
      isFriend: (key) => Object.prototype.hasOwnProperty.call(s.friends, key),
      inCharacter: selectActiveStatus(s).status === 'ic',
    },
    ctx.now(),
  );
  for (const a of chosen) {
    const text = alertText(a, s.streamerMode ? streamerName(a.name) : a.name);
    show(a.key, text).catch((e: unknown) => console.error('desktop notification failed', e));
  }
}
