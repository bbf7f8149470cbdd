// "When roleplay happens here": the server's week by hour, in the user's local time.

import { useEffect, useMemo, useState, type MouseEvent } from 'react';
import { useApp } from '../../state';
import {
  cellOpacity,
  cellTooltip,
  dayLabels,
  fetchActivity,
  gridMax,
  hourLabel,
  lastActivity,
  nowCell,
  shiftGrid,
  type ActivityAnswer,
  spanText,
} from './activity';

interface ActivityState {
  /** Whose answer this is: an answer for another server or address is never shown. */
  of: string;
  answer: ActivityAnswer | null;
  failed: boolean;
}

/**
 * The activity answer for the selected server, asked for when the view shows, when the server
 * or address changes, and again at each `retryTick` while the last attempt failed. A failure
 * keeps the last good answer for the same server on screen.
 */
export function useActivity(serverUrl: string, server: string, retryTick: number): ActivityState {
  const of = `${serverUrl}|${server}`;
  const [state, setState] = useState<ActivityState>(() => ({ of, answer: lastActivity(serverUrl, server), failed: false }));
  const current = state.of === of ? state : { of, answer: lastActivity(serverUrl, server), failed: false };
  const failed = current.failed;
  useEffect(() => {
    if (!serverUrl) return;
    if (retryTick > 0 && !failed) return;
    let gone = false;
    fetchActivity(serverUrl, server).then(
      (answer) => !gone && setState({ of, answer, failed: false }),
      () => !gone && setState((prev) => ({ of, answer: prev.of === of ? prev.answer : lastActivity(serverUrl, server), failed: true })),
    );
    return () => {
      gone = true;
    };
    // `failed` only gates the retries; a change of it must not ask again by itself.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [serverUrl, server, of, retryTick]);
  return current;
}

function statusText(s: ActivityState): string {
  if (s.failed) return 'server unreachable';
  if (!s.answer) return 'loading…';
  if (s.answer.grid) return `${spanText(s.answer.days)} · your local time`;
  return 'appears once enough people have been In Character on this server';
}

interface HoverTip {
  text: string;
  left: number;
  top: number;
}

export function ActivityGrid({ activity }: { activity: ActivityState }) {
  const clock = useApp((s) => s.clock);
  const grid = activity.answer?.grid;
  const shifted = useMemo(() => (grid ? shiftGrid(grid, new Date().getTimezoneOffset()) : null), [grid]);
  const max = shifted ? gridMax(shifted) : 1;
  const [nowDay, nowHour] = nowCell(new Date(clock));
  // One tooltip for the whole grid, placed over the hovered cell: 168 tooltip components
  // would cost more than the rest of the view together.
  const [tip, setTip] = useState<HoverTip | null>(null);
  const onOver = (e: MouseEvent<HTMLDivElement>) => {
    const cell = (e.target as HTMLElement).closest<HTMLElement>('.rg-cell');
    if (!cell) return setTip(null);
    const box = e.currentTarget.getBoundingClientRect();
    const r = cell.getBoundingClientRect();
    setTip({ text: cell.dataset.tip ?? '', left: r.left - box.left + r.width / 2, top: r.top - box.top });
  };
  return (
    <section className="rg-activity" data-part="activity">
      <header className="rg-activity-head">
        <b>When roleplay happens here</b>
        <span className="pp-faint" data-field="activity-status">
          {statusText(activity)}
        </span>
      </header>
      {shifted && (
        <div className="rg-grid" role="grid" aria-label="In Character by weekday and hour" onMouseOver={onOver} onMouseLeave={() => setTip(null)}>
          <span className="rg-corner" />
          {Array.from({ length: 24 }, (_, h) => (
            <span className="rg-hour" key={h}>
              {hourLabel(h)}
            </span>
          ))}
          {shifted.map((row, d) => (
            <div className="rg-row" role="row" key={d} data-day={dayLabels[d]}>
              <span className="rg-day">{dayLabels[d]}</span>
              {row.map((v, h) => (
                <span
                  key={h}
                  role="gridcell"
                  className={d === nowDay && h === nowHour ? 'rg-cell now' : 'rg-cell'}
                  data-value={v}
                  data-tip={cellTooltip(d, h, v)}
                  aria-label={cellTooltip(d, h, v)}
                >
                  <span className="rg-fill" style={{ opacity: cellOpacity(v, max) }} />
                </span>
              ))}
            </div>
          ))}
          {tip && (
            <span className="tip rg-tip" role="tooltip" style={{ left: tip.left, top: tip.top }}>
              <span className="tip-text">{tip.text}</span>
            </span>
          )}
        </div>
      )}
    </section>
  );
}
