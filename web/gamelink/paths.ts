// The combat-log and settings folders, and the user's choice of them.

import { invoke, isHosted } from '../desktop/host';
import { type FileBridge, type GamePaths, getFileBridge } from './bridge';
import { combatLogName, joinPath } from './platform';

export interface FolderCheck {
  dir: string;
  note: string | null;
}

export async function resolveGamePaths(bridge: FileBridge = getFileBridge()): Promise<GamePaths> {
  const roots = await bridge.roots();
  return {
    logsDir: joinPath(roots.documents, 'CombatLogs'),
    settingsDir: joinPath(roots.localData, 'swtor', 'settings'),
  };
}

const NO_FILE = /^$/;
const COMBAT_LOGS_FOLDER = /^CombatLogs$/i;
const INSTALL_FOLDER_ENTRY = /^(Assets|swtor|launcher\.exe|launcher\.settings)$/i;

export async function checkLogsFolder(dir: string, bridge: FileBridge = getFileBridge()): Promise<FolderCheck> {
  let entries: { name: string; isDir: boolean }[] | null = null;
  try {
    entries = await bridge.readDir(dir, NO_FILE);
  } catch {
    entries = null;
  }
  const defaults = await resolveGamePaths(bridge);
  if (entries === null) {
    return { dir: defaults.logsDir, note: "That folder can't be read; using the default combat-log folder instead." };
  }
  if (entries.some((e) => !e.isDir && combatLogName(e.name))) return { dir, note: null };
  if (entries.some((e) => e.isDir && COMBAT_LOGS_FOLDER.test(e.name))) {
    return { dir: joinPath(dir, 'CombatLogs'), note: 'Using the CombatLogs subfolder.' };
  }
  if (entries.some((e) => INSTALL_FOLDER_ENTRY.test(e.name))) {
    return {
      dir: defaults.logsDir,
      note: 'That is the game install folder. SWTOR writes combat logs to Documents, so the default folder is used instead.',
    };
  }
  return { dir, note: 'No combat_*.txt files found here yet.' };
}

/**
 * The host's folder picker; null outside the host, when the user cancels, and when the
 * host cannot show one (a picker that fails has chosen nothing, so the caller changes nothing).
 */
export async function pickFolder(title: string, defaultPath?: string | null): Promise<string | null> {
  if (!isHosted()) return null;
  try {
    const chosen = await invoke<unknown>('dialog_pick_folder', {
      title,
      ...(defaultPath ? { defaultPath } : {}),
    });
    return typeof chosen === 'string' ? chosen : null;
  } catch (e) {
    console.warn('folder picker failed', e);
    return null;
  }
}
