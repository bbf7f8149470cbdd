// The registry view in Chromium against a presence server that misbehaves: players whose
// fields have the wrong types, and answers that never end.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { answerCaps } from '../../presence/request';
import { HostileServer } from '../../test/support/hostile-server';
import { until } from '../../test/support/manual-timers';
import { startHarness, type Harness } from '../people/testing/harness';

let h: Harness;
let hostile: HostileServer;

beforeAll(async () => {
  hostile = await HostileServer.start('fixed');
  h = await startHarness();
}, 600_000);
afterAll(async () => {
  await h?.close();
  await hostile?.close();
});

async function showRegistry(page: Page): Promise<void> {
  await page.evaluate(() => window.tolvenTest.set({ server: 'he4000', view: 'registry', clock: Date.now() }));
}

const names = (page: Page) => page.locator('.rg-row-item [data-field="name"]').allInnerTexts();

describe('the registry view against a hostile presence server', () => {
  it('players whose name or area has the wrong type never reach the table', async () => {
    const now = Date.now();
    const player = (id: string, over: Record<string, unknown>) => ({
      key: `he4000:${id}`,
      characterId: id,
      name: `Char ${id.slice(-2)}`,
      server: 'he4000',
      areaId: '137438953622',
      areaName: 'Korriban',
      x: 1,
      y: 2,
      h: 3,
      status: 'ic',
      lfrp: false,
      instance: null,
      lastActive: now,
      ...over,
    });
    hostile.mode = 'fixed';
    hostile.fixed = {
      '/v1/registry': {
        characters: [
          player('690000000401', { name: 'Vessa' }),
          player('690000000402', { name: { first: 'Object' } }),
          player('690000000403', { name: 4031 }),
          player('690000000404', { name: 'Kor', areaName: { text: 'Dromund Kaas' }, areaId: ['x'], status: 7, lfrp: 'yes' }),
          player('690000000405', { name: 'Tal', areaName: 405, instance: { n: 2 }, x: 'far' }),
        ],
      },
      '/v1/activity': { grid: [[{}], 'rows'], days: 'ninety' },
    };
    const { context, page, errors } = await h.open({ serverUrl: hostile.url });
    try {
      await showRegistry(page);
      await page.locator('.rg-row-item').first().waitFor();
      // Kor's status is unreadable, so Kor counts as Invisible but is still online; all three show.
      expect((await names(page)).sort()).toEqual(['Kor', 'Tal', 'Vessa']);
      expect(await page.getByText('Something went wrong').count()).toBe(0);
      expect(errors).toEqual([]);
    } finally {
      await context.close();
    }
  });

  it('an answer that never ends shows "answer too large", is read no further than its cap, and is not asked for again at once', async () => {
    hostile.mode = 'endless';
    const before = { registry: hostile.to('/v1/registry').length, activity: hostile.to('/v1/activity').length };
    const { context, page, errors } = await h.open({ serverUrl: hostile.url });
    try {
      await showRegistry(page);
      await page.getByText('The presence server sent an answer too large to read.').waitFor({ timeout: 30_000 });
      await page.getByText('server unreachable').waitFor({ timeout: 30_000 });
      const registry = hostile.to('/v1/registry').slice(before.registry);
      const activity = hostile.to('/v1/activity').slice(before.activity);
      await until(() => [...registry, ...activity].every((r) => r.closed), 'the page to drop the connections');
      for (const r of registry) expect(r.written).toBeLessThan(answerCaps.registry + 16 * 1024 * 1024);
      for (const r of activity) expect(r.written).toBeLessThan(answerCaps.activity + 16 * 1024 * 1024);
      // The page still answers, and waits for the next refresh instead of asking again.
      expect(await page.evaluate(() => document.querySelectorAll('.rg-row-item').length)).toBe(0);
      await page.waitForTimeout(3000);
      expect(hostile.to('/v1/registry').length - before.registry).toBe(1);
      expect(hostile.to('/v1/activity').length - before.activity).toBe(1);
      expect(errors).toEqual([]);
    } finally {
      await context.close();
    }
  });
});
