// A key press as an accelerator for a global shortcut ("CommandOrControl+Alt+S"): at least
// one of Ctrl, Alt or Super besides the key, so typing never sets off the shortcut.

export interface ReadShortcut {
  accelerator: string | null;
  /** Why the press cannot be a shortcut; null while only modifiers are held. */
  problem: string | null;
}

interface Press {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

const MODIFIER_KEYS = new Set(['Control', 'Alt', 'Shift', 'Meta', 'AltGraph', 'OS', 'Super', 'Hyper']);

/** The key's name as accelerators write it, from the physical key so Shift does not change it. */
function keyName(p: Press): string | null {
  let m = /^Key([A-Z])$/.exec(p.code);
  if (m) return m[1]!;
  m = /^Digit([0-9])$/.exec(p.code);
  if (m) return m[1]!;
  m = /^F([1-9]|1[0-9]|2[0-4])$/.exec(p.code);
  if (m) return p.code;
  const named: Record<string, string> = {
    Space: 'Space', Home: 'Home', End: 'End', PageUp: 'PageUp', PageDown: 'PageDown', Insert: 'Insert',
    ArrowUp: 'Up', ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right',
  };
  return named[p.code] ?? null;
}

export function shortcutText(p: Press): ReadShortcut {
  if (MODIFIER_KEYS.has(p.key)) return { accelerator: null, problem: null };
  if (!p.ctrlKey && !p.altKey && !p.metaKey) return { accelerator: null, problem: 'Hold Ctrl, Alt or Super with the key.' };
  const key = keyName(p);
  if (!key) return { accelerator: null, problem: 'Use a letter, a digit, F1–F24, Space, an arrow or Home/End/Page keys.' };
  const parts = [p.ctrlKey ? 'CommandOrControl' : '', p.altKey ? 'Alt' : '', p.shiftKey ? 'Shift' : '', p.metaKey ? 'Super' : '', key];
  return { accelerator: parts.filter(Boolean).join('+'), problem: null };
}
