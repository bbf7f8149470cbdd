// The journal view: the list of entries on the left, the selected entry on the right.

import { useCallback, useEffect, useMemo, useState } from 'react';
import { appStore, selectActivePlayer, useApp, type JournalEntry } from '../../state';
import { PrivateMarker } from '../widgets';
import { saveDoc } from '../people';
import { changeEntry, JournalEntryEditor } from './EntryEditor';
import { ListPane } from './ListPane';
import { filterEntries, newEntry } from './model';
import './journal.css';

function entryName(e: Pick<JournalEntry, 'title'>): string {
  return e.title.trim() ? `the entry “${e.title.trim()}”` : 'a journal entry';
}

/** Writes an entry through the store, telling the user and retrying when the write fails. */
function saveEntry(entry: JournalEntry): Promise<void> {
  return saveDoc(`journal:${entry.id}`, entryName(entry), () => appStore().putEntry(entry));
}

function EmptyPane() {
  return (
    <div className="jr-empty" data-part="journal-empty">
      <b>Your RP journal</b>
      <p>
        Scenes, arcs, who said what. Press <kbd className="pp-kbd">Ctrl</kbd>+<kbd className="pp-kbd">N</kbd> or <em>New</em> to write
        the first entry; it opens with where you are and who is around.
      </p>
      <PrivateMarker what="Your journal" />
    </div>
  );
}

export function JournalView() {
  const journal = useApp((s) => s.journal);
  const search = useApp((s) => s.search);
  const focus = useApp((s) => s.journalFocus);
  const [selectedId, setSelectedId] = useState<string | null>(() => focus ?? appStore().getState().journal[0]?.id ?? null);

  // An entry started elsewhere (a profile's "Journal") is shown on arrival and then forgotten.
  useEffect(() => {
    if (!focus) return;
    setSelectedId(focus);
    appStore().setJournalFocus(null);
  }, [focus]);

  const listed = useMemo(() => filterEntries(journal, search), [journal, search]);
  const selected = useMemo(() => (selectedId ? (journal.find((e) => e.id === selectedId) ?? null) : null), [journal, selectedId]);

  const startNew = useCallback(() => {
    const s = appStore().getState();
    const entry = newEntry(selectActivePlayer(s), s.livePlayers, Date.now());
    void saveEntry(entry);
    setSelectedId(entry.id);
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'n') {
        e.preventDefault();
        startNew();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [startNew]);

  const change = useCallback((id: string, patch: Partial<JournalEntry>) => {
    const next = changeEntry(id, patch);
    if (next) void saveEntry(next);
  }, []);

  const remove = useCallback((id: string) => {
    setSelectedId(null);
    appStore()
      .removeEntry(id)
      .catch((err) => appStore().toast(`Could not delete the entry: ${err instanceof Error ? err.message : String(err)}`, 'warn'));
  }, []);

  // Stable per selected entry, so a keystroke in the search leaves the open editor alone.
  const selectedKey = selected?.id ?? null;
  const editorActions = useMemo(
    () =>
      selectedKey
        ? { onChange: (patch: Partial<JournalEntry>) => change(selectedKey, patch), onDelete: () => remove(selectedKey) }
        : null,
    [selectedKey, change, remove],
  );

  return (
    <div className="jr-view" data-view="journal">
      <ListPane
        entries={listed}
        total={journal.length}
        searching={search.trim() !== ''}
        selectedId={selectedId}
        onSelect={setSelectedId}
        onNew={startNew}
      />
      <main className="jr-main">
        {selected && editorActions ? (
          <JournalEntryEditor key={selected.id} entry={selected} onChange={editorActions.onChange} onDelete={editorActions.onDelete} />
        ) : (
          <EmptyPane />
        )}
      </main>
    </div>
  );
}
