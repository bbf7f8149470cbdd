// The journal's rules that need no screen: which entries a search lists, how they group by
// month, what a new entry starts with, and whom the people picker offers.

import type { MetRecord, PlayerView } from '../../presence';
import { nameKey, newJournalId, type FriendRecord, type JournalEntry, type JournalPerson } from '../../state';
import { planetById, resolveLocation } from '../../world';

// Lower-cased search text per entry record; records are replaced on change, so a stale hit is impossible.
const haystacks = new WeakMap<JournalEntry, string>();

function haystackOf(e: JournalEntry): string {
  let h = haystacks.get(e);
  if (h === undefined) {
    h = [e.title, e.text, e.where ?? '', ...e.people.map((p) => p.name)].join('\u0000').toLowerCase();
    haystacks.set(e, h);
  }
  return h;
}

/** Entries whose title, text, people or place contain the search (ignoring case), in store order. */
export function filterEntries(entries: readonly JournalEntry[], search: string): readonly JournalEntry[] {
  const needle = search.trim().toLowerCase();
  if (!needle) return entries;
  return entries.filter((e) => haystackOf(e).includes(needle));
}

export interface MonthGroup {
  month: string;
  entries: JournalEntry[];
}

const monthFormat = new Intl.DateTimeFormat(undefined, { month: 'long', year: 'numeric' });

// Formatting a date is slow next to everything else a search does; months repeat a lot.
const monthNames = new Map<number, string>();

export function monthOf(at: number): string {
  const d = new Date(at);
  const id = d.getFullYear() * 12 + d.getMonth();
  let name = monthNames.get(id);
  if (name === undefined) {
    name = monthFormat.format(d);
    monthNames.set(id, name);
  }
  return name;
}

/** Groups in order of first appearance (the list is newest first, so months run backwards). */
export function groupByMonth(entries: readonly JournalEntry[]): MonthGroup[] {
  const groups: MonthGroup[] = [];
  const byMonth = new Map<string, MonthGroup>();
  for (const e of entries) {
    const month = monthOf(e.at);
    let g = byMonth.get(month);
    if (!g) {
      g = { month, entries: [] };
      byMonth.set(month, g);
      groups.push(g);
    }
    g.entries.push(e);
  }
  return groups;
}

export function entryCountLabel(n: number): string {
  return `${n} ${n === 1 ? 'entry' : 'entries'}`;
}

/** Where a character is, as an entry stores it: the resolved path, else the planet's name. */
export function placeOf(p: PlayerView | null): { planetId: string | null; where: string | null } {
  const planet = p ? planetById(p.planetId) : undefined;
  if (!p || !planet) return { planetId: null, where: null };
  const loc = p.z !== 0 ? resolveLocation(planet.id, p.x, p.y, p.z) : undefined;
  return { planetId: planet.id, where: loc ? loc.path.join(' › ') : planet.name };
}

export const maxStartPeople = 8;

/** A new entry: where the active character is and who is around it on the same planet. */
export function newEntry(me: PlayerView | null, livePlayers: Readonly<Record<string, PlayerView>>, now: number): JournalEntry {
  const { planetId, where } = placeOf(me);
  const people: JournalPerson[] = [];
  if (me && planetId) {
    for (const p of Object.values(livePlayers)) {
      if (people.length >= maxStartPeople) break;
      if (p.key === me.key || p.server !== me.server || p.planetId !== planetId) continue;
      people.push({ key: p.key, name: p.name, server: p.server });
    }
  }
  return { id: newJournalId(now), title: '', at: now, updated: now, doc: null, text: '', planetId, where, people, tags: [] };
}

export function wordCount(text: string): number {
  const t = text.trim();
  return t ? t.split(/\s+/).length : 0;
}

/** An entry may go without asking when there is nothing in it to lose. */
export function isBlank(e: Pick<JournalEntry, 'title' | 'text'>): boolean {
  return e.title.trim() === '' && e.text.trim() === '';
}

export interface Candidate extends JournalPerson {
  friend: boolean;
}

export const maxCandidates = 12;

const collator = new Intl.Collator(undefined);

/** Friends, then live players, then people met, each key once; filtered, sorted and capped. */
export function pickerCandidates(
  sources: {
    friends: Readonly<Record<string, FriendRecord>>;
    livePlayers: Readonly<Record<string, PlayerView>>;
    met: Readonly<Record<string, MetRecord>>;
  },
  taken: readonly JournalPerson[],
  text: string,
  server: string,
): Candidate[] {
  const seen = new Set(taken.map((p) => p.key));
  const needle = text.trim().toLowerCase();
  const out: Candidate[] = [];
  const offer = (key: string, name: string, srv: string, friend: boolean) => {
    if (seen.has(key)) return;
    seen.add(key);
    if (needle && !name.toLowerCase().includes(needle)) return;
    out.push({ key, name, server: srv, friend });
  };
  for (const [key, f] of Object.entries(sources.friends)) offer(key, f.name, f.server, true);
  for (const p of Object.values(sources.livePlayers)) offer(p.key, p.name, p.server, false);
  for (const [key, m] of Object.entries(sources.met)) offer(key, m.name, m.server, false);
  out.sort(
    (a, b) =>
      Number(b.friend) - Number(a.friend) ||
      Number(b.server === server) - Number(a.server === server) ||
      collator.compare(a.name, b.name),
  );
  return out.slice(0, maxCandidates);
}

/** A person the user typed, known only by name, on the selected server (not the entry's place). */
export function namedPerson(text: string, server: string): JournalPerson {
  const name = text.trim();
  return { key: nameKey(server, name), name, server };
}

/** Whether the picker offers "Add “…”": text typed and no candidate of exactly that name. */
export function offersNamed(text: string, candidates: readonly Candidate[]): boolean {
  const t = text.trim().toLowerCase();
  return t !== '' && !candidates.some((c) => c.name.toLowerCase() === t);
}

/** A `datetime-local` value for a time in the user's zone, to the minute. */
export function toLocalInput(at: number): string {
  const d = new Date(at);
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

/** The time a `datetime-local` value names, or null when it names none. */
export function fromLocalInput(value: string): number | null {
  const m = /^(\d{4,})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(value);
  if (!m) return null;
  const [, y, mo, d, h, mi] = m.map(Number) as [number, number, number, number, number, number];
  const date = new Date(y, mo - 1, d, h, mi);
  if (date.getFullYear() !== y || date.getMonth() !== mo - 1 || date.getDate() !== d) return null;
  const t = date.getTime();
  return Number.isFinite(t) ? t : null;
}

/** The hue of a journal person's avatar: from the key's part after ":", "0" when missing. */
export function personHueId(key: string): string {
  const i = key.indexOf(':');
  return i < 0 ? '0' : key.slice(i + 1) || '0';
}

/**
 * The footer's "saved" time: hour and minute on the 24-hour clock the date field shows
 * (a 12-hour "05:23 PM" beside it read as another clock), with the date in front when
 * the save was not today, and the year when not this year.
 */
export function savedText(updated: number, now: number, locale?: string): string {
  const d = new Date(updated);
  const today = new Date(now);
  const time = new Intl.DateTimeFormat(locale, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).format(d);
  if (d.toDateString() === today.toDateString()) return `saved ${time}`;
  const sameYear = d.getFullYear() === today.getFullYear();
  const date = new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'short', ...(sameYear ? {} : { year: 'numeric' }) }).format(d);
  return `saved ${date}, ${time}`;
}
