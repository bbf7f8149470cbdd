// The main window: rail, side panel, main area with its top bar and view, the members
// panel beside the map, one dialog at a time above everything, and the toasts.

import { lazy, Suspense, useEffect, useRef } from 'react';
import { appStore, useApp, type MainView } from '../../state';
import { ModalHost } from './ModalHost';
import { Rail } from './Rail';
import { SidePanel } from './SidePanel';
import { Toasts } from './Toasts';
import { TopBar } from './TopBar';
import { UpdateBar } from './UpdateBar';
import { ViewGuard } from './ViewGuard';
import { exposeForAutomation } from './automation';
import '../styles/shell.css';

// Views are separate chunks: start-up loads only the frame and the view on screen.
const MapView = lazy(() => import('../map').then((m) => ({ default: m.MapView })));
const MembersPanel = lazy(() => import('../map').then((m) => ({ default: m.MembersPanel })));
const RegistryView = lazy(() => import('../registry').then((m) => ({ default: m.RegistryView })));
const JournalView = lazy(() => import('../journal').then((m) => ({ default: m.JournalView })));

const guardNames: Record<MainView, string> = { map: 'map', registry: 'registry', journal: 'journal' };

function CurrentView({ view }: { view: MainView }) {
  return (
    <ViewGuard name={guardNames[view]} key={view}>
      <Suspense fallback={<div className="view-loading" />}>
        {view === 'map' ? <MapView /> : view === 'registry' ? <RegistryView /> : <JournalView />}
      </Suspense>
    </ViewGuard>
  );
}

/** Escape leaves a one-line field (clearing the top search); Ctrl/Cmd+K goes to the top search. */
function useWindowKeys(search: React.RefObject<HTMLInputElement | null>) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'k') {
        e.preventDefault();
        search.current?.focus();
        search.current?.select();
        return;
      }
      if (e.key === 'Escape') {
        const el = document.activeElement;
        if (el instanceof HTMLInputElement) {
          el.blur();
          if (el === search.current) appStore().setSearch('');
        }
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [search]);
}

export function Shell() {
  const view = useApp((s) => s.view);
  const membersOpen = useApp((s) => s.membersOpen);
  const updateShown = useApp((s) => s.update.phase === 'available' || s.update.phase === 'downloading' || s.update.phase === 'ready');
  const searchRef = useRef<HTMLInputElement>(null);
  useWindowKeys(searchRef);

  useEffect(() => {
    // The first screen is committed (a mark for tools/bench/host-startup-profile).
    performance.mark('tolven:shell-committed');
    const store = appStore();
    exposeForAutomation(store);
    // The boot starts at once: behind the first frame it brought the first contentful paint
    // a little earlier but the first full frame later, since it then ran straight after it.
    void store.boot();
    const clock = setInterval(() => store.tick(Date.now()), 5000);
    return () => clearInterval(clock);
  }, []);

  const members = view === 'map' && membersOpen;
  // The toasts stand outside the frame's grid: their container is an element of its own,
  // which inside the grid became a second row and took height from the first.
  return (
    <>
      <div className="shell" data-members={members || undefined} data-update={updateShown || undefined} data-main-view={view}>
        <Rail />
        <SidePanel />
        <main className="main">
          <UpdateBar />
          <TopBar ref={searchRef} />
          <div className="view">
            <CurrentView view={view} />
          </div>
        </main>
        {members && (
          <aside className="shell-members">
            <ViewGuard name="member list">
              <Suspense fallback={null}>
                <MembersPanel />
              </Suspense>
            </ViewGuard>
          </aside>
        )}
        <ModalHost />
      </div>
      <Toasts />
    </>
  );
}
