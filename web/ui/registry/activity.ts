// When roleplay happens on a server: the presence server's week-by-hour grid (UTC) moved
// into the user's local time, and the request for it with its five-minute memory.

import { answerCaps, answerJson, requestAnswer } from '../../presence/request';
import { isRecord } from '../../presence/shapes';

export interface ActivityAnswer {
  /** Seven rows (Monday first) of 24 counts, hours in UTC; absent while too few were In Character. */
  grid?: number[][];
  days: number;
}

export const activityDays = 90;
export const activityCacheMs = 300_000;
export const dayLabels = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'] as const;

/**
 * Moves every UTC cell by the local offset. `offsetMinutes` is what `Date.getTimezoneOffset`
 * gives (minutes to add to local time to reach UTC, so negative east of Greenwich). Half
 * hours round upward; cells that land on the same local hour add up.
 */
export function shiftGrid(grid: readonly (readonly number[])[], offsetMinutes: number): number[][] {
  const e = -offsetMinutes / 60;
  const out = Array.from({ length: 7 }, () => new Array<number>(24).fill(0));
  for (let day = 0; day < 7; day++) {
    const row = grid[day];
    if (!row) continue;
    for (let hour = 0; hour < 24; hour++) {
      const v = Number(row[hour]);
      if (!Number.isFinite(v) || v === 0) continue;
      const local = Math.floor(hour + e + 0.5);
      const dayShift = Math.floor(local / 24);
      const h = local - dayShift * 24;
      const d = (((day + dayShift) % 7) + 7) % 7;
      out[d]![h]! += v;
    }
  }
  return out;
}

export function gridMax(grid: readonly (readonly number[])[]): number {
  let max = 1;
  for (const row of grid) for (const v of row) if (v > max) max = v;
  return max;
}

export function cellOpacity(value: number, max: number): number {
  return value > 0 ? 0.18 + (0.82 * value) / max : 0.06;
}

export function cellTooltip(day: number, hour: number, value: number): string {
  return `${dayLabels[day]} ${hour}:00 · ${value} character-day${value === 1 ? '' : 's'} In Character`;
}

export function hourLabel(hour: number): string {
  return hour % 6 === 0 ? `${hour}h` : '';
}

/** Monday-first weekday and hour of a local time, for the "now" cell. */
export function nowCell(date: Date): [number, number] {
  return [(date.getDay() + 6) % 7, date.getHours()];
}

/** Seven rows of 24 counts (finite, not negative), or null: anything else reads as "no grid yet". */
function readGrid(g: unknown): number[][] | null {
  if (!Array.isArray(g) || g.length !== 7) return null;
  const rows: number[][] = [];
  for (const row of g) {
    if (!Array.isArray(row) || row.length !== 24) return null;
    if (!row.every((v) => typeof v === 'number' && Number.isFinite(v) && v >= 0)) return null;
    rows.push([...(row as number[])]);
  }
  return rows;
}

/** The longest span a server may claim to cover (ten years); beyond it the asked-for days are shown. */
const maxActivityDays = 3660;

/** GET /v1/activity's answer: {grid, days}. */
export function readActivityAnswer(json: unknown, askedDays: number): ActivityAnswer {
  if (!isRecord(json)) throw new Error('invalid answer from the presence server');
  const d = json.days;
  const days = typeof d === 'number' && Number.isInteger(d) && d > 0 && d <= maxActivityDays ? d : askedDays;
  const grid = readGrid(json.grid);
  return grid ? { days, grid } : { days };
}

const cache = new Map<string, { at: number; answer: ActivityAnswer }>();

/** The last answer that came for a server, however old: what stays on screen after a failure. */
export function lastActivity(baseUrl: string, server: string, days = activityDays): ActivityAnswer | null {
  return cache.get(`${baseUrl}|${server}|${days}`)?.answer ?? null;
}

export function activityUrl(baseUrl: string, server: string, days = activityDays): string {
  return `${baseUrl.replace(/\/+$/, '')}/v1/activity?server=${encodeURIComponent(server)}&days=${days}`;
}

/** GET /v1/activity, remembered per (base URL, server, days) for five minutes; failures are not remembered. */
export async function fetchActivity(baseUrl: string, server: string, now = Date.now(), days = activityDays): Promise<ActivityAnswer> {
  const id = `${baseUrl}|${server}|${days}`;
  const hit = cache.get(id);
  if (hit && now - hit.at < activityCacheMs) return hit.answer;
  const res = await requestAnswer(activityUrl(baseUrl, server, days), {}, { cap: answerCaps.activity });
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  const answer = readActivityAnswer(answerJson(res.body), days);
  cache.set(id, { at: now, answer });
  return answer;
}

/** Forgets remembered answers (tests, and a user who changes the server address). */
export function clearActivityCache(): void {
  cache.clear();
}

/** How far back the grid reaches: "last 90 days", but "last day" for one. */
export function spanText(days: number): string {
  return days === 1 ? 'last day' : `last ${days} days`;
}
