// The development server's stand-in for the host's file commands: "/bridge/roots",
// "/bridge/readDir", "/bridge/stat" and "/bridge/read", so the front end can run in a
// plain browser against the real game folders. Failures become HTTP errors whose
// text/plain body is the host's error text.

import type { IncomingMessage, ServerResponse } from 'node:http';
import type { Plugin } from 'vite';
import { BridgeError, type UserFolders, listFolderFiltered, readFileRange, rootsFor, statFile, userFolders } from './bridgeFs.js';

export interface BridgePluginOptions {
  /** The user's folders; the running user's by default. */
  folders?: UserFolders;
}

function wholeNumber(v: string | null, name: string): number {
  if (v === null || !/^\d+$/.test(v)) throw new BridgeError(`${name}: expected a whole number`, 400);
  return Number(v);
}

function requiredText(v: string | null, name: string): string {
  if (v === null) throw new BridgeError(`missing ${name}`, 400);
  return v;
}

export async function answerBridge(url: URL, folders: UserFolders, res: ServerResponse): Promise<void> {
  const q = url.searchParams;
  const json = (value: unknown) => {
    res.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
    res.end(JSON.stringify(value));
  };
  try {
    switch (url.pathname) {
      case '/bridge/roots':
        return json(await rootsFor(folders));
      case '/bridge/readDir': {
        const filterText = q.get('filter');
        let filter: RegExp | undefined;
        if (filterText !== null) {
          try {
            filter = new RegExp(filterText);
          } catch {
            throw new BridgeError(`bad filter: ${filterText}`, 400);
          }
        }
        return json(await listFolderFiltered(requiredText(q.get('path'), 'path'), filter));
      }
      case '/bridge/stat':
        return json(await statFile(requiredText(q.get('path'), 'path')));
      case '/bridge/read': {
        const bytes = await readFileRange(
          requiredText(q.get('path'), 'path'),
          wholeNumber(q.get('offset'), 'offset'),
          wholeNumber(q.get('length'), 'length'),
        );
        res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Cache-Control': 'no-store' });
        res.end(bytes);
        return;
      }
      default:
        throw new BridgeError(`unknown bridge request ${url.pathname}`, 404);
    }
  } catch (e) {
    const status = e instanceof BridgeError ? e.status : 500;
    res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8', 'Cache-Control': 'no-store' });
    res.end(e instanceof Error ? e.message : String(e));
  }
}

export function tolvenBridge(options: BridgePluginOptions = {}): Plugin {
  return {
    name: 'tolven-bridge',
    apply: 'serve',
    configureServer(server) {
      const folders = options.folders ?? userFolders();
      server.middlewares.use((req: IncomingMessage, res: ServerResponse, next: () => void) => {
        if (!req.url?.startsWith('/bridge/')) return next();
        if (req.method !== 'GET') {
          res.writeHead(405, { 'Content-Type': 'text/plain; charset=utf-8' });
          res.end('only GET is served');
          return;
        }
        void answerBridge(new URL(req.url, 'http://localhost'), folders, res);
      });
    },
  };
}
