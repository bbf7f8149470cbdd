// Failures of real requests (a closed port, a server answering 503 or garbage) and the
// texts other engines give for the same failures, each in the program's own words.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { netFailureText } from '../../presence/netErrors';
import { fetchRegistry } from '../../presence/registry';
import { fetchServerRecord } from '../../desktop/privacy';
import { freePort } from '../e2e/harness';

let server: Server;
let base: string;

beforeAll(async () => {
  server = createServer((req, res) => {
    if (req.url?.startsWith('/v1/registry?server=busy')) return void res.writeHead(503).end('down for a moment');
    if (req.url?.startsWith('/v1/registry?server=limit')) return void res.writeHead(429).end();
    if (req.url?.startsWith('/v1/registry?server=gone')) return void res.writeHead(404).end();
    res.writeHead(200, { 'content-type': 'application/json' }).end('{"characters": [');
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(() => new Promise<void>((r) => server.close(() => r())));

const failureOf = async (p: Promise<unknown>) => {
  try {
    await p;
  } catch (e) {
    return e;
  }
  throw new Error('the request did not fail');
};

describe('network failures in our words', () => {
  it('a server that is not there', async () => {
    const closed = `http://127.0.0.1:${await freePort()}`;
    expect(netFailureText(await failureOf(fetchRegistry(closed, 'he4000')))).toBe('The presence server could not be reached.');
    expect(netFailureText(await failureOf(fetchServerRecord(closed, 'x')))).toBe('The presence server could not be reached.');
  });

  it.each([
    ['busy', 'The presence server had a problem (HTTP 503).'],
    ['limit', 'The presence server is busy (HTTP 429).'],
    ['gone', 'The presence server refused the request (HTTP 404).'],
    ['he4000', "The presence server's answer could not be read."],
  ])('a server that answers for %s', async (srv, text) => {
    expect(netFailureText(await failureOf(fetchRegistry(base, srv)))).toBe(text);
  });

  it.each([
    ['Load failed', 'The presence server could not be reached.'],
    ['Failed to fetch', 'The presence server could not be reached.'],
    ['NetworkError when attempting to fetch resource.', 'The presence server could not be reached.'],
    ['fetch failed: connect ECONNREFUSED 127.0.0.1:8787', 'The presence server could not be reached.'],
    ['HTTP 500', 'The presence server had a problem (HTTP 500).'],
    ['answer too large', 'The presence server sent an answer too large to read.'],
    ['could not read combat_2026-01-01.txt', 'Could not read combat_2026-01-01.txt.'],
  ])('the stored text %j', (raw, text) => {
    expect(netFailureText(raw)).toBe(text);
  });
});
