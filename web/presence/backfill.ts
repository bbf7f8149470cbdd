/**
 * Replays the combat logs already on disk, newest first. From every log it counts whom the
 * user met (the private met store); from the logs of shared characters it also sends the
 * owner's past positions and the players seen, marked historical. Two maps in local storage
 * remember which files were sent (`doneMap`) and which were counted (`metFiles`), so a file
 * is sent once and counted again only when it is finally replayed for sending.
 *
 * Loop shape: a run is a series of passes; each pass lists the folder, replays what is
 * pending, and pauses between files so the live tailer and the views keep running. A start
 * request during a run only ends the current pause.
 */
import {
  feedBytes,
  gameTextDecoder,
  getFileBridge,
  joinPath,
  listCombatLogs,
  newSession,
  setSessionDay,
  type CombatLogSession,
  type FileBridge,
  type LogArea,
  type LogPosition,
  type LogSighting,
} from '../gamelink';
import { defaultStorage, readJson, removeKey, writeJson, type KeyValueStorage } from '../storage/keyValue';
import { loadMet, loadMetFiles, saveMet, addToMet, type MetRecord, type SeenEntry } from './met';
import { buildPing, buildSighting, type Ping, type Sighting } from './records';
import type { UplinkClient } from './uplink';
import { backfillDoneKey } from './uplink';

export interface BackfillState {
  running: boolean;
  total: number;
  done: number;
  skipped: number;
  pings: number;
  sightings: number;
  /** Records the presence server refused; they are set aside and never sent again. */
  refused: number;
  file: string;
  error: string;
}

export interface BackfillOptions {
  /** The page's own bridge unless given (tests pass one over a temp folder). */
  bridge?: FileBridge;
  storage?: KeyValueStorage | null;
}

export const chunkBytes = 4 * 1024 * 1024;
export const historyBatchPings = 2000;
export const historyBatchSightings = 5000;
const pauseBetweenFilesMs = 40;
const pauseWaitingUplinkMs = 30000;
const pauseAfterFailureMs = 20000;
const pingEveryMs = 10000;
const sightingEveryMs = 30000;
const thinDistance = 20;

type UplinkLike = Pick<UplinkClient, 'enabled' | 'baseUrl' | 'send'>;

interface LastSpot {
  x: number;
  y: number;
  atMs: number;
}

/** True when a new report would say nothing new: soon after the last one and close to it. */
function tooSoonAndNear(last: LastSpot | undefined, x: number, y: number, atMs: number, everyMs: number): boolean {
  if (last === undefined || !(atMs - last.atMs < everyMs)) return false;
  const dx = x - last.x;
  const dy = y - last.y;
  return dx * dx + dy * dy < thinDistance * thinDistance;
}

function concat(a: Uint8Array, b: Uint8Array): Uint8Array {
  if (a.length === 0) return b;
  const out = new Uint8Array(a.length + b.length);
  out.set(a, 0);
  out.set(b, a.length);
  return out;
}

/** The stored replay results; entries that are not texts are dropped rather than trusted. */
function loadDoneMap(storage: KeyValueStorage | null): Record<string, string> {
  const stored = readJson<unknown>(backfillDoneKey, {}, storage);
  if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) return {};
  return Object.fromEntries(Object.entries(stored).filter(([, v]) => typeof v === 'string'));
}

const yieldToEventLoop = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export class BackfillRunner {
  state: BackfillState = { running: false, total: 0, done: 0, skipped: 0, pings: 0, sightings: 0, refused: 0, file: '', error: '' };
  onState: (state: BackfillState) => void = () => {};
  onMet: (met: Record<string, MetRecord>) => void = () => {};
  doneMap: Record<string, string>;
  met: Record<string, MetRecord>;
  metFiles: Record<string, 1>;
  stop = false;
  wake: (() => void) | null = null;

  private current: Promise<void> = Promise.resolve();
  private readonly givenBridge: FileBridge | undefined;
  private readonly storage: KeyValueStorage | null;

  constructor(
    readonly uplink: UplinkLike,
    readonly isShared: (server: string, characterId: string) => boolean,
    options: BackfillOptions = {},
  ) {
    this.givenBridge = options.bridge;
    this.storage = options.storage === undefined ? defaultStorage() : options.storage;
    this.doneMap = loadDoneMap(this.storage);
    this.met = loadMet(this.storage);
    this.metFiles = loadMetFiles(this.storage);
  }

  run(dir: string): Promise<void> {
    if (this.state.running) {
      this.wakeUp();
      return this.current;
    }
    this.current = this.runLoop(dir);
    return this.current;
  }

  private async runLoop(dir: string): Promise<void> {
    this.stop = false;
    this.emit({ running: true, error: '' });
    try {
      while (await this.pass(dir)) {
        if (this.stop) break;
      }
    } catch {
      /* a failing listing ends the run; the next start tries again */
    } finally {
      this.emit({ running: false, file: '' });
    }
  }

  cancel(): void {
    this.stop = true;
    this.wakeUp();
  }

  /** Cancels a running run and resolves once it has ended (at once when none runs). */
  async cancelAndWait(): Promise<void> {
    const running = this.current;
    this.cancel();
    await running;
  }

  /**
   * Forgets every replay result, in memory as in storage: after the user's data was
   * deleted, nothing this runner knew may be written back.
   */
  forget(): void {
    this.doneMap = {};
    removeKey(backfillDoneKey, this.storage);
  }

  release(server: string, characterId: string): void {
    const skippedAs = '!' + server + ':' + characterId;
    let removed = false;
    for (const [name, value] of Object.entries(this.doneMap)) {
      if (value === skippedAs) {
        delete this.doneMap[name];
        removed = true;
      }
    }
    if (removed) {
      this.save();
      this.wakeUp();
    }
  }

  save(): void {
    writeJson(backfillDoneKey, this.doneMap, this.storage);
  }

  emit(changes: Partial<BackfillState>): void {
    this.state = { ...this.state, ...changes };
    this.onState(this.state);
  }

  sleep(ms: number): Promise<void> {
    // A cancelled run has nothing left to wait for: whoever cancelled may be waiting for it to end.
    if (this.stop) return Promise.resolve();
    return new Promise((resolve) => {
      const done = () => {
        clearTimeout(timer);
        if (this.wake === done) this.wake = null;
        resolve();
      };
      const timer = setTimeout(done, ms);
      this.wake = done;
    });
  }

  private get bridge(): FileBridge {
    return this.givenBridge ?? getFileBridge();
  }

  private wakeUp(): void {
    this.wake?.();
  }

  /** One pass over the folder; false when nothing was pending, so the run ends. */
  private async pass(dir: string): Promise<boolean> {
    const names = await listCombatLogs(dir, this.bridge);
    const pending = names.filter((n) => !Object.hasOwn(this.doneMap, n) || !Object.hasOwn(this.metFiles, n));
    const values = Object.values(this.doneMap);
    const skipped = values.filter((v) => v.startsWith('!')).length;
    const done = values.length - skipped;
    this.emit({ total: pending.length + done + skipped, done, skipped });
    if (pending.length === 0) return false;
    for (const name of pending) {
      if (this.stop) break;
      const uplinkOn = this.uplink.enabled && this.uplink.baseUrl !== '';
      const sendIt = !Object.hasOwn(this.doneMap, name) && uplinkOn;
      if (!sendIt && Object.hasOwn(this.metFiles, name)) {
        await this.sleep(pauseWaitingUplinkMs);
        continue;
      }
      this.emit({ file: name });
      let value: string;
      try {
        value = await this.file(dir, name, sendIt);
      } catch (err) {
        this.emit({ error: err instanceof Error ? err.message : String(err) });
        await this.sleep(pauseAfterFailureMs);
        break;
      }
      this.metFiles[name] = 1;
      saveMet(this.met, this.metFiles, this.storage);
      this.onMet(this.met);
      if (sendIt) {
        this.doneMap[name] = value;
        this.save();
        const skip = value.startsWith('!');
        this.emit({ done: this.state.done + (skip ? 0 : 1), skipped: this.state.skipped + (skip ? 1 : 0) });
      }
      await this.sleep(pauseBetweenFilesMs);
    }
    return true;
  }

  /** Replays one file; the result is what `doneMap` records for it. */
  async file(dir: string, name: string, sendIt: boolean): Promise<string> {
    const path = joinPath(dir, name);
    const { size } = await this.bridge.stat(path);
    const session = newSession();
    setSessionDay(session, name);
    const pings: Ping[] = [];
    const sightings: Sighting[] = [];
    const seen = new Map<string, SeenEntry>();
    const lastSeen = new Map<string, LastSpot>();
    let shared = false;
    let lastPing: LastSpot | undefined;

    const history = (s: CombatLogSession, line: string) => buildPing('history', s, null, false, line, null);
    // Whether the owner is still shared is asked again right before every send: the user
    // may set the character Invisible (or delete their data) while the file is replayed.
    const stillShared = () => !this.stop && !!session.server && !!session.ownerId && this.isShared(session.server, session.ownerId);
    const callbacks = {
      onOwner: (s: CombatLogSession, line: string) => {
        shared = !!s.server && !!s.ownerId && this.isShared(s.server, s.ownerId);
        if (!shared || !sendIt) return;
        const p = history(s, line);
        if (p) pings.push(p);
      },
      onArea: (_area: LogArea, s: CombatLogSession, line: string) => {
        if (!shared || !sendIt) return;
        const p = history(s, line);
        if (!p) return;
        pings.push(p);
        // The session still holds the position from before the area line.
        lastPing = s.pos ? { x: s.pos.x, y: s.pos.y, atMs: s.pos.atMs } : undefined;
      },
      onPos: (pos: LogPosition, s: CombatLogSession, line: string) => {
        if (!shared || !sendIt) return;
        if (tooSoonAndNear(lastPing, pos.x, pos.y, pos.atMs, pingEveryMs)) return;
        const p = history(s, line);
        if (!p) return;
        pings.push(p);
        lastPing = { x: pos.x, y: pos.y, atMs: pos.atMs };
      },
      onSighting: (sg: LogSighting, _isNew: boolean, s: CombatLogSession, line: string) => {
        if (s.server) {
          // Called for nearly every line of a busy log: update in place rather than allocate.
          const key = s.server + ':' + sg.id;
          const entry = seen.get(key);
          const areaId = s.area?.id ?? null;
          const areaName = s.area?.name ?? null;
          if (entry) {
            entry.name = sg.name;
            entry.server = s.server;
            entry.atMs = sg.atMs;
            entry.areaId = areaId;
            entry.areaName = areaName;
          } else {
            seen.set(key, { name: sg.name, server: s.server, atMs: sg.atMs, areaId, areaName });
          }
        }
        if (!shared || !sendIt) return;
        if (tooSoonAndNear(lastSeen.get(sg.id), sg.x, sg.y, sg.atMs, sightingEveryMs)) return;
        const r = buildSighting(sg, s, line);
        if (!r) return;
        sightings.push(r);
        lastSeen.set(sg.id, { x: sg.x, y: sg.y, atMs: sg.atMs });
      },
    };

    let rest: Uint8Array = new Uint8Array(0);
    for (let offset = 0; offset < size; offset += chunkBytes) {
      const chunk = await this.bridge.read(path, offset, Math.min(chunkBytes, size - offset));
      rest = feedBytes(session, concat(rest, chunk), gameTextDecoder, callbacks);
      if (this.stop) throw new Error('cancelled');
      if (pings.length >= historyBatchPings || sightings.length >= historyBatchSightings) {
        if (!stillShared()) break;
        await this.send(pings, sightings, stillShared);
      }
      if (this.stop) throw new Error('cancelled');
      await yieldToEventLoop();
    }
    if (rest.length > 0) feedBytes(session, concat(rest, new Uint8Array([10])), gameTextDecoder, callbacks);

    if (this.stop) throw new Error('cancelled');
    addToMet(this.met, seen);
    if (shared && sendIt && !stillShared()) {
      // Sharing ended during the replay: what was sent stays sent, the rest never goes.
      // The file waits, like any unshared one, for the character to be shared again.
      return '!' + session.server + ':' + session.ownerId;
    }
    if (!session.ownerId || !session.server) return '-';
    const key = session.server + ':' + session.ownerId;
    if (!shared) return '!' + key;
    if (sendIt) await this.send(pings, sightings, stillShared);
    if (this.stop) throw new Error('cancelled');
    return key;
  }

  /**
   * Sends and empties the collected records, in request-sized batches from the front,
   * while `mayGo` still allows it (asked before every request). Records the server
   * refuses are set aside by the uplink and counted here; they fail nothing.
   */
  async send(pings: Ping[], sightings: Sighting[], mayGo: () => boolean = () => true): Promise<void> {
    while (pings.length > 0 || sightings.length > 0) {
      if (!mayGo()) {
        pings.length = 0;
        sightings.length = 0;
        return;
      }
      const p = pings.splice(0, historyBatchPings);
      const s = sightings.splice(0, historyBatchSightings);
      const aside = await this.uplink.send(p, s, true);
      this.emit({
        pings: this.state.pings + p.length,
        sightings: this.state.sightings + s.length,
        refused: this.state.refused + (aside ?? 0),
      });
    }
  }
}
