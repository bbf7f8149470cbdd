// Friends from the in-game friends list: each comment's person is matched to an id key
// where one is known (live players, the registry, people met in old logs).

import type { GameComment } from '../gamelink/settings';
import type { MetRecord, PlayerView } from '../presence';
import type { FriendRecord } from './persistence';
import type { RegistryEntry } from './appState';
import type { StoreCtx } from './context';
import { toast } from './effects';

const same = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

/** The met store's key of a person known by server and name, if any. */
export function metKeyOf(met: Record<string, MetRecord>, server: string, name: string): string | undefined {
  const prefix = `${server}:`;
  for (const [key, r] of Object.entries(met)) {
    if (r.server === server && same(r.name, name) && key.startsWith(prefix)) return key;
  }
  return undefined;
}

export interface FriendsSync {
  friends: Record<string, FriendRecord>;
  added: string[];
}

/** Finds the id key of each game friend and adds those not yet friends nor removed by the user. */
export function matchGameFriends(
  gameFriends: readonly GameComment[],
  friends: Record<string, FriendRecord>,
  unfriended: Record<string, true>,
  met: Record<string, MetRecord>,
  livePlayers: Record<string, PlayerView>,
  registry: Record<string, RegistryEntry>,
  now: number,
): FriendsSync {
  const next = { ...friends };
  const added: string[] = [];
  for (const g of gameFriends) {
    const prefix = `${g.server}:`;
    const key =
      Object.keys(livePlayers).find((k) => k.startsWith(prefix) && same(livePlayers[k].name, g.name)) ??
      registry[g.server]?.players.find((p) => same(p.name, g.name))?.key ??
      metKeyOf(met, g.server, g.name);
    if (!key || next[key] || unfriended[key]) continue;
    next[key] = { name: g.name, server: g.server, since: now, fromGame: true, via: g.owner };
    added.push(key);
  }
  return { friends: next, added };
}

export function syncGameFriends(ctx: StoreCtx): void {
  const gameFriends = ctx.rt.gameFriends;
  if (gameFriends.length === 0) return;
  const s = ctx.get();
  const { friends, added } = matchGameFriends(gameFriends, s.friends, s.unfriended, s.met, s.livePlayers, s.registry, ctx.now());
  if (added.length === 0) return;
  ctx.set({ friends });
  for (const key of added) {
    const i = key.indexOf(':');
    const id = key.slice(i + 1);
    if (!id.startsWith('@')) void ctx.rt.uplink?.friend(key.slice(0, i), id, 'add');
  }
  const n = added.filter((k) => k.startsWith(`${s.server}:`)).length;
  if (n > 0) toast(ctx, `${n} friend${n === 1 ? '' : 's'} from your in-game list`, 'ok');
}
