// The rail, the side panel's head and the top bar move the window when dragged by their
// empty parts (the host's window may be frameless). Outside the host this does nothing.

import type { MouseEvent } from 'react';
import { currentWindow, isHosted } from '../../desktop/host';

const interactive = 'button, a, input, textarea, select, [role="button"], [role="switch"], [data-no-drag]';

export function dragWindow(event: MouseEvent<HTMLElement>): void {
  if (event.button !== 0 || !isHosted()) return;
  if ((event.target as HTMLElement).closest(interactive)) return;
  void currentWindow()
    .startDragging()
    .catch(() => undefined);
}
