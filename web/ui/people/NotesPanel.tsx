// The user's private notes about one person, in the shared editor.

import { useLayoutEffect, useState } from 'react';
import type { PlayerView } from '../../presence';
import { useBlurClass } from '../widgets/streamer';
import { appStore, nameKey, type Note, type NoteDocument } from '../../state';
import { PrivateMarker } from '../widgets';
import { EditorHelp } from './EditorHelp';
import { NoteEditor } from './editor/NoteEditor';
import { saveDoc } from './editor/saver';

export const notePlaceholder =
  'Anything you want to remember about them: who they are to you, threads to pick up, how a scene went…';

type Person = Pick<PlayerView, 'key' | 'name' | 'server'>;

/** Saves one edit of a person's note, carrying over what the editor does not own. */
export function saveNoteEdit(person: Person, noteKey: string, doc: NoteDocument, text: string): Promise<void> {
  const store = appStore();
  const current: Note | undefined = store.getState().notes[noteKey];
  const note: Note = {
    key: noteKey,
    name: person.name,
    server: person.server,
    doc,
    text,
    updated: Date.now(),
    ...(current?.imported ? { imported: current.imported } : {}),
  };
  return saveDoc(`note:${noteKey}`, `your note about ${person.name}`, () => store.putNote(note));
}

export function NotesPanel({ player }: { player: Person }) {
  // Read without side effects first; the move of a name-keyed note to the character happens
  // right after mount (the store's noteFor writes state, which a render must not do).
  const [note, setNote] = useState<Note | undefined>(() => {
    const notes = appStore().getState().notes;
    return notes[player.key] ?? notes[nameKey(player.server, player.name)];
  });
  useLayoutEffect(() => {
    setNote(appStore().noteFor(player.key, player.name, player.server));
  }, [player.key, player.name, player.server]);

  const noteKey = note?.key ?? player.key;
  const importedFrom = note?.imported?.from;
  const blur = useBlurClass();
  return (
    <section className="pp-notes" data-part="notes">
      <header className="pp-notes-head">
        <b>Notes</b>
        <PrivateMarker what="Your notes" />
        <span className="pp-spacer" />
        <EditorHelp note={importedFrom ? `Started from the in-game note of ${importedFrom}.` : undefined} />
      </header>
      <div className={blur} data-private="">
        <NoteEditor
          key={player.key}
          doc={note?.doc ?? null}
          text={note?.text ?? ''}
          placeholder={notePlaceholder}
          onChange={(doc, text) => void saveNoteEdit(player, noteKey, doc, text)}
        />
      </div>
    </section>
  );
}
