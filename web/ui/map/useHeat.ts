// The heat layer's state for the shown server and planet: requested whenever the
// layer is on and the planet, server or server address changes; an answer that
// arrives after any of those changed is dropped.

import { useEffect, useState } from 'react';
import type { ViewFrame } from './camera';
import { fetchHeat, heatStateOf, renderHeatAsync, type HeatState } from './heat';

type AnyCanvas = HTMLCanvasElement | OffscreenCanvas;

export interface HeatView {
  readonly state: HeatState;
  readonly canvas: AnyCanvas | null;
}

const off: HeatView = { state: 'off', canvas: null };

export function useHeat(on: boolean, serverUrl: string, server: string, planetId: string, frame: ViewFrame, nonce: number): HeatView {
  const [view, setView] = useState<HeatView>(off);
  useEffect(() => {
    if (!on || !serverUrl || !planetId) {
      setView(off);
      return;
    }
    let stale = false;
    setView({ state: 'loading', canvas: null });
    fetchHeat(serverUrl, server, planetId).then(
      async (grid) => {
        if (stale) return;
        const state = heatStateOf(grid);
        if (state !== 'ok') {
          setView({ state, canvas: null });
          return;
        }
        const canvas = await renderHeatAsync(grid, frame, () => stale);
        if (!stale && canvas) setView({ state: 'ok', canvas });
      },
      () => {
        if (!stale) setView({ state: 'error', canvas: null });
      },
    );
    return () => {
      stale = true;
    };
  }, [on, serverUrl, server, planetId, frame, nonce]);
  return view;
}
