// A page for driving the people, journal and registry views in a real browser: the views as
// the shell mounts them (the current view, one modal in a radix dialog), the page's store, and
// its document store, reachable from the test as `window.tolvenTest`. It boots nothing: the
// test puts into the store what the scene needs.

import { useEffect } from 'react';
import { createRoot } from 'react-dom/client';
import { Dialog, Tooltip } from 'radix-ui';
import '../../styles/index.css';
import { appStore, loadJournal, loadNotes, saveEntry, saveNote, useApp, type AppState } from '../../../state';
import { mapRegistryPlayer, type PresencePlayer } from '../../../presence';
import { CharactersDialog, ProfileDialog } from '..';
import { JournalView } from '../../journal';
import { RegistryView } from '../../registry';
import { unsavedCount } from '../editor/saver';

function Modal() {
  const modal = useApp((s) => s.modal);
  if (!modal) return null;
  return (
    <Dialog.Root open onOpenChange={(open) => !open && appStore().openModal(null)}>
      <Dialog.Portal>
        <Dialog.Overlay className="test-overlay" />
        <Dialog.Content className="test-dialog" data-modal={modal.kind} onOpenAutoFocus={(e) => e.preventDefault()}>
          <Dialog.Title className="sr-only">{modal.kind === 'profile' ? 'Character' : 'Characters'}</Dialog.Title>
          {modal.kind === 'profile' && <ProfileDialog characterKey={modal.key} />}
          {modal.kind === 'characters' && <CharactersDialog />}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function Page() {
  const view = useApp((s) => s.view);
  const search = useApp((s) => s.search);
  useEffect(() => {
    document.documentElement.classList.add('dark');
    document.documentElement.dataset.view = 'main';
  }, []);
  return (
    <Tooltip.Provider delayDuration={350} skipDelayDuration={300}>
      <div style={{ display: 'flex', flexDirection: 'column', height: '100vh' }}>
        <input
          className="test-search"
          placeholder="Search"
          value={search}
          onChange={(e) => appStore().setSearch(e.target.value)}
          style={{ height: 32, background: 'var(--bg-input)', color: 'var(--text)', border: 0, padding: '0 10px' }}
        />
        <div style={{ flex: 1, minHeight: 0 }}>
          {view === 'journal' && <JournalView />}
          {view === 'registry' && <RegistryView />}
        </div>
      </div>
      <Modal />
    </Tooltip.Provider>
  );
}

const store = appStore();

const tolvenTest = {
  store,
  /** Merges a patch into the store's state. */
  set(patch: Partial<AppState>) {
    store.setState(patch);
  },
  registryPlayers(players: PresencePlayer[]) {
    return players.map(mapRegistryPlayer);
  },
  async loadDocs() {
    store.setState({ notes: await loadNotes(), journal: await loadJournal() });
  },
  loadNotes,
  loadJournal,
  saveNote,
  saveEntry,
  unsavedCount,
  /** Loads (and, on the development server, compiles) the editor's chunk ahead of the tests. */
  warmEditor: () => import('../editor/RichEditor').then(() => true),
  toasts: () => store.recentToasts().map((t) => ({ message: t.message, kind: t.kind })),
};

declare global {
  interface Window {
    tolvenTest: typeof tolvenTest;
  }
}
window.tolvenTest = tolvenTest;

const style = document.createElement('style');
style.textContent = `
  .test-overlay { position: fixed; inset: 0; background: rgba(3,5,12,.6); }
  .test-dialog { position: fixed; top: 50%; left: 50%; transform: translate(-50%, -50%); outline: none; width: min(760px, calc(100vw - 48px));
    border: 1px solid var(--line); border-radius: var(--radius-lg); box-shadow: var(--shadow); }
`;
document.head.appendChild(style);
createRoot(document.getElementById('root')!).render(<Page />);
