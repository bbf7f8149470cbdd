// The overlay's preferences and its saved place on screen, as both windows read them.
//
// Both records live in local storage, which the two windows share; a hand-edited or
// older record may hold anything, so every read is checked field by field: a field of the
// wrong type keeps its default and a number outside what the settings view offers is
// brought back into that range, rather than drawing an invisible or screen-filling card.

export interface OverlaySettings {
  on: boolean;
  locked: boolean;
  opacity: number;
  scale: number;
  autoHide: boolean;
  maxRows: number;
}

export const overlayDefaults: Readonly<OverlaySettings> = Object.freeze({
  on: false,
  locked: true,
  opacity: 0.92,
  scale: 1,
  autoHide: true,
  maxRows: 8,
});

/** What the settings view offers for each number; stored values are held inside it. */
export const overlayRanges = {
  opacity: { min: 0.3, max: 1, step: 0.05 },
  scale: { min: 0.75, max: 1.6, step: 0.05 },
  maxRows: { min: 3, max: 16, step: 1 },
} as const;

export const overlayHotkeys = {
  toggle: 'CommandOrControl+Shift+O',
  lock: 'CommandOrControl+Shift+L',
} as const;

export const overlaySettingsKey = 'tolven:overlay:settings';
export const overlayPositionKey = 'tolven:overlay:pos';

function clamp(n: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, n));
}

/**
 * Lays whatever fields of `input` are usable over `base`. Booleans must be booleans;
 * numbers must be finite and are clamped into their range (`maxRows` to a whole number).
 */
export function normaliseOverlaySettings(input: unknown, base: OverlaySettings = overlayDefaults): OverlaySettings {
  const out: OverlaySettings = { ...base };
  if (!input || typeof input !== 'object' || Array.isArray(input)) return out;
  const rec = input as Record<string, unknown>;
  for (const key of ['on', 'locked', 'autoHide'] as const) {
    if (typeof rec[key] === 'boolean') out[key] = rec[key];
  }
  for (const key of ['opacity', 'scale', 'maxRows'] as const) {
    const v = rec[key];
    if (typeof v !== 'number' || !Number.isFinite(v)) continue;
    const { min, max } = overlayRanges[key];
    out[key] = clamp(key === 'maxRows' ? Math.round(v) : v, min, max);
  }
  return out;
}

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function loadOverlaySettings(): OverlaySettings {
  try {
    const raw = storage()?.getItem(overlaySettingsKey);
    if (raw) return normaliseOverlaySettings(JSON.parse(raw));
  } catch {
    // unreadable or corrupt: the defaults
  }
  return { ...overlayDefaults };
}

export function saveOverlaySettings(s: OverlaySettings): void {
  try {
    storage()?.setItem(overlaySettingsKey, JSON.stringify(s));
  } catch {
    // storage full or unavailable: the settings last for this run
  }
}

/** The overlay window's outer position and outer size, in physical pixels. */
export interface OverlayPosition {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** A usable position record, or null: all four numbers finite, the size at least one pixel. */
export function parseOverlayPosition(input: unknown): OverlayPosition | null {
  if (!input || typeof input !== 'object' || Array.isArray(input)) return null;
  const { x, y, w, h } = input as Record<string, unknown>;
  const nums = [x, y, w, h];
  if (!nums.every((n) => typeof n === 'number' && Number.isFinite(n))) return null;
  const pos = { x: Math.round(x as number), y: Math.round(y as number), w: Math.round(w as number), h: Math.round(h as number) };
  return pos.w >= 1 && pos.h >= 1 ? pos : null;
}

export function loadOverlayPosition(): OverlayPosition | null {
  try {
    const raw = storage()?.getItem(overlayPositionKey);
    return raw ? parseOverlayPosition(JSON.parse(raw)) : null;
  } catch {
    return null;
  }
}

export function storeOverlayPosition(pos: OverlayPosition): void {
  try {
    storage()?.setItem(overlayPositionKey, JSON.stringify(pos));
  } catch {
    // the window simply opens where it did before
  }
}
