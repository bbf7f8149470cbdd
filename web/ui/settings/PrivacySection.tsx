// Section "Privacy": what is shared, the history upload, what the server keeps, backups
// and the way out.

import { appStore, useApp } from '../../state';
import { PrivateMarker } from '../widgets';
import { Row, ToggleRow } from './rows';
import { ServerRecordView } from './ServerRecordView';
import { BackupRow } from './BackupRow';
import { netFailureText } from '../../presence/netErrors';

export function backfillLine(b: { running: boolean; done: number; total: number; error: string }): string | null {
  if (!b.running && b.done === 0) return null;
  const base = `${b.running ? 'Uploading' : 'Uploaded'} ${b.done.toLocaleString()} of ${b.total.toLocaleString()} logs`;
  return b.error ? `${base}. ${netFailureText(b.error)} Trying again.` : base;
}

export function PrivacySection() {
  const backfillOn = useApp((s) => s.backfillOn);
  const backfill = useApp((s) => s.backfill);
  const showSeen = useApp((s) => s.showSeen);
  const store = appStore();
  const progress = backfillLine(backfill);
  return (
    <>
      <div className="set-callout">
        <p>
          Sharing is per character and starts Invisible: set a character to In Character or Out of Character to put it on the map. Others
          see a name, a status and a place.
        </p>
        <button type="button" className="btn btn-small" onClick={() => store.openModal({ kind: 'notice' })}>
          Read the full notice
        </button>
      </div>
      <ToggleRow
        title="Upload log history"
        hint={
          <>
            Older positions from the combat logs on this device, for the characters you share, so the maps have history.
            {progress && (
              <span className="set-progress" data-testid="backfill-line">
                {progress}
              </span>
            )}
          </>
        }
        checked={backfillOn}
        onChange={(on) => store.setBackfill(on)}
      />
      <ToggleRow
        title="Show players seen in my log"
        hint="Real players your combat log mentions nearby (targeting, grouping), as dashed grey pins marked “Not on Tolven”."
        checked={showSeen}
        onChange={(on) => store.setShowSeen(on)}
      />
      <Row
        title="Notes and journal stay on this device"
        hint={
          <>
            Anything marked <PrivateMarker /> is stored here and nowhere else.
          </>
        }
      />
      {/* The way out comes before the longer rows, so it shows without scrolling. */}
      <Row
        title="Delete what this device sent"
        hint="Removes every character this device shared. Positions it sent stay in the heatmap without a name. Cannot be undone."
      >
        <button type="button" className="btn btn-danger" onClick={() => store.openModal({ kind: 'offboard' })}>
          Delete…
        </button>
      </Row>
      <ServerRecordView />
      <BackupRow />
    </>
  );
}
