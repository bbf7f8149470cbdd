// The overlay's card: what the overlay window draws for one state and one set of settings.
// A plain function of its inputs, so the notice's tour and the screenshots draw the same card.

import { forwardRef, memo, type CSSProperties, type MouseEvent } from 'react';
import { lfrpColor, presenceStatuses, type PresenceStatus } from '../../presence';
import { shortcutLabel } from '../../gamelink/platform';
import type { OverlayRow, OverlaySettings, OverlayState } from '../../desktop/overlay';
import type { ResizeDirection } from '../../desktop/overlayWindow';
import { formatDistance } from './format';
import './overlay.css';

export interface OverlayCardProps {
  state: OverlayState | null;
  settings: OverlaySettings;
  /** Pressing the handle bar (unlocked only): the window starts following the pointer. */
  onHandleDown?: (e: MouseEvent) => void;
  /** Pressing an edge or corner (unlocked only): the window resizes with the pointer. */
  onEdgeDown?: (direction: ResizeDirection, e: MouseEvent) => void;
}

// The overlay window has no frame, so its edges are drawn here while it is unlocked.
const edges: ReadonlyArray<ResizeDirection> = ['North', 'NorthEast', 'East', 'SouthEast', 'South', 'SouthWest', 'West', 'NorthWest'];

const unknownStatus = { short: '?', color: '#6b7390' };
const statusOf = (s: string) => presenceStatuses[s as PresenceStatus] ?? unknownStatus;

export const OverlayCard = forwardRef<HTMLDivElement, OverlayCardProps>(function OverlayCard(
  { state, settings, onHandleDown, onEdgeDown },
  ref,
) {
  const { scale, opacity, locked, maxRows } = settings;
  const cardStyle: CSSProperties = {
    background: `rgba(6, 9, 26, ${opacity})`,
    padding: `${8 * scale}px ${10 * scale}px`,
  };
  return (
    <div ref={ref} className="ov" style={{ fontSize: `${12 * scale}px` }} data-locked={locked}>
      {!locked && (
        <div className="ov-handle" onMouseDown={onHandleDown} data-drag-region>
          ⠿ drag to move · resize at the edges · lock in Tolven or {shortcutLabel('L')}
        </div>
      )}
      <div className={locked ? 'ov-card' : 'ov-card ov-card-unlocked'} style={cardStyle}>
        <Head state={state} />
        {state?.me?.where && <div className="ov-where ellipsis">{state.me.where}</div>}
        <Rows players={state?.players ?? []} seen={state?.seen ?? 0} maxRows={maxRows} />
      </div>
      {!locked &&
        onEdgeDown &&
        edges.map((d) => <div key={d} className="ov-edge" data-edge={d} onMouseDown={(e) => e.button === 0 && onEdgeDown(d, e)} />)}
    </div>
  );
});

function Head({ state }: { state: OverlayState | null }) {
  const me = state?.me ?? null;
  const st = me ? statusOf(me.status) : null;
  return (
    <div className="ov-head">
      <span className="ov-planet ellipsis">{state?.planet ?? '-'}</span>
      {me && st ? (
        <span className="ov-chip" style={{ color: st.color, borderColor: st.color }}>
          <span className="ov-dot" style={{ background: st.color }} />
          {st.short}
          {me.lfrp && (
            <span className="ov-lfrp ov-pulse" style={{ color: lfrpColor }}>
              LFRP
            </span>
          )}
          {me.instance !== null && <span className="ov-inst">inst {me.instance}</span>}
        </span>
      ) : (
        <span className="ov-dim">{state?.link === 'live' ? 'no character' : 'waiting for the game log'}</span>
      )}
    </div>
  );
}

function Rows({ players, seen, maxRows }: { players: OverlayRow[]; seen: number; maxRows: number }) {
  if (players.length === 0) {
    return <div className="ov-empty">{seen > 0 ? `${seen} nearby, not on Tolven` : 'no one on Tolven nearby'}</div>;
  }
  const shown = players.slice(0, maxRows);
  const more = players.length - shown.length;
  const footer = [more > 0 ? `+${more} more` : '', seen > 0 ? `${seen} not on Tolven` : ''].filter(Boolean).join(' · ');
  return (
    <>
      <ul className="ov-list">
        {shown.map((p) => (
          <Row key={p.key} row={p} />
        ))}
      </ul>
      {footer && <div className="ov-foot">{footer}</div>}
    </>
  );
}

const sameRow = (a: OverlayRow, b: OverlayRow) =>
  a.name === b.name && a.status === b.status && a.lfrp === b.lfrp && a.instance === b.instance && a.starred === b.starred && a.m === b.m;

// Every push brings all rows anew, usually with one of them changed: only that one redraws.
const Row = memo(function Row({ row: p }: { row: OverlayRow }) {
  return (
    <li className="ov-row">
      <span className="ov-dot" style={{ background: statusOf(p.status).color }} />
      <span className="ov-name ellipsis" style={p.lfrp ? { color: lfrpColor } : undefined}>
        {p.starred && '♥ '}
        {p.name}
      </span>
      {p.lfrp && (
        <span className="ov-lfrp" style={{ color: lfrpColor }}>
          LFRP
        </span>
      )}
      {p.instance !== null && <span className="ov-inst">i{p.instance}</span>}
      <span className="ov-m">{formatDistance(p.m)}</span>
    </li>
  );
}, (a, b) => sameRow(a.row, b.row));
