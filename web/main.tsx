// The page entry: one bundle serves both windows. The overlay window is opened with
// "?overlay=1" and must never boot the store, so each side is its own chunk, fetched here.
// The logo's symbol is in index.html, outside the root, so it needs no script.

import type { ComponentType } from 'react';
import { createRoot } from 'react-dom/client';
import { Tooltip } from 'radix-ui';
import { osName } from './gamelink/platform';
import './ui/styles/index.css';

const isOverlay = new URLSearchParams(window.location.search).has('overlay');
const root = document.documentElement;
root.dataset.os = osName;
root.dataset.view = isOverlay ? 'overlay' : 'main';
root.classList.add('dark');

// The page's view is fetched before the first render rather than through React.lazy: a
// lazy view would be rendered as a Suspense retry, which React slices into 5 ms pieces
// with a browser frame between each, so a first screen of some 800 elements took several
// hundred milliseconds longer to reach the window. A render started by createRoot runs
// through in one go.
const view: Promise<ComponentType> = isOverlay
  ? import('./ui/overlay/OverlayApp').then((m) => m.OverlayApp)
  : import('./ui/shell/Shell').then((m) => m.Shell);

void view.then((View) => {
  createRoot(document.getElementById('root')!).render(
    <Tooltip.Provider delayDuration={350} skipDelayDuration={300}>
      <View />
    </Tooltip.Provider>,
  );
});
