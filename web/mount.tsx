// Draws a page's view into #root inside the tooltip provider every view shares. Kept apart
// from the entry so that React loads in parallel with the view instead of before it.

import type { ComponentType } from 'react';
import { createRoot } from 'react-dom/client';
import { Tooltip } from 'radix-ui';

export function mount(View: ComponentType): void {
  // A render started by createRoot runs through in one go. (A view rendered through
  // React.lazy would be a Suspense retry, which React slices into 5 ms pieces with a
  // browser frame between each: the first screen took several hundred milliseconds longer.)
  createRoot(document.getElementById('root')!).render(
    <Tooltip.Provider delayDuration={350} skipDelayDuration={300}>
      <View />
    </Tooltip.Provider>,
  );
}
