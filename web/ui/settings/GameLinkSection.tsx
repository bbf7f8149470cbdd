// Section "Game link": what the link reads and follows, and the folders it reads from.

import { useState } from 'react';
import { appStore, useApp } from '../../state';
import { KV, Dot, PathRow } from './rows';
import { labelOf, linkDot, linkLabels, plural } from './labels';

/** Folders the user chose themselves; the install folder alone does not make the game data custom. */
export function hasCustomFolders(custom: object): boolean {
  return Object.entries(custom).some(([k, v]) => k !== 'installDir' && !!v);
}

export function GameLinkSection() {
  const link = useApp((s) => s.link);
  const paths = useApp((s) => s.paths);
  const custom = useApp((s) => s.pathsCustom);
  const myChars = useApp((s) => s.myChars);
  const roster = useApp((s) => s.rosterList);
  const live = useApp((s) => s.live);
  const scanMs = useApp((s) => s.scanMs);
  const anySet = Object.values(custom).some(Boolean);
  const [advanced, setAdvanced] = useState(anySet);
  const store = appStore();
  return (
    <>
      <div className="set-kvs">
        <KV k="Status">
          <Dot look={linkDot(link.status)} /> {labelOf(linkLabels, link.status)}
          {link.error ? `: ${link.error}` : ''}
        </KV>
        <KV k="Game data">
          {hasCustomFolders(custom) ? 'Custom folders' : 'Auto-detected'}{' '}
          <button type="button" className="link-button" onClick={() => setAdvanced(!advanced)} aria-expanded={advanced}>
            {advanced ? 'hide' : 'advanced…'}
          </button>
        </KV>
        <KV k="Following">{link.file ?? '-'}</KV>
        <KV k="Parsed">
          {link.lines.toLocaleString()} lines
          {link.overlongLines ? ` (${plural(link.overlongLines, 'over-long line')} skipped)` : ''} · {plural(myChars.length, 'character')} in logs · {roster.length.toLocaleString()} in
          settings · scan {scanMs} ms
        </KV>
        {live?.area && (
          <KV k="Live area">
            {live.area.name}
            {live.area.mode ? ` · ${live.area.mode}` : ''}
          </KV>
        )}
        {live?.pos && (
          <KV k="Live position">
            x {live.pos.x.toFixed(1)} · y {live.pos.y.toFixed(1)} · z {live.pos.z.toFixed(1)} · {live.pos.at}
          </KV>
        )}
      </div>
      {advanced && (
        <div className="set-box" data-testid="advanced">
          <p className="set-note">Tolven finds these folders on its own. Change them only if your game keeps them somewhere unusual.</p>
          <PathRow
            title="Combat logs"
            pickerTitle="Choose the SWTOR CombatLogs folder"
            current={paths?.logsDir ?? ''}
            onPick={(logsDir) => void store.setPaths({ logsDir })}
          />
          <PathRow
            title="Settings dir"
            pickerTitle="Choose the SWTOR settings folder"
            current={paths?.settingsDir ?? ''}
            onPick={(settingsDir) => void store.setPaths({ settingsDir })}
          />
        </div>
      )}
      <div className="set-buttons">
        <button type="button" className="btn" onClick={() => void store.rescan()}>
          Rescan logs
        </button>
        {anySet && (
          <button type="button" className="btn" onClick={() => void store.resetPaths()}>
            Reset folders to default
          </button>
        )}
      </div>
      <p className="set-note">
        Tolven reads the combat log (<b>Preferences → Combat Logging → Enable Combat Logging to File</b>) and the settings folder for
        character names. A position arrives whenever the game logs an event.
      </p>
    </>
  );
}
