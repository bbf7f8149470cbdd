// The main area's title row: what is shown, the search field and the members button.

import { Radio, Search, Users } from 'lucide-react';
import { forwardRef } from 'react';
import { modKeyLabel } from '../../gamelink/platform';
import { appStore, useApp } from '../../state';
import { planetBySlug } from '../../world';
import { PlanetIcon, Tip } from '../widgets';
import { dragWindow } from './drag';

function Title() {
  const view = useApp((s) => s.view);
  const slug = useApp((s) => s.planet);
  if (view === 'registry') return <h1 className="top-title">Registry</h1>;
  if (view === 'journal') return <h1 className="top-title">Journal</h1>;
  const planet = planetBySlug(slug);
  return (
    <h1 className="top-title">
      <PlanetIcon slug={slug} size={26} faction={planet?.faction} />
      <span className="ellipsis">{planet?.name ?? slug}</span>
      {planet?.faction && (
        <span className="faction-tag" data-faction={planet.faction}>
          {planet.faction === 'imp' ? 'IMPERIAL' : 'REPUBLIC'}
        </span>
      )}
    </h1>
  );
}

function MembersButton() {
  const open = useApp((s) => s.membersOpen);
  const text = open ? 'Hide who is here' : 'Show who is here';
  return (
    <Tip text={text}>
      <button
        type="button"
        className="icon-button members-button"
        aria-label={text}
        aria-pressed={open}
        data-active={open || undefined}
        onClick={() => appStore().toggleMembers()}
      >
        <Users size={18} />
      </button>
    </Tip>
  );
}

function StreamerBadge() {
  const on = useApp((s) => s.streamerMode);
  if (!on) return null;
  return (
    <Tip text="Others show by their initials and your place is hidden. Click to turn off.">
      <button type="button" className="streamer-badge" data-part="streamer-badge" onClick={() => appStore().setStreamerMode(false)}>
        <Radio size={13} aria-hidden="true" />
        Streamer mode
      </button>
    </Tip>
  );
}

export const TopBar = forwardRef<HTMLInputElement>(function TopBar(_props, searchRef) {
  const view = useApp((s) => s.view);
  const search = useApp((s) => s.search);
  return (
    <header className="top-bar" onMouseDown={dragWindow}>
      <Title />
      <StreamerBadge />
      <label className="field top-search">
        <Search size={15} aria-hidden="true" />
        <input
          ref={searchRef}
          type="text"
          data-top-search=""
          aria-label="Search"
          spellCheck={false}
          placeholder={`${view === 'journal' ? 'Search journal' : 'Search'}  ${modKeyLabel}+K`}
          value={search}
          onChange={(e) => appStore().setSearch(e.target.value)}
        />
      </label>
      {view === 'map' && <MembersButton />}
    </header>
  );
});
