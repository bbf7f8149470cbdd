/** The built-in presence server address; a build setting so a deployment can point elsewhere. */

export const fallbackPresenceUrl = 'http://127.0.0.1:8787';

export const appVersion = '0.1.0';

function buildEnv(): Record<string, string | undefined> | undefined {
  // Outside a Vite build (plain Node tools) import.meta.env does not exist.
  try {
    return typeof import.meta.env === 'object' ? (import.meta.env as Record<string, string | undefined>) : undefined;
  } catch {
    return undefined;
  }
}

export function builtInPresenceUrl(): string {
  const url = buildEnv()?.VITE_PRESENCE_URL;
  return url && url.trim() !== '' ? url.trim().replace(/\/+$/, '') : fallbackPresenceUrl;
}
