/**
 * A development server over web/ serving a blank page at /__blank, from which a test in
 * Chromium imports our modules through the server's own transform, and a folder for the
 * browser profiles it keeps across restarts. No dependency scan and no cache shared with
 * other servers.
 */
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type BrowserContext } from 'playwright-core';
import { createServer, type ViteDevServer } from 'vite';
import { chromiumOptions } from './chromium';

const webRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

export type ModulePageServer = {
  /** Where the blank page and the modules are served, e.g. http://127.0.0.1:PORT */
  origin: string;
  /** Runs `fn` in a persistent Chromium profile of this name; the profile outlives the call. */
  withProfile<T>(name: string, fn: (ctx: BrowserContext) => Promise<T>, options?: { acceptDownloads?: boolean }): Promise<T>;
  close(): Promise<void>;
};

/**
 * `optimize` names dependencies to bundle before the first page load: packages that ship
 * CommonJS modules (the block editor's, for one) load in the browser only that way.
 */
export async function startModulePageServer(title: string, optimize: string[] = []): Promise<ModulePageServer> {
  const folder = mkdtempSync(path.join(tmpdir(), 'tolven-chromium-'));
  let vite: ViteDevServer | undefined;
  try {
    vite = await createServer({
      root: webRoot,
      configFile: false,
      logLevel: 'silent',
      cacheDir: path.join(folder, 'vite-cache'),
      optimizeDeps: { noDiscovery: true, include: optimize },
      server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false },
      plugins: [
        {
          name: 'blank-page',
          configureServer(server) {
            server.middlewares.use('/__blank', (_req, res) => {
              res.setHeader('content-type', 'text/html');
              res.end(`<!doctype html><title>${title}</title>`);
            });
          },
        },
      ],
    });
    await vite.listen();
  } catch (e) {
    await vite?.close();
    rmSync(folder, { recursive: true, force: true });
    throw e;
  }
  const server = vite;
  const origin = `http://127.0.0.1:${(server.httpServer!.address() as { port: number }).port}`;
  return {
    origin,
    async withProfile(name, fn, options = {}) {
      const ctx = await chromium.launchPersistentContext(path.join(folder, name), { ...chromiumOptions, ...options });
      try {
        return await fn(ctx);
      } finally {
        await ctx.close();
      }
    },
    async close() {
      await server.close();
      rmSync(folder, { recursive: true, force: true });
    },
  };
}
