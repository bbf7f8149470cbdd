/**
 * Pure rules of the uplink: how long to wait after failures, how much goes into one
 * request, and how much of the queue is kept. Kept apart from the client so the
 * timings can be checked as a table.
 */
import type { Ping, Sighting } from './records';

export const firstBackoffMs = 5000;
export const maxBackoffMs = 120000;
export const sendDelayMs = 3000;
export const nextBatchDelayMs = 500;
export const batchPings = 200;
export const batchSightings = 500;
export const maxQueuedPings = 4000;
export const maxQueuedSightings = 1000;

/** The delay after the one that was just used. */
export function nextBackoff(current: number): number {
  return Math.min(current * 2, maxBackoffMs);
}

/** Retry delays after n failures in a row, as the user experiences them. */
export function retryDelays(failures: number): number[] {
  const delays: number[] = [];
  let b = firstBackoffMs;
  for (let i = 0; i < failures; i++) {
    delays.push(b);
    b = nextBackoff(b);
  }
  return delays;
}

export interface UplinkQueue {
  pings: Ping[];
  sightings: Sighting[];
}

/** The oldest records of the queue, which is the next request. */
export function takeBatch(queue: UplinkQueue): UplinkQueue {
  return { pings: queue.pings.slice(0, batchPings), sightings: queue.sightings.slice(0, batchSightings) };
}

/** Drops the oldest records beyond the limits; the only place the uplink ever loses data. */
export function trimQueue(queue: UplinkQueue): UplinkQueue {
  return {
    pings: queue.pings.length > maxQueuedPings ? queue.pings.slice(-maxQueuedPings) : queue.pings,
    sightings: queue.sightings.length > maxQueuedSightings ? queue.sightings.slice(-maxQueuedSightings) : queue.sightings,
  };
}

/** Removes exactly the records of a sent batch, by identity: some may already have been trimmed away. */
export function removeSent(queue: UplinkQueue, sent: UplinkQueue): UplinkQueue {
  const p = new Set<Ping>(sent.pings);
  const s = new Set<Sighting>(sent.sightings);
  return { pings: queue.pings.filter((x) => !p.has(x)), sightings: queue.sightings.filter((x) => !s.has(x)) };
}

/** Reads a stored queue; anything that is not a list becomes an empty one. */
export function parseQueue(value: unknown): UplinkQueue {
  const v = (value !== null && typeof value === 'object' ? value : {}) as { pings?: unknown; sightings?: unknown };
  return {
    pings: Array.isArray(v.pings) ? (v.pings as Ping[]) : [],
    sightings: Array.isArray(v.sightings) ? (v.sightings as Sighting[]) : [],
  };
}

/** Base URLs are used without trailing slashes. */
export function trimBaseUrl(url: string | null | undefined): string {
  return (url ?? '').replace(/\/+$/, '');
}

/** The live channel lives at the same host: http becomes ws, https becomes wss. */
export function liveUrl(baseUrl: string, server: string): string {
  return baseUrl.replace(/^http/, 'ws') + '/v1/live?server=' + encodeURIComponent(server);
}
