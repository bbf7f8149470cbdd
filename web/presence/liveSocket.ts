/**
 * The live channel's socket, behind one small interface with two transports. In the host,
 * the host itself holds the WebSocket (commands `live_open`, `live_close`, events "live"):
 * it bounds what a server sends where it arrives, and it sees the server's pings, which a
 * page's WebSocket hides. In a plain browser (the development server) the page's own
 * WebSocket does the work, without either.
 */
import { invoke, isHosted, listen } from '../desktop/host';

export interface LiveSocketEvents {
  open(): void;
  message(text: string): void;
  /** The server pinged: it is alive even when it has nothing to say. */
  beat(): void;
  /** The channel ended, by the server, the network or a broken limit. */
  close(): void;
  /** The channel could not even be started (an address the host refuses); no retry helps. */
  fail(reason: string): void;
}

export interface LiveSocket {
  readonly url: string;
  /** Whether `beat` is ever called: only then can silence be told from a dead server. */
  readonly seesPings: boolean;
  /** Ends the channel; none of its events is delivered afterwards. */
  close(): void;
}

export interface LiveTransport {
  /** Throws when the socket cannot even be created. */
  open(url: string, events: LiveSocketEvents): LiveSocket;
}

export const pageTransport: LiveTransport = {
  open(url, events) {
    const ws = new WebSocket(url);
    let closed = false;
    ws.onopen = () => {
      if (!closed) events.open();
    };
    ws.onmessage = (ev: MessageEvent) => {
      if (!closed) events.message(typeof ev.data === 'string' ? ev.data : String(ev.data));
    };
    ws.onerror = () => {
      try {
        ws.close();
      } catch {
        /* already closing */
      }
    };
    ws.onclose = () => {
      if (closed) return;
      closed = true;
      events.close();
    };
    return {
      url,
      seesPings: false,
      close() {
        closed = true;
        ws.onclose = null;
        ws.onmessage = null;
        ws.onopen = null;
        // Closing a socket that is still connecting reports an error; some implementations
        // (Node's ws) throw an error event that nobody listens to, so keep a listener.
        ws.onerror = () => {};
        try {
          ws.close();
        } catch {
          /* never opened */
        }
      },
    };
  },
};

type HostLiveEvent =
  | { id: number; kind: 'open' }
  | { id: number; kind: 'message'; text: string }
  | { id: number; kind: 'beat' }
  | { id: number; kind: 'close'; code: number; reason: string };

const channels = new Map<number, (event: HostLiveEvent) => void>();
// Events for an id whose `live_open` answer has not come back yet (the host answers first,
// so this stays empty in practice; it keeps the order safe all the same).
const early = new Map<number, HostLiveEvent[]>();
let opening = 0;
let following: Promise<unknown> | undefined;

function followHostEvents(): Promise<unknown> {
  following ??= listen<HostLiveEvent>('live', (event) => {
    const deliver = channels.get(event.id);
    if (deliver) return deliver(event);
    if (event.kind === 'close') return void early.delete(event.id);
    // A channel of a page that was here before a reload: nobody reads it any more.
    if (opening === 0) return void invoke('live_close', { id: event.id }).catch(() => {});
    const queue = early.get(event.id) ?? [];
    if (queue.length < 4) queue.push(event);
    early.set(event.id, queue);
  });
  return following;
}

// A host without the transport (one built before it, or a platform that lacks it) refuses
// the command; the page's own WebSocket then does the work as in a browser.
const noTransport = /^command live_open not found|^the host has no live-channel transport/;

export const hostTransport: LiveTransport = {
  open(url, events) {
    let id: number | null = null;
    let closed = false;
    let fallback: LiveSocket | null = null;
    const deliver = (event: HostLiveEvent) => {
      if (closed) return;
      if (event.kind === 'open') events.open();
      else if (event.kind === 'message') events.message(event.text);
      else if (event.kind === 'beat') events.beat();
      else if (event.kind === 'close') {
        closed = true;
        channels.delete(event.id);
        events.close();
      }
    };
    opening++;
    void followHostEvents()
      .then(() => invoke<{ id: number }>('live_open', { url }))
      .finally(() => opening--)
      .then(
        (answer) => {
          id = answer.id;
          if (closed) {
            void invoke('live_close', { id }).catch(() => {});
            return;
          }
          channels.set(id, deliver);
          for (const event of early.get(id) ?? []) deliver(event);
          early.delete(id);
        },
        (err: unknown) => {
          if (closed) return;
          const reason = err instanceof Error ? err.message : String(err);
          if (noTransport.test(reason)) {
            socket.seesPings = false;
            try {
              fallback = pageTransport.open(url, events);
            } catch (e) {
              closed = true;
              events.fail(e instanceof Error ? e.message : String(e));
            }
            return;
          }
          closed = true;
          events.fail(reason);
        },
      );
    const socket = {
      url,
      seesPings: true,
      close() {
        fallback?.close();
        if (closed) return;
        closed = true;
        if (id === null) return;
        channels.delete(id);
        void invoke('live_close', { id }).catch(() => {});
      },
    };
    return socket;
  },
};

export function defaultLiveTransport(): LiveTransport {
  return isHosted() ? hostTransport : pageTransport;
}
