// Writes of notes and journal entries that must not be lost. The store already shows the
// change; when the database write fails, the user hears of it once and the newest version of
// that document is written again later, for as long as the page lives. A newer change for the
// same document replaces the pending retry, so an old version never lands after a new one.

import { appStore } from '../../../state';

export const retryDelaysMs = [2000, 5000, 15000, 30000] as const;

interface Pending {
  write: () => Promise<void>;
  what: string;
  failures: number;
  timer: ReturnType<typeof setTimeout> | null;
  /** Counts writes of this document; a settled write that is no longer the newest stays quiet. */
  generation: number;
}

const pending = new Map<string, Pending>();

function errorText(err: unknown): string {
  return err instanceof Error ? err.message || String(err) : String(err);
}

async function attempt(id: string, p: Pending, generation: number): Promise<void> {
  try {
    await p.write();
  } catch (err) {
    if (pending.get(id) !== p || p.generation !== generation) return;
    p.failures++;
    if (p.failures === 1) appStore().toast(`Could not save ${p.what}: ${errorText(err)}. Trying again…`, 'warn');
    const delay = retryDelaysMs[Math.min(p.failures - 1, retryDelaysMs.length - 1)]!;
    p.timer = setTimeout(() => {
      p.timer = null;
      void attempt(id, p, generation);
    }, delay);
    return;
  }
  if (pending.get(id) !== p || p.generation !== generation) return;
  pending.delete(id);
  if (p.failures > 0) appStore().toast(`Saved ${p.what}.`, 'ok');
}

/**
 * Runs `write` now for the document `id` (for example "note:<key>"); on failure toasts and
 * retries it. `what` names the document in messages ("your note about Vessa").
 */
export function saveDoc(id: string, what: string, write: () => Promise<void>): Promise<void> {
  const prev = pending.get(id);
  if (prev?.timer) clearTimeout(prev.timer);
  const p: Pending = { write, what, failures: prev?.failures ?? 0, timer: null, generation: (prev?.generation ?? 0) + 1 };
  pending.set(id, p);
  return attempt(id, p, p.generation);
}

/** Whether any document still waits for a successful write (tests, and a window about to close). */
export function unsavedCount(): number {
  return pending.size;
}
