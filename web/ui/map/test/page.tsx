// A page with the map view and the members panel over the real store, for the
// Chromium tests and screenshots: the store boots against the development server's
// file bridge and the presence server the build points at. Tests reach the store as
// window.tolvenStore and read the open dialog from [data-testid="modal"].
import '../../styles/index.css';
import { useEffect } from 'react';
import { createRoot } from 'react-dom/client';
import { Tooltip } from 'radix-ui';
import { appStore, useApp } from '../../../state';
import { MapView, MembersPanel } from '../index';

(window as unknown as { tolvenStore: unknown }).tolvenStore = appStore();

function Page() {
  useEffect(() => {
    if (!new URLSearchParams(location.search).has('noboot')) void appStore().boot();
    const clock = setInterval(() => appStore().tick(Date.now()), 5000);
    return () => clearInterval(clock);
  }, []);
  const modal = useApp((s) => s.modal);
  const membersOpen = useApp((s) => s.membersOpen);
  return (
    <div style={{ display: 'grid', gridTemplateColumns: membersOpen ? '1fr 248px' : '1fr', height: '100vh' }}>
      <main style={{ position: 'relative', minWidth: 0, minHeight: 0 }}>
        <MapView />
      </main>
      {membersOpen && (
        <aside style={{ minHeight: 0, borderLeft: '1px solid var(--line-soft)' }}>
          <MembersPanel />
        </aside>
      )}
      <div data-testid="modal" style={{ display: 'none' }}>
        {modal ? JSON.stringify(modal) : ''}
      </div>
    </div>
  );
}

createRoot(document.getElementById('root')!).render(
  <Tooltip.Provider delayDuration={350} skipDelayDuration={300}>
    <Page />
  </Tooltip.Provider>,
);
