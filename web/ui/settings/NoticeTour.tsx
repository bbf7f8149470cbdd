// The tour's five slides, each with a small animated picture of the real thing drawn with
// sample people.

import { useEffect, useState, type ReactNode } from 'react';
import { lfrpColor, presenceStatuses, type PresenceStatus } from '../../presence';
import { tileUrl } from '../../world';
import { overlayDefaults, type OverlayState } from '../../desktop/overlay';
import { TileImage } from '../widgets';
import { OverlayCard } from '../overlay/OverlayCard';

export interface TourSlide {
  title: string;
  text: ReactNode;
  illustration: () => ReactNode;
}

/** A counter that moves on every `ms`, for the slides' little loops. */
function useCycle(length: number, ms: number): number {
  const [i, setI] = useState(0);
  useEffect(() => {
    const t = setInterval(() => setI((n) => (n + 1) % length), ms);
    return () => clearInterval(t);
  }, [length, ms]);
  return i;
}

const samplePins: ReadonlyArray<{ x: number; y: number; kind: 'me' | 'lfrp' | 'seen' | 'ic' | 'ooc' }> = [
  { x: 46, y: 52, kind: 'me' },
  { x: 30, y: 36, kind: 'lfrp' },
  { x: 64, y: 30, kind: 'ic' },
  { x: 70, y: 66, kind: 'ooc' },
  { x: 24, y: 70, kind: 'seen' },
];

function MapPicture() {
  return (
    <div className="tour-map">
      <TileImage src={tileUrl('maps/137438953622/map_int_sith_academy_floor01.webp')} size={220} fallback={<span className="tour-map-fallback" />} />
      {samplePins.map((p, i) => (
        <span key={i} className="tour-pin" data-kind={p.kind} style={{ left: `${p.x}%`, top: `${p.y}%` }} />
      ))}
      <div className="tour-caption">
        Korriban › <b>Sith Academy</b>
      </div>
    </div>
  );
}

const cycle: PresenceStatus[] = ['ic', 'ooc', 'invisible'];

function StatusPicture() {
  const status = cycle[useCycle(cycle.length, 1700)];
  return (
    <div className="tour-status">
      <div className="tour-status-pin">
        <span className="tour-pin" data-kind={status === 'ic' ? 'lfrp' : status} style={{ position: 'relative', left: 0, top: 0 }} />
        <span>Vessa Rhen</span>
      </div>
      <ul className="tour-status-menu">
        {cycle.map((s) => (
          <li key={s} data-current={s === status}>
            <span className="set-dot" style={{ background: presenceStatuses[s].color }} />
            {presenceStatuses[s].label}
          </li>
        ))}
        <li className="tour-lfrp" data-lit={status === 'ic'} style={{ color: status === 'ic' ? lfrpColor : undefined }}>
          Looking for RP
        </li>
      </ul>
    </div>
  );
}

const sampleRegistry = [
  ['Kaelen Voss', 'Nar Shaddaa › Promenade', 'now'],
  ['Ilra Dawnstrider', 'Coruscant › Senate Plaza', '12 min'],
  ['Torvek', 'Dromund Kaas › Kaas City', '1 h'],
];

function RegistryPicture() {
  const lit = useCycle(sampleRegistry.length, 1400);
  return (
    <ul className="tour-registry">
      {sampleRegistry.map(([name, where, when], i) => (
        <li key={name} data-lit={i === lit}>
          <b>{name}</b>
          <span className="set-faint">{where}</span>
          <span className="tour-when">{when}</span>
        </li>
      ))}
    </ul>
  );
}

const sampleNote = ['Met at the cantina on Nar Shaddaa.', 'Smuggler, owes Kaelen a favour.', 'Ask about the ship next time.', 'Likes slow, quiet scenes.'];

function NotesPicture() {
  return (
    <div className="tour-notes">
      {sampleNote.map((line, i) => (
        <div key={line} className="tour-note-line" style={{ animationDelay: `${0.35 + 0.45 * i}s` }}>
          {line}
        </div>
      ))}
    </div>
  );
}

const sampleOverlay: OverlayState = {
  planet: 'Nar Shaddaa',
  server: 'he4000',
  me: { name: 'Vessa Rhen', status: 'ic', lfrp: true, instance: 2, where: 'Nar Shaddaa › Promenade' },
  players: [
    { key: 'a', name: 'Kaelen Voss', status: 'ic', lfrp: true, instance: 2, isSeen: false, isMe: false, m: 14, where: null, starred: true },
    { key: 'b', name: 'Ilra Dawnstrider', status: 'ic', lfrp: false, instance: null, isSeen: false, isMe: false, m: 38, where: null, starred: false },
    { key: 'c', name: 'Torvek', status: 'ooc', lfrp: false, instance: null, isSeen: false, isMe: false, m: 112, where: null, starred: false },
  ],
  seen: 0,
  link: 'live',
};

function OverlayPicture() {
  return (
    <div className="tour-overlay">
      <OverlayCard state={sampleOverlay} settings={{ ...overlayDefaults, opacity: 0.92 }} />
    </div>
  );
}

export const tourSlides: readonly TourSlide[] = [
  {
    title: 'The live map',
    text: 'Everyone who shares their position, on the game\'s own maps: planets, regions and every interior floor. Your floor is read from the log, so "Lower Promenade" means the lower one.',
    illustration: () => <MapPicture />,
  },
  {
    title: 'Your status',
    text: (
      <>
        <em>In Character</em>, <em>Out of Character</em> or <em>Invisible</em>, per character. Switch on <em>Looking for RP</em> and your
        pin sends out a beacon.
      </>
    ),
    illustration: () => <StatusPicture />,
  },
  {
    title: 'Registry & friends',
    text: 'Everyone sharing a character on your server, where they are and when they were last around. Friend the people you play with; they sort to the top.',
    illustration: () => <RegistryPicture />,
  },
  {
    title: 'Notes & journal',
    text: 'Notes on the characters you meet (your in-game notes come along) and a journal for your own character\'s story. Both stay on this device.',
    illustration: () => <NotesPicture />,
  },
  {
    title: 'In-game overlay',
    text: 'A small card over the game: who is on Tolven near you, beacons, instance numbers, your floor. Lock it and play through it.',
    illustration: () => <OverlayPicture />,
  },
];
