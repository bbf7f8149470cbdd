// The registry's rows: who is on the selected server, from the presence server's list, the
// live channel, the user's own logs and friends. Pure functions over store records, so the
// view only memoises them and the tests can feed them plain objects.

import type { LogCharacter, LogEncounter } from '../../gamelink';
import { activityOf, hueOf, type MetRecord, type PlayerView, type PresenceStatus } from '../../presence';
import { noteExcerpt, nameKey, type FriendRecord, type Note } from '../../state';
import { placeName, planetForArea, resolveLocation } from '../../world';

export interface RegistryRow {
  key: string;
  name: string;
  server: string;
  cls: string | null;
  disc: string | null;
  status: PresenceStatus | null;
  lfrp: boolean;
  instance: number | null;
  planetId: string | null;
  where: string;
  lastActive: number;
  hue: number;
  isMe: boolean;
  isSeen: boolean;
  areaName: string;
}

export type RegistryTab = 'online' | 'all' | 'mine' | 'friends' | 'seen';
export const registryTabs: ReadonlyArray<{ tab: RegistryTab; label: string }> = [
  { tab: 'online', label: 'Online now' },
  { tab: 'all', label: 'Everyone' },
  { tab: 'mine', label: 'My characters' },
  { tab: 'friends', label: 'Friends' },
  { tab: 'seen', label: 'Not on Tolven' },
];

export interface RowSources {
  server: string;
  registryPlayers: readonly PlayerView[];
  /** Live players of the server other than the active character (`selectServerPlayers`). */
  livePlayers: readonly PlayerView[];
  me: PlayerView | null;
  myChars: readonly LogCharacter[];
  encounters: readonly LogEncounter[];
  friends: Readonly<Record<string, FriendRecord>>;
  met: Readonly<Record<string, MetRecord>>;
}

export type RowsByTab = Record<RegistryTab, RegistryRow[]>;

/** The resolved place without its outermost name (the planet, which the icon shows), or the label. */
function resolvedWhere(planetId: string | null, x: number, y: number, z: number): string | null {
  if (!planetId || z === 0) return null;
  const loc = resolveLocation(planetId, x, y, z);
  if (!loc) return null;
  const rest = loc.path.slice(1);
  return rest.length > 0 ? rest.join(' › ') : loc.label;
}

/**
 * A player's row. Its `where` is resolved on first read: only the rows on screen (or all of
 * them while a search runs) pay for resolving a position, so a server of thousands costs
 * the first render no more than a server of fifty.
 */
function rowOfPlayer(p: PlayerView): RegistryRow {
  let where: string | undefined;
  const row = {
    key: p.key,
    name: p.name,
    server: p.server,
    cls: p.cls,
    disc: p.disc,
    status: p.isSeen ? null : p.status,
    lfrp: !!p.lfrp,
    instance: p.instance ?? null,
    planetId: p.planetId,
    lastActive: p.lastActive,
    hue: p.hue,
    isMe: !!p.isMe,
    isSeen: !!p.isSeen,
    areaName: p.areaName,
  };
  return Object.defineProperty(row, 'where', {
    enumerable: true,
    get: () => (where ??= (!p.isSeen ? resolvedWhere(p.planetId, p.x, p.y, p.z) : null) ?? placeName(p.planetId, p.areaName)),
  }) as RegistryRow;
}

function rowOfOwnCharacter(c: LogCharacter, me: PlayerView | null): RegistryRow {
  const key = `${c.server}:${c.id}`;
  const active = me?.key === key ? me : null;
  const planetId = planetForArea(c.area)?.id ?? null;
  const pos = c.pos;
  const where =
    (pos ? resolvedWhere(planetId, pos.x, pos.y, pos.z) : null) ??
    (c.area && (c.area.id || c.area.name) ? placeName(c.area.id, c.area.name) : '-');
  return {
    key,
    name: c.name,
    server: c.server,
    cls: c.cls,
    disc: c.disc,
    status: active ? active.status : null,
    lfrp: active ? active.lfrp : false,
    instance: active ? active.instance : null,
    planetId,
    where,
    lastActive: c.lastEventMs || c.lastSeen,
    hue: hueOf(c.id),
    isMe: true,
    isSeen: false,
    areaName: c.area?.name ?? '-',
  };
}

function rowOfEncounter(e: LogEncounter): RegistryRow {
  return {
    key: `${e.server}:${e.id}`,
    name: e.name,
    server: e.server,
    cls: null,
    disc: null,
    status: null,
    lfrp: false,
    instance: null,
    planetId: e.areaId || null,
    where: e.areaId || e.areaName ? placeName(e.areaId, e.areaName) : '-',
    lastActive: e.lastSeen,
    hue: 0,
    isMe: false,
    isSeen: true,
    areaName: e.areaName || '-',
  };
}

function rowOfFriend(key: string, f: FriendRecord, met: MetRecord | undefined): RegistryRow {
  const area = met?.lastArea ?? null;
  const areaName = area ? (met?.areaNames?.[area] ?? null) : null;
  return {
    key,
    name: f.name,
    server: f.server,
    cls: null,
    disc: null,
    status: null,
    lfrp: false,
    instance: null,
    planetId: area,
    where: area ? placeName(area, areaName) : '-',
    lastActive: met?.last ?? 0,
    hue: 0,
    isMe: false,
    isSeen: true,
    areaName: areaName ?? '-',
  };
}

/** Every tab's rows but "online", unfiltered and unsorted (they do not change with the clock). */
export function buildRows(src: RowSources): Omit<RowsByTab, 'online'> {
  const byKey = new Map<string, RegistryRow>();
  for (const p of src.registryPlayers) if (p.server === src.server) byKey.set(p.key, rowOfPlayer(p));
  for (const p of src.livePlayers) if (p.server === src.server) byKey.set(p.key, rowOfPlayer(p));
  if (src.me && src.me.server === src.server) byKey.set(src.me.key, rowOfPlayer(src.me));
  const all = [...byKey.values()];

  const mine = src.myChars.filter((c) => c.server === src.server).map((c) => rowOfOwnCharacter(c, src.me));

  const seenByKey = new Map<string, RegistryRow>();
  for (const e of src.encounters) {
    if (e.server !== src.server) continue;
    const row = rowOfEncounter(e);
    if (!byKey.has(row.key) && !seenByKey.has(row.key)) seenByKey.set(row.key, row);
  }
  const seen = [...seenByKey.values()];

  const friends: RegistryRow[] = [];
  for (const [key, f] of Object.entries(src.friends)) {
    if (f.server !== src.server) continue;
    friends.push(byKey.get(key) ?? seenByKey.get(key) ?? rowOfFriend(key, f, src.met[key]));
  }

  return { all, mine, friends, seen };
}

/** Adds the "online" tab: the Everyone rows not gone at `clock`. */
export function withOnline(rows: Omit<RowsByTab, 'online'>, clock: number): RowsByTab {
  return { ...rows, online: rows.all.filter((r) => activityOf(r.lastActive, clock) !== 'gone') };
}

export interface Summary {
  online: number;
  inCharacter: number;
  lookingForRp: number;
  onTolven: number;
}

export function summarise(rows: RowsByTab): Summary {
  let inCharacter = 0;
  let lookingForRp = 0;
  for (const r of rows.online) {
    if (r.status === 'ic') inCharacter++;
    if (r.lfrp) lookingForRp++;
  }
  return { online: rows.online.length, inCharacter, lookingForRp, onTolven: rows.all.length };
}

/** The note preview of a row: its own note, else the note kept under the person's name. */
export function notePreviewOf(row: Pick<RegistryRow, 'key' | 'name' | 'server'>, notes: Readonly<Record<string, Note>>): string {
  const note = notes[row.key] ?? notes[nameKey(row.server, row.name)];
  return note ? noteExcerpt(note, 90) : '';
}

export interface RowFilters {
  status: PresenceStatus | null;
  lfrp: boolean;
  planetId: string | null;
  search: string;
}

export const noFilters: RowFilters = { status: null, lfrp: false, planetId: null, search: '' };

export function filterRows(rows: readonly RegistryRow[], f: RowFilters, preview: (r: RegistryRow) => string): RegistryRow[] {
  const needle = f.search.trim().toLowerCase();
  return rows.filter((r) => {
    if (f.status && r.status !== f.status) return false;
    if (f.lfrp && !r.lfrp) return false;
    if (f.planetId && r.planetId !== f.planetId) return false;
    if (needle) {
      const hit =
        r.name.toLowerCase().includes(needle) ||
        r.where.toLowerCase().includes(needle) ||
        preview(r).toLowerCase().includes(needle);
      if (!hit) return false;
    }
    return true;
  });
}

export type SortColumn = 'name' | 'status' | 'active' | 'note';
export interface SortOrder {
  column: SortColumn;
  descending: boolean;
}

export const defaultSort: SortOrder = { column: 'active', descending: true };

/** Clicking the current column flips it; another column starts descending only for "active". */
export function nextSort(current: SortOrder, column: SortColumn): SortOrder {
  if (current.column === column) return { column, descending: !current.descending };
  return { column, descending: column === 'active' };
}

const collator = new Intl.Collator(undefined);

/** Own characters first, then friends, then the chosen column. */
export function sortRows(
  rows: readonly RegistryRow[],
  order: SortOrder,
  isFriend: (key: string) => boolean,
  preview: (r: RegistryRow) => string,
): RegistryRow[] {
  const dir = order.descending ? -1 : 1;
  const byColumn = (a: RegistryRow, b: RegistryRow): number => {
    switch (order.column) {
      case 'name':
        return collator.compare(a.name, b.name);
      case 'status':
        return collator.compare(a.status ?? 'zz', b.status ?? 'zz');
      case 'note':
        return collator.compare(preview(a), preview(b));
      default:
        return a.lastActive - b.lastActive;
    }
  };
  const rank = (r: RegistryRow) => (r.isMe ? 0 : isFriend(r.key) ? 1 : 2);
  // Ranks computed once per row: friends are a map lookup, but 5,000 rows sort in ~60k comparisons.
  const ranked = rows.map((r) => ({ r, rank: rank(r) }));
  ranked.sort((a, b) => a.rank - b.rank || dir * byColumn(a.r, b.r));
  return ranked.map((x) => x.r);
}

/** "All planets" and then every catalogue planet that an Everyone row is on, in catalogue order. */
export function planetChoices<P extends { id: string }>(catalogue: readonly P[], everyone: readonly RegistryRow[]): P[] {
  const on = new Set(everyone.map((r) => r.planetId));
  return catalogue.filter((p) => on.has(p.id));
}
