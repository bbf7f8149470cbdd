// A tooltip on any control. Without text there is no tooltip at all, so callers can pass
// a conditional text without wrapping the control twice.

import type { ReactElement, ReactNode } from 'react';
import { Tooltip } from 'radix-ui';

export interface TipProps {
  text?: ReactNode;
  /** A key hint shown beside the text, such as "Ctrl+K". */
  keys?: string;
  side?: 'top' | 'right' | 'bottom' | 'left';
  children: ReactElement;
}

export function Tip({ text, keys, side = 'top', children }: TipProps) {
  if (text === undefined || text === null || text === '') return children;
  return (
    <Tooltip.Root>
      <Tooltip.Trigger asChild>{children}</Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content className="tip" side={side} sideOffset={6} collisionPadding={8}>
          <span className="tip-text">{text}</span>
          {keys && <kbd className="tip-keys">{keys}</kbd>}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}
