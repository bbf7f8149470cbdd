// The in-game friends list as notes and friends.
//
// The game's comments name people only by character name, while the rest of the
// program knows people by "<server>:<id>". A comment is matched to an id where one is
// known (live players, the registry, people met in old logs); until then its note
// waits under the name key and moves to the id key the first time the person is shown.

import { readGameComments, uniqueGameFriends, type GameComment } from '../gamelink/settings';
import type { MetRecord, PlayerView } from '../presence';
import { nameKey, prefs, saveNote, type FriendRecord, type Note } from './persistence';
import type { RegistryEntry } from './appState';
import type { StoreCtx } from './context';
import { loadRegistry } from './actions';
import { toast } from './effects';

const same = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

function metKeyOf(met: Record<string, MetRecord>, server: string, name: string): string | undefined {
  const prefix = `${server}:`;
  for (const [key, r] of Object.entries(met)) {
    if (r.server === server && same(r.name, name) && key.startsWith(prefix)) return key;
  }
  return undefined;
}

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

export async function importGameNotes(ctx: StoreCtx): Promise<number> {
  const dir = ctx.get().paths?.settingsDir;
  if (!dir) return 0;
  const comments = await readGameComments(dir, ctx.files);
  // Merging into a notes map that is still loading would overwrite stored notes,
  // edited ones included, with fresh imports.
  await ctx.rt.notesLoaded;
  ctx.rt.gameFriends = uniqueGameFriends(comments);
  for (const server of new Set(ctx.rt.gameFriends.map((c) => c.server))) void loadRegistry(ctx, server);
  const merged = mergeGameNotes(comments, ctx.get().notes, ctx.get().met, ctx.now());
  for (const note of merged.changed) saveNote(note).catch((e) => console.error('saving an imported note failed', e));
  ctx.set({ notes: merged.notes });
  syncGameFriends(ctx);
  return merged.created;
}

export interface FriendsSync {
  friends: Record<string, FriendRecord>;
  added: string[];
}

/** Finds the id key of each game friend and adds those not yet friends nor removed by the user. */
export function matchGameFriends(
  gameFriends: readonly GameComment[],
  friends: Record<string, FriendRecord>,
  unfriended: Record<string, true>,
  met: Record<string, MetRecord>,
  livePlayers: Record<string, PlayerView>,
  registry: Record<string, RegistryEntry>,
  now: number,
): FriendsSync {
  const next = { ...friends };
  const added: string[] = [];
  for (const g of gameFriends) {
    const prefix = `${g.server}:`;
    const key =
      Object.keys(livePlayers).find((k) => k.startsWith(prefix) && same(livePlayers[k].name, g.name)) ??
      registry[g.server]?.players.find((p) => same(p.name, g.name))?.key ??
      metKeyOf(met, g.server, g.name);
    if (!key || next[key] || unfriended[key]) continue;
    next[key] = { name: g.name, server: g.server, since: now, fromGame: true, via: g.owner };
    added.push(key);
  }
  return { friends: next, added };
}

export function syncGameFriends(ctx: StoreCtx): void {
  const gameFriends = ctx.rt.gameFriends;
  if (gameFriends.length === 0) return;
  const s = ctx.get();
  const { friends, added } = matchGameFriends(gameFriends, s.friends, s.unfriended, s.met, s.livePlayers, s.registry, ctx.now());
  if (added.length === 0) return;
  ctx.set({ friends });
  prefs.set('friends', friends);
  for (const key of added) {
    const i = key.indexOf(':');
    const id = key.slice(i + 1);
    if (!id.startsWith('@')) void ctx.rt.uplink?.friend(key.slice(0, i), id, 'add');
  }
  const n = added.filter((k) => k.startsWith(`${s.server}:`)).length;
  if (n > 0) toast(ctx, `${n} friend${n === 1 ? '' : 's'} from your in-game list`, 'ok');
}
