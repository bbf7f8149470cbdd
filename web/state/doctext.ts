/**
 * Text helpers for notes and journal entries. The rich-text editor owns its document
 * format; these functions read only `type`, `content` and `children` of its blocks and
 * stay tolerant of anything else a stored document may hold.
 */

export interface InlineItem {
  type: string;
  text: string;
  styles: Record<string, unknown>;
}

export interface Block {
  type: string;
  content?: InlineItem[] | string;
  children?: Block[];
  [other: string]: unknown;
}

export type NoteDocument = Block[];

/** A person known only by name, e.g. from the in-game friends list. */
export function nameKey(server: string, name: string): string {
  return server + ':@' + name.toLowerCase();
}

export function newJournalId(now: number = Date.now()): string {
  // slice(2) drops "0."; a fraction with few digits yields a shorter suffix, which is harmless.
  return now.toString(36) + '-' + Math.random().toString(36).slice(2, 8);
}

function collectText(blocks: unknown, out: string[]): void {
  if (!Array.isArray(blocks)) return;
  for (const block of blocks) {
    if (block === null || typeof block !== 'object') continue;
    const { content, children } = block as { content?: unknown; children?: unknown };
    if (Array.isArray(content)) {
      for (const item of content) {
        const text = item !== null && typeof item === 'object' ? (item as { text?: unknown }).text : undefined;
        if (typeof text === 'string' && text !== '') out.push(text);
      }
    } else if (typeof content === 'string') {
      out.push(content);
    }
    out.push('\n');
    collectText(children, out);
  }
}

export function plainTextOf(doc: unknown): string {
  if (doc === null || doc === undefined) return '';
  const out: string[] = [];
  collectText(doc, out);
  return out.join('').replace(/\n{2,}/g, '\n').trim();
}

export function noteExcerpt(note: { text?: string; doc?: unknown } | null | undefined, max = 90): string {
  if (!note) return '';
  const source = note.text ? note.text : plainTextOf(note.doc);
  const flat = source.replace(/\s+/g, ' ').trim();
  if (flat.length <= max) return flat;
  return flat.slice(0, Math.max(0, max - 1)).trimEnd() + '\u2026';
}

export function textToBlocks(text: string): Block[] {
  return text.split(/\r?\n/).map((line) => ({
    type: 'paragraph',
    content: line === '' ? [] : [{ type: 'text', text: line, styles: {} }],
  }));
}
