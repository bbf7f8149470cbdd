// One journal entry open for writing: title, time, place, people and the body.

import { memo, useRef, useState } from 'react';
import { MapPin, Trash2 } from 'lucide-react';
import { AlertDialog } from 'radix-ui';
import { appStore, selectActivePlayer, useApp, type JournalEntry } from '../../state';
import { planetById } from '../../world';
import { PlanetIcon, Tip } from '../widgets';
import { EditorHelp, NoteEditor } from '../people';
import { PeoplePicker } from './PeoplePicker';
import { useBlurClass } from '../widgets/streamer';
import { isBlank, placeOf, savedText, toLocalInput, fromLocalInput, wordCount } from './model';

export const bodyPlaceholder = "What happened? Type '/' for headings, lists, quotes…";


export interface EntryEditorProps {
  entry: JournalEntry;
  onChange: (change: Partial<JournalEntry>) => void;
  onDelete: () => void;
}

export const JournalEntryEditor = memo(function JournalEntryEditor({ entry, onChange, onDelete }: EntryEditorProps) {
  const me = useApp(selectActivePlayer);
  const [confirming, setConfirming] = useState(false);
  // Body keystrokes reach the entry 600 ms late; a delete in that window must not take an
  // entry for blank when the user has just written in it.
  const bodyDirty = useRef(false);
  const planet = planetById(entry.planetId);
  const words = wordCount(entry.text);
  const blur = useBlurClass();

  const askDelete = () => {
    if (isBlank(entry) && !bodyDirty.current) onDelete();
    else setConfirming(true);
  };

  return (
    <article className="jr-entry" data-entry={entry.id}>
      <input
        className={`jr-title ${blur}`}
        placeholder="Give the scene a name…"
        autoFocus={entry.title === ''}
        value={entry.title}
        onChange={(e) => onChange({ title: e.target.value })}
        aria-label="Title"
      />
      <div className="jr-meta">
        <input
          type="datetime-local"
          className="jr-when"
          aria-label="Date and time"
          value={toLocalInput(entry.at)}
          onChange={(e) => {
            const at = fromLocalInput(e.target.value);
            if (at !== null) onChange({ at });
          }}
        />
        <span className="jr-place">
          {planet ? <PlanetIcon slug={planet.slug} size={16} faction={planet.faction} /> : <MapPin size={15} aria-hidden="true" />}
          <input
            className="jr-where"
            placeholder="Where…"
            aria-label="Place"
            value={entry.where ?? ''}
            onChange={(e) => onChange({ where: e.target.value === '' ? null : e.target.value })}
          />
          {me && (
            <Tip text="Use my current location">
              <button type="button" className="pp-small-btn" data-action="here" onClick={() => onChange(placeOf(me))}>
                here
              </button>
            </Tip>
          )}
        </span>
      </div>
      <div className="jr-people-row">
        <PeoplePicker people={entry.people} onChange={(people) => onChange({ people })} />
        <span className="pp-spacer" />
        <EditorHelp />
        <Tip text="Delete entry">
          <button type="button" className="pp-icon-btn" aria-label="Delete entry" data-action="delete" onClick={askDelete}>
            <Trash2 size={15} aria-hidden="true" />
          </button>
        </Tip>
      </div>
      <div className={`jr-body ${blur}`}>
        <NoteEditor
          key={entry.id}
          doc={entry.doc}
          text={entry.text}
          placeholder={bodyPlaceholder}
          onDirty={() => (bodyDirty.current = true)}
          onChange={(doc, text) => {
            bodyDirty.current = false;
            onChange({ doc, text });
          }}
        />
      </div>
      <footer className="jr-foot" data-part="entry-foot">
        {words > 0 && `${words} words · `}
        {savedText(entry.updated, Date.now())}
      </footer>
      <AlertDialog.Root open={confirming} onOpenChange={setConfirming}>
        <AlertDialog.Portal>
          <AlertDialog.Overlay className="jr-overlay" />
          <AlertDialog.Content className="jr-confirm" data-dialog="confirm-delete">
            <AlertDialog.Title className="jr-confirm-title">Delete “{entry.title.trim() || 'Untitled'}”?</AlertDialog.Title>
            <AlertDialog.Description className="jr-confirm-text">
              The entry is removed from this device. This cannot be undone.
            </AlertDialog.Description>
            <div className="jr-confirm-buttons">
              <AlertDialog.Cancel asChild>
                <button type="button" className="pp-btn">
                  Keep it
                </button>
              </AlertDialog.Cancel>
              <AlertDialog.Action asChild>
                <button type="button" className="pp-btn danger" data-action="confirm-delete" onClick={onDelete}>
                  Delete entry
                </button>
              </AlertDialog.Action>
            </div>
          </AlertDialog.Content>
        </AlertDialog.Portal>
      </AlertDialog.Root>
    </article>
  );
});

/** Applies a change to the newest stored version of an entry; a deleted entry stays deleted. */
export function changeEntry(id: string, change: Partial<JournalEntry>, now = Date.now()): JournalEntry | null {
  const cur = appStore()
    .getState()
    .journal.find((e) => e.id === id);
  return cur ? { ...cur, ...change, updated: now } : null;
}
