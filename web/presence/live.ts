/**
 * How a live-channel message changes the map of live players, and which friends the user
 * is told about. Pure, so the store can call it from its `onLive` handler and swap in the result.
 */
import { planetForArea } from '../world';
import { mapLivePlayer, type LiveMessage, type PlayerView } from './players';
import { readLiveMessage } from './shapes';

export interface LiveToast {
  message: string;
  kind: 'ok';
}

/** Someone who came onto the live channel after being away, or turned Looking for RP. */
export interface LiveArrival {
  key: string;
  name: string;
  server: string;
  /** The planet's name, else the area's. */
  place: string;
  /** True when the news is the Looking for RP mark rather than the arrival. */
  lfrp: boolean;
}

export interface LiveUpdate {
  livePlayers: Record<string, PlayerView>;
  toasts: LiveToast[];
  /** Everyone's arrivals, friends or not; none for the first snapshot of a channel, which is no news. */
  arrivals: LiveArrival[];
}

function placeOf(p: PlayerView): string {
  if (p.planetId) {
    const planet = planetForArea({ id: p.planetId, name: p.areaName });
    if (planet) return planet.name;
  }
  return p.areaName;
}

function friendToasts(
  before: Record<string, PlayerView>,
  after: Record<string, PlayerView>,
  friends: Record<string, unknown>,
  shownName: (name: string) => string,
): LiveToast[] {
  const toasts: LiveToast[] = [];
  for (const [key, p] of Object.entries(after)) {
    if (!Object.prototype.hasOwnProperty.call(friends, key)) continue;
    const was = before[key];
    if (!was) toasts.push({ message: `${shownName(p.name)} is on Tolven: ${placeOf(p)}`, kind: 'ok' });
    else if (!was.lfrp && p.lfrp) toasts.push({ message: `${shownName(p.name)} is looking for RP on ${placeOf(p)}`, kind: 'ok' });
  }
  return toasts;
}

function arrivalsBetween(before: Record<string, PlayerView>, after: Record<string, PlayerView>): LiveArrival[] {
  const arrivals: LiveArrival[] = [];
  for (const [key, p] of Object.entries(after)) {
    if (p.status === 'invisible' || p.isMe) continue;
    const was = before[key];
    if (was && (was.lfrp || !p.lfrp)) continue;
    arrivals.push({ key, name: p.name, server: p.server, place: placeOf(p), lfrp: !!was });
  }
  return arrivals;
}

/**
 * The next `livePlayers` after one message. A message that cannot be applied (unknown
 * type, missing fields) returns the same map, so memoised views do not redraw for nothing.
 */
export function applyLiveMessage(
  livePlayers: Record<string, PlayerView>,
  message: LiveMessage | unknown,
  friends: Record<string, unknown>,
  /** How a name may be shown in a toast (initials while streaming). */
  shownName: (name: string) => string = (name) => name,
): LiveUpdate {
  const unchanged: LiveUpdate = { livePlayers, toasts: [], arrivals: [] };
  // Players whose fields have the wrong types are dropped here, before any view draws them.
  const m = readLiveMessage(message);
  if (m === null) return unchanged;
  let next: Record<string, PlayerView>;
  if (m.type === 'snapshot') {
    next = {};
    for (const p of m.players) next[p.key] = mapLivePlayer(p);
  } else if (m.type === 'ping') {
    next = { ...livePlayers, [m.player.key]: mapLivePlayer(m.player) };
  } else {
    if (!(m.key in livePlayers)) return unchanged;
    next = { ...livePlayers };
    delete next[m.key];
  }
  const firstSnapshot = m.type === 'snapshot' && Object.keys(livePlayers).length === 0;
  return {
    livePlayers: next,
    toasts: friendToasts(livePlayers, next, friends, shownName),
    arrivals: firstSnapshot ? [] : arrivalsBetween(livePlayers, next),
  };
}
