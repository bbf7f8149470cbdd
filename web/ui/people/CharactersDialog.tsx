// "Your characters": every own character the logs found, and those only the settings folder knows.

import type { LogCharacter, RosterEntry } from '../../gamelink';
import { appStore, useApp } from '../../state';
import { planetForArea, serverNames } from '../../world';
import { Avatar, Tip, relativeTime } from '../widgets';
import { safeHue } from './findProfile';

/** Roster characters on a known server that no log has shown. */
export function settingsOnly(roster: readonly RosterEntry[], chars: readonly LogCharacter[]): RosterEntry[] {
  const inLogs = new Set(chars.map((c) => `${c.server}:${c.name.toLowerCase()}`));
  return roster.filter((r) => r.server in serverNames && !inLogs.has(`${r.server}:${r.name.toLowerCase()}`));
}

function initialsOfServer(name: string): string {
  return name
    .split(/\s+/)
    .filter(Boolean)
    .map((w) => w[0])
    .join('');
}

export function CharactersDialog({ close }: { close?: () => void }) {
  const myChars = useApp((s) => s.myChars);
  const roster = useApp((s) => s.rosterList);
  const activeKey = useApp((s) => s.activeKey);
  const clock = useApp((s) => s.clock);
  const store = appStore();
  const done = close ?? (() => store.openModal(null));
  const chars = [...myChars].sort((a, b) => b.lastSeen - a.lastSeen);
  const extra = settingsOnly(roster, myChars);
  return (
    <div className="pp-chars" data-dialog="characters">
      <header className="pp-chars-head">
        <h2>Your characters</h2>
        <p className="pp-faint">Found in your combat logs and settings folder. Pick who you are playing as.</p>
      </header>
      <div className="pp-label">Seen in your combat logs · {chars.length}</div>
      <ul className="pp-char-list">
        {chars.map((c) => {
          const key = `${c.server}:${c.id}`;
          const place = planetForArea(c.area)?.name ?? c.area?.name ?? '-';
          return (
            <li key={key}>
              <div
                role="button"
                tabIndex={0}
                className={key === activeKey ? 'pp-char on' : 'pp-char'}
                data-key={key}
                aria-current={key === activeKey}
                onClick={() => {
                  store.setActive(key);
                  done();
                }}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' || e.key === ' ') {
                    e.preventDefault();
                    store.setActive(key);
                    done();
                  }
                }}
              >
                <Avatar player={{ name: c.name, hue: safeHue(c.id) }} background="var(--bg-raised)" />
                <span className="pp-char-text">
                  <span className="pp-char-name ellipsis">{c.name}</span>
                  <span className="pp-faint ellipsis">{serverNames[c.server] ?? c.server}</span>
                </span>
                <span className="pp-char-where">
                  <span className="ellipsis">{place}</span>
                  <span className="pp-faint">{relativeTime(c.lastSeen, clock)}</span>
                </span>
                <button
                  type="button"
                  className="pp-small-btn"
                  data-action="profile"
                  onClick={(e) => {
                    e.stopPropagation();
                    store.openModal({ kind: 'profile', key });
                  }}
                >
                  Profile
                </button>
              </div>
            </li>
          );
        })}
      </ul>
      <div className="pp-label">Only in the settings folder · {extra.length}</div>
      <p className="pp-faint pp-hint">No recent combat log for these. Log in once with combat logging enabled and they appear above.</p>
      <div className="pp-tags">
        {extra.map((r) => {
          const server = serverNames[r.server] ?? r.server;
          return (
            <Tip key={`${r.server}:${r.name}`} text={server}>
              <span className="pp-tag" tabIndex={0} data-roster={r.name}>
                {r.name} · {initialsOfServer(server)}
              </span>
            </Tip>
          );
        })}
      </div>
      <footer className="pp-foot">
        <button type="button" className="pp-btn primary" data-action="done" onClick={done}>
          Done
        </button>
      </footer>
    </div>
  );
}
