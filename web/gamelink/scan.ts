// The recent-log scan: which of the user's characters played lately, and whom they met.
//
// Only the head and the tail of each file are read, so a scan costs at most twelve
// small reads however large the logs have grown.

import { type FileBridge, getFileBridge } from './bridge';
import { gameTextDecoder } from './decoder';
import type { LogArea } from './parser';
import { combatLogName, joinPath } from './platform';
import { feedBytes } from './feed';
import { type CombatLogSession, type LogPosition, logNameTime, newSession, setSessionDay } from './session';

export interface ScanOptions {
  maxFiles?: number;
  maxAgeMs?: number;
}

export interface LogCharacter {
  id: string;
  name: string;
  server: string;
  cls: string | null;
  disc: string | null;
  area: LogArea | null;
  pos: LogPosition | null;
  lastSeen: number;
  lastEventMs: number;
  sessions: number;
}

export interface LogEncounter {
  id: string;
  name: string;
  x: number;
  y: number;
  z: number;
  at: string;
  atMs: number;
  server: string;
  areaId: string;
  areaName: string;
  lastSeen: number;
  times: number;
}

export interface ScanResult {
  characters: LogCharacter[];
  encounters: LogEncounter[];
}

export const HEAD_BYTES = 24_576;
export const TAIL_BYTES = 196_608;
const NO_FILE = /^$/;

/** The folder's combat logs, newest first by the time in their names; undated ones last. */
export async function listCombatLogs(dir: string, bridge: FileBridge = getFileBridge()): Promise<string[]> {
  const entries = await bridge.readDir(dir, NO_FILE);
  const logs = entries.filter((e) => !e.isDir && combatLogName(e.name)).map((e) => ({ name: e.name, t: logNameTime(e.name) }));
  // Array sort is stable, so equal times keep the folder's order.
  logs.sort((a, b) => (a.t === 0 ? (b.t === 0 ? 0 : 1) : b.t === 0 ? -1 : b.t - a.t));
  return logs.map((l) => l.name);
}

export function messageOf(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'object' && e !== null && typeof (e as { message?: unknown }).message === 'string') {
    return (e as { message: string }).message;
  }
  return String(e);
}

interface FileRecord {
  name: string;
  size: number;
  mtime: number;
}

export class LogScanner {
  constructor(private readonly bridge: FileBridge = getFileBridge()) {}

  async scanRecentLogs(
    logsDir: string,
    options: ScanOptions = {},
    onProgress?: (done: number, total: number) => void,
  ): Promise<ScanResult> {
    const maxFiles = options.maxFiles ?? 12;
    const maxAgeMs = options.maxAgeMs ?? 604_800_000;
    let names: string[];
    try {
      names = await listCombatLogs(logsDir, this.bridge);
    } catch (e) {
      throw new Error(`readDir(${logsDir}) failed: ${messageOf(e)}`);
    }
    const cutoff = Date.now() - maxAgeMs;
    let chosen = names.filter((n) => logNameTime(n) >= cutoff).slice(0, maxFiles);
    if (chosen.length === 0) chosen = (await listCombatLogs(logsDir, this.bridge)).slice(0, 3);

    const files: FileRecord[] = [];
    for (const name of chosen) {
      try {
        const st = await this.bridge.stat(joinPath(logsDir, name));
        files.push({ name, size: st.size, mtime: st.mtime || logNameTime(name) });
      } catch {
        // A log that vanished or cannot be stat'ed simply is not part of this scan.
      }
    }

    const characters = new Map<string, LogCharacter>();
    const encounters = new Map<string, LogEncounter>();
    onProgress?.(0, files.length);
    for (let i = 0; i < files.length; i++) {
      const file = files[i];
      const session = newSession();
      setSessionDay(session, file.name);
      try {
        await this.readHeadAndTail(joinPath(logsDir, file.name), file.size, session);
      } catch (e) {
        if (i === 0) throw new Error(`read(${file.name}) failed: ${messageOf(e)}`);
      }
      collect(session, file, characters, encounters);
      onProgress?.(i + 1, files.length);
    }
    return { characters: [...characters.values()], encounters: [...encounters.values()] };
  }

  private async readHeadAndTail(path: string, size: number, session: CombatLogSession): Promise<void> {
    const head = await this.bridge.read(path, 0, Math.min(HEAD_BYTES, size));
    feedBytes(session, head, gameTextDecoder);
    if (size <= HEAD_BYTES) return;
    const start = Math.max(HEAD_BYTES, size - TAIL_BYTES);
    const tail = await this.bridge.read(path, start, size - start);
    // The tail starts inside some line; only what follows its first line feed is whole.
    const lf = tail.indexOf(10);
    feedBytes(session, lf < 0 ? tail : tail.subarray(lf + 1), gameTextDecoder);
  }
}

function collect(
  session: CombatLogSession,
  file: FileRecord,
  characters: Map<string, LogCharacter>,
  encounters: Map<string, LogEncounter>,
): void {
  if (session.ownerId === null || session.server === null) return;
  const server = session.server;
  const key = server + ':' + session.ownerId;
  const known = characters.get(key);
  if (known) known.sessions += 1;
  else {
    characters.set(key, {
      id: session.ownerId,
      name: session.ownerName ?? '',
      server,
      cls: session.cls,
      disc: session.disc,
      area: session.area,
      pos: session.pos,
      lastSeen: file.mtime,
      lastEventMs: session.pos ? session.pos.atMs : file.mtime,
      sessions: 1,
    });
  }
  const area = session.area;
  if (area === null) return;
  for (const s of session.sightings.values()) {
    const skey = server + ':' + s.id;
    const met = encounters.get(skey);
    if (met) {
      met.times += 1;
      continue;
    }
    encounters.set(skey, {
      id: s.id,
      name: s.name,
      x: s.x,
      y: s.y,
      z: s.z,
      at: s.at,
      atMs: s.atMs,
      server,
      areaId: area.id,
      areaName: area.name,
      lastSeen: s.atMs === 0 || Number.isNaN(s.atMs) ? file.mtime : s.atMs,
      times: 1,
    });
  }
}
