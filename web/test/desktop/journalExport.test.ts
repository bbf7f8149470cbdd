import { describe, expect, it } from 'vitest';
import { blocksToMarkdown, entryMarkdown, escapeMarkdown, journalExportFiles } from '../../desktop/journalExport';
import type { Block, JournalEntry } from '../../state/persistence';

const t = (text: string, styles: Record<string, unknown> = {}) => ({ type: 'text', text, styles });
const p = (...content: unknown[]): Block => ({ type: 'paragraph', content: content as Block['content'] });

const entry = (over: Partial<JournalEntry>): JournalEntry => ({
  id: 'e1', title: 'Scene', at: new Date(2026, 11, 17, 21, 30).getTime(), updated: 1, doc: null, text: '',
  planetId: null, where: null, people: [], tags: [], ...over,
});

describe('the editor\'s formatting as Markdown', () => {
  it.each<[string, Block[], string]>([
    ['styles', [p(t('plain '), t('bold', { bold: true }), t(' and '), t('both', { bold: true, italic: true }), t(' '), t('gone', { strike: true }))],
      'plain **bold** and ***both*** ~~gone~~'],
    ['markers stay off the spaces at the ends', [p(t(' spaced ', { bold: true }))], ' **spaced** '],
    ['code keeps its text, backticks included', [p(t('a `tick`', { code: true }))], '`` a `tick` ``'],
    ['a link', [p(t('see '), { type: 'link', href: 'https://example.org/a b(c)', content: [t('the wiki', { italic: true })] })],
      'see [*the wiki*](https://example.org/a%20b%28c%29)'],
    ['headings, lists and a quote', [
      { type: 'heading', props: { level: 2 }, content: [t('Act one')] },
      { type: 'bulletListItem', content: [t('first')] },
      { type: 'bulletListItem', content: [t('second')], children: [{ type: 'bulletListItem', content: [t('inner')] }] },
      { type: 'numberedListItem', content: [t('one')] },
      { type: 'numberedListItem', content: [t('two')] },
      { type: 'checkListItem', props: { checked: true }, content: [t('done')] },
      { type: 'quote', content: [t('Said softly')] },
    ], '## Act one\n\n- first\n- second\n  - inner\n1. one\n2. two\n- [x] done\n\n> Said softly'],
    ['a code block', [{ type: 'codeBlock', props: { language: 'text' }, content: [t('a\n```\nb')] }], '````text\na\n```\nb\n````'],
    ['text that looks like Markdown stays text', [p(t('# not a heading <b>x</b> *y* [z](w) 1. no'))],
      '\\# not a heading \\<b\\>x\\</b\\> \\*y\\* \\[z\\](w) 1. no'],
    ['a line that starts like a list stays a line', [p(t('- dash\n3. three'))], '\\- dash\n3\\. three'],
  ])('%s', (_what, blocks, want) => {
    expect(blocksToMarkdown(blocks)).toBe(want);
  });
});

describe('an entry as a file', () => {
  it('has title, date, place and people first; names with markup and Unicode are kept as written', () => {
    const md = entryMarkdown(entry({
      title: 'Drinks with <b>Kael</b> & Zoë',
      where: 'Nar Shaddaa › Slippery Slopes',
      people: [{ key: 'he4000:1', name: '<img src=x>Kael', server: 'he4000' }, { key: 'he4000:2', name: 'Ŝhéa 星', server: 'he4000' }],
      doc: [p(t('We met. '), t('Finally.', { bold: true }))],
    }));
    expect(md).toBe(
      '# Drinks with \\<b\\>Kael\\</b\\> & Zoë\n\n- Date: 2026-12-17 21:30\n- Place: Nar Shaddaa › Slippery Slopes\n' +
        '- People: \\<img src=x\\>Kael, Ŝhéa 星\n\nWe met. **Finally.**\n',
    );
  });

  it('writes one file per entry with unclashing names, and the JSON keeps every entry whole', () => {
    const entries = [
      entry({ id: 'a', title: 'Same/Title?', text: 'one' }),
      entry({ id: 'b', title: 'same/title?', text: 'two' }),
      entry({ id: 'c', title: '', at: new Date(2026, 10, 2, 8, 5).getTime(), text: 'line 1\nline 2' }),
    ];
    const all = journalExportFiles(entries, new Date(2026, 11, 18).getTime());
    expect(all.name).toBe('Tolven journal 2026-12-18');
    expect(all.files.map((f) => f.name)).toEqual([
      '2026-11-02 0805 Untitled.md', '2026-12-17 2130 Same Title.md', '2026-12-17 2130 same title (2).md', 'journal.json',
    ]);
    expect(all.files[0]!.contents).toBe('# Untitled\n\n- Date: 2026-11-02 08:05\n\nline 1\n\nline 2\n');
    const json = JSON.parse(all.files[3]!.contents);
    expect(json).toMatchObject({ format: 'tolven-journal', version: 1 });
    expect(json.entries).toEqual([entries[2], entries[0], entries[1]]);

    const december = journalExportFiles(entries, 0, '2026-12');
    expect(december.name).toBe('Tolven journal 2026-12');
    expect(december.files.map((f) => f.name)).toHaveLength(3);
  });

  it('escapes every character Markdown would read as markup', () => {
    expect(escapeMarkdown('\\ ` * _ [ ] < > # | ~')).toBe('\\\\ \\` \\* \\_ \\[ \\] \\< \\> \\# \\| \\~');
  });
});
