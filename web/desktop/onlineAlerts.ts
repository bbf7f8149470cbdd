// Desktop notifications when people come online: which arrivals deserve one, and the
// host command that shows it. The host sends it over the desktop's notification service
// and answers a click on it with the host event "notify:open" carrying the person's key.

import type { LiveArrival } from '../presence';
import type { OnlineAlerts } from '../state/prefs';
import { invoke } from './host';

/** At most one notification per person in this time. */
export const alertGapMs = 10 * 60 * 1000;
/** The host event of a click on a notification: {key}. */
export const alertOpenEvent = 'notify:open';

export interface AlertContext {
  settings: OnlineAlerts;
  isFriend(key: string): boolean;
  /** The user's own active character is In Character. */
  inCharacter: boolean;
}

/** Remembers who was announced when, so a friend who logs in and out is not announced every time. */
export class OnlineAlerter {
  private readonly last = new Map<string, number>();

  /** The arrivals to announce now, in order; the ones chosen count against the gap. */
  pick(arrivals: readonly LiveArrival[], ctx: AlertContext, now: number): LiveArrival[] {
    if (ctx.settings.quietInCharacter && ctx.inCharacter) return [];
    const chosen: LiveArrival[] = [];
    for (const a of arrivals) {
      const wanted = ctx.isFriend(a.key) ? ctx.settings.friends : ctx.settings.everyone;
      if (!wanted) continue;
      const at = this.last.get(a.key);
      if (at !== undefined && now - at < alertGapMs) continue;
      this.last.set(a.key, now);
      chosen.push(a);
    }
    return chosen;
  }
}

/** The notification's words; `name` is the name as it may be shown (initials while streaming). */
export function alertText(a: LiveArrival, name: string): { title: string; body: string } {
  return a.lfrp
    ? { title: `${name} is looking for RP`, body: a.place ? `On ${a.place}` : '' }
    : { title: `${name} is online`, body: a.place ? `On ${a.place}` : 'On Tolven' };
}

/** Shows one desktop notification; rejects with the reason it could not. */
export type AlertSink = (key: string, text: { title: string; body: string }) => Promise<void>;

/** Through the host, which hands it to the desktop's notification service. */
export const hostAlertSink: AlertSink = async (key, text) => {
  await invoke('notify_show', { key, title: text.title, body: text.body });
};
