// Small platform facts the whole front end shares, computed once at load.

export { isHosted } from '../desktop/host.js';

export type OsName = 'mac' | 'linux' | 'windows';

function detectOs(): OsName {
  const ua = typeof navigator !== 'undefined' && typeof navigator.userAgent === 'string' ? navigator.userAgent : '';
  if (ua.includes('Macintosh')) return 'mac';
  if (ua.includes('Linux') || ua.includes('X11')) return 'linux';
  if (typeof window !== 'undefined') return 'windows';
  // Outside a page (tests, tools, the development server) the user agent says nothing
  // about the system, so ask the process instead.
  const platform = typeof process !== 'undefined' ? process.platform : '';
  if (platform === 'darwin') return 'mac';
  if (platform === 'win32') return 'windows';
  return 'linux';
}

export const osName: OsName = detectOs();

export function separatorOf(os: OsName): string {
  return os === 'windows' ? '\\' : '/';
}

export const pathSep: string = separatorOf(osName);

const SEPARATOR_RUNS = /[\\/]+/g;

/** `joinPath` for a given system (the development server and tests need other systems' rules). */
export function joinPathFor(os: OsName, ...parts: string[]): string {
  const sep = separatorOf(os);
  return parts.join(sep).replace(SEPARATOR_RUNS, sep);
}

export function joinPath(...parts: string[]): string {
  return joinPathFor(osName, ...parts);
}

export const modKeyLabel: string = osName === 'mac' ? '⌘' : 'Ctrl';

export function shortcutLabel(key: string): string {
  return (osName === 'mac' ? '⌘⇧' : 'Ctrl+Shift+') + key;
}

const COMBAT_LOG_NAME = /^combat_.*\.txt$/i;

export function combatLogName(name: string): boolean {
  return COMBAT_LOG_NAME.test(name);
}

/** The user's documents folder and local application-data folder as the game sees them. */
export interface GameRoots {
  documents: string;
  localData: string;
}
