// The journal's list: entries by month, newest first. A journal grows for years, so only the
// cards in view are in the page; a search over thousands of entries redraws a screenful.

import { useLayoutEffect, useMemo, useRef } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import type { JournalEntry } from '../../state';
import { planetById } from '../../world';
import { Avatar, PlanetIcon, PrivateMarker, Tip } from '../widgets';
import { safeHue } from '../people/findProfile';
import { useBlurClass } from '../widgets/streamer';
import { ExportMenu } from './ExportMenu';
import { entryCountLabel, groupByMonth, personHueId } from './model';

type Item = { kind: 'month'; month: string } | { kind: 'entry'; entry: JournalEntry };

const dayFormat = new Intl.DateTimeFormat(undefined, { weekday: 'short', day: 'numeric' });

function EntryCard({ entry, selected, onSelect }: { entry: JournalEntry; selected: boolean; onSelect: () => void }) {
  const planet = planetById(entry.planetId);
  const shown = entry.people.slice(0, 5);
  const more = entry.people.length - shown.length;
  const blur = useBlurClass();
  return (
    <button type="button" className={selected ? 'jr-card on' : 'jr-card'} data-entry={entry.id} aria-current={selected} onClick={onSelect}>
      <span className="jr-card-top">
        <span className="jr-card-date">{dayFormat.format(new Date(entry.at))}</span>
        {planet && (
          <span className="jr-card-place ellipsis">
            <PlanetIcon slug={planet.slug} size={14} faction={planet.faction} />
            <span className="ellipsis">{entry.where ?? planet.name}</span>
          </span>
        )}
      </span>
      <span className={`${entry.title ? 'jr-card-title ellipsis' : 'jr-card-title untitled'} ${blur}`}>{entry.title || 'Untitled'}</span>
      {entry.text && <span className={`jr-card-text ${blur}`}>{entry.text.slice(0, 140)}</span>}
      {shown.length > 0 && (
        <span className="jr-card-people">
          {shown.map((p) => (
            <Avatar key={p.key} player={{ name: p.name, hue: safeHue(personHueId(p.key)) }} size="small" background="var(--bg-side)" />
          ))}
          {more > 0 && <span className="jr-more">+{more}</span>}
        </span>
      )}
    </button>
  );
}

export interface ListPaneProps {
  entries: readonly JournalEntry[];
  total: number;
  searching: boolean;
  selectedId: string | null;
  onSelect: (id: string) => void;
  onNew: () => void;
}

export function ListPane({ entries, total, searching, selectedId, onSelect, onNew }: ListPaneProps) {
  const items = useMemo<Item[]>(() => {
    const out: Item[] = [];
    for (const g of groupByMonth(entries)) {
      out.push({ kind: 'month', month: g.month });
      for (const entry of g.entries) out.push({ kind: 'entry', entry });
    }
    return out;
  }, [entries]);
  const scroller = useRef<HTMLDivElement>(null);
  const virtual = useVirtualizer({
    count: items.length,
    getScrollElement: () => scroller.current,
    estimateSize: (i) => (items[i]?.kind === 'month' ? 34 : 96),
    getItemKey: (i) => {
      const it = items[i]!;
      return it.kind === 'month' ? `m:${it.month}` : it.entry.id;
    },
    overscan: 6,
  });

  // Bring a newly selected entry (a new one, or one chosen from a profile) into view.
  useLayoutEffect(() => {
    if (!selectedId) return;
    const i = items.findIndex((it) => it.kind === 'entry' && it.entry.id === selectedId);
    if (i >= 0) virtual.scrollToIndex(i, { align: 'auto' });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selectedId]);

  // Benchmarks and tests read when the list last reached the page.
  useLayoutEffect(() => {
    performance.mark('tolven:journal-list');
  }, [entries]);

  return (
    <aside className="jr-list" data-part="journal-list">
      <header className="jr-list-head">
        <div>
          <div className="jr-list-title">Journal</div>
          <div className="pp-faint" data-field="entry-count">
            {entryCountLabel(total)}
          </div>
        </div>
        <span className="jr-list-actions">
          <ExportMenu />
          <Tip text="New entry" keys="Ctrl+N">
            <button type="button" className="pp-btn primary" data-action="new-entry" onClick={onNew}>
              + New
            </button>
          </Tip>
        </span>
      </header>
      <div className="jr-list-private">
        <PrivateMarker what="Your journal" />
      </div>
      {items.length === 0 ? (
        <div className="jr-list-empty" data-part="list-empty">
          {searching ? (
            'Nothing matches.'
          ) : (
            <>
              Nothing written yet.
              <br />
              Start an entry after a scene; it opens with where you are and who was there.
            </>
          )}
        </div>
      ) : (
        <div className="jr-list-scroll" ref={scroller}>
          <div style={{ height: virtual.getTotalSize(), position: 'relative' }}>
            {virtual.getVirtualItems().map((v) => {
              const it = items[v.index]!;
              return (
                <div
                  key={v.key}
                  data-index={v.index}
                  ref={virtual.measureElement}
                  className="jr-list-item"
                  style={{ position: 'absolute', top: 0, left: 0, right: 0, transform: `translateY(${v.start}px)` }}
                >
                  {it.kind === 'month' ? (
                    <div className="jr-month">{it.month}</div>
                  ) : (
                    <EntryCard entry={it.entry} selected={it.entry.id === selectedId} onSelect={() => onSelect(it.entry.id)} />
                  )}
                </div>
              );
            })}
          </div>
        </div>
      )}
    </aside>
  );
}
