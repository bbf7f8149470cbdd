// "Back up…" and "Restore…": notes, journal, friends and met records to and from one file.

import { useRef, useState } from 'react';
import { readBackupFile, restoreBackup, restoreSummary, saveBackup } from '../../desktop/backup';
import { appStore } from '../../state';
import { Row } from './rows';

type Outcome = { ok: boolean; text: string } | null;

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function BackupRow() {
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const input = useRef<HTMLInputElement>(null);
  const run = async (work: () => Promise<string>) => {
    setBusy(true);
    try {
      setOutcome({ ok: true, text: await work() });
    } catch (e) {
      setOutcome({ ok: false, text: message(e) });
    } finally {
      setBusy(false);
    }
  };
  return (
    <Row
      title="Backups"
      hint={
        <>
          Notes, journal entries, friends and the people you met, in one file you keep.
          {outcome && (
            <span className={outcome.ok ? 'set-outcome' : 'set-outcome set-error'} role="status">
              {' '}
              {outcome.text}
            </span>
          )}
        </>
      }
    >
      <button
        type="button"
        className="btn"
        disabled={busy}
        onClick={() =>
          run(async () => {
            const saved = await saveBackup(appStore());
            return saved.path ? `Saved to ${saved.path}.` : `Saved as ${saved.name}.`;
          })
        }
      >
        Back up…
      </button>
      <button type="button" className="btn" disabled={busy} onClick={() => input.current?.click()}>
        Restore…
      </button>
      <input
        ref={input}
        type="file"
        accept=".json,application/json"
        hidden
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = '';
          if (file) void run(async () => restoreSummary(await restoreBackup(appStore(), await readBackupFile(file))));
        }}
      />
    </Row>
  );
}
