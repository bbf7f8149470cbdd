// The journal written out for the user to keep elsewhere: one Markdown file per entry
// (title, date, place, people, then the body with the editor's formatting as Markdown) and
// one JSON file of every entry as stored. The host writes them into a new folder inside a
// folder the user picked (`export_write`), all or nothing, never over an earlier export.

import type { Block, JournalEntry, NoteDocument } from '../state/persistence';
import { planetById } from '../world';
import { invoke } from './host';

export const journalExportFormat = 'tolven-journal';
export const journalExportVersion = 1;

// ---- Markdown

/** Text shown as written: every character Markdown could read as syntax is escaped. */
export function escapeMarkdown(text: string): string {
  return text
    .replace(/[\\`*_[\]<>#|~]/g, (c) => '\\' + c)
    .replace(/^(\s*)([-+=]|\d+[.)])(?=\s|$)/gm, (_m, space: string, mark: string) => space + mark.replace(/([-+=.)])/, '\\$1'));
}

interface Inline {
  type?: unknown;
  text?: unknown;
  href?: unknown;
  styles?: unknown;
  content?: unknown;
}

function codeSpan(text: string): string {
  const longest = Math.max(0, ...Array.from(text.matchAll(/`+/g), (m) => m[0].length));
  const fence = '`'.repeat(longest + 1);
  const pad = text.startsWith('`') || text.endsWith('`') ? ' ' : '';
  return fence + pad + text + pad + fence;
}

function styledText(item: Inline): string {
  const text = typeof item.text === 'string' ? item.text : '';
  if (text === '') return '';
  const styles = item.styles && typeof item.styles === 'object' ? (item.styles as Record<string, unknown>) : {};
  if (styles.code) return codeSpan(text);
  // Markers go inside any spaces at the ends: "** bold**" is not bold in Markdown.
  const [, lead, core, trail] = /^(\s*)([\s\S]*?)(\s*)$/.exec(text)!;
  if (core === '') return text;
  let out = escapeMarkdown(core);
  if (styles.strike) out = `~~${out}~~`;
  if (styles.italic) out = `*${out}*`;
  if (styles.bold) out = `**${out}**`;
  return lead + out + trail;
}

function linkTarget(href: string): string {
  return href.replace(/[\s()<>\\]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0'));
}

export function inlineMarkdown(content: unknown): string {
  if (typeof content === 'string') return escapeMarkdown(content);
  if (!Array.isArray(content)) return '';
  let out = '';
  for (const raw of content) {
    if (!raw || typeof raw !== 'object') continue;
    const item = raw as Inline;
    if (item.type === 'link' && typeof item.href === 'string') {
      const label = inlineMarkdown(item.content) || escapeMarkdown(item.href);
      out += `[${label}](${linkTarget(item.href)})`;
    } else {
      out += styledText(item);
    }
  }
  return out;
}

const LIST_TYPES = new Set(['bulletListItem', 'numberedListItem', 'checkListItem']);

function props(block: Block): Record<string, unknown> {
  return block.props && typeof block.props === 'object' ? (block.props as Record<string, unknown>) : {};
}

function codeText(content: unknown): string {
  if (typeof content === 'string') return content;
  if (!Array.isArray(content)) return '';
  return content.map((i) => (i && typeof i === 'object' && typeof (i as Inline).text === 'string' ? (i as Inline).text : '')).join('');
}

function blockLines(block: Block, number: number): string[] {
  const text = inlineMarkdown(block.content);
  switch (block.type) {
    case 'heading': {
      const level = Math.min(6, Math.max(1, Number(props(block).level) || 1));
      return [`${'#'.repeat(level)} ${text}`];
    }
    case 'bulletListItem':
      return [`- ${text}`];
    case 'numberedListItem':
      return [`${number}. ${text}`];
    case 'checkListItem':
      return [`- [${props(block).checked ? 'x' : ' '}] ${text}`];
    case 'quote':
      return text.split('\n').map((l) => `> ${l}`);
    case 'codeBlock': {
      const code = codeText(block.content);
      const fence = '`'.repeat(Math.max(3, ...Array.from(code.matchAll(/`{3,}/g), (m) => m[0].length + 1)));
      const language = typeof props(block).language === 'string' ? String(props(block).language).replace(/[^\w+-]/g, '') : '';
      return [fence + language, ...code.split('\n'), fence];
    }
    default:
      return text === '' ? [] : text.split('\n');
  }
}

/** The editor's blocks as Markdown; list items stay together, other blocks are separated by a blank line. */
export function blocksToMarkdown(blocks: readonly Block[], indent = ''): string {
  const out: string[] = [];
  let number = 0;
  let previousList = false;
  for (const block of blocks) {
    if (!block || typeof block !== 'object') continue;
    number = block.type === 'numberedListItem' ? number + 1 : 0;
    const lines = blockLines(block, number);
    const isList = LIST_TYPES.has(block.type);
    if (lines.length === 0 && !Array.isArray(block.children)) {
      previousList = false;
      continue;
    }
    if (out.length > 0 && !(isList && previousList)) out.push('');
    for (const line of lines) out.push(line === '' ? '' : indent + line);
    if (Array.isArray(block.children) && block.children.length > 0) {
      const inner = blocksToMarkdown(block.children, indent + (isList ? '  ' : '    '));
      if (inner) out.push(...(isList ? [] : ['']), inner);
    }
    previousList = isList;
  }
  return out.join('\n');
}

function bodyMarkdown(doc: NoteDocument | null, text: string): string {
  if (Array.isArray(doc) && doc.length > 0) return blocksToMarkdown(doc);
  return text.split(/\r?\n/).map(escapeMarkdown).join('\n\n').replace(/\n{3,}/g, '\n\n');
}

const two = (n: number) => String(n).padStart(2, '0');

function localStamp(at: number): string {
  const d = new Date(at);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function entryPlace(entry: JournalEntry): string {
  return entry.where ?? planetById(entry.planetId)?.name ?? '';
}

/** One entry as a Markdown file's text. */
export function entryMarkdown(entry: JournalEntry): string {
  const lines = [`# ${escapeMarkdown(entry.title.trim() || 'Untitled')}`, '', `- Date: ${localStamp(entry.at)}`];
  const place = entryPlace(entry);
  if (place) lines.push(`- Place: ${escapeMarkdown(place)}`);
  if (entry.people.length > 0) lines.push(`- People: ${entry.people.map((p) => escapeMarkdown(p.name)).join(', ')}`);
  const body = bodyMarkdown(entry.doc, entry.text);
  if (body.trim() !== '') lines.push('', body);
  return lines.join('\n') + '\n';
}

// ---- files

/** A file name from a title: no characters any desktop system refuses, at most 80 characters. */
function safeTitle(title: string): string {
  const cleaned = title
    .replace(/[\u0000-\u001f\u007f/\\:*?"<>|]+/g, ' ')
    .replace(/\s+/g, ' ')
    .trim()
    .replace(/^[.\s]+|[.\s]+$/g, '');
  const chars = Array.from(cleaned);
  return chars.length > 80 ? chars.slice(0, 80).join('').trimEnd() : cleaned;
}

/** "2026-12-17 2130 Drinks at the cantina.md"; a name already used gets " (2)", " (3)"… */
export function entryFileName(entry: JournalEntry, used: Set<string>): string {
  const d = new Date(entry.at);
  const stamp = `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}${two(d.getMinutes())}`;
  const title = safeTitle(entry.title) || 'Untitled';
  let name = `${stamp} ${title}.md`;
  for (let n = 2; used.has(name.toLowerCase()); n++) name = `${stamp} ${title} (${n}).md`;
  used.add(name.toLowerCase());
  return name;
}

/** Every entry as stored, in one file, oldest first. */
export function journalJson(entries: readonly JournalEntry[], exportedAt: number): string {
  const sorted = [...entries].sort((a, b) => a.at - b.at);
  return JSON.stringify({ format: journalExportFormat, version: journalExportVersion, exportedAt, entries: sorted }, null, 1) + '\n';
}

/** "YYYY-MM" of an entry's local date. */
export function monthOf(at: number): string {
  const d = new Date(at);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}`;
}

export interface ExportFiles {
  /** The name of the folder the files go in. */
  name: string;
  files: Array<{ name: string; contents: string }>;
}

/** The files of an export: the whole journal, or only the entries of one month ("2026-12"). */
export function journalExportFiles(entries: readonly JournalEntry[], now: number, month: string | null = null): ExportFiles {
  const chosen = month ? entries.filter((e) => monthOf(e.at) === month) : [...entries];
  chosen.sort((a, b) => a.at - b.at);
  const used = new Set<string>(['journal.json']);
  const files = chosen.map((e) => ({ name: entryFileName(e, used), contents: entryMarkdown(e) }));
  files.push({ name: 'journal.json', contents: journalJson(chosen, now) });
  const d = new Date(now);
  const name = month ? `Tolven journal ${month}` : `Tolven journal ${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
  return { name, files };
}

/** Writes an export into a new folder inside `folder`; resolves with where it went. Rejects with the host's text. */
export async function writeJournalExport(folder: string, files: ExportFiles): Promise<string> {
  const answer = await invoke<{ path: string }>('export_write', { folder, name: files.name, files: files.files });
  return answer.path;
}
