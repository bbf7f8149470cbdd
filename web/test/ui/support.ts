// Builds one of the test pages under ./pages with the page's real build tool and serves it
// on loopback, so a view runs in Chromium exactly as it is bundled for the windows.

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { build, preview, type PreviewServer } from 'vite';
import { chromium, type Browser, type Page } from 'playwright-core';
import { chromiumOptions } from '../support/chromium';

const here = path.dirname(fileURLToPath(import.meta.url));

export interface ServedPage {
  url: string;
  browser: Browser;
  open(query?: string): Promise<Page>;
  close(): Promise<void>;
}

export interface ServeOptions {
  /** Build-time constants, such as the presence server's address. */
  define?: Record<string, string>;
  /** The loopback port to serve on (a server that must allow the page's origin knows it first). */
  port?: number;
  viewport?: { width: number; height: number };
}

/** Builds pages/<name>.html and serves it; `open` gives a fresh page on it. */
export async function servePage(name: string, options: ServeOptions = {}): Promise<ServedPage> {
  const outDir = mkdtempSync(path.join(tmpdir(), `tolven-ui-${name}-`));
  await build({
    root: here,
    configFile: false,
    logLevel: 'error',
    plugins: [react()],
    define: Object.fromEntries(Object.entries(options.define ?? {}).map(([k, v]) => [k, JSON.stringify(v)])),
    build: {
      outDir,
      emptyOutDir: true,
      minify: false,
      reportCompressedSize: false,
      rollupOptions: { input: path.join(here, 'pages', `${name}.html`) },
    },
  });
  let server: PreviewServer | null = null;
  let browser: Browser | null = null;
  try {
    server = await preview({
      root: here,
      configFile: false,
      logLevel: 'error',
      build: { outDir },
      preview: { host: '127.0.0.1', port: options.port ?? 0, strictPort: options.port !== undefined },
    });
    const address = server.httpServer.address() as { port: number };
    const url = `http://127.0.0.1:${address.port}/pages/${name}.html`;
    browser = await chromium.launch(chromiumOptions);
    const b = browser;
    const s = server;
    return {
      url,
      browser: b,
      async open(query = '') {
        const page = await b.newPage({ viewport: options.viewport ?? { width: 420, height: 520 } });
        const errors: string[] = [];
        page.on('pageerror', (e) => errors.push(String(e)));
        (page as Page & { errors: string[] }).errors = errors;
        await page.goto(url + query);
        return page;
      },
      async close() {
        await b.close();
        await new Promise<void>((r) => s.httpServer.close(() => r()));
        rmSync(outDir, { recursive: true, force: true });
      },
    };
  } catch (e) {
    await browser?.close();
    server?.httpServer.close();
    rmSync(outDir, { recursive: true, force: true });
    throw e;
  }
}

/** Uncaught errors the page raised since it was opened. */
export function pageErrors(page: Page): string[] {
  return (page as Page & { errors?: string[] }).errors ?? [];
}
