// Section "About": version and updates, the presence server's state, hotkeys, fine print.

import { isHosted } from '../../desktop/host';
import { modKeyLabel, shortcutLabel } from '../../gamelink';
import { appStore, useApp } from '../../state';
import { Logo } from '../shell/Logo';
import { KV, Dot } from './rows';
import { labelOf, uplinkDot, uplinkLabels } from './labels';
import { netFailureText } from '../../presence/netErrors';

function UpdateControl() {
  const update = useApp((s) => s.update);
  const store = appStore();
  switch (update.phase) {
    case 'ready':
      return (
        <button type="button" className="link-button" onClick={() => void store.restartToUpdate()}>
          Restart to update to {update.version}
        </button>
      );
    case 'downloading':
      return <>downloading {update.version}</>;
    case 'available':
      return <>{update.version} is available</>;
    case 'manual':
      return <>this build updates through its package manager or by hand</>;
    default:
      return (
        <button type="button" className="link-button" onClick={() => void store.checkUpdate()}>
          {update.phase === 'error' ? 'Could not check for updates. Try again' : 'Check for updates'}
        </button>
      );
  }
}

export function AboutSection() {
  const version = useApp((s) => s.version);
  const uplink = useApp((s) => s.uplink);
  return (
    <>
      <div className="set-about-brand">
        <Logo size={40} />
        <div>
          <div className="set-wordmark">Tolven</div>
          <div className="set-row-hint">Where roleplay is happening in SWTOR</div>
        </div>
      </div>
      <div className="set-kvs">
        <KV k="Version">
          Tolven {version || '…'}
          {isHosted() && (
            <>
              {' · '}
              <UpdateControl />
            </>
          )}
        </KV>
        <KV k="Server">
          <Dot look={uplinkDot(uplink.status)} /> {labelOf(uplinkLabels, uplink.status)}
          {uplink.lastError ? `: ${netFailureText(uplink.lastError)}` : ''}
        </KV>
        <KV k="Hotkeys">
          {modKeyLabel}+K search · {shortcutLabel('O')} overlay · {shortcutLabel('L')} lock overlay
        </KV>
      </div>
      <p className="set-fine">
        Tolven is a fan project, not affiliated with Electronic Arts, BioWare, Broadsword or Lucasfilm. Star Wars: The Old Republic and
        related marks belong to their owners.
      </p>
    </>
  );
}
