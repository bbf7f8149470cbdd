// What a stored note or entry opens with. A stored document can come from an older editor,
// from a broken write or from a hand-edited database; the editor rejects shapes it does not
// know by throwing while it builds. So the document is rebuilt here against the editor's
// own schema, keeping what the schema allows, and whatever cannot be kept is turned into
// plain paragraphs of its text. The user always sees their words, never an error.

import { plainTextOf, textToBlocks, type Block } from '../../../state/doctext';

/** The parts of the editor's schema the guard reads (plain data, so it is testable alone). */
export interface SchemaShape {
  blocks: Record<string, { content: 'inline' | 'table' | 'none'; propSchema: Record<string, PropShape> }>;
  styles: Record<string, { propSchema: 'boolean' | 'string' }>;
}

/** The shape of an editor schema object (`BlockNoteSchema.create()`), read without importing the editor. */
export function schemaShapeOf(schema: { blockSchema: object; styleSchema: object }): SchemaShape {
  const blocks: SchemaShape['blocks'] = {};
  for (const [type, b] of Object.entries(schema.blockSchema as Record<string, { content: string; propSchema: object }>)) {
    blocks[type] = { content: b.content as 'inline' | 'table' | 'none', propSchema: b.propSchema as Record<string, PropShape> };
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

type Obj = Record<string, unknown>;

const isObj = (v: unknown): v is Obj => v !== null && typeof v === 'object' && !Array.isArray(v);

function propOk(shape: PropShape, value: unknown): boolean {
  const type = shape.type ?? typeof shape.default;
  if (typeof value !== type) return false;
  if (typeof value === 'number' && !Number.isFinite(value)) return false;
  return !shape.values || shape.values.includes(value);
}

function cleanProps(raw: unknown, schema: Record<string, PropShape>): Obj {
  const out: Obj = {};
  if (!isObj(raw)) return out;
  for (const [name, prop] of Object.entries(schema)) if (name in raw && propOk(prop, raw[name])) out[name] = raw[name];
  return out;
}

function cleanStyles(raw: unknown, shape: SchemaShape): Obj {
  const out: Obj = {};
  if (!isObj(raw)) return out;
  for (const [name, value] of Object.entries(raw)) {
    const style = shape.styles[name];
    if (!style) continue;
    if (style.propSchema === 'boolean' ? value === true : typeof value === 'string') out[name] = value;
  }
  return out;
}

function textOf(item: unknown): string {
  if (typeof item === 'string') return item;
  if (!isObj(item)) return '';
  if (typeof item.text === 'string') return item.text;
  if (Array.isArray(item.content)) return item.content.map(textOf).join('');
  return '';
}

function cleanText(item: unknown, shape: SchemaShape): Obj | null {
  if (typeof item === 'string') return item ? { type: 'text', text: item, styles: {} } : null;
  if (!isObj(item)) return null;
  const text = textOf(item);
  return text ? { type: 'text', text, styles: item.type === 'text' ? cleanStyles(item.styles, shape) : {} } : null;
}

/** Links only to the web and mail: anything else in a stored href becomes plain text. */
export function safeHref(href: unknown): string | null {
  if (typeof href !== 'string') return null;
  return /^(https?:|mailto:)/i.test(href.trim()) ? href.trim() : null;
}

function cleanInline(content: unknown, shape: SchemaShape): Obj[] {
  if (typeof content === 'string') return content ? [{ type: 'text', text: content, styles: {} }] : [];
  if (!Array.isArray(content)) return [];
  const out: Obj[] = [];
  for (const item of content) {
    if (isObj(item) && item.type === 'link') {
      const href = safeHref(item.href);
      const inner = (Array.isArray(item.content) ? item.content : [item.content])
        .map((c) => cleanText(c, shape))
        .filter((c): c is Obj => c !== null);
      if (href && inner.length > 0) out.push({ type: 'link', href, content: inner });
      else out.push(...inner);
      continue;
    }
    const t = cleanText(item, shape);
    if (t) out.push(t);
  }
  return out;
}

function cleanTable(content: unknown, shape: SchemaShape): Obj | null {
  if (!isObj(content) || content.type !== 'tableContent' || !Array.isArray(content.rows)) return null;
  const rows: Obj[] = [];
  for (const row of content.rows) {
    if (!isObj(row) || !Array.isArray(row.cells)) return null;
    // Older versions stored a cell as its inline list; newer ones wrap it in a tableCell.
    const cells = row.cells.map((cell) =>
      isObj(cell) && cell.type === 'tableCell'
        ? { type: 'tableCell', props: isObj(cell.props) ? { ...cell.props } : {}, content: cleanInline(cell.content, shape) }
        : cleanInline(cell, shape),
    );
    rows.push({ cells });
  }
  if (rows.length === 0) return null;
  const width = (rows[0]!.cells as unknown[]).length;
  if (width === 0 || rows.some((r) => (r.cells as unknown[]).length !== width)) return null;
  return { type: 'tableContent', rows };
}

function paragraphOf(raw: unknown): Obj {
  const text = isObj(raw) ? plainTextOf([{ ...raw, children: [] }]) : textOf(raw);
  return { type: 'paragraph', content: text ? [{ type: 'text', text, styles: {} }] : [] };
}

function cleanBlock(raw: unknown, shape: SchemaShape): Obj | null {
  if (!isObj(raw)) return typeof raw === 'string' ? paragraphOf(raw) : null;
  const blockShape = typeof raw.type === 'string' ? shape.blocks[raw.type] : undefined;
  const children = cleanBlocks(raw.children, shape);
  let block: Obj;
  if (!blockShape) {
    block = paragraphOf(raw);
  } else if (blockShape.content === 'table') {
    const table = cleanTable(raw.content, shape);
    block = table ? { type: raw.type, props: cleanProps(raw.props, blockShape.propSchema), content: table } : paragraphOf(raw);
  } else if (blockShape.content === 'inline') {
    block = { type: raw.type, props: cleanProps(raw.props, blockShape.propSchema), content: cleanInline(raw.content, shape) };
  } else {
    block = { type: raw.type, props: cleanProps(raw.props, blockShape.propSchema) };
  }
  if (children.length > 0) block.children = children;
  return block;
}

function cleanBlocks(raw: unknown, shape: SchemaShape): Obj[] {
  if (!Array.isArray(raw)) return [];
  const out: Obj[] = [];
  for (const b of raw) {
    const c = cleanBlock(b, shape);
    if (c) out.push(c);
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
    const blocks = cleanBlocks(doc, shape);
    if (blocks.length > 0) return blocks as unknown as Block[];
  }
  const fallback = (doc !== null && doc !== undefined ? plainTextOf(doc) : '') || text;
  return fallback ? textToBlocks(fallback) : [];
}

/** The last resort when the editor refuses even the rebuilt document: its text, one paragraph per line. */
export function textBlocks(doc: unknown, text: string): Block[] {
  let t = '';
  try {
    t = plainTextOf(doc);
  } catch {
    t = '';
  }
  t = t || text;
  return t ? textToBlocks(t) : [];
}
