import { describe, expect, it } from 'vitest';
import { nameKey, newJournalId, noteExcerpt, plainTextOf, textToBlocks } from '../../state/persistence';

const para = (text: string, children: unknown[] = []) => ({
  type: 'paragraph',
  content: text === '' ? [] : [{ type: 'text', text, styles: {} }],
  children,
});

describe('plainTextOf', () => {
  it.each([
    ['no document', undefined, ''],
    ['null', null, ''],
    ['one block', [para('Hello')], 'Hello'],
    ['inline items joined', [{ type: 'p', content: [{ type: 'text', text: 'a', styles: {} }, { type: 'text', text: 'b', styles: { bold: true } }] }], 'ab'],
    ['nested block on its own line', [para('outer', [para('inner')])], 'outer\ninner'],
    ['empty blocks add no empty lines', [para('a'), para(''), para(''), para('b')], 'a\nb'],
    ['string content', [{ type: 'code', content: 'x = 1' }], 'x = 1'],
    ['non-records skipped', [null, 3, 'text', para('kept')], 'kept'],
    ['surrounding white space trimmed', [para('  spaced  ')], 'spaced'],
  ])('%s', (_label, doc, expected) => {
    expect(plainTextOf(doc)).toBe(expected);
  });
});

describe('noteExcerpt', () => {
  const ninety = 'x'.repeat(90);
  it.each([
    ['no note', null, 90, ''],
    ['90 characters unchanged', { text: ninety }, 90, ninety],
    ['91 characters cut to 89 and an ellipsis', { text: 'y'.repeat(91) }, 90, 'y'.repeat(89) + '\u2026'],
    ['trailing space before the cut removed', { text: 'abc def ghi' }, 5, 'abc\u2026'],
    ['white space runs collapse', { text: ' one\n\n two\tthree ' }, 90, 'one two three'],
    ['document used when the text is empty', { text: '', doc: [para('from'), para('doc')] }, 90, 'from doc'],
  ])('%s', (_label, note, max, expected) => {
    const out = noteExcerpt(note, max);
    expect(out).toBe(expected);
    expect(out.length).toBeLessThanOrEqual(max);
  });
});

describe('textToBlocks', () => {
  it('makes one paragraph per line, empty lines with empty content', () => {
    expect(textToBlocks('a\r\n\r\nb')).toEqual([
      { type: 'paragraph', content: [{ type: 'text', text: 'a', styles: {} }] },
      { type: 'paragraph', content: [] },
      { type: 'paragraph', content: [{ type: 'text', text: 'b', styles: {} }] },
    ]);
    expect(plainTextOf(textToBlocks('first\nsecond'))).toBe('first\nsecond');
  });
});

describe('keys and ids', () => {
  it('builds name keys in lower case', () => {
    expect(nameKey('he4000', 'Vessa Lor')).toBe('he4000:@vessa lor');
  });

  it('journal ids start with the time in base 36 and differ from each other', () => {
    const ids = new Set(Array.from({ length: 50 }, () => newJournalId(1700000000000)));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(/^loyw3v28-[0-9a-z]{1,6}$/);
    expect((1700000000000).toString(36)).toBe('loyw3v28');
  });
});
