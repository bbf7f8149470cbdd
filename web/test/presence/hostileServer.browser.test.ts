/**
 * The presence client's requests in Chromium, whose fetch and streams are the page's own,
 * against a server whose answers never end or never come: each request ends with its
 * error, the page drops the connection after at most its cap, and a failed batch waits
 * for its back-off instead of asking again.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { answerCaps } from '../../presence/request';
import { HostileServer } from '../support/hostile-server';
import { until } from '../support/manual-timers';
import { startModulePageServer, type ModulePageServer } from '../support/modulePage';

let pages: ModulePageServer;
let hostile: HostileServer;

beforeAll(async () => {
  hostile = await HostileServer.start('endless');
  pages = await startModulePageServer('hostile server');
}, 300_000);
afterAll(async () => {
  await pages?.close();
  await hostile?.close();
});

function withPage<T>(fn: (page: Page) => Promise<T>): Promise<T> {
  return pages.withProfile(`p${Math.random().toString(36).slice(2)}`, async (ctx) => {
    const page = await ctx.newPage();
    await page.goto(pages.origin + '/__blank');
    return fn(page);
  });
}

// Runs in the page: each request by name, resolving with its error text ("" on success).
const runRequest = `async ([name, url, timeoutMs]) => {
  const presence = await import('/presence/index.ts');
  const privacy = await import('/desktop/privacy.ts');
  const activity = await import('/ui/registry/activity.ts');
  const heat = await import('/ui/map/heat.ts');
  const storage = { getItem: () => null, setItem() {}, removeItem() {} };
  const requests = {
    registry: () => presence.fetchRegistry(url, 'he4000'),
    activity: () => activity.fetchActivity(url, 'he4000'),
    heat: () => heat.fetchHeat(url, 'he4000', '137438953622'),
    me: () => privacy.fetchServerRecord(url, 'install'),
    deleteMe: () => new presence.UplinkClient(url, true, { storage, requestTimeoutMs: timeoutMs }).deleteMyData(),
    pings: async () => {
      const armed = [];
      const timers = { set: (fn, ms) => { armed.push(ms); return armed.length; }, clear() {} };
      const c = new presence.UplinkClient(url, true, { storage, timers, requestTimeoutMs: timeoutMs });
      c.pings.push({ kind: 'move', server: 'he4000', characterId: '690000000501', characterName: 'Vessa', class: null,
        discipline: null, areaId: null, areaName: null, areaMode: null, x: 1, y: 2, h: 3, heading: 0, hp: null, hpMax: null,
        status: 'ic', lfrp: false, instance: null, logTs: null, raw: null });
      await c.flush();
      if (c.status !== 'error') return;
      throw new Error(c.lastError + ' | retry in ' + armed.join(','));
    },
  };
  try {
    await requests[name]();
    return '';
  } catch (e) {
    return e instanceof Error ? e.message : String(e);
  }
}`;

const paths: Record<string, string> = {
  registry: '/v1/registry',
  activity: '/v1/activity',
  heat: '/v1/heat',
  me: '/v1/me',
  deleteMe: '/v1/me',
  pings: '/v1/pings',
};

describe('requests in Chromium against a hostile server', () => {
  it('every answer that never ends stops at its cap with "answer too large"', async () => {
    hostile.mode = 'endless';
    await withPage(async (page) => {
      for (const name of ['registry', 'activity', 'heat', 'me', 'deleteMe', 'pings'] as const) {
        const before = hostile.to(paths[name]!).length;
        const error = await page.evaluate(`(${runRequest})(${JSON.stringify([name, hostile.url, 30000])})`);
        expect(error, name).toBe(name === 'pings' ? 'answer too large | retry in 5000' : 'answer too large');
        const sent = hostile.to(paths[name]!).slice(before);
        expect(sent, name).toHaveLength(1);
        await until(() => sent[0]!.closed, `the page to drop the ${name} connection`);
        // What the server got into the socket, not what the page kept: Chromium's network
        // process reads ahead on loopback until the page's cancel reaches it, tens of MiB on a
        // busy machine. An unbounded read goes on to the test server's own stop.
        expect(sent[0]!.written, name).toBeLessThan(answerCaps[name] + 64 * 1024 * 1024);
      }
    });
  });

  it('a batch the server never answers fails after the deadline and waits for the back-off', async () => {
    hostile.mode = 'silent';
    await withPage(async (page) => {
      const error = await page.evaluate(`(${runRequest})(${JSON.stringify(['pings', hostile.url, 500])})`);
      expect(error).toBe('no answer within 500 ms | retry in 5000');
    });
  });
});
