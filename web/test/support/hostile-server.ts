/**
 * A small HTTP server on loopback that answers the way a broken or hostile presence
 * server would: an answer that never ends (chunked, no length), or no answer at all.
 * It counts the requests and the bytes it managed to push, and notes when the client
 * hung up, so a test can see that reading stopped and the retries keep their distance.
 */
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';

export type HostileMode =
  /** 200, chunked, a JSON-looking body that never ends. */
  | 'endless'
  /** A failure status (500) with a body that never ends. */
  | 'endless-failure'
  /** Accepts the request and never answers. */
  | 'silent'
  /** Sends the headers of a 200 and then nothing. */
  | 'headers-only'
  /** 200 with `fixed[path without query]` as the body (a well-formed answer of the wrong shape). */
  | 'fixed';

export interface HostileRequest {
  method: string;
  path: string;
  /** Bytes of body written before the client hung up (or the safety stop). */
  written: number;
  /** The client closed the connection. */
  closed: boolean;
}

/**
 * Nothing a test reads should come near this: an answer is cut here even when the client
 * never stops reading, so code without a bound fails its assertion instead of taking the
 * machine's memory.
 */
export const safetyStopBytes = 192 * 1024 * 1024;

const chunk = Buffer.from('{"characters":[' + '"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",'.repeat(1000));

export class HostileServer {
  readonly requests: HostileRequest[] = [];
  /** Bodies of the 'fixed' mode, by path (query left out); other paths get 404. */
  fixed: Record<string, unknown> = {};
  private readonly open = new Set<ServerResponse>();

  private constructor(
    private readonly server: Server,
    public mode: HostileMode,
  ) {}

  static async start(mode: HostileMode): Promise<HostileServer> {
    let self!: HostileServer;
    const server = createServer((req, res) => self.answer(req, res));
    self = new HostileServer(server, mode);
    await new Promise<void>((res) => server.listen(0, '127.0.0.1', res));
    return self;
  }

  get url(): string {
    return `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
  }

  /** Requests to paths starting with `prefix` (OPTIONS preflights left out). */
  to(prefix: string): HostileRequest[] {
    return this.requests.filter((r) => r.method !== 'OPTIONS' && r.path.startsWith(prefix));
  }

  async close(): Promise<void> {
    for (const res of this.open) res.destroy();
    this.server.closeAllConnections();
    await new Promise<void>((res) => this.server.close(() => res()));
  }

  private answer(req: IncomingMessage, res: ServerResponse): void {
    // A page on another origin may ask: the browser's own checks must not be what stops it.
    res.setHeader('access-control-allow-origin', '*');
    res.setHeader('access-control-allow-headers', '*');
    res.setHeader('access-control-allow-methods', 'GET, POST, DELETE');
    const record: HostileRequest = { method: req.method ?? '', path: req.url ?? '', written: 0, closed: false };
    this.requests.push(record);
    this.open.add(res);
    res.on('close', () => {
      record.closed = true;
      this.open.delete(res);
    });
    req.resume();
    if (req.method === 'OPTIONS') {
      res.writeHead(204).end();
      return;
    }
    switch (this.mode) {
      case 'fixed': {
        const body = this.fixed[record.path.split('?')[0]!];
        if (body === undefined) res.writeHead(404).end();
        else res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(body));
        return;
      }
      case 'silent':
        return;
      case 'headers-only':
        res.writeHead(200, { 'content-type': 'application/json' });
        res.flushHeaders();
        return;
      case 'endless':
      case 'endless-failure': {
        res.writeHead(this.mode === 'endless' ? 200 : 500, { 'content-type': 'application/json' });
        const pump = () => {
          while (!res.destroyed && record.written < safetyStopBytes) {
            record.written += chunk.length;
            if (!res.write(chunk)) return void res.once('drain', pump);
          }
          if (!res.destroyed) res.end();
        };
        pump();
      }
    }
  }
}
