// Replays one combat log the way the history backfill does: the session day from the
// file name, no owner votes, 4 MiB chunks, and a last line without line feed completed.
import { gameTextDecoder } from '../web/gamelink/decoder';
import { feedBytes } from '../web/gamelink/feed';
import { type LogCallbacks, newSession, setSessionDay } from '../web/gamelink/session';

const CHUNK = 4 * 1024 * 1024;

export function replayLog(name: string, size: number, read: (offset: number, length: number) => Uint8Array) {
  const session = newSession();
  setSessionDay(session, name);
  const events = { owner: 0, area: 0, pos: 0, sighting: 0, sightingNew: 0 };
  const callbacks: LogCallbacks = {
    onOwner: () => void events.owner++,
    onArea: () => void events.area++,
    onPos: () => void events.pos++,
    onSighting: (_s, isNew) => {
      events.sighting++;
      if (isNew) events.sightingNew++;
    },
  };
  let rest: Uint8Array = new Uint8Array(0);
  for (let offset = 0; offset < size; offset += CHUNK) {
    const chunk = read(offset, Math.min(CHUNK, size - offset));
    const buf = new Uint8Array(rest.length + chunk.length);
    buf.set(rest);
    buf.set(chunk, rest.length);
    rest = feedBytes(session, buf, gameTextDecoder, callbacks);
    if (chunk.length === 0) break;
  }
  if (rest.length > 0) {
    const last = new Uint8Array(rest.length + 1);
    last.set(rest);
    last[rest.length] = 10;
    feedBytes(session, last, gameTextDecoder, callbacks);
  }
  const { area, pos } = session;
  return {
    lines: session.lines,
    ownerId: session.ownerId,
    ownerName: session.ownerName,
    server: session.server,
    cls: session.cls,
    disc: session.disc,
    area: area && { name: area.name, id: area.id, mode: area.mode, modeId: area.modeId },
    pos: pos && { x: pos.x, y: pos.y, z: pos.z, heading: pos.heading, hp: pos.hp, hpMax: pos.hpMax, at: pos.at, atMs: pos.atMs },
    sightings: [...session.sightings.keys()],
    events,
  };
}
