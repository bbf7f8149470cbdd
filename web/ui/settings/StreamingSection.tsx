// Section "Streaming and alerts": streamer mode with its shortcut, and which people coming
// online raise a desktop notification.

import { useEffect, useState, type KeyboardEvent } from 'react';
import { isHosted } from '../../desktop/host';
import { shortcutText } from '../../desktop/shortcutText';
import { streamerShortcut } from '../../state/companion';
import { appStore, useApp } from '../../state';
import { Row, ToggleRow } from './rows';

function ShortcutRow() {
  const [current, setCurrent] = useState(streamerShortcut);
  const [recording, setRecording] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  useEffect(() => setProblem(null), [recording]);

  const apply = async (accelerator: string) => {
    setRecording(false);
    const refused = await appStore().setStreamerShortcut(accelerator);
    if (refused) setProblem(`That shortcut cannot be used: ${refused}`);
    setCurrent(streamerShortcut());
  };
  const onKey = (e: KeyboardEvent<HTMLButtonElement>) => {
    e.preventDefault();
    if (e.key === 'Escape') return setRecording(false);
    const read = shortcutText(e);
    if (read.accelerator) void apply(read.accelerator);
    else if (read.problem) setProblem(read.problem);
  };
  return (
    <Row
      title="Streamer mode shortcut"
      hint={
        <>
          {isHosted() ? 'Works while the game has the focus too.' : 'Works inside the Tolven app only.'}
          {problem && <span className="set-error"> {problem}</span>}
        </>
      }
    >
      <button
        type="button"
        className={recording ? 'btn shortcut-field recording' : 'btn shortcut-field'}
        aria-label="Streamer mode shortcut"
        onClick={() => setRecording(true)}
        onBlur={() => setRecording(false)}
        onKeyDown={recording ? onKey : undefined}
      >
        {recording ? 'Press the keys…' : current ? current.replace('CommandOrControl', 'Ctrl') : 'None'}
      </button>
      {current && !recording && (
        <button type="button" className="btn" onClick={() => void apply('')}>
          Clear
        </button>
      )}
    </Row>
  );
}

export function StreamingSection() {
  const streamer = useApp((s) => s.streamerMode);
  const alerts = useApp((s) => s.onlineAlerts);
  const store = appStore();
  return (
    <>
      <ToggleRow
        title="Streamer mode"
        hint="Others show by their initials, your own planet, area and instance stay hidden, and notes and journal text are blurred until you point at them. What you share does not change."
        checked={streamer}
        onChange={(on) => store.setStreamerMode(on)}
      />
      <ShortcutRow />
      <ToggleRow
        title="Friends coming online"
        hint="A desktop notification when a friend appears on this server or starts looking for RP; at most one per friend every 10 minutes. Click it to open their profile."
        checked={alerts.friends}
        onChange={(on) => store.setOnlineAlerts({ friends: on })}
      />
      <ToggleRow
        title="Everyone else coming online"
        hint="The same for every roleplayer on this server, friend or not."
        checked={alerts.everyone}
        onChange={(on) => store.setOnlineAlerts({ everyone: on })}
      />
      <ToggleRow
        title="Quiet while In Character"
        hint="No notifications while your character is In Character."
        checked={alerts.quietInCharacter}
        onChange={(on) => store.setOnlineAlerts({ quietInCharacter: on })}
      />
    </>
  );
}
