/** The two records the presence server receives: pings about the own character and sightings of others. */
import type { CombatLogSession, LogSighting } from '../gamelink';
import {
  cleanOptional,
  cleanRaw,
  cleanText,
  finiteOrNull,
  usableId,
  usableLogTs,
  usableServer,
} from './limits';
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

/**
 * The ping for the log's owner, or nothing while the log has not named owner, server and
 * name. Every field is made acceptable to the server here, before the record is queued:
 * texts cleaned and cut to their limits, numbers that JSON cannot carry dropped.
 */
export function buildPing(
  kind: PingKind,
  session: SessionView,
  status: PresenceStatus | null,
  lfrp: boolean,
  raw: string | null,
  instance: number | null,
): Ping | undefined {
  if (!session.ownerId || !session.server || !session.ownerName) return undefined;
  const server = usableServer(session.server);
  const characterId = usableId(session.ownerId);
  const characterName = cleanText(session.ownerName, 'characterName');
  if (server === null || characterId === null || characterName === '') return undefined;
  const { area, pos } = session;
  // A position is the three coordinates together or none of them.
  const place = pos && [pos.x, pos.y, pos.z].every(Number.isFinite) ? pos : null;
  return {
    kind,
    server,
    characterId,
    characterName,
    class: cleanOptional(session.cls, 'class'),
    discipline: cleanOptional(session.disc, 'discipline'),
    areaId: usableId(area?.id),
    areaName: cleanOptional(area?.name, 'areaName'),
    areaMode: cleanOptional(area?.mode, 'areaMode'),
    x: place?.x ?? null,
    y: place?.y ?? null,
    h: place?.z ?? null,
    heading: place ? finiteOrNull(place.heading) : null,
    hp: finiteOrNull(pos?.hp),
    hpMax: finiteOrNull(pos?.hpMax),
    status,
    lfrp,
    instance: typeof instance === 'number' && Number.isInteger(instance) && instance >= 1 && instance <= 6 ? instance : null,
    logTs: usableLogTs(pos?.atMs),
    raw: cleanRaw(raw),
  };
}

/** The sighting, or nothing when the observer or the seen player cannot be named or placed. */
export function buildSighting(
  sighting: Pick<LogSighting, 'id' | 'name' | 'x' | 'y' | 'z' | 'atMs'>,
  observer: Pick<CombatLogSession, 'ownerId' | 'server' | 'area'>,
  raw: string | null,
): Sighting | undefined {
  if (!observer.ownerId || !observer.server) return undefined;
  const server = usableServer(observer.server);
  const seenBy = usableId(observer.ownerId);
  const characterId = usableId(sighting.id);
  const characterName = cleanText(sighting.name ?? '', 'characterName');
  // A garbled time or position leaves nothing the server could store; such a record,
  // refused, would only take a place in the queue.
  const logTs = usableLogTs(sighting.atMs);
  const x = finiteOrNull(sighting.x), y = finiteOrNull(sighting.y), h = finiteOrNull(sighting.z);
  if (server === null || seenBy === null || characterId === null || characterName === '') return undefined;
  if (logTs === null || x === null || y === null || h === null) return undefined;
  return {
    server,
    seenBy,
    characterId,
    characterName,
    areaId: usableId(observer.area?.id),
    x,
    y,
    h,
    logTs,
    raw: cleanRaw(raw),
  };
}
