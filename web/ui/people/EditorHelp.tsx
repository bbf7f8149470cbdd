// The small help beside every editor: which keys do what, and that it saves by itself.

import { CircleHelp } from 'lucide-react';
import { Popover } from 'radix-ui';
import { Tip } from '../widgets';

const rows: ReadonlyArray<[string, string]> = [
  ['/', 'Insert a block: heading, list, checklist, quote, table, image…'],
  ['#', '#, ##, -, 1., > and [] at the start of a line, then space'],
  ['⋮⋮', 'Hover a block for its handle: drag to move, click for colours and more'],
  ['Ctrl', 'Select text for bold, italic, links and colours; Ctrl+B/I/U work too'],
  ['Tab', 'Nest a block under the one above; Shift+Tab to un-nest'],
];

export function EditorHelp({ note }: { note?: string }) {
  return (
    <Popover.Root>
      <Tip text="How to write here">
        <Popover.Trigger asChild>
          <button type="button" className="pp-icon-btn" data-action="editor-help" aria-label="How to write here">
            <CircleHelp size={15} aria-hidden="true" />
          </button>
        </Popover.Trigger>
      </Tip>
      <Popover.Portal>
        <Popover.Content className="pp-popover pp-help" side="bottom" align="end" sideOffset={6} collisionPadding={8}>
          <div className="pp-label">Writing</div>
          <dl className="pp-help-rows">
            {rows.map(([key, text]) => (
              <div className="pp-help-row" key={key}>
                <dt>
                  <kbd>{key}</kbd>
                </dt>
                <dd>{text}</dd>
              </div>
            ))}
          </dl>
          <div className="pp-help-foot">
            Saves as you type.
            {note && <div className="pp-faint">{note}</div>}
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
