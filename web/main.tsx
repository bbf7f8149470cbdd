// The page entry: one bundle serves both windows. The overlay window is opened with
// "?overlay=1" and must never boot the store, so each side is its own chunk. The entry
// itself is small: React (./mount) and the page's view are fetched at once, side by side.
// The logo's symbol is in index.html, outside the root, so it needs no script.

import type { ComponentType } from 'react';
import { osName } from './gamelink/platform';
import './ui/styles/index.css';

const isOverlay = new URLSearchParams(window.location.search).has('overlay');
const root = document.documentElement;
root.dataset.os = osName;
root.dataset.view = isOverlay ? 'overlay' : 'main';
root.classList.add('dark');

const view: Promise<ComponentType> = isOverlay
  ? import('./ui/overlay/OverlayApp').then((m) => m.OverlayApp)
  : import('./ui/shell/Shell').then((m) => m.Shell);

// Marks for tools/bench/host-startup-profile: the page's code is in, the first render starts.
void Promise.all([import('./mount'), view]).then(([{ mount }, View]) => {
  performance.mark('tolven:view-fetched');
  mount(View);
});
