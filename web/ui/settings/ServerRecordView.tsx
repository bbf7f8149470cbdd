// "What the server keeps about me": the presence server's answer for this installation,
// so a user can see what deletion would remove.

import { useCallback, useEffect, useState } from 'react';
import { RefreshCw } from 'lucide-react';
import { fetchServerRecord, totalRecords, type ServerRecord, type ServerSpan } from '../../desktop/privacy';
import { useApp } from '../../state';
import { plural } from './labels';
import { netFailureText } from '../../presence/netErrors';

type Load = { phase: 'loading' } | { phase: 'ok'; record: ServerRecord } | { phase: 'error'; message: string };

function day(ms: number | null): string {
  return ms === null ? '?' : new Date(ms).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
}

function spanText(s: ServerSpan, word: string): string {
  if (s.count === 0) return `no ${word}s`;
  const range = s.oldest !== null && s.newest !== null ? ` (${day(s.oldest)} to ${day(s.newest)})` : '';
  return `${plural(s.count, word)}${range}`;
}

export function ServerRecordView() {
  const serverUrl = useApp((s) => s.serverUrl);
  const installId = useApp((s) => s.uplink.installId);
  const [load, setLoad] = useState<Load>({ phase: 'loading' });
  const refresh = useCallback(
    (signal?: AbortSignal) => {
      if (!installId) {
        setLoad({ phase: 'error', message: 'Not connected to the presence server yet.' });
        return;
      }
      setLoad({ phase: 'loading' });
      fetchServerRecord(serverUrl, installId, signal).then(
        (record) => !signal?.aborted && setLoad({ phase: 'ok', record }),
        (e: unknown) => !signal?.aborted && setLoad({ phase: 'error', message: netFailureText(e) }),
      );
    },
    [serverUrl, installId],
  );
  useEffect(() => {
    const ctl = new AbortController();
    refresh(ctl.signal);
    return () => ctl.abort();
  }, [refresh]);

  return (
    <div className="set-server-record" data-testid="server-record">
      <div className="set-record-head">
        <div className="set-row-title">What the server keeps about me</div>
        <button type="button" className="btn btn-small" onClick={() => refresh()} disabled={load.phase === 'loading'}>
          <RefreshCw size={13} aria-hidden="true" /> Refresh
        </button>
      </div>
      {load.phase === 'loading' && <div className="set-row-hint">Asking the server…</div>}
      {load.phase === 'error' && <div className="set-row-hint set-error">{load.message}</div>}
      {load.phase === 'ok' && <RecordBody record={load.record} />}
    </div>
  );
}

function RecordBody({ record }: { record: ServerRecord }) {
  const total = totalRecords(record);
  if (total.characters === 0 && total.friends === 0) {
    return <div className="set-row-hint">Nothing. No character of this device is on the server.</div>;
  }
  return (
    <>
      <div className="set-row-hint">
        {plural(total.characters, 'character')}, {plural(total.positions, 'position')}, {plural(total.sightings, 'sighting')},{' '}
        {plural(total.friends, 'friend')}.
      </div>
      <ul className="set-record-list selectable">
        {record.characters.map((c) => (
          <li key={`${c.server}:${c.characterId}`}>
            <b>{c.characterName}</b> <span className="set-faint">{c.server}</span> · {spanText(c.positions, 'position')} ·{' '}
            {spanText(c.sightings, 'sighting')}
          </li>
        ))}
        {record.friends.length > 0 && (
          <li>
            Friends: {record.friends.map((f) => f.characterName ?? `${f.server}:${f.characterId}`).join(', ')}
          </li>
        )}
      </ul>
    </>
  );
}
