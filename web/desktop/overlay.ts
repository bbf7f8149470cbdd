// The main window's side of the overlay: its preferences, the model it draws, and
// the controller seam the central store talks to.
//
// The window-driving controller (hotkeys, show/hide, position restore) comes later;
// until then `headlessOverlayController` is what the store gets. It is exactly the
// controller as it behaves with no overlay window (outside the host): settings change,
// are stored and reported, and pushed states are remembered but go nowhere.

import { activityOf, type PlayerView } from '../presence';

export interface OverlaySettings {
  on: boolean;
  locked: boolean;
  opacity: number;
  scale: number;
  autoHide: boolean;
  maxRows: number;
}

export const overlayDefaults: OverlaySettings = {
  on: false,
  locked: true,
  opacity: 0.92,
  scale: 1,
  autoHide: true,
  maxRows: 8,
};

const SETTINGS_KEY = 'tolven:overlay:settings';

export function loadOverlaySettings(): OverlaySettings {
  try {
    const raw = localStorage.getItem(SETTINGS_KEY);
    const stored: unknown = raw ? JSON.parse(raw) : null;
    if (stored && typeof stored === 'object' && !Array.isArray(stored)) return { ...overlayDefaults, ...(stored as Partial<OverlaySettings>) };
  } catch {
    // unreadable or corrupt: the defaults
  }
  return { ...overlayDefaults };
}

export function saveOverlaySettings(s: OverlaySettings): void {
  try {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify(s));
  } catch {
    // storage full or unavailable: the settings last for this run
  }
}

export interface OverlayRow {
  key: string;
  name: string;
  status: string;
  lfrp: boolean;
  instance: number | null;
  isSeen: boolean;
  isMe: false;
  m: number | null;
  where: string | null;
  starred: boolean;
}

export interface OverlayMe {
  name: string;
  status: string;
  lfrp: boolean;
  instance: number | null;
  where: string | null;
}

export interface OverlayState {
  planet: string | null;
  server: string;
  me: OverlayMe | null;
  players: OverlayRow[];
  seen: number;
  link: string;
}

export type PlaceOf = (p: PlayerView) => { label: string } | null | undefined;

export interface OverlayController {
  readonly current: OverlaySettings;
  onSettings: (settings: OverlaySettings) => void;
  init(): Promise<void>;
  set(partial: Partial<OverlaySettings>): Promise<void>;
  apply(): Promise<void>;
  push(state: OverlayState): void;
}

const NO_DISTANCE = 1_000_000_000;
// Combat-log units are tenths of a metre on the ground plane.
const MAP_SCALE = 10;

export function buildOverlayState(
  server: string,
  planetName: string | null,
  me: PlayerView | null,
  players: readonly PlayerView[],
  placeOf: PlaceOf,
  link: string,
  friends: Readonly<Record<string, unknown>>,
): OverlayState {
  const now = Date.now();
  const distance = (p: PlayerView) =>
    me && me.planetId === p.planetId ? Math.hypot(p.x - me.x, p.y - me.y) / MAP_SCALE : null;
  const rows: OverlayRow[] = [];
  for (const p of players) {
    if (p.isMe || activityOf(p.lastActive, now) === 'gone') continue;
    rows.push({
      key: p.key,
      name: p.name,
      status: p.status,
      lfrp: !!p.lfrp && p.status !== 'invisible',
      instance: p.instance ?? null,
      isSeen: !!p.isSeen,
      isMe: false,
      m: distance(p),
      where: p.isSeen ? null : (placeOf(p)?.label ?? null),
      starred: Object.prototype.hasOwnProperty.call(friends, p.key),
    });
  }
  const order = rows.map((r, i) => ({ r, i }));
  order.sort(
    (a, b) =>
      Number(b.r.starred) - Number(a.r.starred) ||
      (a.r.m ?? NO_DISTANCE) - (b.r.m ?? NO_DISTANCE) ||
      a.i - b.i,
  );
  const sorted = order.map((o) => o.r);
  return {
    planet: planetName,
    server,
    me: me
      ? {
          name: me.name,
          status: me.status,
          lfrp: !!me.lfrp && me.status !== 'invisible',
          instance: me.instance ?? null,
          where: placeOf(me)?.label ?? null,
        }
      : null,
    players: sorted.filter((r) => !r.isSeen || r.starred),
    seen: sorted.filter((r) => r.isSeen && !r.starred).length,
    link,
  };
}

/** The controller with no overlay window to drive. */
export function headlessOverlayController(): OverlayController {
  let settings = loadOverlaySettings();
  let last = '';
  const ctl: OverlayController = {
    get current() {
      return settings;
    },
    onSettings: () => {},
    init: async () => {},
    apply: async () => {},
    async set(partial) {
      settings = { ...settings, ...partial };
      saveOverlaySettings(settings);
      ctl.onSettings(settings);
      await ctl.apply();
    },
    push(state) {
      const text = JSON.stringify(state);
      if (text !== last) last = text;
    },
  };
  return ctl;
}
