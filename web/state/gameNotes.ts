// The in-game friends list as notes and friends.
//
// The game's comments name people only by character name, while the rest of the
// program knows people by "<server>:<id>". A comment is matched to an id where one is
// known (live players, the registry, people met in old logs); until then its note
// waits under the name key and moves to the id key the first time the person is shown.

import { readGameComments, uniqueGameFriends, type GameComment } from '../gamelink/settings';
import type { MetRecord } from '../presence';
import { serverNames } from '../world/catalogue';
import { nameKey, saveNote, type Note } from './persistence';
import type { StoreCtx } from './context';
import { loadRegistry } from './registry';
import { metKeyOf, syncGameFriends } from './friendsSync';

export { matchGameFriends, syncGameFriends, type FriendsSync } from './friendsSync';

export interface NotesImport {
  notes: Record<string, Note>;
  /** Notes created or refreshed, to be written. */
  changed: Note[];
  created: number;
}

/** Lays the game's comments over the notes; a note the user has edited is never touched. */
export function mergeGameNotes(
  comments: readonly GameComment[],
  notes: Record<string, Note>,
  met: Record<string, MetRecord>,
  now: number,
): NotesImport {
  const next = { ...notes };
  const changed: Note[] = [];
  let created = 0;
  for (const c of comments) {
    const byName = nameKey(c.server, c.name);
    const key = metKeyOf(met, c.server, c.name) ?? byName;
    const existing = next[key] ?? next[byName];
    if (existing) {
      if (existing.imported && existing.doc == null && existing.imported.text !== c.text) {
        const refreshed: Note = { ...existing, text: c.text, imported: { from: existing.imported.from, at: now, text: c.text } };
        next[refreshed.key] = refreshed;
        changed.push(refreshed);
      }
      continue;
    }
    const note: Note = {
      key,
      name: c.name,
      server: c.server,
      doc: null,
      text: c.text,
      updated: now,
      imported: { from: c.owner, at: now, text: c.text },
    };
    next[key] = note;
    changed.push(note);
    created++;
  }
  return { notes: next, changed, created };
}

const isCatalogueServer = (server: string) => serverNames[server] !== undefined;

/**
 * Asks the presence server for the registry of each game server the comments name, one
 * after the other, and only for servers of our catalogue: a settings folder can name any
 * number of made-up servers, and no registry of ours can match a name on those.
 */
export async function loadRegistriesInTurn(ctx: StoreCtx, servers: Iterable<string>): Promise<void> {
  for (const server of servers) if (isCatalogueServer(server)) await loadRegistry(ctx, server);
}

export async function importGameNotes(ctx: StoreCtx): Promise<number> {
  const dir = ctx.get().paths?.settingsDir;
  if (!dir) return 0;
  const comments = await readGameComments(dir, ctx.files, isCatalogueServer);
  // Merging into a notes map that is still loading would overwrite stored notes,
  // edited ones included, with fresh imports.
  await ctx.rt.notesLoaded;
  ctx.rt.gameFriends = uniqueGameFriends(comments);
  void loadRegistriesInTurn(ctx, new Set(ctx.rt.gameFriends.map((c) => c.server)));
  const merged = mergeGameNotes(comments, ctx.get().notes, ctx.get().met, ctx.now());
  for (const note of merged.changed) saveNote(note).catch((e) => console.error('saving an imported note failed', e));
  ctx.set({ notes: merged.notes });
  syncGameFriends(ctx);
  return merged.created;
}
