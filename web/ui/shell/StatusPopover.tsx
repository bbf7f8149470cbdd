// What the user shares for the active character: status, instance, and which character
// is active.

import { Check } from 'lucide-react';
import { instanceNumbers, presenceStatuses, type PresenceStatus } from '../../presence';
import { appStore, selectActivePlayer, selectActiveStatus, useApp } from '../../state';
import type { LogCharacter } from '../../gamelink';
import { hueOf } from '../../presence';
import { planetForArea, serverNames } from '../../world';
import { Avatar, Tip } from '../widgets';
import { useStreamerMode } from '../widgets/streamer';

const statusOrder: PresenceStatus[] = ['ic', 'ooc', 'invisible'];

/** Why the statuses cannot be picked yet. */
export const noCharacterTip = 'No character linked yet: play one with combat logging on, and its status can be set here.';

/** The four characters seen most recently, newest first. */
export function recentCharacters(chars: readonly LogCharacter[], n = 4): LogCharacter[] {
  return [...chars].sort((a, b) => b.lastSeen - a.lastSeen).slice(0, n);
}

function whereOf(c: LogCharacter): string {
  return planetForArea(c.area)?.name ?? c.area?.name ?? '-';
}

export function StatusPopover({ close }: { close: () => void }) {
  const me = useApp(selectActivePlayer);
  const status = useApp(selectActiveStatus);
  const myChars = useApp((s) => s.myChars);
  const activeKey = useApp((s) => s.activeKey);
  const store = appStore();
  const recent = recentCharacters(myChars);
  const streamer = useStreamerMode();

  return (
    <div className="status-pop">
      {me && (
        <div className="pop-me">
          <Avatar player={me} status={status.status} size="large" background="var(--bg-raised)" />
          <div className="pop-me-text">
            <div className="pop-me-name ellipsis">{me.name}</div>
            <div className="pop-me-server ellipsis">{serverNames[me.server] ?? me.server}</div>
          </div>
          <button
            type="button"
            className="btn btn-small"
            onClick={() => {
              store.openModal({ kind: 'profile', key: me.key });
              close();
            }}
          >
            Profile
          </button>
        </div>
      )}
      <div className="pop-section">Status</div>
      {statusOrder.map((s) => {
        const info = presenceStatuses[s];
        const current = status.status === s;
        // Without a character a status has nothing to apply to: shown disabled (still
        // hoverable, so its tooltip can say why) rather than doing nothing on a click.
        const item = (
          <button
            key={s}
            type="button"
            className="pop-item"
            data-status={s}
            aria-pressed={current}
            aria-disabled={!me || undefined}
            data-active={current || undefined}
            onClick={() => {
              if (me) store.setStatus(s);
            }}
          >
            <span className="status-dot" style={{ background: info.color }} />
            <span className="pop-item-text">
              <span className="pop-item-label">{info.label}</span>
              <span className="pop-item-hint">{info.hint}</span>
            </span>
            {current && <Check size={15} className="pop-item-check" />}
          </button>
        );
        return me ? (
          item
        ) : (
          <Tip key={s} text={noCharacterTip}>
            {item}
          </Tip>
        );
      })}
      {status.status !== 'invisible' && (
        <div className="pop-instance">
          <div className="pop-item-text">
            <span className="pop-item-label">Instance</span>
            <span className="pop-item-hint">
              {streamer
                ? 'Hidden in streamer mode'
                : status.instance != null
                  ? `You are on instance ${status.instance}`
                  : 'Not set. Resets on zone change'}
            </span>
          </div>
          {/* Still usable while streaming: blurred like notes, clear under the pointer. */}
          <div className={`instance-picker ${streamer ? 'streamer-blur' : ''}`} role="group" aria-label="Instance">
            <Tip text="Not set">
              <button
                type="button"
                className="instance-button"
                aria-label="Not set"
                data-active={status.instance == null || undefined}
                onClick={() => store.setInstance(null)}
              >
                -
              </button>
            </Tip>
            {instanceNumbers.map((n) => (
              <button
                key={n}
                type="button"
                className="instance-button"
                data-active={status.instance === n || undefined}
                onClick={() => store.setInstance(status.instance === n ? null : n)}
              >
                {n}
              </button>
            ))}
          </div>
        </div>
      )}
      {recent.length > 0 && (
        <>
          <div className="pop-divider" />
          <div className="pop-section">Switch character</div>
          {recent.map((c) => {
            const key = `${c.server}:${c.id}`;
            return (
              <button
                key={key}
                type="button"
                className="pop-item pop-char"
                data-key={key}
                data-active={key === activeKey || undefined}
                onClick={() => {
                  store.setActive(key);
                  close();
                }}
              >
                <Avatar player={{ name: c.name, hue: hueOf(c.id) }} size="small" />
                <span className="pop-item-text">
                  <span className="pop-item-label ellipsis">{c.name}</span>
                  <span className="pop-item-hint ellipsis">
                    {serverNames[c.server] ?? c.server}{streamer ? '' : ` · ${whereOf(c)}`}
                  </span>
                </span>
                {key === activeKey && <Check size={15} className="pop-item-check" />}
              </button>
            );
          })}
          <button
            type="button"
            className="pop-item pop-all"
            onClick={() => {
              store.openModal({ kind: 'characters' });
              close();
            }}
          >
            <span className="pop-item-label">All characters…</span>
          </button>
        </>
      )}
    </div>
  );
}
