// Figures for the store's hot paths: `npx vitest bench --run test/state/store.bench.ts`.
//   - a rescan over the corpus folder until the tailer has caught up with the newest log;
//   - selectPlayersOnPlanet over 500 live players, recomputed and memoised.
import path from 'node:path';
import { bench, describe } from 'vitest';
import type { PlayerView } from '../../presence';
import { initialAppState } from '../../state/appState';
import { selectPlayersOnPlanet } from '../../state/selectors';
import { corpusDir } from '../support/corpus';
import { FsBridge } from '../support/fs-bridge';
import { freshStorage, makeStore, disposeStores, until } from './harness';

const NAR = '137438987989';

describe('rescan', () => {
  bench(
    'scan + catch-up of the corpus folder',
    async () => {
      freshStorage({ backfillOn: false });
      const bridge = new FsBridge();
      const store = makeStore({ bridge } as never);
      let updates = 0;
      store.subscribe(() => updates++);
      store.setState({ paths: { logsDir: corpusDir(), settingsDir: path.join(corpusDir(), 'none') } });
      await store.rescan();
      await until(() => store.runtime.tailer?.primed === true, 'catch-up', 30_000);
      disposeStores();
      if (updates === 0) throw new Error('no state updates');
    },
    { iterations: 5, warmupIterations: 1 },
  );
});

describe('selectPlayersOnPlanet, 500 live players', () => {
  const now = Date.now();
  const livePlayers: Record<string, PlayerView> = {};
  for (let i = 0; i < 500; i++) {
    const key = `he4000:${690000000000000 + i}`;
    livePlayers[key] = {
      key, id: key.slice(7), name: `P${i}`, server: 'he4000', cls: null, disc: null, faction: null,
      planetId: i % 3 === 0 ? NAR : '137438987025', areaName: '', x: i, y: i, z: 1, heading: 0,
      status: 'ic', lfrp: false, instance: null, hue: 0, lastActive: now - (i % 50) * 60_000,
    };
  }
  const base = { ...initialAppState('', now), livePlayers, clock: now };
  bench('recompute (new livePlayers record each call)', () => {
    selectPlayersOnPlanet({ ...base, livePlayers: { ...livePlayers } }, 'he4000', 'nar-shaddaa');
  });
  bench('memoised (unchanged inputs)', () => {
    selectPlayersOnPlanet(base, 'he4000', 'nar-shaddaa');
  });
});
