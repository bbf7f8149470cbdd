// Whom a character key names, as the one display record the profile shows. The sources are
// tried from the freshest (the own live character) to the most remote (a friend known only
// by name), and the first that knows the key wins.

import { hueOf, type PlayerView } from '../../presence';
import { appStore, selectActivePlayer, selectSeenPlayers, type AppState } from '../../state';
import { planetById, planetForArea } from '../../world';

function splitKey(key: string): [string, string] {
  const i = key.indexOf(':');
  return i < 0 ? [key, ''] : [key.slice(0, i), key.slice(i + 1)];
}

/** A hue for any id; ids that are names (no digits at the end) get 0 instead of NaN. */
export function safeHue(id: string): number {
  const h = hueOf(id);
  return Number.isFinite(h) ? h : 0;
}

export function findProfileIn(s: AppState, key: string): PlayerView | null {
  const me = selectActivePlayer(s);
  if (me && me.key === key) return me;

  const live = s.livePlayers[key];
  if (live) return live;
  for (const entry of Object.values(s.registry)) {
    const hit = entry.players.find((p) => p.key === key);
    if (hit) return hit;
  }

  const seen = selectSeenPlayers(s).find((p) => p.key === key);
  if (seen) return seen;

  const own = s.myChars.find((c) => `${c.server}:${c.id}` === key);
  if (own) {
    return {
      key,
      id: own.id,
      name: own.name,
      server: own.server,
      cls: own.cls,
      disc: own.disc,
      faction: null,
      planetId: planetForArea(own.area)?.id ?? null,
      areaName: own.area?.name || '-',
      x: own.pos?.x ?? 0,
      y: own.pos?.y ?? 0,
      z: own.pos?.z ?? 0,
      heading: 0,
      status: 'invisible',
      lfrp: false,
      instance: null,
      hue: safeHue(own.id),
      lastActive: own.lastEventMs || own.lastSeen || 0,
      isMe: true,
    };
  }

  const friend = s.friends[key];
  const met = s.met[key];
  if (friend || met) {
    const [server, id] = splitKey(key);
    const area = met?.lastArea ?? null;
    return {
      key,
      id,
      name: friend?.name ?? met?.name ?? '?',
      server,
      cls: null,
      disc: null,
      faction: null,
      planetId: area,
      areaName: planetById(area)?.name ?? '-',
      x: 0,
      y: 0,
      z: 0,
      heading: 0,
      status: 'invisible',
      lfrp: false,
      instance: null,
      hue: safeHue(id),
      lastActive: met?.last ?? 0,
      isSeen: true,
    };
  }
  return null;
}

/** The profile lookup the modal host uses, on the page's store unless a state is given. */
export function findProfile(key: string, state: AppState = appStore().getState()): PlayerView | null {
  return findProfileIn(state, key);
}
