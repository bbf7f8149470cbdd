// The page entry: one bundle serves both windows. The overlay window is opened with
// "?overlay=1" and must never boot the store, so each side is its own lazily loaded chunk.
// The logo's symbol is in index.html, outside the root, so it needs no script.

import { lazy, Suspense } from 'react';
import { createRoot } from 'react-dom/client';
import { Tooltip } from 'radix-ui';
import { osName } from './gamelink/platform';
import './ui/styles/index.css';

const isOverlay = new URLSearchParams(window.location.search).has('overlay');
const root = document.documentElement;
root.dataset.os = osName;
root.dataset.view = isOverlay ? 'overlay' : 'main';
root.classList.add('dark');

const Shell = lazy(() => import('./ui/shell/Shell').then((m) => ({ default: m.Shell })));
const OverlayApp = lazy(() => import('./ui/overlay/OverlayApp').then((m) => ({ default: m.OverlayApp })));

createRoot(document.getElementById('root')!).render(
  <Tooltip.Provider delayDuration={350} skipDelayDuration={300}>
    <Suspense fallback={null}>{isOverlay ? <OverlayApp /> : <Shell />}</Suspense>
  </Tooltip.Provider>,
);
