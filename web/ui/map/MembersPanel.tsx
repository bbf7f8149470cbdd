// The people on the shown planet, by status, beside the map. Hovering a row hovers
// the player's pin (and picks its floor as the reference height); a click opens
// the profile.

import { Heart } from 'lucide-react';
import { appStore, selectPlayersOnPlanet, useApp } from '../../state';
import { useShownPlayers } from '../widgets/streamer';
import { isLfrp } from './pins';
import { memberGroups, memberLine } from './members';
import { usePlanet } from './MapView';
import { Avatar, Tip, relativeTime } from '../widgets';

export function MembersPanel() {
  const planet = usePlanet();
  const players = useShownPlayers(useApp((s) => selectPlayersOnPlanet(s, s.server, planet.slug)));
  const search = useApp((s) => s.search);
  const friends = useApp((s) => s.friends);
  const hoverKey = useApp((s) => s.hoverKey);
  const clock = useApp((s) => s.clock);
  const groups = memberGroups(players, search, friends);
  const now = Math.max(clock, Date.now());
  return (
    <div className="members" data-testid="members">
      <div className="members-head">
        <span>On this planet</span>
        <span className="members-count">{players.length}</span>
      </div>
      <div className="members-body">
        {groups.length === 0 && <div className="members-empty">No one on Tolven here right now.</div>}
        {groups.map((g) => (
          <section key={g.id} className="members-group" data-group={g.id}>
            <Tip text={g.tooltip} side="left">
              <div className="members-group-head">
                {g.id !== 'seen' && <span className="map-dot" data-status={g.id} />}
                {g.title}
                <span className="members-group-count">{g.players.length}</span>
              </div>
            </Tip>
            {g.players.map((p) => (
              <button
                type="button"
                key={p.key}
                data-key={p.key}
                className={`member${p.key === hoverKey ? ' is-hovered' : ''}${p.isSeen ? ' is-seen' : ''}`}
                onPointerEnter={() => appStore().setHover(p.key)}
                onPointerLeave={() => appStore().setHover(null)}
                onClick={() => appStore().openModal({ kind: 'profile', key: p.key })}
              >
                <Avatar player={p} size="small" status={p.isSeen ? undefined : p.status} ghost={p.isSeen} />
                <span className="member-text">
                  <span className="member-name">
                    <span className="member-name-text">{p.name}</span>
                    {p.isMe && <span className="member-tag">YOU</span>}
                    {Object.prototype.hasOwnProperty.call(friends, p.key) && (
                      <Tip text="Friend">
                        <span className="member-friend" aria-label="Friend">
                          <Heart size={11} fill="currentColor" />
                        </span>
                      </Tip>
                    )}
                    {isLfrp(p) && <span className="member-tag member-tag-lfrp">LFRP</span>}
                  </span>
                  <span className="member-line">{memberLine(p, planet.id, now, relativeTime)}</span>
                </span>
              </button>
            ))}
          </section>
        ))}
      </div>
    </div>
  );
}
