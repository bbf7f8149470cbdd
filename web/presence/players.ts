/** What the presence server tells about other players, and the one display record the views draw. */
import { classInfo, planetById } from '../world';
import type { PresenceStatus } from './status';

/** A player as the presence server sends it, on the live channel and in the registry. */
export interface PresencePlayer {
  key: string;
  characterId: string;
  name: string;
  server: string;
  cls?: string | null;
  disc?: string | null;
  faction?: string | null;
  areaId?: string | null;
  areaName?: string | null;
  x?: number;
  y?: number;
  h?: number;
  status?: PresenceStatus;
  lfrp?: boolean;
  instance?: number | null;
  lastActive?: number;
}

export type LiveMessage =
  | { type: 'snapshot'; players: PresencePlayer[] }
  | { type: 'ping'; player: PresencePlayer }
  | { type: 'leave'; key: string }
  | { type: string; [field: string]: unknown };

export interface PlayerView {
  key: string;
  id: string;
  name: string;
  server: string;
  cls: string | null;
  disc: string | null;
  faction: string | null;
  planetId: string | null;
  areaName: string;
  x: number;
  y: number;
  z: number;
  heading: number;
  status: PresenceStatus;
  lfrp: boolean;
  instance: number | null;
  hue: number;
  lastActive: number;
  isMe?: boolean;
  isSeen?: boolean;
}

export const activeMs = 600000;
export const staleMs = 2700000;

export type Activity = 'active' | 'idle' | 'gone';

export function activityOf(lastActive: number | null | undefined, now: number): Activity {
  if (!lastActive) return 'gone';
  const age = now - lastActive;
  if (age < activeMs) return 'active';
  if (age < staleMs) return 'idle';
  return 'gone';
}

/** A stable colour per character, from the last three digits of its id. */
export function hueOf(id: string): number {
  return (Number(id.slice(-3)) * 7) % 360;
}

/** Players seen only in the own log get a different spread of the same digits. */
export function seenHueOf(id: string): number {
  return (Number(id.slice(-3)) * 11) % 360;
}

function areaNameOf(p: PresencePlayer): string {
  if (p.areaName) return p.areaName;
  const planet = p.areaId ? planetById(p.areaId) : undefined;
  return planet ? planet.name : 'Unknown';
}

export function mapLivePlayer(p: PresencePlayer): PlayerView {
  const cls = p.cls ?? null;
  return {
    key: p.key,
    id: p.characterId,
    name: p.name,
    server: p.server,
    cls,
    disc: p.disc ?? null,
    faction: p.faction ?? (cls ? (classInfo[cls]?.faction ?? null) : null),
    planetId: p.areaId ?? null,
    areaName: areaNameOf(p),
    // A live record without a position keeps it absent: the views then leave it off the map.
    x: p.x as number,
    y: p.y as number,
    z: p.h as number,
    heading: 0,
    status: p.status as PresenceStatus,
    lfrp: p.lfrp as boolean,
    instance: p.instance ?? null,
    hue: hueOf(p.characterId),
    lastActive: p.lastActive as number,
  };
}

export function mapRegistryPlayer(p: PresencePlayer): PlayerView {
  return {
    key: p.key,
    id: p.characterId,
    name: p.name,
    server: p.server,
    cls: null,
    disc: null,
    faction: p.faction ?? null,
    planetId: p.areaId ?? null,
    areaName: areaNameOf(p),
    x: p.x ?? 0,
    y: p.y ?? 0,
    z: p.h ?? 0,
    heading: 0,
    status: p.status ?? 'invisible',
    lfrp: p.lfrp as boolean,
    instance: p.instance ?? null,
    hue: hueOf(p.characterId),
    lastActive: p.lastActive as number,
  };
}
