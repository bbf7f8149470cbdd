// What a stored note or entry opens with. A stored document can come from an older editor,
// from a broken write, from a hand-edited database or from a restored backup; the editor
// rejects shapes it does not know by throwing while it builds, and it lays out whatever
// sizes it is given (a table cell spanning thirty million columns takes the page down).
// So the document is rebuilt here against the editor's own schema and within the sizes the
// editor itself produces, keeping what fits; whatever cannot be kept is turned into plain
// paragraphs of its text. The user always sees their words, never an error, and a note
// never loads anything from another host.

import { plainTextOf, textToBlocks, type Block } from '../../../state/doctext';
import { isLocalMediaUrl, type MediaKind } from './mediaUrl';

/** The parts of the editor's schema the guard reads (plain data, so it is testable alone). */
export interface SchemaShape {
  blocks: Record<string, { content: 'inline' | 'table' | 'plain' | 'none'; propSchema: Record<string, PropShape> }>;
  styles: Record<string, { propSchema: 'boolean' | 'string' }>;
}

/** The shape of an editor schema object (`BlockNoteSchema.create()`), read without importing the editor. */
export function schemaShapeOf(schema: { blockSchema: object; styleSchema: object }): SchemaShape {
  const blocks: SchemaShape['blocks'] = {};
  for (const [type, b] of Object.entries(schema.blockSchema as Record<string, { content: string; propSchema: object }>)) {
    blocks[type] = { content: b.content as SchemaShape['blocks'][string]['content'], propSchema: b.propSchema as Record<string, PropShape> };
  }
  const styles: SchemaShape['styles'] = {};
  for (const [name, st] of Object.entries(schema.styleSchema as Record<string, { propSchema: string }>)) {
    styles[name] = { propSchema: st.propSchema === 'string' ? 'string' : 'boolean' };
  }
  return { blocks, styles };
}

interface PropShape {
  default?: unknown;
  type?: string;
  values?: readonly unknown[];
}

/**
 * The largest document the guard opens. Far beyond what anyone types (a long novel is
 * about a million characters), small enough that the editor lays it out in a moment.
 */
export const docLimits = {
  /** Blocks in one document, nested ones included. */
  blocks: 10_000,
  /** Levels of nesting (Tab); deeper blocks come out as paragraphs at the last level. */
  depth: 16,
  /** Characters of text in one document (inline text, captions and names). */
  chars: 1_000_000,
  /** A link address. */
  hrefChars: 4_096,
  /** A caption, a file name or a code block's language. */
  propChars: 1_000,
  tableRows: 500,
  tableColumns: 50,
  /** Column and picture widths in CSS pixels: the editor's own drag handles stay well inside. */
  width: 4_000,
  /** The first number of a numbered list. */
  listStart: 1_000_000,
} as const;

// The colours the editor's menus offer; anything else would end up in an attribute unchecked.
const colours = new Set(['default', 'gray', 'brown', 'red', 'orange', 'yellow', 'green', 'blue', 'purple', 'pink']);
const alignments = new Set(['left', 'center', 'right', 'justify']);
const mediaKinds: Record<string, MediaKind> = { image: 'image', video: 'video', audio: 'audio' };

type Obj = Record<string, unknown>;

const isObj = (v: unknown): v is Obj => v !== null && typeof v === 'object' && !Array.isArray(v);
const isWhole = (v: unknown, min: number, max: number): v is number => Number.isInteger(v) && (v as number) >= min && (v as number) <= max;
const isWidth = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0 && v <= docLimits.width;

/** What is left to spend while one document is rebuilt. */
interface Budget {
  blocks: number;
  chars: number;
}

function take(text: string, budget: Budget): string {
  const kept = text.length <= budget.chars ? text : text.slice(0, budget.chars);
  budget.chars -= kept.length;
  return kept;
}

/** A prop's value when the schema and the editor's own sizes allow it; undefined drops it. */
function propValue(name: string, shape: PropShape, value: unknown, budget: Budget): unknown {
  const type = shape.type ?? typeof shape.default;
  if (typeof value !== type) return undefined;
  if (shape.values) return shape.values.includes(value) ? value : undefined;
  if (name === 'textColor' || name === 'backgroundColor') return colours.has(value as string) ? value : undefined;
  if (name === 'previewWidth') return isWidth(value) ? value : undefined;
  if (name === 'start') return isWhole(value, 0, docLimits.listStart) ? value : undefined;
  if (typeof value === 'number') return Number.isFinite(value) ? value : undefined;
  // Addresses are checked by their block (`cleanBlock`); any other text is bounded.
  if (name === 'url') return undefined;
  if (typeof value === 'string') return value.length <= docLimits.propChars ? take(value, budget) : undefined;
  return value;
}

function cleanProps(raw: unknown, schema: Record<string, PropShape>, budget: Budget): Obj {
  const out: Obj = {};
  if (!isObj(raw)) return out;
  for (const [name, prop] of Object.entries(schema)) {
    if (!(name in raw)) continue;
    const v = propValue(name, prop, raw[name], budget);
    if (v !== undefined) out[name] = v;
  }
  return out;
}

function cleanStyles(raw: unknown, shape: SchemaShape): Obj {
  const out: Obj = {};
  if (!isObj(raw)) return out;
  for (const [name, value] of Object.entries(raw)) {
    const style = shape.styles[name];
    if (!style) continue;
    if (style.propSchema === 'boolean' ? value === true : typeof value === 'string' && colours.has(value)) out[name] = value;
  }
  return out;
}

// Stored inline items are flat; a nested `content` one level down is an older link shape.
function textOf(item: unknown, depth = 0): string {
  if (typeof item === 'string') return item;
  if (!isObj(item) || depth > 2) return '';
  if (typeof item.text === 'string') return item.text;
  if (Array.isArray(item.content)) return item.content.map((c) => textOf(c, depth + 1)).join('');
  return '';
}

function cleanText(item: unknown, shape: SchemaShape, budget: Budget): Obj | null {
  const text = take(textOf(item), budget);
  if (!text) return null;
  return { type: 'text', text, styles: isObj(item) && item.type === 'text' ? cleanStyles(item.styles, shape) : {} };
}

/** Links only to the web and mail: anything else in a stored href becomes plain text. */
export function safeHref(href: unknown): string | null {
  if (typeof href !== 'string') return null;
  const h = href.trim();
  return h.length <= docLimits.hrefChars && /^(https?:|mailto:)/i.test(h) ? h : null;
}

function cleanInline(content: unknown, shape: SchemaShape, budget: Budget): Obj[] {
  const items = typeof content === 'string' ? [content] : Array.isArray(content) ? content : [];
  const out: Obj[] = [];
  for (const item of items) {
    if (budget.chars <= 0) break;
    if (isObj(item) && item.type === 'link') {
      const href = safeHref(item.href);
      const inner = (Array.isArray(item.content) ? item.content : [item.content])
        .map((c) => cleanText(c, shape, budget))
        .filter((c): c is Obj => c !== null);
      if (href && inner.length > 0) out.push({ type: 'link', href, content: inner });
      else out.push(...inner);
      continue;
    }
    const t = cleanText(item, shape, budget);
    if (t) out.push(t);
  }
  return out;
}

/** A code block's text: plain text items without styles. */
function cleanPlain(content: unknown, budget: Budget): Obj[] {
  const text = take(Array.isArray(content) ? content.map((c) => textOf(c)).join('') : textOf(content), budget);
  return text ? [{ type: 'text', text, styles: {} }] : [];
}

function cleanCell(cell: unknown, rows: number, columns: number, shape: SchemaShape, budget: Budget): Obj | Obj[] {
  // Older versions stored a cell as its inline list; newer ones wrap it in a tableCell.
  if (!(isObj(cell) && cell.type === 'tableCell')) return cleanInline(cell, shape, budget);
  const raw = isObj(cell.props) ? cell.props : {};
  const props: Obj = {};
  for (const name of ['backgroundColor', 'textColor'] as const) if (colours.has(raw[name] as string)) props[name] = raw[name];
  if (alignments.has(raw.textAlignment as string)) props.textAlignment = raw.textAlignment;
  // A span reaches at most across the table it sits in.
  if (isWhole(raw.colspan, 1, columns)) props.colspan = raw.colspan;
  if (isWhole(raw.rowspan, 1, rows)) props.rowspan = raw.rowspan;
  return { type: 'tableCell', props, content: cleanInline(cell.content, shape, budget) };
}

function cleanTable(content: unknown, shape: SchemaShape, budget: Budget): Obj | null {
  if (!isObj(content) || content.type !== 'tableContent' || !Array.isArray(content.rows)) return null;
  const rawRows = content.rows;
  if (rawRows.length === 0 || rawRows.length > docLimits.tableRows) return null;
  const first = isObj(rawRows[0]) && Array.isArray(rawRows[0].cells) ? rawRows[0].cells : [];
  const width = first.length;
  if (width === 0 || width > docLimits.tableColumns) return null;
  const rows: Obj[] = [];
  for (const row of rawRows) {
    if (!isObj(row) || !Array.isArray(row.cells) || row.cells.length !== width) return null;
    rows.push({ cells: row.cells.map((cell) => cleanCell(cell, rawRows.length, width, shape, budget)) });
  }
  const widths = Array.isArray(content.columnWidths) ? content.columnWidths : [];
  const table: Obj = {
    type: 'tableContent',
    columnWidths: Array.from({ length: width }, (_, i) => (isWidth(widths[i]) ? widths[i] : undefined)),
    rows,
  };
  if (isWhole(content.headerRows, 0, rows.length)) table.headerRows = content.headerRows;
  if (isWhole(content.headerCols, 0, width)) table.headerCols = content.headerCols;
  return table;
}

/** The words of a table's cells, in reading order, for a table that cannot be opened as one. */
function tableWords(content: Obj, budget: Budget): string {
  const words: string[] = [];
  let chars = 0;
  for (const row of Array.isArray(content.rows) ? content.rows : []) {
    for (const cell of isObj(row) && Array.isArray(row.cells) ? row.cells : []) {
      const c = isObj(cell) && cell.type === 'tableCell' ? cell.content : cell;
      const t = (Array.isArray(c) ? c : [c]).map((item) => textOf(item)).join('');
      if (t) words.push(t);
      chars += t.length + 1;
      if (chars > budget.chars) return words.join(' ');
    }
  }
  return words.join(' ');
}

function paragraphOf(raw: unknown, budget: Budget): Obj {
  const words = !isObj(raw) ? textOf(raw) : isObj(raw.content) ? tableWords(raw.content, budget) : plainTextOf([{ ...raw, children: [] }]);
  const text = take(words, budget);
  return { type: 'paragraph', content: text ? [{ type: 'text', text, styles: {} }] : [] };
}

/** A picture, video or sound from elsewhere: its words and a link to it, nothing loaded. */
function mediaLinkOf(raw: Obj, budget: Budget): Obj {
  const props = isObj(raw.props) ? raw.props : {};
  const href = safeHref(props.url);
  const label = [props.caption, props.name].find((t): t is string => typeof t === 'string' && t.trim() !== '');
  const words = take((label ?? href ?? '').slice(0, docLimits.propChars), budget);
  const inner = words ? [{ type: 'text', text: words, styles: {} }] : [];
  return { type: 'paragraph', content: href && inner.length > 0 ? [{ type: 'link', href, content: inner }] : inner };
}

function cleanBlock(raw: Obj, shape: SchemaShape, budget: Budget): Obj {
  const blockShape = typeof raw.type === 'string' ? shape.blocks[raw.type] : undefined;
  if (!blockShape) return paragraphOf(raw, budget);
  const props = cleanProps(raw.props, blockShape.propSchema, budget);
  const kind = mediaKinds[raw.type as string];
  if (kind && raw.props && isObj(raw.props) && raw.props.url !== undefined && raw.props.url !== '') {
    if (!isLocalMediaUrl(raw.props.url, kind)) return mediaLinkOf(raw, budget);
    props.url = raw.props.url;
  }
  if (raw.type === 'file' && isObj(raw.props)) {
    const url = raw.props.url;
    if (isLocalMediaUrl(url) || safeHref(url)) props.url = url;
  }
  switch (blockShape.content) {
    case 'table': {
      const table = cleanTable(raw.content, shape, budget);
      return table ? { type: raw.type, props, content: table } : paragraphOf(raw, budget);
    }
    case 'inline':
      return { type: raw.type, props, content: cleanInline(raw.content, shape, budget) };
    case 'plain':
      return { type: raw.type, props, content: cleanPlain(raw.content, budget) };
    default:
      return { type: raw.type, props };
  }
}

/**
 * The blocks below the last allowed level, one paragraph each in document order, walked
 * without recursion: a hostile document may nest far deeper than the call stack.
 */
function flattened(children: unknown, budget: Budget): Obj[] {
  const out: Obj[] = [];
  const stack: unknown[] = Array.isArray(children) ? [...children].reverse() : [];
  while (stack.length > 0 && budget.blocks > 0 && budget.chars > 0) {
    const b = stack.pop();
    if (!isObj(b) && typeof b !== 'string') continue;
    budget.blocks -= 1;
    out.push(paragraphOf(b, budget));
    if (isObj(b) && Array.isArray(b.children)) for (let i = b.children.length - 1; i >= 0; i--) stack.push(b.children[i]);
  }
  return out;
}

function cleanBlocks(raw: unknown, shape: SchemaShape, budget: Budget, depth: number): Obj[] {
  if (!Array.isArray(raw)) return [];
  const out: Obj[] = [];
  for (const b of raw) {
    if (budget.blocks <= 0) break;
    if (!isObj(b) && typeof b !== 'string') continue;
    budget.blocks -= 1;
    if (typeof b === 'string') {
      out.push(paragraphOf(b, budget));
      continue;
    }
    const block = cleanBlock(b, shape, budget);
    const children = depth + 1 < docLimits.depth ? cleanBlocks(b.children, shape, budget, depth + 1) : flattened(b.children, budget);
    if (children.length > 0) block.children = children;
    out.push(block);
  }
  return out;
}

/**
 * The blocks an editor opens for a stored `doc` (and the plain `text` kept beside it): the
 * document rebuilt against the schema when it is a list of blocks, else the text as
 * paragraphs, else nothing (an empty editor).
 */
export function openingBlocks(doc: unknown, text: string, shape: SchemaShape): Block[] {
  if (Array.isArray(doc) && doc.length > 0) {
    const blocks = cleanBlocks(doc, shape, { blocks: docLimits.blocks, chars: docLimits.chars }, 0);
    if (blocks.length > 0) return blocks as unknown as Block[];
  }
  return textBlocks(Array.isArray(doc) ? null : doc, text);
}

/** The last resort when the editor refuses even the rebuilt document: its text, one paragraph per line. */
export function textBlocks(doc: unknown, text: string): Block[] {
  let t = '';
  try {
    t = doc !== null && doc !== undefined ? plainTextOf(doc) : '';
  } catch {
    t = '';
  }
  t = (t || text).slice(0, docLimits.chars);
  const blocks = t ? textToBlocks(t) : [];
  return blocks.length > docLimits.blocks ? blocks.slice(0, docLimits.blocks) : blocks;
}
