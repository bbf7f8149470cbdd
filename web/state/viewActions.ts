// The two map actions the live wiring also calls (follow the character's server and planet).

import type { StoreCtx } from './context';
import { loadRegistry } from './registry';

export function selectServer(ctx: StoreCtx, server: string): void {
  ctx.set({ server });
  ctx.rt.uplink?.subscribe(server);
  void loadRegistry(ctx, server);
}

export function selectPlanet(ctx: StoreCtx, slug: string): void {
  ctx.set({ planet: slug, view: 'map' });
}
