// Profile lookup, the "Seen around" day count, the characters dialog's roster list, and the
// guard that opens stored documents of any shape.
import { BlockNoteSchema } from '@blocknote/core';
import { describe, expect, it } from 'vitest';
import type { LogCharacter } from '../../gamelink';
import { hueOf, type PlayerView } from '../../presence';
import { initialAppState, plainTextOf, type AppState } from '../../state';
import { settingsOnly } from './CharactersDialog';
import { docLimits, openingBlocks, schemaShapeOf, textBlocks } from './editor/docGuard';
import { isLocalMediaUrl } from './editor/mediaUrl';
import { findProfileIn } from './findProfile';
import { firstSeenDays } from './SeenAround';

const S = 'he4000';
const now = 1_760_000_000_000;

function state(over: Partial<AppState> = {}): AppState {
  return { ...initialAppState('', now), friends: {}, met: {}, activeKey: null, ...over };
}

function player(id: string, name: string, over: Partial<PlayerView> = {}): PlayerView {
  return {
    key: `${S}:${id}`, id, name, server: S, cls: null, disc: null, faction: null, planetId: null, areaName: 'Unknown',
    x: 0, y: 0, z: 0, heading: 0, status: 'ic', lfrp: false, instance: null, hue: hueOf(id), lastActive: now, ...over,
  };
}

const ownChar = (id: string, name: string): LogCharacter => ({
  id, name, server: S, cls: 'Sorcerer', disc: null, area: null, pos: null, lastSeen: now - 50, lastEventMs: 0, sessions: 1,
});

describe('findProfile', () => {
  it('finds nobody for a key nobody knows', () => {
    expect(findProfileIn(state(), `${S}:404`)).toBeNull();
  });

  it('prefers the active character, then live, then registry players', () => {
    const s = state({
      activeKey: `${S}:1`,
      myChars: [ownChar('1', 'Me')],
      livePlayers: { [`${S}:2`]: player('2', 'Live') },
      registry: { he3000: { at: 1, players: [player('3', 'Listed', { key: 'he3000:3', server: 'he3000' })], error: null } },
    });
    expect(findProfileIn(s, `${S}:1`)).toMatchObject({ name: 'Me', isMe: true });
    expect(findProfileIn(s, `${S}:2`)!.name).toBe('Live');
    expect(findProfileIn(s, 'he3000:3')!.name).toBe('Listed');
  });

  it('shows another own character as own, invisible, with its last sighting as last active', () => {
    const p = findProfileIn(state({ myChars: [ownChar('12', 'Alt')] }), `${S}:12`)!;
    expect([p.isMe, p.status, p.cls, p.lastActive, p.areaName]).toEqual([true, 'invisible', 'Sorcerer', now - 50, '-']);
  });

  it('shows a friend known only by name as a seen person last seen never', () => {
    const key = `${S}:@old rook`;
    const p = findProfileIn(state({ friends: { [key]: { name: 'Old Rook', server: S, since: 1 } } }), key)!;
    expect([p.isSeen, p.name, p.server, p.id, p.lastActive, p.hue, p.status]).toEqual([true, 'Old Rook', S, '@old rook', 0, 0, 'invisible']);
  });

  it('takes a met record last time and area for someone met but not befriended', () => {
    const met = { [`${S}:8`]: { name: 'Met', server: S, times: 3, first: 1, last: now - 9, areas: { '1': 1 }, lastArea: '1' } };
    const p = findProfileIn(state({ met }), `${S}:8`)!;
    expect([p.name, p.lastActive, p.planetId]).toEqual(['Met', now - 9, '1']);
  });
});

describe('"Seen around" first seen', () => {
  it.each([
    ['seen once', { first: now - 30 * 86_400_000, times: 1 }, null],
    ['seen twice, today', { first: now - 3_600_000, times: 2 }, null],
    ['seen twice, 12 days back', { first: now - 12 * 86_400_000, times: 2 }, 12],
  ])('%s', (_label, rec, days) => {
    expect(firstSeenDays(rec, now)).toBe(days);
  });
});

describe('characters only in the settings folder', () => {
  it('skips unknown servers and names the logs already found (ignoring case)', () => {
    const roster = [
      { server: S, name: 'ALT' },
      { server: S, name: 'Fresh' },
      { server: 'he9999', name: 'Test' },
    ];
    expect(settingsOnly(roster, [ownChar('1', 'Alt')])).toEqual([{ server: S, name: 'Fresh' }]);
  });
});

describe('opening stored documents', () => {
  const shape = schemaShapeOf(BlockNoteSchema.create());
  const para = (text: string) => ({ type: 'paragraph', content: text ? [{ type: 'text', text, styles: {} }] : [] });

  it('keeps a well-formed document, dropping what the schema does not know', () => {
    const doc = [
      { id: 'x', type: 'heading', props: { level: 2, textColor: 'red', bogus: 1 }, content: [{ type: 'text', text: 'Hi', styles: { bold: true, sparkle: true } }], children: [] },
      { type: 'paragraph', content: [{ type: 'link', href: 'https://example.org', content: [{ type: 'text', text: 'site', styles: {} }] }], children: [para('nested')] },
    ];
    expect(openingBlocks(doc, '', shape)).toEqual([
      { type: 'heading', props: { level: 2, textColor: 'red' }, content: [{ type: 'text', text: 'Hi', styles: { bold: true } }] },
      { type: 'paragraph', props: {}, content: [{ type: 'link', href: 'https://example.org', content: [{ type: 'text', text: 'site', styles: {} }] }], children: [{ type: 'paragraph', props: {}, content: [{ type: 'text', text: 'nested', styles: {} }] }] },
    ]);
  });

  it.each([
    ['an unknown block type becomes a paragraph of its text', [{ type: 'fancyCallout', content: 'Keep me' }], ['Keep me']],
    ['a heading level out of range loses the level, not the text', [{ type: 'heading', props: { level: 9 }, content: 'Big' }], ['Big']],
    ['a script link keeps only its words', [{ type: 'paragraph', content: [{ type: 'link', href: 'javascript:alert(1)', content: 'click' }] }], ['click']],
    ['a broken table becomes a paragraph', [{ type: 'table', content: { type: 'tableContent', rows: [{ cells: [[]] }, { cells: [] }] } }], ['']],
    ['junk entries are skipped', [null, 3, para('ok'), [[]]], ['ok']],
  ])('%s', (_label, doc, texts) => {
    const blocks = openingBlocks(doc, '', shape);
    expect(blocks.map((b) => plainTextOf([{ ...b, children: [] }]))).toEqual(texts);
  });

  it('opens imported text as one paragraph per line, and a non-list document as its text', () => {
    expect(openingBlocks(null, 'line one\r\n\r\nline three', shape)).toEqual([para('line one'), para(''), para('line three')]);
    expect(openingBlocks({ blocks: 'old format' }, 'fallback', shape)).toEqual([para('fallback')]);
    expect(openingBlocks([], '', shape)).toEqual([]);
    expect(textBlocks([{ type: 'x', content: 'a', children: [{ type: 'y', content: 'b' }] }], '')).toEqual([para('a'), para('b')]);
  });
});

describe('hostile documents', () => {
  const shape = schemaShapeOf(BlockNoteSchema.create());
  const text = (t: string, styles = {}) => ({ type: 'text', text: t, styles });
  const cell = (props: object, t = 'x') => ({ type: 'tableCell', props, content: [text(t)] });
  const table = (rows: unknown[][], extra: object = {}) => [
    { type: 'table', props: {}, content: { type: 'tableContent', columnWidths: [], rows: rows.map((cells) => ({ cells })), ...extra } },
  ];
  const tableOf = (doc: unknown) => (openingBlocks(doc, '', shape)[0] as unknown as { content: { rows: { cells: { props: object }[] }[]; columnWidths: unknown[]; headerRows?: number } }).content;

  it('keeps table cells and sizes only within the table and the editor\'s widths', () => {
    const t = tableOf(table(
      [
        [cell({ colspan: 30_000_000, rowspan: 2, backgroundColor: 'red', textAlignment: 'center' }), cell({ colspan: 2, textColor: 'url(x)' })],
        [cell({ rowspan: 3, colspan: 1.5 }), cell({ colspan: -1, textAlignment: 'sideways' })],
      ],
      { columnWidths: [1e9, 180, 50], headerRows: 40_000, headerCols: 1 },
    ));
    expect(t.rows.map((r) => r.cells.map((c) => c.props))).toEqual([
      [{ rowspan: 2, backgroundColor: 'red', textAlignment: 'center' }, { colspan: 2 }],
      [{}, {}],
    ]);
    expect(t.columnWidths).toEqual([undefined, 180]);
    expect(t).not.toHaveProperty('headerRows');
    expect(t).toHaveProperty('headerCols', 1);
    // A table wider or longer than the editor lays out is opened as its words.
    const wide = openingBlocks(table([Array.from({ length: docLimits.tableColumns + 1 }, () => cell({}, 'w'))]), '', shape);
    expect(wide).toEqual([{ type: 'paragraph', content: [text(Array(docLimits.tableColumns + 1).fill('w').join(' '))] }]);
  });

  it.each([
    ['a remote picture', { url: 'https://tracker.example/p.gif?who=me', caption: 'the bar' }, [{ type: 'link', href: 'https://tracker.example/p.gif?who=me', content: [text('the bar')] }]],
    ['a picture from another host without a scheme', { url: '//tracker.example/p.gif', name: 'p.gif' }, [text('p.gif')]],
    ['a data address that is no picture', { url: 'data:text/html;base64,PHNjcmlwdD4=' }, []],
    ['a picture from a plain-HTTP host', { url: 'http://10.0.0.1/p.png' }, [{ type: 'link', href: 'http://10.0.0.1/p.png', content: [text('http://10.0.0.1/p.png')] }]],
  ])('%s opens as a paragraph and loads nothing', (_label, props, content) => {
    expect(openingBlocks([{ type: 'image', props }], '', shape)).toEqual([{ type: 'paragraph', content }]);
  });

  it('keeps pictures held in the note or served by the program, and a remote video is no better than a picture', () => {
    const own = [{ type: 'image', props: { url: 'data:image/png;base64,iVBORw0KGgo=', previewWidth: 300 } }, { type: 'image', props: { url: '/icons/x.webp', previewWidth: 1e9 } }];
    expect(openingBlocks(own, '', shape).map((b) => b.props)).toEqual([
      { url: 'data:image/png;base64,iVBORw0KGgo=', previewWidth: 300 },
      { url: '/icons/x.webp' },
    ]);
    expect(openingBlocks([{ type: 'video', props: { url: 'https://cdn.example/v.mp4' } }], '', shape)[0]!.type).toBe('paragraph');
    // A file block is a download link, not loaded: web addresses stay, scripts do not.
    expect(openingBlocks([{ type: 'file', props: { url: 'https://example.org/a.pdf' } }, { type: 'file', props: { url: 'javascript:alert(1)' } }], '', shape).map((b) => b.props)).toEqual([
      { url: 'https://example.org/a.pdf' },
      {},
    ]);
    expect(isLocalMediaUrl('tolven://localhost/a.png', 'image', 'tolven://localhost')).toBe(true);
    expect(isLocalMediaUrl('https://tolven.example/a.png', 'image', 'tolven://localhost')).toBe(false);
    expect(isLocalMediaUrl('data:image/png;base64,' + 'A'.repeat(9 * 1024 * 1024), 'image')).toBe(false);
  });

  it('bounds nesting, block count, text and style values, and keeps the words it can', () => {
    let deep: Record<string, unknown> = { type: 'paragraph', content: 'bottom' };
    for (let i = 0; i < 100_000; i++) deep = { type: 'paragraph', content: `level ${i}`, children: [deep] };
    const opened = openingBlocks([deep], '', shape);
    let depth = 0;
    for (let b: { children?: unknown[] } | undefined = opened[0]; b?.children; b = b.children[0] as { children?: unknown[] }) depth++;
    expect(depth).toBe(docLimits.depth);
    expect(plainTextOf(opened).split('\n').slice(0, 2)).toEqual(['level 99999', 'level 99998']);

    const many = Array.from({ length: docLimits.blocks + 5 }, (_, i) => ({ type: 'paragraph', content: String(i) }));
    expect(openingBlocks(many, '', shape)).toHaveLength(docLimits.blocks);

    const huge = [{ type: 'paragraph', content: [text('a'.repeat(docLimits.chars), { textColor: 'x'.repeat(1e6), bold: true }), text('b')] }, { type: 'quote', content: 'c' }];
    const big = openingBlocks(huge, '', shape);
    expect(big[0]!.content).toEqual([text('a'.repeat(docLimits.chars), { bold: true })]);
    expect(big[1]!.content).toEqual([]);
    expect(openingBlocks([{ type: 'codeBlock', props: { language: 'x'.repeat(5000) }, content: [text('/roll 1d20')] }], '', shape)).toEqual([
      { type: 'codeBlock', props: {}, content: [text('/roll 1d20')] },
    ]);
  });
});
