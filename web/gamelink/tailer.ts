// Follows the newest combat log live.
//
// States: no log (every tick lists the folder), catching up (a file is followed and its
// existing text is being read; `primed` false) and live (`primed` true). A newer log at a
// folder check starts the cycle again with a fresh session. Ticks never overlap: a timer
// firing during a running tick is skipped, since each tick waits on the bridge.

import { type DirEntry, type FileBridge, getFileBridge } from './bridge';
import { gameTextDecoder } from './decoder';
import { joinPath } from './platform';
import { listCombatLogs } from './scan';
import { MAX_LINE_BYTES, feedBytes, skipOverlong } from './feed';
import { type CombatLogSession, type LogCallbacks, type OwnerVotes, newSession, setSessionDay } from './session';

export interface TailerEvents extends LogCallbacks {
  onFile?: (name: string) => void;
  onNoLog?: () => void;
  onTick?: (session: CombatLogSession) => void;
  onError?: (error: unknown) => void;
}

export const DIR_CHECK_MS = 5_000;
export const LARGE_FILE_BYTES = 524_288;
export const HEAD_BYTES = 24_576;
export const MAX_READ_BYTES = 4_194_304;

const EMPTY = new Uint8Array(0);
const LF = 10;

export class LogTailer {
  timer: ReturnType<typeof setInterval> | null = null;
  file: string | null = null;
  offset = 0;
  rest: Uint8Array = EMPTY;
  lastDirCheck = 0;
  session: CombatLogSession = newSession();
  primed = false;
  votes: OwnerVotes = new Map();
  /**
   * True while the rest of a line longer than `MAX_LINE_BYTES` is being passed over: the
   * unfinished line is never held beyond that size, and what follows its line feed is read
   * as usual. The skipped lines and bytes are counted on the session.
   */
  skipping = false;
  private ticking = false;

  constructor(
    readonly logsDir: string,
    readonly ev: TailerEvents = {},
    readonly intervalMs = 750,
    private readonly bridge: FileBridge = getFileBridge(),
  ) {}

  start(): void {
    this.stop();
    this.timer = setInterval(() => void this.tick(), this.intervalMs);
    void this.tick();
  }

  stop(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  async newest(): Promise<DirEntry | null> {
    const names = await listCombatLogs(this.logsDir, this.bridge);
    if (names.length === 0) return null;
    const st = await this.bridge.stat(joinPath(this.logsDir, names[0]));
    return { name: names[0], isDir: false, size: st.size, mtime: st.mtime };
  }

  async tick(): Promise<void> {
    if (this.ticking) return;
    this.ticking = true;
    try {
      await this.step();
    } catch (e) {
      this.ev.onError?.(e);
    } finally {
      this.ticking = false;
    }
  }

  private async step(): Promise<void> {
    const now = Date.now();
    if (this.file === null || now - this.lastDirCheck > DIR_CHECK_MS) {
      this.lastDirCheck = now;
      const n = await this.newest();
      if (n === null && this.file === null) this.ev.onNoLog?.();
      if (n !== null && n.name !== this.file) this.follow(n.name);
    }
    if (this.file === null) return;
    const path = joinPath(this.logsDir, this.file);
    const { size } = await this.bridge.stat(path);
    if (size <= this.offset) {
      this.primed = true;
      return;
    }
    if (this.offset === 0 && size > LARGE_FILE_BYTES) {
      // A long log met for the first time: its start names the owner and the area, its
      // last 512 KiB bring the present; the middle is history nobody waits for.
      const head = await this.bridge.read(path, 0, Math.min(HEAD_BYTES, size));
      feedBytes(this.session, head, gameTextDecoder, this.ev, this.votes, MAX_LINE_BYTES);
      this.offset = size - LARGE_FILE_BYTES;
      const tail = await this.bridge.read(path, this.offset, LARGE_FILE_BYTES);
      const lf = tail.indexOf(10);
      if (lf >= 0) this.offset += lf + 1;
      this.consume(lf >= 0 ? tail.subarray(lf + 1) : tail);
      this.primed = true;
      return;
    }
    const bytes = await this.bridge.read(path, this.offset, Math.min(size - this.offset, MAX_READ_BYTES));
    this.consume(bytes);
    if (this.offset >= size) this.primed = true;
  }

  private follow(name: string): void {
    this.file = name;
    this.offset = 0;
    this.rest = EMPTY;
    this.skipping = false;
    this.session = newSession();
    setSessionDay(this.session, name);
    this.votes = new Map();
    this.primed = false;
    this.ev.onFile?.(name);
  }

  consume(bytes: Uint8Array): void {
    this.offset += bytes.length;
    let buffer = bytes;
    if (this.skipping) {
      const lf = bytes.indexOf(LF);
      skipOverlong(this.session, lf < 0 ? bytes.length : lf, lf < 0 ? 0 : 1);
      this.skipping = lf < 0;
      buffer = lf < 0 ? EMPTY : bytes.subarray(lf + 1);
    } else if (this.rest.length > 0) {
      buffer = new Uint8Array(this.rest.length + bytes.length);
      buffer.set(this.rest);
      buffer.set(bytes, this.rest.length);
    }
    const rest = feedBytes(this.session, buffer, gameTextDecoder, this.ev, this.votes, MAX_LINE_BYTES);
    if (rest.length > MAX_LINE_BYTES) {
      skipOverlong(this.session, rest.length, 0);
      this.skipping = true;
      this.rest = EMPTY;
    } else {
      // A copy: the rest may be a view into the whole read, which must not stay alive with it.
      this.rest = rest.byteLength < rest.buffer.byteLength ? rest.slice() : rest;
    }
    this.ev.onTick?.(this.session);
  }
}
