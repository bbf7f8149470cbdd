/**
 * A backup made in one browser profile and restored in another, through real IndexedDB
 * and local storage in Chromium: the plain-browser save (a download), the merge into
 * what the second profile already holds, notes and entries written in the real editor,
 * and a refused file that changes nothing.
 */
import { readFileSync } from 'node:fs';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startModulePageServer, type ModulePageServer } from '../support/modulePage';

let server: ModulePageServer;
let origin: string;

beforeAll(async () => {
  server = await startModulePageServer('backup', ['@blocknote/core']);
  origin = server.origin;
});

afterAll(async () => {
  await server?.close();
});

function withProfile<T>(name: string, fn: (page: Page, ctx: BrowserContext) => Promise<T>): Promise<T> {
  return server.withProfile(
    name,
    async (ctx) => {
      const page = await ctx.newPage();
      await page.goto(origin + '/__blank');
      return fn(page, ctx);
    },
    { acceptDownloads: true },
  );
}

// The page-side helpers, passed as text: a function here would be rewritten by the test
// runner's own module transform.
const pageSetup = `
  const backup = await import('/desktop/backup.ts');
  const persistence = await import('/state/persistence.ts');
  const met = await import('/presence/met.ts');
  const docs = persistence.docStore;
  const note = (key, text, updated) => ({ key, name: key, server: 'he4000', doc: null, text, updated });
  const entry = (id, updated) => ({ id, title: id, at: updated, updated, doc: null, text: 'scene', planetId: null, where: null, people: [], tags: [] });
  // The store as the page keeps it: loaded from storage, updated by the restore.
  const load = async () => ({
    notes: await docs.loadNotes(),
    journal: await docs.loadJournal(),
    friends: persistence.loadFriends(),
    met: met.loadMet(),
    version: 'test',
  });
  let state = await load();
  const store = { getState: () => state, setState: (patch) => { state = { ...state, ...patch }; } };
`;

// Browser starts and the development server's first transform of the store's modules
// (the map catalogue among them) take far longer than a unit test: hence the timeouts.
describe('backups in Chromium', () => {
  it('saves everything as a download and restores it into another profile by key', async () => {
    const file = await withProfile('first', async (page) => {
      await page.evaluate(`(async () => {
        ${pageSetup}
        await docs.saveNote(note('he4000:1', 'kept in the backup', 5));
        await docs.saveNote(note('he4000:@ana', 'only in the backup', 6));
        await docs.saveEntry(entry('j1', 7));
        persistence.prefs.set('friends', { 'he4000:1': { name: 'Ana', server: 'he4000', since: 3 } });
        met.saveMet({ 'he4000:2': { name: 'Bo', server: 'he4000', times: 2, first: 1, last: 9, areas: { '1': 2 }, lastArea: '1' } }, {});
      })()`);
      const [download] = await Promise.all([
        page.waitForEvent('download'),
        page.evaluate(`(async () => { ${pageSetup} state = await load(); await backup.saveBackup(store, 1000); })()`),
      ]);
      expect(download.suggestedFilename()).toMatch(/^tolven-backup-\d{4}-\d\d-\d\d-\d{4}\.json$/);
      return readFileSync(await download.path(), 'utf8');
    });
    expect(JSON.parse(file)).toMatchObject({ format: 'tolven-backup', version: 1 });

    const outcome = await withProfile('second', async (page) => {
      await page.evaluate(`(async () => {
        ${pageSetup}
        await docs.saveNote(note('he4000:1', 'newer here', 50));
      })()`);
      const report = await page.evaluate(`(async () => {
        ${pageSetup}
        return backup.restoreBackup(store, ${JSON.stringify(file)});
      })()`);
      await page.reload();
      const stored = await page.evaluate(`(async () => { ${pageSetup} return load(); })()`);
      return { report, stored } as { report: Record<string, unknown>; stored: Record<string, Record<string, { text?: string }>> };
    });
    expect(outcome.report).toEqual({
      notes: { added: 1, replaced: 0, kept: 1 },
      journal: { added: 1, replaced: 0, kept: 0 },
      friends: { added: 1, replaced: 0, kept: 0 },
      met: { added: 1, replaced: 0, kept: 0 },
    });
    expect(outcome.stored.notes['he4000:1'].text).toBe('newer here');
    expect(outcome.stored.notes['he4000:@ana'].text).toBe('only in the backup');
    expect(Object.keys(outcome.stored.friends)).toEqual(['he4000:1']);
    expect(Object.keys(outcome.stored.met)).toEqual(['he4000:2']);
  }, 180_000);

  it('restores notes and journal entries written in the editor exactly as they were saved', async () => {
    const pixel = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
    const written = await withProfile('writer', async (page) => {
      await page.evaluate(`(async () => { window.ed = await import('/test/support/editorPage.ts'); window.ed.mountEditor(); })()`);
      const kb = page.keyboard;
      await kb.type('# Cantina on Nar Shaddaa');
      await kb.press('Enter');
      await kb.type('Met ');
      await kb.press('Control+b');
      await kb.type('Vessa');
      await kb.press('Control+b');
      await kb.type(' and ');
      await kb.press('Control+i');
      await kb.type('Orla Tey');
      await kb.press('Control+i');
      await kb.type(' 🙂🎲 «ça va» — see the wiki');
      for (let i = 0; i < 'the wiki'.length; i++) await kb.press('Shift+ArrowLeft');
      await page.evaluate(`window.ed.linkSelection('https://swtor.example.org/wiki?a=1&b=%C3%BC')`);
      await kb.press('End');
      await kb.press('Enter');
      await kb.type('- owes me a favour');
      await kb.press('Enter');
      await kb.press('Tab');
      await kb.type('nested: 3 credits');
      await kb.press('Enter');
      await kb.press('Shift+Tab');
      await kb.press('Enter');
      await kb.type('1. first thread');
      await kb.press('Enter');
      await kb.press('Enter');
      await kb.type('[] ask about the holocron');
      await page.evaluate(`window.ed.appendBlocks([
        { type: 'quote', content: [{ type: 'text', text: 'Never tell me the odds.', styles: { textColor: 'red', underline: true } }] },
        { type: 'codeBlock', props: { language: 'text' }, content: '/roll 1d20\\n  17' },
        { type: 'table', props: { textColor: 'blue' }, content: { type: 'tableContent', columnWidths: [140, undefined], headerRows: 1, rows: [
          { cells: [{ type: 'tableCell', props: { backgroundColor: 'yellow' }, content: [{ type: 'text', text: 'Who', styles: { bold: true } }] }, 'Where'] },
          { cells: [[{ type: 'link', href: 'https://example.org/', content: 'Vessa' }], 'Nar Shaddaa 🌃'] },
        ] } },
        { type: 'image', props: { url: ${JSON.stringify(pixel)}, caption: 'the bar', name: 'bar.png', previewWidth: 240 } },
        { type: 'paragraph', props: { textAlignment: 'center', backgroundColor: 'purple' }, content: 'the end' },
      ])`);
      return page.evaluate(`(async () => {
        ${pageSetup}
        const doc = window.ed.storedDocument();
        const text = (await import('/state/doctext.ts')).plainTextOf(doc);
        await docs.saveNote({ key: 'he4000:7', name: 'Vessa', server: 'he4000', doc, text, updated: 20,
          imported: { from: 'Kira', at: 10, text: 'old' } });
        await docs.saveEntry({ id: 'scene-1', title: 'Cantina ✨', at: 30, updated: 31, doc, text, planetId: '1',
          where: 'Nar Shaddaa › Cantina', people: [{ key: 'he4000:7', name: 'Vessa', server: 'he4000' }], tags: [] });
        state = await load();
        return { doc: JSON.stringify(doc), note: JSON.stringify(state.notes['he4000:7']), entry: JSON.stringify(state.journal[0]) };
      })()`) as Promise<{ doc: string; note: string; entry: string }>;
    });
    const doc = JSON.parse(written.doc) as Array<{ type: string; content?: unknown }>;
    // The document really holds what the editor makes of typing and of its menus.
    expect(doc.map((b) => b.type)).toEqual([
      'heading', 'paragraph', 'bulletListItem', 'numberedListItem', 'checkListItem', 'quote', 'codeBlock', 'table', 'image', 'paragraph',
    ]);
    expect(written.doc).toContain('"bold":true');
    expect(written.doc).toContain('"type":"link","href":"https://swtor.example.org/wiki?a=1&b=%C3%BC"');
    expect(written.doc).toContain('nested: 3 credits');

    const file = await withProfile('writer', async (page) => {
      const [download] = await Promise.all([
        page.waitForEvent('download'),
        page.evaluate(`(async () => { ${pageSetup} state = await load(); await backup.saveBackup(store, 2000); })()`),
      ]);
      return readFileSync(await download.path(), 'utf8');
    });

    const restored = await withProfile('reader', async (page) => {
      const report = await page.evaluate(`(async () => { ${pageSetup} return backup.restoreBackup(store, ${JSON.stringify(file)}); })()`);
      await page.reload();
      const stored = (await page.evaluate(`(async () => {
        ${pageSetup}
        window.ed = await import('/test/support/editorPage.ts');
        const back = state.notes['he4000:7'];
        const strip = (blocks) => JSON.stringify(blocks, (k, v) => (k === 'id' ? undefined : v));
        return {
          note: JSON.stringify(back),
          entry: JSON.stringify(state.journal[0]),
          // The restored document opened in a new editor, as a note opens it.
          reopened: strip(window.ed.reopened(back.doc, back.text)),
          original: strip(${written.doc}),
        };
      })()`)) as { note: string; entry: string; reopened: string; original: string };
      return { report, ...stored };
    });
    expect(restored.report).toMatchObject({ notes: { added: 1 }, journal: { added: 1 } });
    expect(JSON.parse(restored.note)).toEqual(JSON.parse(written.note));
    expect(JSON.parse(restored.entry)).toEqual(JSON.parse(written.entry));
    expect(JSON.parse(restored.reopened)).toEqual(JSON.parse(restored.original));
  }, 240_000);

  it('refuses a damaged or foreign file and leaves the stored data as it was', async () => {
    const results = await withProfile('third', async (page) => {
      await page.evaluate(`(async () => { ${pageSetup} await docs.saveNote(note('he4000:1', 'mine', 5)); })()`);
      return page.evaluate(`(async () => {
        ${pageSetup}
        const attempts = [
          '{"format":"tolven-backup","version":1,"notes":[{"key":"he4000:1","name":"x","server":"he4000","doc":null,"text":"theirs","updated":99}],"journal":[',
          JSON.stringify({ format: 'another-program', version: 1 }),
          JSON.stringify({ format: 'tolven-backup', version: 7, notes: [], journal: [], friends: {}, met: {} }),
        ];
        const messages = [];
        for (const text of attempts) {
          try { await backup.restoreBackup(store, text); messages.push('restored'); }
          catch (e) { messages.push(e.name + ': ' + e.message); }
        }
        const big = new Blob([new Uint8Array(backup.maxBackupBytes + 1)]);
        try { await backup.readBackupFile(big); messages.push('read'); } catch (e) { messages.push(e.name + ': ' + e.message); }
        return { messages, notes: await docs.loadNotes() };
      })()`) as Promise<{ messages: string[]; notes: Record<string, { text: string }> }>;
    });
    expect(results.messages[0]).toMatch(/^BackupError: This file is damaged or incomplete/);
    expect(results.messages[1]).toMatch(/^BackupError: This file is not a Tolven backup/);
    expect(results.messages[2]).toMatch(/^BackupError: This backup was made by a newer Tolven/);
    expect(results.messages[3]).toMatch(/^BackupError: This file is too large/);
    expect(results.notes['he4000:1'].text).toBe('mine');
  }, 180_000);
});
