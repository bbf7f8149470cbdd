// Sections "Startup" and "Map": switches only.

import { isHosted, quitApp } from '../../desktop/host';
import { appStore, useApp } from '../../state';
import { Row, ToggleRow } from './rows';

export function StartupSection() {
  const autostart = useApp((s) => s.autostart);
  const startMinimized = useApp((s) => s.startMinimized);
  const store = appStore();
  return (
    <>
      <ToggleRow
        title="Launch at startup"
        hint="Start Tolven when you sign in to your computer, so the game link keeps running. Closing the window only hides it. Quit is in the tray menu."
        checked={autostart}
        onChange={(on) => void store.setAutostart(on)}
      />
      <ToggleRow
        title="Start minimized to tray"
        hint="When launched at startup, stay in the tray instead of opening the window."
        checked={startMinimized}
        onChange={(on) => store.setStartMinimized(on)}
      />
      {isHosted() && (
        // Desktops without a tray (GNOME without an extension) have no other way to quit.
        <Row title="Quit Tolven" hint="Ends the program: the game link, sharing and the overlay stop until you start it again.">
          <button type="button" className="btn" onClick={() => void quitApp().catch(() => {})}>
            Quit
          </button>
        </Row>
      )}
    </>
  );
}

export function MapSection() {
  const followMe = useApp((s) => s.followMe);
  const showPhases = useApp((s) => s.showPhases);
  const heat = useApp((s) => s.heat);
  const store = appStore();
  return (
    <>
      <ToggleRow
        title="Follow my character"
        hint="Switch server and planet automatically when you zone, and frame the floor you walk into."
        checked={followMe}
        onChange={(on) => store.setFollowMe(on)}
      />
      <ToggleRow
        title="Show story phases"
        hint="Class-story rooms and personal hangars. Hidden by default; turn this on if a room you expect is missing."
        checked={showPhases}
        onChange={(on) => store.setShowPhases(on)}
      />
      <ToggleRow title="Heatmap" hint="Where people roleplay on this server." checked={heat} onChange={(on) => store.setHeat(on)} />
    </>
  );
}
