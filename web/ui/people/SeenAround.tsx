// "Seen around": how often and where the user's own combat logs met this person.

import { topAreas, type MetRecord } from '../../presence';
import { placeName, planetById } from '../../world';
import { PlaceIcon, relativeTime } from '../widgets';

const dayMs = 86_400_000;
const monthYear = new Intl.DateTimeFormat(undefined, { month: 'short', year: 'numeric' });

/**
 * The day count after "first seen": whole days from the first sighting to now (rounded, at
 * least 1), shown only for someone met more than once and more than a day back. "N days
 * ago" reads as counted to today, so it is counted to today.
 */
export function firstSeenDays(record: Pick<MetRecord, 'first' | 'times'>, now: number): number | null {
  if (record.times <= 1) return null;
  const span = Math.max(1, Math.round((now - record.first) / dayMs));
  return span > 1 ? span : null;
}

function firstWord(name: string): string {
  return name.trim().split(/\s+/)[0] ?? name;
}

export function SeenAround({ record, name, now }: { record: MetRecord; name: string; now: number }) {
  const days = firstSeenDays(record, now);
  const lastPlace = record.lastArea ? placeName(record.lastArea, record.areaNames?.[record.lastArea]) : null;
  const areas = topAreas(record, 4);
  const most = areas.reduce((m, [, n]) => Math.max(m, n), 1);
  return (
    <section className="pp-card pp-seen" data-part="seen-around">
      <header className="pp-card-head">
        <b>Seen around</b>
        <span className="pp-faint">from your combat logs</span>
      </header>
      <div className="pp-figures">
        <div className="pp-figure" data-figure="last">
          <span className="pp-figure-value">{relativeTime(record.last, now)}</span>
          <span className="pp-figure-label">
            last seen nearby{lastPlace ? ` · ${lastPlace}` : ''}
          </span>
        </div>
        <div className="pp-figure" data-figure="first">
          <span className="pp-figure-value">{record.first ? monthYear.format(new Date(record.first)) : '-'}</span>
          <span className="pp-figure-label">
            first seen{days !== null ? ` · ${days} days ago` : ''}
          </span>
        </div>
      </div>
      {areas.length > 0 && (
        <div className="pp-areas">
          <div className="pp-label">Where you have seen {firstWord(name)}</div>
          {areas.map(([id, count]) => (
            <div className="pp-area" key={id} data-area={id}>
              <PlaceIcon areaId={id} areaName={record.areaNames?.[id]} size={22} />
              <span className="pp-area-name ellipsis">{planetById(id)?.name ?? placeName(id, record.areaNames?.[id])}</span>
              <span className="pp-bar">
                <span style={{ width: `${(100 * count) / most}%` }} />
              </span>
              <span className="pp-count">{count}×</span>
            </div>
          ))}
        </div>
      )}
    </section>
  );
}
