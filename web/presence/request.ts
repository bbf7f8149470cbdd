/**
 * Every HTTP request to the presence server goes through `requestAnswer`: the server is
 * outside the program, and a broken or hostile one must not freeze or bloat the page.
 * So each request has a deadline that covers the whole exchange (connect, headers and
 * body), and each answer is read as a stream that stops at its endpoint's cap, whether
 * or not a length was announced: a chunked answer that never ends costs at most the cap.
 */

/** The largest answer read per endpoint, in bytes (the real ones are far smaller). */
export const answerCaps = Object.freeze({
  /** {conflicts}: at most one id per character of a batch. */
  pings: 256 * 1024,
  /** Every character the server knows on one game server. */
  registry: 8 * 1024 * 1024,
  /** 7 × 24 numbers. */
  activity: 64 * 1024,
  /** The heat cells of one planet. */
  heat: 4 * 1024 * 1024,
  /** What the server keeps about this installation. */
  me: 1024 * 1024,
  /** Two counts after a deletion. */
  deleteMe: 16 * 1024,
  /** A failure's {error, field}; beyond this only the status is reported. */
  failure: 16 * 1024,
});

/** How long a request may take from start to the last byte of its answer. */
export const requestTimeoutMs = 30_000;

export const answerTooLargeMessage = 'answer too large';
export const invalidAnswerMessage = 'invalid answer from the presence server';

/** The answer grew past its endpoint's cap; reading stopped there. */
export class AnswerTooLargeError extends Error {
  constructor(readonly cap: number) {
    super(answerTooLargeMessage);
  }
}

/** The server took longer than the deadline (it may be frozen, or only slow). */
export class RequestTimeoutError extends Error {
  constructor(readonly ms: number) {
    super(`no answer within ${ms >= 1000 ? `${Math.round(ms / 1000)} s` : `${ms} ms`}`);
  }
}

export interface RequestOptions {
  /** Bytes of a successful answer read at most; past it the request fails with "answer too large". */
  cap: number;
  /** Read the successful answer at all (false: only its status counts). */
  read?: boolean;
  timeoutMs?: number;
  /** The caller's own cancellation; its reason is what the request then rejects with. */
  signal?: AbortSignal;
  /** Tests pass another fetch (e.g. one with a counter); the page uses its own. */
  fetch?: typeof fetch;
}

export interface Answer {
  status: number;
  ok: boolean;
  /** The successful answer's text ("" when not read); a failure's text up to `answerCaps.failure`, else "". */
  body: string;
}

/**
 * Reads a body as UTF-8 text, giving up with `AnswerTooLargeError` once more than `cap`
 * bytes came. The caller aborts the request afterwards so the connection is dropped.
 */
export async function readCapped(res: Response, cap: number): Promise<string> {
  const declared = Number(res.headers.get('content-length') ?? NaN);
  if (Number.isFinite(declared) && declared > cap) throw new AnswerTooLargeError(cap);
  if (!res.body) return '';
  const reader = res.body.getReader();
  const parts: Uint8Array[] = [];
  let size = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      size += value.byteLength;
      if (size > cap) throw new AnswerTooLargeError(cap);
      parts.push(value);
    }
  } catch (e) {
    reader.cancel().catch(() => {});
    throw e;
  }
  // Decoded once at the end: one pass over the bytes instead of one per chunk.
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const p of parts) {
    bytes.set(p, at);
    at += p.byteLength;
  }
  return new TextDecoder().decode(bytes);
}

/**
 * One request with a deadline and a bounded answer. Rejects with `RequestTimeoutError`,
 * `AnswerTooLargeError`, the caller's abort reason, or the transport's own error; a
 * failure status is not a rejection (the caller turns it into "HTTP " and the code).
 */
export async function requestAnswer(url: string, init: RequestInit, options: RequestOptions): Promise<Answer> {
  const timeoutMs = options.timeoutMs ?? requestTimeoutMs;
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort(new RequestTimeoutError(timeoutMs));
  }, timeoutMs);
  const outer = options.signal;
  const passOn = () => controller.abort(outer?.reason);
  if (outer?.aborted) passOn();
  else outer?.addEventListener('abort', passOn, { once: true });
  const doFetch = options.fetch ?? fetch;
  try {
    const res = await doFetch(url, { ...init, signal: controller.signal });
    if (!res.ok) {
      let body = '';
      try {
        body = await readCapped(res, answerCaps.failure);
      } catch (e) {
        if (!(e instanceof AnswerTooLargeError)) throw e;
      }
      return { status: res.status, ok: false, body };
    }
    if (options.read === false) {
      res.body?.cancel().catch(() => {});
      return { status: res.status, ok: true, body: '' };
    }
    return { status: res.status, ok: true, body: await readCapped(res, options.cap) };
  } catch (e) {
    if (timedOut) throw new RequestTimeoutError(timeoutMs);
    if (outer?.aborted) throw outer.reason ?? e;
    throw e;
  } finally {
    clearTimeout(timer);
    outer?.removeEventListener('abort', passOn);
    // Whatever is left of the answer (an endless one, an unread one) is not wanted:
    // dropping the connection stops the server from pushing more into our buffers.
    controller.abort();
  }
}

/** The answer's JSON, or "invalid answer from the presence server". */
export function answerJson(body: string): unknown {
  try {
    return JSON.parse(body) as unknown;
  } catch {
    throw new Error(invalidAnswerMessage);
  }
}
