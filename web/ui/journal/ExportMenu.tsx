// "Export…": the whole journal, or one month of it, as Markdown files and one JSON file in
// a folder the user picks. Inside the host only: a plain browser has no folder to write to.

import { Download } from 'lucide-react';
import { DropdownMenu } from 'radix-ui';
import { isHosted } from '../../desktop/host';
import { journalExportFiles, monthOf, writeJournalExport } from '../../desktop/journalExport';
import { pickFolder } from '../../gamelink';
import { appStore, useApp } from '../../state';
import { Tip } from '../widgets';

const monthFormat = new Intl.DateTimeFormat(undefined, { month: 'long', year: 'numeric' });

function monthLabel(month: string): string {
  const [y, m] = month.split('-').map(Number);
  return monthFormat.format(new Date(y!, m! - 1, 1));
}

async function exportJournal(month: string | null): Promise<void> {
  const store = appStore();
  const folder = await pickFolder(month ? `Export ${monthLabel(month)} of the journal to…` : 'Export the journal to…');
  if (!folder) return;
  const files = journalExportFiles(store.getState().journal, Date.now(), month);
  try {
    const path = await writeJournalExport(folder, files);
    const count = files.files.length - 1;
    store.toast(`Exported ${count} ${count === 1 ? 'entry' : 'entries'} to ${path}.`, 'ok');
  } catch (e) {
    store.toast(e instanceof Error ? e.message : String(e), 'warn');
  }
}

export function ExportMenu() {
  const journal = useApp((s) => s.journal);
  if (!isHosted() || journal.length === 0) return null;
  const months = [...new Set(journal.map((e) => monthOf(e.at)))].sort().reverse();
  return (
    <DropdownMenu.Root>
      <Tip text="Export as Markdown and JSON">
        <DropdownMenu.Trigger asChild>
          <button type="button" className="pp-icon-btn" aria-label="Export the journal" data-action="export-journal">
            <Download size={15} aria-hidden="true" />
          </button>
        </DropdownMenu.Trigger>
      </Tip>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="menu restore-menu" align="end" sideOffset={6}>
          <DropdownMenu.Label className="menu-title">Export</DropdownMenu.Label>
          <DropdownMenu.Item className="menu-item" onSelect={() => void exportJournal(null)}>
            <span className="menu-text">
              <span className="menu-label">Whole journal…</span>
              <span className="menu-hint">One Markdown file per entry, and journal.json</span>
            </span>
          </DropdownMenu.Item>
          {months.map((m) => (
            <DropdownMenu.Item key={m} className="menu-item" onSelect={() => void exportJournal(m)}>
              <span className="menu-label">{monthLabel(m)} only…</span>
            </DropdownMenu.Item>
          ))}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
