// The registry's table. A busy server lists thousands of characters, so only the rows in view
// are in the page: the first render costs the same for fifty rows as for five thousand.

import { memo, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { Heart, Map as MapIcon } from 'lucide-react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { activityOf, lfrpColor, presenceStatuses } from '../../presence';
import { appStore } from '../../state';
import { planetById } from '../../world';
import { Avatar, PlaceIcon, Tip, relativeTime } from '../widgets';
import type { RegistryRow, RegistryTab, SortColumn, SortOrder } from './rows';
import { useBlurClass, useShownName } from '../widgets/streamer';

export const rowHeight = 52;

interface RowProps {
  row: RegistryRow;
  friend: boolean;
  preview: string;
  showStatus: boolean;
  clock: number;
}

const Row = memo(function Row({ row, friend, preview, showStatus, clock }: RowProps) {
  const activity = activityOf(row.lastActive, clock);
  const shownName = useShownName();
  const blur = useBlurClass();
  const planet = row.isSeen ? undefined : planetById(row.planetId);
  const info = row.status ? presenceStatuses[row.status] : undefined;
  const store = appStore();
  const cls = ['rg-row-item', activity, row.isMe ? 'own' : '', row.isSeen ? 'seen' : ''].filter(Boolean).join(' ');
  return (
    <div
      role="row"
      tabIndex={0}
      className={cls}
      data-key={row.key}
      onClick={() => store.openModal({ kind: 'profile', key: row.key })}
      onKeyDown={(e) => {
        if (e.key === 'Enter') store.openModal({ kind: 'profile', key: row.key });
      }}
    >
      <span role="cell" className="rg-c-name">
        <Avatar player={row} status={row.status} ghost={row.isSeen} background="var(--bg-main)" />
        <span className="rg-name ellipsis" data-field="name">
          {row.isMe ? row.name : shownName(row.name)}
        </span>
        {row.isMe && <span className="pp-you">YOU</span>}
        {friend && (
          <Tip text="Friend">
            <span className="rg-heart" data-field="friend">
              <Heart size={12} fill="currentColor" aria-label="Friend" />
            </span>
          </Tip>
        )}
        {row.lfrp && row.status && row.status !== 'invisible' && (
          <span className="rg-lfrp" style={{ color: lfrpColor, borderColor: lfrpColor }}>
            LFRP
          </span>
        )}
      </span>
      {showStatus && (
        <span role="cell" className="rg-c-status">
          {info ? (
            <span className="pp-chip" style={{ color: info.color, borderColor: info.color }}>
              {info.label}
            </span>
          ) : (
            '-'
          )}
        </span>
      )}
      <span role="cell" className="rg-c-seen">
        <span className="rg-where">
          <PlaceIcon areaId={row.planetId} areaName={row.areaName} size={20} />
          <span className="ellipsis">{row.where}</span>
          {row.instance != null && (
            <Tip text="Server instance, set by the player">
              <span className="rg-instance">i{row.instance}</span>
            </Tip>
          )}
        </span>
        <span className="rg-when">
          <span className={`pp-presence ${activity}`} aria-hidden="true" />
          {activity === 'active' ? 'active now' : relativeTime(row.lastActive, clock)}
        </span>
      </span>
      <span role="cell" className={`rg-c-note ellipsis ${blur}`}>
        {preview || '-'}
      </span>
      <span role="cell" className="rg-c-action">
        {planet && (
          <Tip text="Show on the map">
            <button
              type="button"
              className="pp-icon-btn"
              aria-label="Show on the map"
              data-action="show-on-map"
              onClick={(e) => {
                e.stopPropagation();
                store.selectPlanet(planet.slug);
              }}
            >
              <MapIcon size={15} aria-hidden="true" />
            </button>
          </Tip>
        )}
      </span>
    </div>
  );
});

const headers: ReadonlyArray<{ column: SortColumn; label: string; cls: string }> = [
  { column: 'name', label: 'Character', cls: 'rg-c-name' },
  { column: 'status', label: 'Status', cls: 'rg-c-status' },
  { column: 'active', label: 'Last seen', cls: 'rg-c-seen' },
  { column: 'note', label: 'Note', cls: 'rg-c-note' },
];

export interface RegistryTableProps {
  rows: readonly RegistryRow[];
  tab: RegistryTab;
  sort: SortOrder;
  onSort: (column: SortColumn) => void;
  isFriend: (key: string) => boolean;
  preview: (row: RegistryRow) => string;
  clock: number;
  scroller: RefObject<HTMLDivElement | null>;
}

export function RegistryTable({ rows, tab, sort, onSort, isFriend, preview, clock, scroller }: RegistryTableProps) {
  const showStatus = tab !== 'seen';
  const body = useRef<HTMLDivElement>(null);
  const [margin, setMargin] = useState(0);
  useLayoutEffect(() => {
    const el = body.current;
    const sc = scroller.current;
    if (el && sc) setMargin(el.getBoundingClientRect().top - sc.getBoundingClientRect().top + sc.scrollTop);
  });
  const virtual = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => rowHeight,
    scrollMargin: margin,
    overscan: 8,
    // A first frame before the scroller is measured still shows a screenful.
    initialRect: { width: 1000, height: 900 },
  });

  // Benchmarks and tests read when the rows first reached the page.
  useLayoutEffect(() => {
    performance.mark('tolven:registry-rows');
  }, []);

  return (
    <div role="table" className={showStatus ? 'rg-table' : 'rg-table no-status'} data-part="registry-table" aria-rowcount={rows.length}>
      <div role="row" className="rg-head">
        {headers
          .filter((h) => showStatus || h.column !== 'status')
          .map((h) => (
            <button
              type="button"
              role="columnheader"
              key={h.column}
              className={sort.column === h.column ? `${h.cls} on` : h.cls}
              aria-sort={sort.column === h.column ? (sort.descending ? 'descending' : 'ascending') : 'none'}
              data-column={h.column}
              onClick={() => onSort(h.column)}
            >
              {h.label}
              {sort.column === h.column && <span className="rg-arrow">{sort.descending ? '▼' : '▲'}</span>}
            </button>
          ))}
        <span role="columnheader" className="rg-c-action" />
      </div>
      <div ref={body} className="rg-body" style={{ height: virtual.getTotalSize(), position: 'relative' }}>
        {virtual.getVirtualItems().map((v) => {
          const row = rows[v.index]!;
          return (
            <div key={row.key} className="rg-slot" style={{ transform: `translateY(${v.start - margin}px)`, height: rowHeight }}>
              <Row row={row} friend={isFriend(row.key)} preview={preview(row)} showStatus={showStatus} clock={clock} />
            </div>
          );
        })}
      </div>
    </div>
  );
}
