// What the views may change, one action each. An action reads the state as it is
// when it runs and replaces every record it changes.

import { checkLogsFolder, resolveGamePaths } from '../gamelink';
import {
  buildPing,
  defaultCharStatus,
  type CharStatus,
  type DeleteResult,
  type FeedbackReason,
  type PlayerView,
  type PresenceStatus,
} from '../presence';
import { planetById, resolveLocation } from '../world';
import type { OverlaySettings } from '../desktop/overlay';
import {
  deleteEntry,
  deleteNote,
  nameKey,
  newJournalId,
  prefs,
  saveEntry,
  saveNote,
  type FriendRecord,
  type JournalEntry,
  type Note,
  type PathOverrides,
} from './persistence';
import type { MainView, Modal } from './appState';
import { charKey, errorText, type StoreCtx } from './context';
import { publishUplink, startBackfill, toast } from './effects';
import { rescan } from './rescan';
import { selectActivePlayer } from './selectors';

export { loadRegistry, registryMaxAgeMs } from './registry';
export { selectPlanet, selectServer } from './viewActions';

// ---- game folders

export async function setPaths(ctx: StoreCtx, record: PathOverrides): Promise<void> {
  const rec: PathOverrides = { ...record };
  let defaults: Awaited<ReturnType<typeof resolveGamePaths>> | null = null;
  if (rec.logsDir) {
    const check = await checkLogsFolder(rec.logsDir, ctx.files);
    if (check.note) toast(ctx, check.note, 'warn');
    rec.logsDir = check.dir;
    defaults = await resolveGamePaths(ctx.files);
  }
  const base = ctx.get().paths ?? (defaults ?? (await resolveGamePaths(ctx.files)));
  // The overrides are read only now, after the waits: another setPaths may have stored
  // its own meanwhile, and a copy taken before them would drop it.
  const custom: PathOverrides = { ...ctx.get().pathsCustom, ...rec };
  if (rec.logsDir && defaults && rec.logsDir === defaults.logsDir) delete custom.logsDir;
  ctx.set({ pathsCustom: custom, paths: { ...base, ...rec } as typeof base });
  startBackfill(ctx);
  await rescan(ctx);
}

export async function resetPaths(ctx: StoreCtx): Promise<void> {
  const defaults = await resolveGamePaths(ctx.files);
  ctx.set({ pathsCustom: {}, paths: defaults });
  await rescan(ctx);
}

// ---- map and view

export function setView(ctx: StoreCtx, view: MainView): void {
  ctx.set({ view });
}

export function setFollowMe(ctx: StoreCtx, followMe: boolean): void {
  ctx.set({ followMe });
}

type StoredFlag = 'showSeen' | 'heat' | 'legend';
export function setFlag(ctx: StoreCtx, name: StoredFlag, value: boolean): void {
  ctx.set({ [name]: value } as Pick<ReturnType<StoreCtx['get']>, StoredFlag>);
}

export function setShowPhases(ctx: StoreCtx, flag: boolean): void {
  ctx.set({ showPhases: flag });
}

export function openModal(ctx: StoreCtx, modal: Modal | null): void {
  ctx.set({ modal });
}

export function setHover(ctx: StoreCtx, key: string | null): void {
  if (ctx.get().hoverKey !== key) ctx.set({ hoverKey: key });
}

export function toggleMembers(ctx: StoreCtx): void {
  ctx.set({ membersOpen: !ctx.get().membersOpen });
}

export function setSearch(ctx: StoreCtx, search: string): void {
  ctx.set({ search });
}

// ---- updates and notice

export async function checkUpdate(ctx: StoreCtx): Promise<void> {
  const phase = ctx.get().update.phase;
  if (phase !== 'idle' && phase !== 'error') return;
  const result = await ctx.startup.checkForUpdate();
  ctx.set({ update: result });
  if (result.phase !== 'available') return;
  // The backup comes first, every time: an update is when people have lost their history.
  // A failed one is reported by the runner and does not hold the update back.
  const backups = ctx.rt.autoBackups;
  if (backups) {
    await Promise.all([ctx.rt.notesLoaded, ctx.rt.journalLoaded]);
    await backups.beforeUpdate();
  }
  await ctx.startup.installUpdate((update) => ctx.set({ update }));
}

export async function restartToUpdate(ctx: StoreCtx): Promise<void> {
  try {
    await ctx.startup.restartApp();
  } catch (e) {
    // The host refuses a restart whose install failed: the old copy would start again.
    ctx.set({ update: { phase: 'error', message: errorText(e) } });
  }
}

export function acknowledgeNotice(ctx: StoreCtx): void {
  prefs.set('noticeSeen', 2);
  ctx.set({ modal: null });
}

// ---- sharing

function updateActiveStatus(ctx: StoreCtx, change: Partial<CharStatus>): { key: string; prev: CharStatus; next: CharStatus } | null {
  const key = ctx.get().activeKey;
  if (!key) return null;
  const prev = ctx.get().charStatus[key] ?? defaultCharStatus;
  const next: CharStatus = { ...prev, ...change };
  const charStatus = { ...ctx.get().charStatus, [key]: next };
  ctx.set({ charStatus });
  return { key, prev, next };
}

function liveFollows(ctx: StoreCtx, key: string): boolean {
  const live = ctx.get().live;
  return !!live && !!live.ownerId && charKey(live.server, live.ownerId) === key;
}

function pushStatus(ctx: StoreCtx, status: PresenceStatus, lfrp: boolean, instance: number | null): void {
  const live = ctx.get().live;
  const uplink = ctx.rt.uplink;
  if (!live || !uplink) return;
  const ping = buildPing('status', live, status, lfrp, null, instance);
  if (ping) uplink.push(ping);
  publishUplink(ctx);
}

function splitKey(key: string): [string, string] {
  const i = key.indexOf(':');
  return i < 0 ? [key, ''] : [key.slice(0, i), key.slice(i + 1)];
}

export function setStatus(ctx: StoreCtx, status: PresenceStatus): void {
  const r = updateActiveStatus(ctx, { status });
  if (!r) return;
  if (r.prev.status === 'invisible' && status !== 'invisible') {
    const [server, id] = splitKey(r.key);
    ctx.rt.backfill?.release(server, id);
    startBackfill(ctx);
  }
  if (liveFollows(ctx, r.key)) pushStatus(ctx, status, r.next.lfrp, r.next.instance ?? null);
}

export function setLfrp(ctx: StoreCtx, lfrp: boolean): void {
  const r = updateActiveStatus(ctx, { lfrp });
  if (!r || r.prev.status === 'invisible' || !liveFollows(ctx, r.key)) return;
  pushStatus(ctx, r.prev.status, lfrp, r.prev.instance ?? null);
}

export function setInstance(ctx: StoreCtx, instance: number | null): void {
  const r = updateActiveStatus(ctx, { instance });
  if (!r || r.prev.status === 'invisible' || !liveFollows(ctx, r.key)) return;
  pushStatus(ctx, r.prev.status, r.prev.lfrp, instance);
}

export function setActive(ctx: StoreCtx, key: string): void {
  ctx.set({ activeKey: key });
}

export function setShare(ctx: StoreCtx, share: boolean): void {
  ctx.set({ share });
  const uplink = ctx.rt.uplink;
  if (uplink) {
    uplink.configure(ctx.get().serverUrl, share);
    uplink.subscribe(ctx.get().server);
  }
  if (share) startBackfill(ctx);
}

// ---- start-up and overlay

export async function setAutostart(ctx: StoreCtx, on: boolean): Promise<void> {
  try {
    await ctx.startup.setAutostartEnabled(on);
  } catch (e) {
    toast(ctx, `Could not change launch at startup: ${errorText(e)}`, 'warn');
  }
  ctx.set({ autostart: await ctx.startup.isAutostartEnabled() });
}

export function setStartMinimized(ctx: StoreCtx, flag: boolean): void {
  ctx.set({ startMinimized: flag });
}

export async function setOverlay(ctx: StoreCtx, partial: Partial<OverlaySettings>): Promise<void> {
  await ctx.rt.overlay?.set(partial);
}

// ---- friends

export function toggleFriend(ctx: StoreCtx, key: string, name: string, server: string): void {
  const friends: Record<string, FriendRecord> = { ...ctx.get().friends };
  const existing = friends[key];
  const added = !existing;
  if (added) {
    friends[key] = { name, server, since: ctx.now() };
  } else {
    if (existing.fromGame) {
      const unfriended = { ...ctx.get().unfriended, [key]: true as const };
      ctx.set({ unfriended });
    }
    delete friends[key];
  }
  ctx.set({ friends });
  const [, id] = splitKey(key);
  if (key.includes(':') && !id.startsWith('@')) void ctx.rt.uplink?.friend(server, id, added ? 'add' : 'remove');
}

// ---- notes

export function noteFor(ctx: StoreCtx, key: string, name: string, server: string): Note | undefined {
  const notes = ctx.get().notes;
  if (notes[key]) return notes[key];
  const byNameKey = nameKey(server, name);
  const found = notes[byNameKey];
  if (!found || key.includes('@')) return found;
  const moved: Note = { ...found, key };
  const next = { ...notes, [key]: moved };
  delete next[byNameKey];
  ctx.set({ notes: next });
  // The old record goes only once the new one is safely written: a failed save
  // must not leave the note in neither place.
  saveNote(moved)
    .then(() => deleteNote(byNameKey))
    .catch((e) => console.error('moving a note to its character failed', e));
  return moved;
}

export async function putNote(ctx: StoreCtx, note: Note): Promise<void> {
  ctx.set({ notes: { ...ctx.get().notes, [note.key]: note } });
  await saveNote(note);
}

export async function removeNote(ctx: StoreCtx, key: string): Promise<void> {
  const notes = { ...ctx.get().notes };
  delete notes[key];
  ctx.set({ notes });
  await deleteNote(key);
}

// ---- journal

export async function startEntryWith(ctx: StoreCtx, person: PlayerView): Promise<void> {
  const planet = person.planetId ? planetById(person.planetId) : undefined;
  const place =
    !person.isSeen && person.z !== 0 && person.planetId
      ? resolveLocation(person.planetId, person.x, person.y, person.z, ctx.get().showPhases)
      : null;
  const me = selectActivePlayer(ctx.get());
  const now = ctx.now();
  const entry: JournalEntry = {
    id: newJournalId(),
    title: '',
    at: now,
    updated: now,
    doc: null,
    text: '',
    planetId: me?.planetId ?? planet?.id ?? null,
    where: place ? place.path.join(' › ') : (planet?.name ?? null),
    people: [{ key: person.key, name: person.name, server: person.server }],
    tags: [],
  };
  const saved = putEntry(ctx, entry);
  ctx.set({ journalFocus: entry.id, view: 'journal', modal: null });
  await saved;
}

export async function putEntry(ctx: StoreCtx, entry: JournalEntry): Promise<void> {
  const journal = [entry, ...ctx.get().journal.filter((e) => e.id !== entry.id)].sort((a, b) => b.at - a.at);
  ctx.set({ journal });
  await saveEntry(entry);
}

export async function removeEntry(ctx: StoreCtx, id: string): Promise<void> {
  ctx.set({ journal: ctx.get().journal.filter((e) => e.id !== id) });
  await deleteEntry(id);
}

export function setJournalFocus(ctx: StoreCtx, id: string | null): void {
  ctx.set({ journalFocus: id });
}

// ---- backfill

export function setBackfill(ctx: StoreCtx, on: boolean): void {
  ctx.set({ backfillOn: on });
  if (on) startBackfill(ctx);
  else ctx.rt.backfill?.cancel();
}

// ---- data deletion

export interface OffboardFeedback {
  reasons: FeedbackReason[];
  rating: number | null;
  comment: string;
}

export async function deleteMyData(ctx: StoreCtx, feedback?: OffboardFeedback | null): Promise<DeleteResult> {
  const uplink = ctx.rt.uplink;
  if (!uplink) throw new Error('not connected');
  if (feedback && (feedback.reasons.length > 0 || feedback.rating != null || feedback.comment.trim() !== '')) {
    await uplink.feedback('offboarding', feedback.reasons, feedback.rating, feedback.comment);
  }
  // A running history replay would go on sending, and then write its replay results back
  // over the deletion: it is stopped first, and forgets them once the server has deleted.
  const backfill = ctx.rt.backfill;
  await backfill?.cancelAndWait();
  let answer: DeleteResult;
  try {
    answer = await uplink.deleteMyData();
  } catch (e) {
    startBackfill(ctx); // nothing was deleted: the replay goes on where it was
    throw e;
  }
  backfill?.forget();
  ctx.set({ charStatus: {}, livePlayers: {}, registry: {} });
  publishUplink(ctx);
  return answer;
}
