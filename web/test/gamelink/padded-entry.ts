// What the padded-actor test runs inside a worker: the parser's three ways into an actor.
import { gameTextDecoder } from '../../gamelink/decoder';
import { feedBytes } from '../../gamelink/feed';
import { parseActor, parseLine } from '../../gamelink/parser';
import { newSession } from '../../gamelink/session';

export function readPadded(actor: string): { actor: string | null; line: string | null; fed: number } {
  const line = parseLine(`[10:00:00.000] [${actor}] [] [] [x]`);
  const s = newSession();
  feedBytes(s, new TextEncoder().encode(`[10:00:00.000] [${actor}] [${actor}] [] [x]\n`), gameTextDecoder);
  return { actor: parseActor(actor)?.name ?? null, line: line?.src?.name ?? null, fed: s.lines };
}
