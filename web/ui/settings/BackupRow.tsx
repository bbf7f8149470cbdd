// "Back up…" and "Restore…": notes, journal, friends and met records to and from one file.
// Inside the host "Restore…" also offers the automatic backups, newest first.

import { useRef, useState } from 'react';
import { DropdownMenu } from 'radix-ui';
import { readBackupFile, restoreBackup, restoreSummary, saveBackup } from '../../desktop/backup';
import { hostBackupFolder, listAutoBackups, readAutoBackup, type AutoBackup } from '../../desktop/autoBackup';
import { isHosted } from '../../desktop/host';
import { appStore } from '../../state';
import { Row } from './rows';

const backupDate = new Intl.DateTimeFormat(undefined, { weekday: 'short', day: 'numeric', month: 'short', year: 'numeric', hour: '2-digit', minute: '2-digit' });

/** "Restore…" with the automatic backups listed by date above "Choose a file…". */
function RestoreMenu({ disabled, onPick, onFile }: { disabled: boolean; onPick: (b: AutoBackup) => void; onFile: () => void }) {
  const [found, setFound] = useState<AutoBackup[] | string | null>(null);
  return (
    <DropdownMenu.Root
      onOpenChange={(open) => {
        if (!open) return;
        setFound(null);
        listAutoBackups(hostBackupFolder).then(setFound, (e: unknown) => setFound(message(e)));
      }}
    >
      <DropdownMenu.Trigger asChild>
        <button type="button" className="btn" disabled={disabled}>
          Restore…
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="menu restore-menu" align="end" sideOffset={6}>
          <DropdownMenu.Label className="menu-title">Automatic backups</DropdownMenu.Label>
          {found === null && <div className="menu-hint restore-note">Looking…</div>}
          {typeof found === 'string' && <div className="menu-hint restore-note set-error">{found}</div>}
          {Array.isArray(found) && found.length === 0 && <div className="menu-hint restore-note">None yet: Tolven makes one each day it runs.</div>}
          {Array.isArray(found) &&
            found.map((b) => (
              <DropdownMenu.Item key={b.name} className="menu-item" onSelect={() => onPick(b)}>
                <span className="menu-text">
                  <span className="menu-label">{backupDate.format(b.at)}</span>
                  {b.reason === 'update' && <span className="menu-hint">Before an update</span>}
                </span>
              </DropdownMenu.Item>
            ))}
          <DropdownMenu.Separator className="menu-separator" />
          <DropdownMenu.Item className="menu-item" onSelect={onFile}>
            <span className="menu-label">Choose a file…</span>
          </DropdownMenu.Item>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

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
      {isHosted() ? (
        <RestoreMenu
          disabled={busy}
          onFile={() => input.current?.click()}
          onPick={(b) =>
            void run(async () => restoreSummary(await restoreBackup(appStore(), await readAutoBackup(hostBackupFolder, b.name))))
          }
        />
      ) : (
        <button type="button" className="btn" disabled={busy} onClick={() => input.current?.click()}>
          Restore…
        </button>
      )}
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
