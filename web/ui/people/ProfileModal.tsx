// One person's profile: where they are or were, their status, how often the user met them,
// and the user's notes. Seen people (known only from logs or by name) get a plainer page.

import { useLayoutEffect, useRef, useState } from 'react';
import { NotebookPen, X } from 'lucide-react';
import { activityOf, lfrpColor, presenceStatuses, type PlayerView, type PresenceStatus } from '../../presence';
import { appStore, selectActiveStatus, useApp } from '../../state';
import { classInfo, placeName, planetById, planetBySlug, planetIconUrl, planetMaps, resolveLocation, serverNames } from '../../world';
import { viewFrame } from '../map/camera';
import { fastImage } from '../map/pins';
import { generatedPlanetPicture } from '../map/planetPicture';
import { Avatar, FactionMark, PlaceIcon, PlanetIcon, Tip, isFaction, relativeTime } from '../widgets';
import { FriendChip, FriendControl } from './FriendControl';
import { NotesPanel } from './NotesPanel';
import { SeenAround } from './SeenAround';
import { useShownName } from '../widgets/streamer';

const statusOrder: PresenceStatus[] = ['ic', 'ooc', 'invisible'];

function serverName(id: string): string {
  return serverNames[id] ?? id;
}

function JournalButton({ player }: { player: PlayerView }) {
  return (
    <Tip text="A journal entry with this person already in it">
      <button type="button" className="pp-btn" data-action="journal" onClick={() => void appStore().startEntryWith(player)}>
        <NotebookPen size={14} aria-hidden="true" /> Journal
      </button>
    </Tip>
  );
}

/**
 * The planet's generated picture across the banner, beneath its icon: the band is never
 * empty, also when the tile server cannot be reached.
 */
function BannerPicture({ slug }: { slug: string }) {
  const ref = useRef<HTMLCanvasElement>(null);
  useLayoutEffect(() => {
    const planet = planetBySlug(slug);
    const canvas = ref.current;
    if (!planet || !canvas) return;
    const entry = planetMaps(planet.id);
    const picture = fastImage(generatedPlanetPicture(planet, viewFrame(planet, !!entry && entry.maps.length > 0)));
    const dpr = window.devicePixelRatio || 1;
    canvas.width = Math.round(canvas.clientWidth * dpr);
    canvas.height = Math.round(canvas.clientHeight * dpr);
    const g = canvas.getContext('2d');
    if (!g || canvas.width === 0 || canvas.height === 0) return;
    // the picture's middle band, as wide as the picture
    const band = (900 * canvas.height) / canvas.width;
    g.drawImage(picture, 0, 450 - band / 2, 900, band, 0, 0, canvas.width, canvas.height);
  }, [slug]);
  return <canvas className="pp-banner-map" ref={ref} data-part="banner-picture" aria-hidden="true" />;
}

function Banner({ slug, close }: { slug?: string; close: () => void }) {
  const icon = planetIconUrl(slug);
  return (
    <div className={icon ? 'pp-banner pp-banner-planet' : 'pp-banner'} data-part="banner">
      {icon && slug && <BannerPicture slug={slug} />}
      {icon && <span className="pp-banner-picture" style={{ backgroundImage: `url("${icon}")` }} aria-hidden="true" />}
      <button type="button" className="pp-icon-btn pp-close" aria-label="Close" data-action="close" onClick={close}>
        <X size={16} aria-hidden="true" />
      </button>
    </div>
  );
}

function SeenProfile({ player, close }: { player: PlayerView; close: () => void }) {
  const friend = useApp((s) => s.friends[player.key]);
  const met = useApp((s) => s.met[player.key]);
  const clock = useApp((s) => s.clock);
  const planet = planetById(player.planetId);
  const shown = useShownName();
  return (
    <div className="pp-profile" data-profile="seen">
      <Banner close={close} />
      <div className="pp-head">
        <Avatar player={player} size="large" ghost />
        <div className="pp-head-text">
          <h2 className="pp-name ellipsis">{shown(player.name)}</h2>
          <div className="pp-sub">
            <span>{serverName(player.server)}</span>
            <span className="pp-chip" data-chip="not-on-tolven">Not on Tolven</span>
            <FriendChip friend={friend} />
          </div>
        </div>
      </div>
      <div className="pp-actions">
        <JournalButton player={player} />
        <FriendControl player={player} />
      </div>
      <div className="pp-columns">
        <div className="pp-column">
          <dl className="pp-facts">
            <div className="pp-fact" data-fact="last-seen">
              <dt>Last seen</dt>
              <dd>{relativeTime(player.lastActive, clock)}</dd>
            </div>
            <div className="pp-fact" data-fact="seen-where">
              <dt>Seen where</dt>
              <dd>
                {planet ? (
                  <>
                    <PlanetIcon slug={planet.slug} size={18} faction={planet.faction} /> {planet.name}
                  </>
                ) : (
                  <>
                    <PlaceIcon areaId={player.planetId} areaName={player.areaName} /> {placeName(player.planetId, player.areaName)}
                  </>
                )}
              </dd>
            </div>
          </dl>
          {met && <SeenAround record={met} name={shown(player.name)} now={clock} />}
        </div>
        <div className="pp-column">
          <NotesPanel player={player} />
        </div>
      </div>
      <footer className="pp-foot">
        <button type="button" className="pp-btn" data-action="done" onClick={close}>
          Close
        </button>
      </footer>
    </div>
  );
}

function StatusPicker() {
  const status = useApp(selectActiveStatus);
  const store = appStore();
  return (
    <div className="pp-picker" data-part="status-picker">
      {statusOrder.map((s) => (
        <button
          type="button"
          key={s}
          className={status.status === s ? 'pp-pick on' : 'pp-pick'}
          aria-pressed={status.status === s}
          data-status={s}
          onClick={() => store.setStatus(s)}
        >
          <span className="pp-dot" style={{ background: presenceStatuses[s].color }} /> {presenceStatuses[s].label}
        </button>
      ))}
      <button
        type="button"
        className={status.lfrp ? 'pp-pick on' : 'pp-pick'}
        aria-pressed={status.lfrp}
        data-action="lfrp"
        onClick={() => store.setLfrp(!status.lfrp)}
      >
        <span className="pp-dot" style={{ background: lfrpColor }} /> Looking for RP
      </button>
    </div>
  );
}

/** The resolved place of a sharing player or own character, or null when it does not resolve. */
function resolvedPath(p: PlayerView): { path: string; label: string } | null {
  if (p.isSeen || p.z === 0 || !p.planetId) return null;
  const loc = resolveLocation(p.planetId, p.x, p.y, p.z);
  return loc ? { path: loc.path.join(' › '), label: loc.label } : null;
}

function SharingProfile({ player, close }: { player: PlayerView; close: () => void }) {
  const friend = useApp((s) => s.friends[player.key]);
  const met = useApp((s) => s.met[player.key]);
  const clock = useApp((s) => s.clock);
  const activeKey = useApp((s) => s.activeKey);
  const [picking, setPicking] = useState(false);
  const store = appStore();
  const own = !!player.isMe;
  const active = own && player.key === activeKey;
  const planet = planetById(player.planetId);
  const resolved = resolvedPath(player);
  const faction = isFaction(player.faction) ? player.faction : player.cls ? classInfo[player.cls]?.faction : undefined;
  const activity = activityOf(player.lastActive, clock);
  const info = presenceStatuses[player.status] ?? presenceStatuses.invisible;
  const showExtras = player.status !== 'invisible';
  const lastPlace = resolved?.label ?? planet?.name ?? placeName(player.planetId, player.areaName);
  const shown = useShownName();
  return (
    <div className="pp-profile" data-profile={own ? 'own' : 'sharing'}>
      <Banner slug={planet?.slug} close={close} />
      <div className="pp-head">
        <Avatar player={player} size="large" status={player.status === 'invisible' ? null : player.status} background="var(--bg-raised)" />
        <div className="pp-head-text">
          <h2 className="pp-name">
            <span className="ellipsis">{own ? player.name : shown(player.name)}</span>
            {active && <span className="pp-you">YOU</span>}
          </h2>
          <div className="pp-sub">
            <span>{serverName(player.server)}</span>
            <span className="pp-sep" aria-hidden="true">·</span>
            <span className="pp-chip pp-chip-on" data-chip="on-tolven">On Tolven</span>
            <FriendChip friend={friend} />
            {faction && (
              <span className="pp-chip" data-chip="faction">
                <FactionMark faction={faction} size={12} /> {faction === 'imp' ? 'Empire' : 'Republic'}
              </span>
            )}
          </div>
        </div>
      </div>
      {!own && (
        <div className="pp-actions">
          <JournalButton player={player} />
          <FriendControl player={player} />
        </div>
      )}
      <div className={own ? 'pp-columns single' : 'pp-columns'}>
        <div className="pp-column">
          <dl className="pp-facts">
            <div className="pp-fact" data-fact="status">
              <dt>Status</dt>
              <dd>
                <span className="pp-chip" style={{ color: info.color, borderColor: info.color }} data-chip="status">
                  {info.label}
                </span>
                {player.lfrp && showExtras && (
                  <span className="pp-chip" style={{ color: lfrpColor, borderColor: lfrpColor }} data-chip="lfrp">
                    Looking for RP
                  </span>
                )}
                {player.instance != null && showExtras && (
                  <Tip text="Server instance, set by the player">
                    <span className="pp-chip" data-chip="instance">
                      Instance {player.instance}
                    </span>
                  </Tip>
                )}
                {active && (
                  <button type="button" className="pp-small-btn" data-action="change-status" onClick={() => setPicking(!picking)}>
                    {picking ? 'Done' : 'Change'}
                  </button>
                )}
              </dd>
            </div>
            {active && picking && <StatusPicker />}
            <div className="pp-fact" data-fact="location">
              <dt>Location</dt>
              <dd>
                {planet ? (
                  <>
                    <PlanetIcon slug={planet.slug} size={18} faction={planet.faction} />
                    <span className="ellipsis">{resolved?.path ?? planet.name}</span>
                    <button
                      type="button"
                      className="pp-small-btn"
                      data-action="show-on-map"
                      onClick={() => {
                        store.selectServer(player.server);
                        store.selectPlanet(planet.slug);
                        close();
                      }}
                    >
                      Show on the map
                    </button>
                  </>
                ) : (
                  <>
                    <PlaceIcon areaId={player.planetId} areaName={player.areaName} />
                    <span className="ellipsis">{placeName(player.planetId, player.areaName)}</span>
                  </>
                )}
              </dd>
            </div>
            <div className="pp-fact" data-fact="last-seen">
              <dt>Last seen</dt>
              <dd>
                <span className={`pp-presence ${activity}`} aria-hidden="true" />
                {activity === 'active' ? 'Active now' : relativeTime(player.lastActive, clock)} · {lastPlace}
              </dd>
            </div>
          </dl>
          {met && !own && <SeenAround record={met} name={shown(player.name)} now={clock} />}
        </div>
        {!own && (
          <div className="pp-column">
            <NotesPanel player={player} />
          </div>
        )}
      </div>
      <footer className="pp-foot">
        {own && !active && (
          <button
            type="button"
            className="pp-btn"
            data-action="play-as"
            onClick={() => {
              store.setActive(player.key);
              close();
            }}
          >
            Play as {player.name}
          </button>
        )}
        <button type="button" className="pp-btn primary" data-action="done" onClick={close}>
          Done
        </button>
      </footer>
    </div>
  );
}

export function ProfileModal({ player, close }: { player: PlayerView; close: () => void }) {
  return player.isSeen ? <SeenProfile player={player} close={close} /> : <SharingProfile player={player} close={close} />;
}
