/** The two records the presence server receives: pings about the own character and sightings of others. */
import type { CombatLogSession, LogSighting } from '../gamelink';
import type { PresenceStatus } from './status';

export type PingKind = 'login' | 'area' | 'move' | 'status' | 'heartbeat' | 'history';

export interface Ping {
  kind: PingKind;
  server: string;
  characterId: string;
  characterName: string;
  class: string | null;
  discipline: string | null;
  areaId: string | null;
  areaName: string | null;
  areaMode: string | null;
  x: number | null;
  y: number | null;
  h: number | null;
  heading: number | null;
  hp: number | null;
  hpMax: number | null;
  status: PresenceStatus | null;
  lfrp: boolean;
  instance: number | null;
  logTs: number | null;
  raw: string | null;
}

export interface Sighting {
  server: string;
  seenBy: string;
  characterId: string;
  characterName: string;
  areaId: string | null;
  x: number;
  y: number;
  h: number;
  logTs: number;
  raw: string | null;
}

type SessionView = Pick<CombatLogSession, 'ownerId' | 'ownerName' | 'server' | 'cls' | 'disc' | 'area' | 'pos'>;

export function buildPing(
  kind: PingKind,
  session: SessionView,
  status: PresenceStatus | null,
  lfrp: boolean,
  raw: string | null,
  instance: number | null,
): Ping | undefined {
  if (!session.ownerId || !session.server || !session.ownerName) return undefined;
  const { area, pos } = session;
  return {
    kind,
    server: session.server,
    characterId: session.ownerId,
    characterName: session.ownerName,
    class: session.cls ?? null,
    discipline: session.disc ?? null,
    areaId: area?.id ?? null,
    areaName: area?.name ?? null,
    areaMode: area?.mode ?? null,
    x: pos?.x ?? null,
    y: pos?.y ?? null,
    h: pos?.z ?? null,
    heading: pos?.heading ?? null,
    hp: pos?.hp ?? null,
    hpMax: pos?.hpMax ?? null,
    status,
    lfrp,
    instance,
    logTs: pos?.atMs ?? null,
    raw: raw ?? null,
  };
}

export function buildSighting(
  sighting: Pick<LogSighting, 'id' | 'name' | 'x' | 'y' | 'z' | 'atMs'>,
  observer: Pick<CombatLogSession, 'ownerId' | 'server' | 'area'>,
  raw: string | null,
): Sighting | undefined {
  if (!observer.ownerId || !observer.server) return undefined;
  // A garbled time in the log line leaves no usable time; the server refuses a sighting
  // without one, and that refusal would hold every record queued behind it.
  if (!Number.isFinite(sighting.atMs)) return undefined;
  return {
    server: observer.server,
    seenBy: observer.ownerId,
    characterId: sighting.id,
    characterName: sighting.name,
    areaId: observer.area?.id ?? null,
    x: sighting.x,
    y: sighting.y,
    h: sighting.z,
    logTs: sighting.atMs,
    raw: raw ?? null,
  };
}
