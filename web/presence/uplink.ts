/**
 * The client side of the presence server. Records wait in a queue that is stored at every
 * change, so nothing is lost across restarts or outages; one batch is in flight at a time
 * and its own ending schedules the next one (500 ms after a success while records remain,
 * the back-off after a failure). The same client owns the live channel's one socket.
 */
import { defaultStorage, readJson, removeKey, writeJson, type KeyValueStorage } from '../storage/keyValue';
import {
  firstBackoffMs,
  liveUrl,
  nextBackoff,
  nextBatchDelayMs,
  parseQueue,
  removeSent,
  sendDelayMs,
  takeBatch,
  trimBaseUrl,
  trimQueue,
  type UplinkQueue,
} from './batching';
import { exposeForTests } from '../desktop/host';
import { appVersion } from './config';
import { loadInstallId, installIdKey } from './install';
import { defaultLiveTransport, type LiveSocket, type LiveTransport } from './liveSocket';
import type { LiveMessage } from './players';
import type { Ping, Sighting } from './records';
import { answerCaps, answerJson, requestAnswer, requestTimeoutMs, type Answer } from './request';
import { readDeleteAnswer, readFailureAnswer, readPingsAnswer } from './shapes';

export type UplinkStatus = 'off' | 'idle' | 'sending' | 'live' | 'reconnecting' | 'error';

export const uplinkStatusLabels: Record<UplinkStatus, string> = {
  off: 'Off',
  idle: 'Connected',
  sending: 'Sending',
  live: 'Live',
  reconnecting: 'Reconnecting…',
  error: 'Error',
};

export const queueKey = 'tolven:uplink:queue';
/** Records the server refused, kept (the newest few) so that someone can see what went wrong. */
export const refusedKey = 'tolven:uplink:refused';
export const keptRefusedRecords = 20;
export const backfillDoneKey = 'tolven:backfill:done';
export const liveReconnectMs = 5000;
/**
 * The presence server pings every live channel every 20 s. Two missed pings and a margin
 * for a slow network: a channel that brought no message and no ping for this long is
 * taken for dead (a frozen server, a half-open connection) and opened again.
 */
export const liveSilenceMs = 45000;

export interface UplinkTimers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: UplinkTimers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export interface UplinkOptions {
  storage?: KeyValueStorage | null;
  timers?: UplinkTimers;
  now?: () => number;
  /** How long one request may take, answer included; a history batch gets three times as long. */
  requestTimeoutMs?: number;
  /** How the live channel is carried; the host's own transport when there is a host. */
  liveTransport?: LiveTransport;
  liveSilenceMs?: number;
}

export interface DeleteResult {
  characters: number;
  pings: number;
}

export type FeedbackReason = 'quiet' | 'privacy' | 'setup' | 'overlay' | 'testing' | 'reinstall' | 'other';

/** A request the presence server answered with a failure status. */
export class UplinkHttpError extends Error {
  constructor(
    readonly status: number,
    /** The server's own words ("invalid request: pings[3].x must be finite"), or "". */
    readonly serverMessage: string,
    /** The field the server named ("pings[3].x"), or "". */
    readonly field: string,
  ) {
    super('HTTP ' + status);
  }
}

/**
 * Statuses that say the request itself is wrong: sending it again can only fail again,
 * so the batch is set aside. Everything else (408, 429, 5xx, no answer) is worth a retry.
 */
export function isRefusal(status: number): boolean {
  return status === 400 || status === 413 || status === 422;
}

export interface RefusedRecord {
  at: number;
  status: number;
  error: string;
  kind: 'ping' | 'sighting';
  record: Ping | Sighting;
}

/** What a refused request leaves to send again: the named record is set aside, the rest retried. */
function splitRefused(
  err: UplinkHttpError,
  pings: Ping[],
  sightings: Sighting[],
): { aside: UplinkQueue; retry: UplinkQueue | null } {
  const m = /^(pings|sightings)\[(\d+)\]/.exec(err.field);
  const i = m ? Number(m[2]) : -1;
  if (m && m[1] === 'pings' && i < pings.length) {
    return { aside: { pings: [pings[i]], sightings: [] }, retry: { pings: pings.filter((_, k) => k !== i), sightings } };
  }
  if (m && m[1] === 'sightings' && i < sightings.length) {
    return { aside: { pings: [], sightings: [sightings[i]] }, retry: { pings, sightings: sightings.filter((_, k) => k !== i) } };
  }
  return { aside: { pings, sightings }, retry: null };
}

/** A refused request is tried again without the record it names at most this often, then set aside whole. */
const maxNamedRetries = 8;

function errorText(err: unknown): string {
  if (err instanceof Error) {
    // fetch hides the reason (e.g. ECONNREFUSED) in `cause`; that is what the user can act on.
    const cause = (err as { cause?: unknown }).cause;
    const detail = cause instanceof Error && cause.message ? cause.message : '';
    return detail && !err.message.includes(detail) ? `${err.message}: ${detail}` : err.message;
  }
  return String(err);
}

/** The failure answer as an error, with the server's message when it sent one. */
function httpError(answer: Answer): UplinkHttpError {
  const { error, field } = readFailureAnswer(answer.body);
  return new UplinkHttpError(answer.status, error, field);
}

export class UplinkClient {
  baseUrl = '';
  enabled = false;
  readonly installId: string;
  pings: Ping[] = [];
  sightings: Sighting[] = [];
  timer: unknown = null;
  ws: LiveSocket | null = null;
  wsServer: string | null = null;
  backoff = firstBackoffMs;
  status: UplinkStatus = 'off';
  lastError = '';
  sent = 0;
  /** Records the server refused since start (set aside, never sent again). */
  refused = 0;
  /** The server's words about the last refusal, "" while there was none. */
  refusedError = '';
  lastConflicts = '';
  onState: () => void = () => {};
  onConflict: (ids: string[]) => void = () => {};
  onLive: (message: LiveMessage) => void = () => {};

  private inFlight = false;
  private reconnectTimer: unknown = null;
  private silenceTimer: unknown = null;
  private liveIsOpen = false;
  /** The channel dropped and is being opened again; cleared once it is open. */
  private dropped = false;
  private readonly transport: LiveTransport;
  private readonly silenceMs: number;
  private readonly storage: KeyValueStorage | null;
  private readonly timers: UplinkTimers;
  private readonly now: () => number;
  private readonly timeoutMs: number;

  constructor(baseUrl: string, enabled: boolean, options: UplinkOptions = {}) {
    this.storage = options.storage === undefined ? defaultStorage() : options.storage;
    this.timers = options.timers ?? realTimers;
    this.now = options.now ?? Date.now;
    this.timeoutMs = options.requestTimeoutMs ?? requestTimeoutMs;
    this.transport = options.liveTransport ?? defaultLiveTransport();
    this.silenceMs = options.liveSilenceMs ?? liveSilenceMs;
    this.baseUrl = trimBaseUrl(baseUrl);
    this.enabled = enabled;
    this.installId = loadInstallId(this.storage);
    const stored = parseQueue(readJson<unknown>(queueKey, {}, this.storage));
    this.pings = stored.pings;
    this.sightings = stored.sightings;
  }

  get queued(): number {
    return this.pings.length + this.sightings.length;
  }

  private get usable(): boolean {
    return this.enabled && this.baseUrl !== '';
  }

  private get liveOpen(): boolean {
    return this.ws !== null && this.liveIsOpen;
  }

  /** The status between requests: what the live channel is doing. */
  private restingStatus(): UplinkStatus {
    if (!this.usable) return 'off';
    if (this.liveOpen) return 'live';
    return this.dropped ? 'reconnecting' : 'idle';
  }

  configure(baseUrl: string, enabled: boolean): void {
    const url = trimBaseUrl(baseUrl);
    const changed = url !== this.baseUrl || enabled !== this.enabled;
    this.baseUrl = url;
    this.enabled = enabled;
    if (changed) {
      const following = this.wsServer;
      this.closeLive();
      if (following !== null) this.subscribe(following);
    }
    // An unchanged client keeps its open socket, and so its "live" status.
    this.status = this.restingStatus();
    this.onState();
  }

  push(ping: Ping): void {
    this.pings.push(ping);
    this.storeQueue();
    this.schedule();
  }

  pushSighting(sighting: Sighting): void {
    this.sightings.push(sighting);
    this.storeQueue();
    this.schedule();
  }

  schedule(delay: number = sendDelayMs): void {
    if (this.timer !== null || !this.usable || this.inFlight) return;
    this.timer = this.timers.set(() => {
      this.timer = null;
      void this.flush();
    }, delay);
  }

  async flush(): Promise<void> {
    if (!this.usable || this.queued === 0 || this.inFlight) return;
    const batch = takeBatch(this);
    this.inFlight = true;
    this.status = 'sending';
    this.onState();
    let outcome: { answer: { conflicts: string[] }; sent: number };
    try {
      outcome = await this.postSettingAside(batch.pings, batch.sightings, undefined);
    } catch (err) {
      this.inFlight = false;
      this.lastError = errorText(err);
      // Sharing may have been switched off while the request was out; "off" then wins.
      this.status = this.usable ? 'error' : 'off';
      this.onState();
      this.schedule(this.backoff);
      this.backoff = nextBackoff(this.backoff);
      return;
    }
    this.inFlight = false;
    const answer = outcome.answer;
    const conflicts = answer.conflicts;
    if (conflicts.length > 0 && conflicts.join(',') !== this.lastConflicts) {
      this.lastConflicts = conflicts.join(',');
      this.onConflict(conflicts);
    }
    // Sent and set-aside records alike leave the queue.
    const rest = removeSent(this, batch);
    this.pings = rest.pings;
    this.sightings = rest.sightings;
    this.storeQueue();
    this.sent += outcome.sent;
    this.backoff = firstBackoffMs;
    this.lastError = '';
    this.status = this.restingStatus();
    this.onState();
    if (this.queued > 0) this.schedule(nextBatchDelayMs);
  }

  /**
   * Posts a batch; a refusal sets the named record aside and tries the rest again, or,
   * when the server names none, sets the whole batch aside. Throws only for failures
   * worth a retry. Resolves with the last answer and the number of records accepted.
   */
  private async postSettingAside(
    pings: Ping[],
    sightings: Sighting[],
    historical: boolean | undefined,
  ): Promise<{ answer: { conflicts: string[] }; sent: number }> {
    const none = { conflicts: [] };
    for (let attempt = 0; ; attempt++) {
      if (pings.length === 0 && sightings.length === 0) return { answer: none, sent: 0 };
      try {
        const answer = await this.post(pings, sightings, historical, historical === undefined);
        return { answer, sent: pings.length + sightings.length };
      } catch (err) {
        if (!(err instanceof UplinkHttpError) || !isRefusal(err.status)) throw err;
        const { aside, retry } = splitRefused(err, pings, sightings);
        this.setAside(aside, err);
        if (retry === null || attempt >= maxNamedRetries) {
          if (retry !== null) this.setAside(retry, err);
          return { answer: none, sent: 0 };
        }
        pings = retry.pings;
        sightings = retry.sightings;
      }
    }
  }

  /** Records the server refused: counted, the newest few kept under `refusedKey`. */
  private setAside(records: UplinkQueue, err: UplinkHttpError): void {
    const n = records.pings.length + records.sightings.length;
    if (n === 0) return;
    const error = err.serverMessage ? `${err.message}: ${err.serverMessage}` : err.message;
    this.refused += n;
    this.refusedError = error;
    const at = this.now();
    const kept = readJson<unknown>(refusedKey, [], this.storage);
    const list: RefusedRecord[] = Array.isArray(kept) ? (kept as RefusedRecord[]) : [];
    for (const record of records.pings) list.push({ at, status: err.status, error, kind: 'ping', record });
    for (const record of records.sightings) list.push({ at, status: err.status, error, kind: 'sighting', record });
    writeJson(refusedKey, list.slice(-keptRefusedRecords), this.storage);
    this.onState();
  }

  /** The refused records kept for inspection, oldest first. */
  refusedRecords(): RefusedRecord[] {
    const kept = readJson<unknown>(refusedKey, [], this.storage);
    return Array.isArray(kept) ? (kept as RefusedRecord[]) : [];
  }

  /**
   * Sends one given batch at once, outside the queue; used for replayed history. A refusal
   * sets records aside as in `flush` and does not fail; resolves with how many were set aside.
   */
  async send(pings: Ping[], sightings: Sighting[], historical: boolean): Promise<number> {
    if (!this.usable) throw new Error('uplink off');
    const { sent } = await this.postSettingAside(pings, sightings, historical);
    this.sent += sent;
    this.onState();
    return pings.length + sightings.length - sent;
  }

  friend(server: string, characterId: string, action: 'add' | 'remove'): Promise<void> {
    if (!this.usable) return Promise.resolve();
    return this.fireAndForget('/v1/friends', { installId: this.installId, server, characterId, action });
  }

  feedback(kind: string, reasons: FeedbackReason[], rating: number | null, comment: string): Promise<void> {
    if (this.baseUrl === '') return Promise.resolve();
    return this.fireAndForget('/v1/feedback', {
      installId: this.installId,
      appVersion,
      kind,
      reasons,
      rating,
      comment: comment === '' ? null : comment,
    });
  }

  async deleteMyData(): Promise<DeleteResult> {
    if (this.baseUrl === '') throw new Error('no server configured');
    const res = await requestAnswer(
      this.baseUrl + '/v1/me',
      { method: 'DELETE', headers: { 'x-install-id': this.installId } },
      { cap: answerCaps.deleteMe, timeoutMs: this.timeoutMs },
    );
    if (!res.ok) throw new Error('HTTP ' + res.status);
    const answer: DeleteResult = readDeleteAnswer(answerJson(res.body));
    this.pings = [];
    this.sightings = [];
    this.storeQueue();
    removeKey(installIdKey, this.storage);
    removeKey(backfillDoneKey, this.storage);
    return answer;
  }

  subscribe(server: string): void {
    this.dropped = false;
    this.openLive(server);
  }

  private openLive(server: string): void {
    this.wsServer = server;
    this.closeLive();
    if (!this.usable) return;
    let ws: LiveSocket | null = null;
    const current = () => ws !== null && this.ws === ws;
    try {
      ws = this.transport.open(liveUrl(this.baseUrl, server), {
        open: () => {
          if (!current()) return;
          this.liveIsOpen = true;
          this.dropped = false;
          this.watchSilence(ws!);
          if (this.status !== 'error') {
            this.status = 'live';
            this.onState();
          }
        },
        message: (text) => {
          if (!current()) return;
          this.watchSilence(ws!);
          this.deliver(text);
        },
        beat: () => {
          if (current()) this.watchSilence(ws!);
        },
        close: () => {
          if (current()) this.liveDropped(server);
        },
        fail: (reason) => {
          if (!current()) return;
          this.ws = null;
          this.clearSilence();
          this.lastError = reason;
          this.onState();
        },
      });
    } catch (err) {
      this.lastError = errorText(err);
      return;
    }
    this.ws = ws;
    // Connecting counts too: a connection that hangs half-made is as dead as a silent one.
    this.watchSilence(ws);
  }

  private deliver(text: string): void {
    let message: LiveMessage;
    try {
      message = JSON.parse(text) as LiveMessage;
    } catch {
      return;
    }
    try {
      this.onLive(message);
    } catch {
      /* one bad message must not take the channel down */
    }
  }

  /** Arms the silence deadline again; only a transport that sees pings can tell silence from death. */
  private watchSilence(ws: LiveSocket): void {
    this.clearSilence();
    if (!ws.seesPings) return;
    this.silenceTimer = this.timers.set(() => {
      this.silenceTimer = null;
      if (this.ws !== ws) return;
      ws.close();
      this.liveDropped(this.wsServer ?? '');
    }, this.silenceMs);
  }

  private clearSilence(): void {
    if (this.silenceTimer === null) return;
    this.timers.clear(this.silenceTimer);
    this.silenceTimer = null;
  }

  /** The current socket is gone without our asking: say so, and open it again in 5 s. */
  private liveDropped(server: string): void {
    this.ws = null;
    this.liveIsOpen = false;
    this.clearSilence();
    this.dropped = this.enabled;
    this.status = this.restingStatus();
    this.onState();
    if (!this.enabled) return;
    this.reconnectTimer = this.timers.set(() => {
      this.reconnectTimer = null;
      if (this.enabled && this.wsServer === server) this.openLive(server);
    }, liveReconnectMs);
  }

  closeLive(): void {
    if (this.reconnectTimer !== null) {
      this.timers.clear(this.reconnectTimer);
      this.reconnectTimer = null;
    }
    this.clearSilence();
    const ws = this.ws;
    if (!ws) return;
    this.ws = null;
    this.liveIsOpen = false;
    // A transport delivers nothing after close(): a socket we close ourselves must neither
    // change the status nor reconnect.
    ws.close();
  }

  private storeQueue(): void {
    const kept: UplinkQueue = trimQueue(this);
    this.pings = kept.pings;
    this.sightings = kept.sightings;
    writeJson(queueKey, { pings: kept.pings, sightings: kept.sightings }, this.storage);
  }

  private async post(
    pings: Ping[],
    sightings: Sighting[],
    historical: boolean | undefined,
    readAnswer: boolean,
  ): Promise<{ conflicts: string[] }> {
    const body =
      historical === undefined
        ? { installId: this.installId, appVersion, pings, sightings }
        : { installId: this.installId, appVersion, historical, pings, sightings };
    const res = await requestAnswer(
      this.baseUrl + '/v1/pings',
      { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) },
      // A history batch is ten times a live one; a slow link needs longer to carry it.
      { cap: answerCaps.pings, read: readAnswer, timeoutMs: historical ? this.timeoutMs * 3 : this.timeoutMs },
    );
    if (!res.ok) throw httpError(res);
    return readAnswer ? readPingsAnswer(answerJson(res.body)) : { conflicts: [] };
  }

  private async fireAndForget(path: string, body: unknown): Promise<void> {
    try {
      await requestAnswer(
        this.baseUrl + path,
        { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) },
        { cap: 0, read: false, timeoutMs: this.timeoutMs },
      );
    } catch {
      /* friend changes and feedback are best effort */
    }
  }
}

// End-to-end tests run clients of their own in the host's page, against servers of their own.
exposeForTests({ UplinkClient });
