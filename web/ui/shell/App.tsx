// A plain status page for the main window: enough to watch the game link and the
// presence uplink work in the real host until the full shell replaces it.

import { useEffect, useState } from 'react';
import { appStore, useApp, selectActivePlayer, selectActiveStatus, type Toast } from '../../state';

const LINK_LABELS: Record<string, string> = {
  idle: 'Idle',
  scanning: 'Scanning',
  live: 'Live',
  nolog: 'No combat log found',
  error: 'Error',
};

const UPLINK_LABELS: Record<string, string> = {
  off: 'Off',
  idle: 'Connected',
  sending: 'Sending',
  live: 'Live',
  error: 'Error',
};

function useRecentToasts(max = 8): readonly Toast[] {
  const [toasts, setToasts] = useState<readonly Toast[]>(() => appStore().recentToasts().slice(-max));
  useEffect(() => appStore().onToast(() => setToasts(appStore().recentToasts().slice(-max))), [max]);
  return toasts;
}

export function App() {
  useEffect(() => {
    void appStore().boot();
    const clock = setInterval(() => appStore().tick(Date.now()), 5000);
    return () => clearInterval(clock);
  }, []);

  const link = useApp((s) => s.link);
  const paths = useApp((s) => s.paths);
  const me = useApp(selectActivePlayer);
  const status = useApp(selectActiveStatus);
  const uplink = useApp((s) => s.uplink);
  const server = useApp((s) => s.server);
  const livePlayers = useApp((s) => s.livePlayers);
  const toasts = useRecentToasts();

  return (
    <main data-view="main" style={{ fontFamily: 'system-ui, sans-serif', padding: 16, lineHeight: 1.5 }}>
      <h1>Tolven</h1>
      <section data-part="link">
        <h2>Game link</h2>
        <div>
          Status: <b data-field="link-status">{LINK_LABELS[link.status] ?? link.status}</b>
          {link.status === 'scanning' && link.progress[1] > 0 && ` (${link.progress[0]}/${link.progress[1]})`}
        </div>
        <div>
          File: <span data-field="link-file">{link.file ?? '—'}</span> · lines: {link.lines}
        </div>
        {link.error && (
          <div data-field="link-error" style={{ color: '#ff7a6b' }}>
            {link.error}
          </div>
        )}
        <div>Combat logs: {paths?.logsDir ?? '—'}</div>
      </section>
      <section data-part="character">
        <h2>Active character</h2>
        {me ? (
          <div data-field="active">
            {me.name} ({me.key}) · {me.areaName} · {status.status}
            {status.lfrp && ' · LFRP'}
            {status.instance != null && ` · i${status.instance}`}
          </div>
        ) : (
          <div data-field="active">none yet</div>
        )}
      </section>
      <section data-part="uplink">
        <h2>Presence</h2>
        <div>
          Uplink: <b data-field="uplink-status">{UPLINK_LABELS[uplink.status] ?? uplink.status}</b>
          {uplink.status === 'error' && uplink.lastError && `: ${uplink.lastError}`}
        </div>
        <div data-field="uplink-counts">
          queued {uplink.queued} · sent {uplink.sent} · live players on {server}: {Object.keys(livePlayers).length}
        </div>
      </section>
      <section data-part="toasts">
        <h2>Messages</h2>
        <ul data-field="toasts">
          {toasts.map((t) => (
            <li key={t.id} data-kind={t.kind}>
              {t.message}
            </li>
          ))}
        </ul>
      </section>
    </main>
  );
}
