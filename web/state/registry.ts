// The registry cache: one answer (or failure) per game server, refreshed at most once a minute.

import { fetchRegistry, mapRegistryPlayer } from '../presence';
import { errorText, type StoreCtx } from './context';
import { syncGameFriends } from './friendsSync';

/** A registry answer (or failure) younger than this is not asked for again. */
export const registryMaxAgeMs = 60_000;

export async function loadRegistry(ctx: StoreCtx, server: string): Promise<void> {
  const cached = ctx.get().registry[server];
  const baseUrl = ctx.get().serverUrl;
  if ((cached && ctx.now() - cached.at < registryMaxAgeMs) || !baseUrl) return;
  // Stamped when asked, not when answered: the refresh timer fires every 60 s, and an
  // entry stamped at the answer would still be a little under 60 s old then, so every
  // other refresh would be skipped.
  const at = ctx.now();
  try {
    const players = (await fetchRegistry(baseUrl, server)).map(mapRegistryPlayer);
    ctx.set({ registry: { ...ctx.get().registry, [server]: { at, players, error: null } } });
  } catch (e) {
    const prev = ctx.get().registry[server]?.players ?? [];
    ctx.set({ registry: { ...ctx.get().registry, [server]: { at, players: prev, error: errorText(e) } } });
    return;
  }
  syncGameFriends(ctx);
}
