// What went wrong talking to the presence server, in the program's own words. The web
// views' wording says nothing to a player ("Load failed" in WebKit, "Failed to fetch" in
// Chromium, "fetch failed" in Node), and the status fields keep these raw texts, so the
// views turn a raw error or text into a sentence here.

export type NetFailure =
  | { readonly kind: 'unreachable' }
  | { readonly kind: 'http'; readonly status: number }
  | { readonly kind: 'unreadable' }
  | { readonly kind: 'too-large' }
  | { readonly kind: 'no-server' }
  | { readonly kind: 'other'; readonly message: string };

// Each engine words a failed connection its own way; all of them mean "no answer".
const unreachable = /failed to fetch|load failed|networkerror|network error|fetch failed|unreachable|econnrefused|econnreset|enotfound|etimedout|could not connect|connection refused|connection reset|timed out|couldn.t resolve|could not resolve|socket hang up/i;

function messageOf(err: unknown): string {
  if (err instanceof Error) {
    const cause = (err as { cause?: unknown }).cause;
    return cause instanceof Error && cause.message ? `${err.message}: ${cause.message}` : err.message;
  }
  return typeof err === 'string' ? err : String(err);
}

export function netFailure(err: unknown): NetFailure {
  const message = messageOf(err).trim();
  const http = /\bHTTP (\d{3})\b/.exec(message);
  if (http) return { kind: 'http', status: Number(http[1]) };
  // fetch rejects with a TypeError exactly when no answer came
  if (err instanceof TypeError || unreachable.test(message)) return { kind: 'unreachable' };
  if (/answer too large/i.test(message)) return { kind: 'too-large' };
  if (err instanceof SyntaxError || /invalid answer|unexpected token|json/i.test(message)) return { kind: 'unreadable' };
  if (/no server configured/i.test(message)) return { kind: 'no-server' };
  return { kind: 'other', message };
}

/** One sentence (ending in a full stop) saying what went wrong. */
export function netFailureText(err: unknown): string {
  const f = netFailure(err);
  switch (f.kind) {
    case 'unreachable':
      return 'The presence server could not be reached.';
    case 'http':
      if (f.status === 429) return `The presence server is busy (HTTP ${f.status}).`;
      if (f.status >= 500) return `The presence server had a problem (HTTP ${f.status}).`;
      return `The presence server refused the request (HTTP ${f.status}).`;
    case 'unreadable':
      return "The presence server's answer could not be read.";
    case 'too-large':
      return 'The presence server sent an answer too large to read.';
    case 'no-server':
      return 'No presence server is set for this copy of Tolven.';
    case 'other': {
      const m = f.message ? f.message[0]!.toUpperCase() + f.message.slice(1) : 'Something went wrong';
      return /[.!?…]$/.test(m) ? m : `${m}.`;
    }
  }
}
