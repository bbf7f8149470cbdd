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

export interface LiveUpdate {
  livePlayers: Record<string, PlayerView>;
  toasts: LiveToast[];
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
): LiveToast[] {
  const toasts: LiveToast[] = [];
  for (const [key, p] of Object.entries(after)) {
    if (!Object.prototype.hasOwnProperty.call(friends, key)) continue;
    const was = before[key];
    if (!was) toasts.push({ message: `${p.name} is on Tolven: ${placeOf(p)}`, kind: 'ok' });
    else if (!was.lfrp && p.lfrp) toasts.push({ message: `${p.name} is looking for RP on ${placeOf(p)}`, kind: 'ok' });
  }
  return toasts;
}

/**
 * The next `livePlayers` after one message. A message that cannot be applied (unknown
 * type, missing fields) returns the same map, so memoised views do not redraw for nothing.
 */
export function applyLiveMessage(
  livePlayers: Record<string, PlayerView>,
  message: LiveMessage | unknown,
  friends: Record<string, unknown>,
): LiveUpdate {
  const unchanged: LiveUpdate = { livePlayers, toasts: [] };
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
  return { livePlayers: next, toasts: friendToasts(livePlayers, next, friends) };
}
