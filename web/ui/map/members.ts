// What the members panel and the hover card say about the planet's players: plain
// functions over `PlayerView` records, so the rules are tested without a page.

import { activityOf, presenceStatuses, type PlayerView } from '../../presence';
import { resolveLocation, serverNames } from '../../world';
import { hasPosition } from './picking';
import { isLfrp } from './pins';

export interface MemberGroup {
  readonly id: 'ic' | 'ooc' | 'seen';
  readonly title: string;
  readonly tooltip?: string;
  readonly players: readonly PlayerView[];
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base' });
const byName = (a: PlayerView, b: PlayerView) => collator.compare(a.name ?? '', b.name ?? '');

/**
 * Sharing players by status (own first, then friends, then beacons, then by name),
 * and players seen only in the log in their own group, friends first; every group
 * keeps only the names holding the search text.
 */
export function memberGroups(players: readonly PlayerView[], search: string, friends: Readonly<Record<string, unknown>>): MemberGroup[] {
  const needle = search.trim().toLowerCase();
  const matches = (p: PlayerView) => !needle || (p.name ?? '').toLowerCase().includes(needle);
  const isFriend = (p: PlayerView) => Object.prototype.hasOwnProperty.call(friends, p.key);
  const rank = (p: PlayerView) => (p.isMe ? 0 : isFriend(p) ? 1 : isLfrp(p) ? 2 : 3);
  const groups: MemberGroup[] = [];
  for (const status of ['ic', 'ooc'] as const) {
    const list = players
      .filter((p) => !p.isSeen && p.status === status && matches(p))
      .sort((a, b) => rank(a) - rank(b) || byName(a, b));
    if (list.length) groups.push({ id: status, title: presenceStatuses[status].label, players: list });
  }
  const seen = players
    .filter((p) => p.isSeen && matches(p))
    .sort((a, b) => Number(isFriend(b)) - Number(isFriend(a)) || byName(a, b));
  if (seen.length) {
    groups.push({ id: 'seen', title: 'Not on Tolven', tooltip: 'Players your combat log mentioned nearby.', players: seen });
  }
  return groups;
}

/** "18 min ago"-style text; the shell's shared widget has the same rule. */
export function relativeTimeText(time: number | null | undefined, now: number): string {
  if (!time) return 'never';
  const s = Math.max(0, (now - time) / 1000);
  if (s < 60) return 'just now';
  if (s < 3600) return `${Math.floor(s / 60)} min ago`;
  if (s < 86400) return `${Math.floor(s / 3600)} h ago`;
  return `${Math.floor(s / 86400)} d ago`;
}

export function statusLabel(status: string): string {
  return (presenceStatuses as Record<string, { label: string } | undefined>)[status]?.label ?? status;
}

/** Second line of a member row. */
export function memberLine(p: PlayerView, planetId: string, now: number, relative = relativeTimeText): string {
  if (p.isSeen) return `last seen ${relative(p.lastActive, now)}`;
  let text = statusLabel(p.status);
  if (p.isMe && hasPosition(p)) {
    const hit = resolveLocation(planetId, p.x, p.y, p.z);
    if (hit) text = hit.label;
  }
  if (p.instance !== null && p.instance !== undefined) text += ` · instance ${p.instance}`;
  if (activityOf(p.lastActive, now) === 'idle') text += ` · idle ${Math.round((now - p.lastActive) / 60000)} min`;
  return text;
}

export interface HoverLines {
  readonly name: string;
  readonly server: string;
  readonly headline: string;
  readonly lastSeen?: string;
  readonly path?: string;
  readonly activity?: string;
  readonly stale?: string;
}

/** The hover card's texts for a player. */
export function hoverLines(p: PlayerView, planetId: string, now: number, relative = relativeTimeText): HoverLines {
  const name = p.name + (p.isMe ? ' (you)' : '');
  const server = serverNames[p.server] ?? p.server;
  let headline = p.isSeen ? 'Not on Tolven' : isLfrp(p) ? 'Looking for RP' : statusLabel(p.status);
  if (!p.isSeen && p.instance !== null && p.instance !== undefined) headline += ` · instance ${p.instance}`;
  if (p.isSeen) return { name, server, headline, lastSeen: `last seen ${relative(p.lastActive, now)}` };
  let path: string | undefined;
  if (hasPosition(p)) {
    const hit = resolveLocation(planetId, p.x, p.y, p.z);
    if (hit) path = hit.path.join(' › ');
  }
  const act = activityOf(p.lastActive, now) === 'active' ? 'active now' : relative(p.lastActive, now);
  const out: HoverLines = { name, server, headline, path, activity: `${statusLabel(p.status)} · ${act}` };
  if (now - p.lastActive > 45000) {
    return {
      ...out,
      stale: `Position from ${relative(p.lastActive, now)}. The game only logs a position when something happens; any ability refreshes it.`,
    };
  }
  return out;
}

export interface PlaceLine {
  /** Names before the last, joined with " › " (and a trailing " › "), or empty. */
  readonly lead: string;
  readonly last: string;
  readonly floor: boolean;
}

/** The information box's place of the user's own position. */
export function placeLine(planetId: string, me: PlayerView | undefined): PlaceLine | null {
  if (!me || !hasPosition(me)) return null;
  const hit = resolveLocation(planetId, me.x, me.y, me.z);
  if (!hit) return null;
  const names = hit.path;
  const lead = names.length > 1 ? names.slice(0, -1).join(' › ') + ' › ' : '';
  return { lead, last: names[names.length - 1]!, floor: hit.floor };
}

export function countLine(count: number, meHere: boolean): string {
  return `${count} on the map${meHere ? ' · you are here' : ''}`;
}
