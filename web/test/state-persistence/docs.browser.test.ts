/**
 * The document store in a real browser engine: IndexedDB in Chromium, through the
 * development server's own module transform, across a full browser restart.
 */
import type { BrowserContext } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startModulePageServer, type ModulePageServer } from '../support/modulePage';

let server: ModulePageServer;
let origin: string;

beforeAll(async () => {
  server = await startModulePageServer('docs');
  origin = server.origin;
});

afterAll(async () => {
  await server?.close();
});

const withPage = <T>(fn: (ctx: BrowserContext) => Promise<T>): Promise<T> => server.withProfile('chromium', fn);

describe('DocStore in Chromium', () => {
  it('lists by prefix, lets the later write win, and loads everything after a browser restart', async () => {
    const written = await withPage(async (ctx) => {
      const page = await ctx.newPage();
      await page.goto(origin + '/__blank');
      // Passed as text: a function here would be rewritten by the test runner's own module transform.
      return page.evaluate(`(async () => {
        const { DocStore } = await import('/state/docs.ts');
        const docs = new DocStore();
        const note = (key, text) => ({ key, name: key, server: 'he4000', doc: null, text, updated: 1 });
        const entry = (id, at) => ({ id, title: '', at, updated: at, doc: null, text: '', planetId: null, where: null, people: [], tags: [] });
        await Promise.all([
          docs.saveNote(note('he4000:@zo\u00eb', 'first')),
          docs.saveNote(note('he4000:@zo\u00eb', 'second')),
          docs.saveNote(note('he4000:690000000012345', 'by id')),
          docs.saveNote(note('he4000:@gone', 'deleted soon')),
          docs.saveEntry(entry('old', 1)),
          docs.saveEntry(entry('new', 3)),
          docs.saveEntry(entry('mid', 2)),
          docs.putDoc('notes-elsewhere', 1),
        ]);
        await docs.deleteNote('he4000:@gone');
        return {
          notes: (await docs.listDocs('note:')).map(([k]) => k),
          journal: (await docs.listDocs('journal:')).map(([k]) => k),
        };
      })()`) as Promise<{ notes: string[]; journal: string[] }>;
    });
    expect(written.notes).toEqual(['note:he4000:690000000012345', 'note:he4000:@zo\u00eb']);
    expect(written.journal).toEqual(['journal:mid', 'journal:new', 'journal:old']);

    const reloaded = await withPage(async (ctx) => {
      const page = await ctx.newPage();
      await page.goto(origin + '/__blank');
      return page.evaluate(`(async () => {
        const { loadNotes, loadJournal } = await import('/state/docs.ts');
        return { notes: await loadNotes(), journal: (await loadJournal()).map((e) => e.id) };
      })()`) as Promise<{ notes: Record<string, { text: string }>; journal: string[] }>;
    });
    expect(Object.keys(reloaded.notes).sort()).toEqual(['he4000:690000000012345', 'he4000:@zo\u00eb']);
    expect(reloaded.notes['he4000:@zo\u00eb']!.text).toBe('second');
    expect(reloaded.journal).toEqual(['new', 'mid', 'old']);
  });
});
