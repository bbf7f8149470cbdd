// A thin bar above the top bar while an update is on its way or ready.

import { appStore, useApp } from '../../state';

export function UpdateBar() {
  const update = useApp((s) => s.update);
  switch (update.phase) {
    case 'available':
      return <div className="update-bar" data-phase="available">Tolven {update.version} is available.</div>;
    case 'downloading':
      return (
        <div className="update-bar" data-phase="downloading">
          Downloading Tolven {update.version}
          {update.progress > 0 && ` · ${Math.round(update.progress * 100)}%`}
        </div>
      );
    case 'ready':
      return (
        <div className="update-bar" data-phase="ready">
          <span>Tolven {update.version} is ready.</span>
          <button type="button" className="btn btn-small btn-primary" onClick={() => void appStore().restartToUpdate()}>
            Restart to update
          </button>
        </div>
      );
    default:
      return null;
  }
}
