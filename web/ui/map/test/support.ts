// The map's browser tests: the real presence server, the development server over a
// temp game folder, Chromium, simulated players posting like real installations,
// and a small tile server of generated images.
import { randomUUID } from 'node:crypto';
import { appendFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer as createHttpServer, type Server } from 'node:http';
import { createServer as createNetServer, type AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';
import react from '@vitejs/plugin-react';
import { chromium, type Browser, type Page } from 'playwright-core';
import { createServer, type ViteDevServer } from 'vite';
import { tolvenBridge } from '../../../vite/bridgePlugin';
import { chromiumOptions } from '../../../test/support/chromium';
import { logName } from '../../../test/support/log-name';
import { startPresenceServer, type PresenceServer } from '../../../test/support/presence-server';

const webRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const probe = createNetServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address() as AddressInfo;
      probe.close(() => resolve(port));
    });
  });
}

export interface MapRig {
  presence: PresenceServer;
  vite: ViteDevServer;
  browser: Browser;
  origin: string;
  home: string;
  logsDir: string;
  dispose(): Promise<void>;
}

/** Everything a map page needs; `tileUrl` is the tile server the page is built with. */
export async function startRig(tileUrl: string): Promise<MapRig> {
  const port = await freePort();
  const presence = await startPresenceServer({ args: ['--allow-origin', `http://127.0.0.1:${port}`, '--new-installs-per-address', '0'] });
  const home = mkdtempSync(path.join(tmpdir(), 'tolven-map-'));
  const documents = path.join(home, 'Documents');
  const localData = path.join(home, 'local');
  const logsDir = path.join(documents, 'Star Wars - The Old Republic', 'CombatLogs');
  mkdirSync(logsDir, { recursive: true });
  process.env.VITE_PRESENCE_URL = presence.url;
  process.env.VITE_TILE_URL = tileUrl;
  const vite = await createServer({
    configFile: false,
    root: webRoot,
    logLevel: 'silent',
    cacheDir: path.join(home, 'vite-cache'),
    plugins: [react(), tolvenBridge({ folders: { home, documents, localData } })],
    server: { host: '127.0.0.1', port, strictPort: true, hmr: false },
  });
  await vite.listen();
  const browser = await chromium.launch(chromiumOptions);
  return {
    presence,
    vite,
    browser,
    origin: `http://127.0.0.1:${port}`,
    home,
    logsDir,
    async dispose() {
      await browser.close().catch(() => {});
      await vite.close().catch(() => {});
      await presence.dispose().catch(() => {});
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// ---- combat log ------------------------------------------------------------------

const pad = (n: number, w = 2) => String(n).padStart(w, '0');
const ts = (at: Date) => `${pad(at.getHours())}:${pad(at.getMinutes())}:${pad(at.getSeconds())}.${pad(at.getMilliseconds(), 3)}`;
export interface Actor {
  name: string;
  id: string;
}
const actor = (a: Actor, x: number, y: number, z: number) =>
  `@${a.name}#${a.id}|(${x.toFixed(2)},${y.toFixed(2)},${z.toFixed(2)},87.30)|(15000/15000)`;

export const logLines = {
  area: (a: Actor, x: number, y: number, z: number, area: { name: string; id: string }, server = 'he4000') =>
    `[${ts(new Date())}] [${actor(a, x, y, z)}] [] [] [AreaEntered {836045448953664}: ${area.name} {${area.id}}] (${server})`,
  move: (a: Actor, x: number, y: number, z: number) =>
    `[${ts(new Date())}] [${actor(a, x, y, z)}] [=] [Sprint {810670782152704}] [ApplyEffect {836045448945477}: Sprint {810670782152704}]`,
};

export class GameLog {
  readonly file: string;
  constructor(rig: MapRig) {
    this.file = path.join(rig.logsDir, logName(new Date()));
    writeFileSync(this.file, '');
  }
  append(...lines: string[]): void {
    appendFileSync(this.file, lines.map((l) => l + '\r\n').join(''));
  }
}

// ---- simulated players -----------------------------------------------------------

export interface SimPlayer {
  name: string;
  characterId: string;
  areaId: string;
  areaName: string;
  x: number;
  y: number;
  h: number;
  status?: 'ic' | 'ooc' | 'invisible';
  lfrp?: boolean;
  instance?: number | null;
}

/** Posts each player as its own installation, the way the desktop program reports a character. */
export async function postPlayers(rig: MapRig, players: SimPlayer[], server = 'he4000', kind = 'login'): Promise<void> {
  await Promise.all(
    players.map(async (p) => {
      const res = await fetch(`${rig.presence.url}/v1/pings`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({
          installId: randomUUID(),
          appVersion: '0.1.0',
          pings: [
            {
              kind,
              server,
              characterId: p.characterId,
              characterName: p.name,
              class: 'Sorcerer',
              discipline: 'Madness',
              areaId: p.areaId,
              areaName: p.areaName,
              areaMode: null,
              x: p.x,
              y: p.y,
              h: p.h,
              heading: 0,
              hp: 1000,
              hpMax: 1000,
              status: p.status ?? 'ic',
              lfrp: p.lfrp ?? false,
              instance: p.instance ?? null,
              logTs: Date.now(),
              raw: null,
            },
          ],
          sightings: [],
        }),
      });
      if (!res.ok) throw new Error(`pings for ${p.name}: HTTP ${res.status} ${await res.text()}`);
    }),
  );
}

// ---- tile server -----------------------------------------------------------------

function crc32(buf: Buffer): number {
  let c = ~0;
  for (const b of buf) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

/** A square PNG of one colour, with a transparent margin of `margin` pixels. */
export function solidPng(size: number, rgb: [number, number, number], margin = 0): Buffer {
  const row = Buffer.alloc(1 + size * 4);
  const rows: Buffer[] = [];
  for (let y = 0; y < size; y++) {
    const r = Buffer.from(row);
    for (let x = 0; x < size; x++) {
      const inside = x >= margin && y >= margin && x < size - margin && y < size - margin;
      r.set([rgb[0], rgb[1], rgb[2], inside ? 255 : 0], 1 + x * 4);
    }
    rows.push(r);
  }
  const chunk = (type: string, data: Buffer) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(td));
    return Buffer.concat([len, td, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** Serves a folder of images with CORS, counting requests per path. */
export async function startTileServer(files: Record<string, Buffer>): Promise<{ url: string; hits: Map<string, number>; close(): Promise<void> }> {
  const hits = new Map<string, number>();
  const server: Server = createHttpServer((req, res) => {
    const p = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname.slice(1));
    hits.set(p, (hits.get(p) ?? 0) + 1);
    const body = files[p];
    res.setHeader('access-control-allow-origin', '*');
    if (!body) {
      res.statusCode = 404;
      res.end();
      return;
    }
    res.setHeader('content-type', 'image/png');
    res.end(body);
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address() as AddressInfo;
  return { url: `http://127.0.0.1:${port}/`, hits, close: () => new Promise((r) => server.close(() => r())) };
}

// ---- page ------------------------------------------------------------------------

export async function openMapPage(
  rig: MapRig,
  prefs: Record<string, unknown>,
  viewport = { width: 1280, height: 800 },
): Promise<{ page: Page; errors: string[] }> {
  const page = await rig.browser.newPage({ viewport });
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript((p: Record<string, unknown>) => {
    for (const [k, v] of Object.entries(p)) localStorage.setItem('tolven:' + k, JSON.stringify(v));
  }, prefs);
  await page.goto(`${rig.origin}/ui/map/test/page.html`, { timeout: 120_000 });
  page.setDefaultTimeout(60_000);
  await page.locator('[data-testid="map-canvas"]').waitFor().catch(async (e) => {
    throw new Error(`${e}; page errors: ${errors.join(' | ')}; body: ${(await page.content()).slice(0, 400)}`);
  });
  return { page, errors };
}

export interface MapProbe {
  frames: number;
  cam: { scale: number; tx: number; ty: number } | null;
  pins: Array<{ key: string; x: number; y: number }>;
  tags: Array<{ key: string; x: number; y: number; w: number; h: number }>;
}

export function probe(page: Page): Promise<MapProbe> {
  return page.evaluate(() => {
    const s = (window as unknown as { tolvenMapStats: { frames: number; cam: unknown; pins: unknown[]; tags: unknown[] } }).tolvenMapStats;
    return JSON.parse(JSON.stringify({ frames: s.frames, cam: s.cam ?? null, pins: s.pins ?? [], tags: s.tags ?? [] }));
  });
}

export async function until<T>(what: string, fn: () => Promise<T | undefined | false>, ms = 15000): Promise<T> {
  const end = Date.now() + ms;
  let last: unknown;
  for (;;) {
    try {
      const v = await fn();
      if (v !== undefined && v !== false) return v as T;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last}` : ''}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
