// People: profiles, notes and friends, and the characters dialog. The shell's modal host owns
// the dialog frame (radix Dialog Root/Content and the hidden accessible title); these render
// only the content.

import { useMemo } from 'react';
import { appStore, useApp } from '../../state';
import { findProfileIn } from './findProfile';
import { ProfileModal } from './ProfileModal';
import './people.css';

export { findProfile, findProfileIn } from './findProfile';
export { ProfileModal } from './ProfileModal';
export { NotesPanel } from './NotesPanel';
export { EditorHelp } from './EditorHelp';
export { NoteEditor, type NoteEditorProps } from './editor/NoteEditor';
export { saveDoc } from './editor/saver';
export { CharactersDialog } from './CharactersDialog';

export function ProfileDialog({ characterKey }: { characterKey: string }) {
  // Every source the lookup reads; the profile follows them while it is open.
  const activeKey = useApp((s) => s.activeKey);
  const myChars = useApp((s) => s.myChars);
  const live = useApp((s) => s.live);
  const liveAt = useApp((s) => s.liveAt);
  const charStatus = useApp((s) => s.charStatus);
  const livePlayers = useApp((s) => s.livePlayers);
  const registry = useApp((s) => s.registry);
  const friends = useApp((s) => s.friends);
  const met = useApp((s) => s.met);
  const player = useMemo(
    () => findProfileIn(appStore().getState(), characterKey),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [characterKey, activeKey, myChars, live, liveAt, charStatus, livePlayers, registry, friends, met],
  );
  if (!player) {
    return (
      <div className="pp-unknown" data-part="unknown">
        <p>This person is not known here</p>
        <button type="button" className="btn" onClick={() => appStore().openModal(null)}>
          Close
        </button>
      </div>
    );
  }
  return <ProfileModal player={player} close={() => appStore().openModal(null)} />;
}
