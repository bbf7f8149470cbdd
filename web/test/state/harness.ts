// A store over real temp folders, for tests that run in Node.
import 'fake-indexeddb/auto';
import { appendFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { WebSocket as NodeWebSocket } from 'ws';
import { createAppStore, type AppStore, type AppStoreOptions } from '../../state/store';
import { FsBridge } from '../support/fs-bridge';
import { MemoryStorage } from '../support/memory-storage';

export { until } from '../support/manual-timers';
export { logName } from '../support/log-name';

// Node 20 has no WebSocket of its own; the uplink uses whatever the page offers.
(globalThis as { WebSocket?: unknown }).WebSocket ??= NodeWebSocket;

export interface GameFolders {
  root: string;
  logsDir: string;
  settingsDir: string;
  bridge: FsBridge;
  /** Path of a log in the combat-log folder. */
  log(name: string): string;
  write(name: string, lines: string[]): string;
  append(name: string, lines: string[]): void;
  dispose(): void;
}

/** documents/CombatLogs and local/swtor/settings under a fresh temp folder, as the bridge's roots. */
export function gameFolders(): GameFolders {
  const root = mkdtempSync(path.join(tmpdir(), 'tolven-store-'));
  const bridge = new FsBridge(root);
  const logsDir = path.join(root, 'documents', 'CombatLogs');
  const settingsDir = path.join(root, 'local', 'swtor', 'settings');
  mkdirSync(logsDir, { recursive: true });
  mkdirSync(settingsDir, { recursive: true });
  const log = (name: string) => path.join(logsDir, name);
  return {
    root,
    logsDir,
    settingsDir,
    bridge,
    log,
    write(name, lines) {
      writeFileSync(log(name), lines.map((l) => l + '\r\n').join(''));
      return log(name);
    },
    append(name, lines) {
      appendFileSync(log(name), lines.map((l) => l + '\r\n').join(''));
    },
    dispose: () => rmSync(root, { recursive: true, force: true }),
  };
}

/** A fresh local storage for the page, seeded with "tolven:" preferences. */
export function freshStorage(prefs: Record<string, unknown> = {}): MemoryStorage {
  const storage = new MemoryStorage();
  for (const [k, v] of Object.entries(prefs)) storage.setItem('tolven:' + k, JSON.stringify(v));
  (globalThis as { localStorage?: Storage }).localStorage = storage;
  return storage;
}

const stores: AppStore[] = [];
export function makeStore(folders: GameFolders, options: AppStoreOptions = {}): AppStore {
  const store = createAppStore({ serverUrl: '', files: folders.bridge, ...options });
  stores.push(store);
  return store;
}

export function disposeStores(): void {
  for (const s of stores.splice(0)) s.dispose();
}

const pad = (n: number, w = 2) => String(n).padStart(w, '0');

export function ts(at: Date): string {
  return `${pad(at.getHours())}:${pad(at.getMinutes())}:${pad(at.getSeconds())}.${pad(at.getMilliseconds(), 3)}`;
}

export interface Actor {
  name: string;
  id: string;
}

function actor(a: Actor, x: number, y: number, z = 12.05): string {
  return `@${a.name}#${a.id}|(${x.toFixed(2)},${y.toFixed(2)},${z.toFixed(2)},87.30)|(15000/15000)`;
}

export const lines = {
  area(at: Date, a: Actor, x: number, y: number, area: { name: string; id: string }, server = 'he4000'): string {
    return `[${ts(at)}] [${actor(a, x, y)}] [] [] [AreaEntered {836045448953664}: ${area.name} {${area.id}}] (${server})`;
  },
  move(at: Date, a: Actor, x: number, y: number): string {
    return `[${ts(at)}] [${actor(a, x, y)}] [=] [Sprint {810670782152704}] [ApplyEffect {836045448945477}: Sprint {810670782152704}]`;
  },
  /** The owner acting on another player, who is seen by it. */
  meet(at: Date, a: Actor, x: number, y: number, other: Actor): string {
    return `[${ts(at)}] [${actor(a, x, y)}] [${actor(other, x + 3, y + 3)}] [Wave {1}] [Event {2}: Emote {3}]`;
  },
};

export const NAR = { name: 'Nar Shaddaa', id: '137438987989' };
export const TATOOINE = { name: 'Tatooine', id: '137438987025' };
