// The central store's state record and its values at start.

import type { CombatLogSession, GamePaths, LogCharacter, LogEncounter, RosterEntry } from '../gamelink';
import type { BackfillState, CharStatus, MetRecord, PlayerView } from '../presence';
import { loadMet } from '../presence';
import type { UpdateStatus } from '../desktop/startup';
import type { OverlaySettings } from '../desktop/overlay';
import { loadOverlaySettings } from '../desktop/overlay';
import { prefs, prefDefaults, loadFriends, loadPlanet, loadPref, type FriendRecord, type JournalEntry, type Note, type OnlineAlerts, type PathOverrides } from './persistence';

export type LinkStatus = 'idle' | 'scanning' | 'live' | 'nolog' | 'error';

export interface LinkState {
  status: LinkStatus;
  file: string | null;
  progress: [number, number];
  lines: number;
  /** Lines of the followed log too long to be the game's, skipped unread. */
  overlongLines?: number;
  error?: string;
}

export interface RegistryEntry {
  at: number;
  players: PlayerView[];
  error: string | null;
}

export interface UplinkMirror {
  status: string;
  queued: number;
  sent: number;
  lastError: string;
  installId: string;
  /** Records the presence server refused and the uplink set aside since start. */
  refused: number;
  /** The server's words about the last refusal, "" while there was none. */
  refusedError: string;
}

/** The store's copy of the history backfill's progress. */
export type BackfillMirror = BackfillState;

export type MainView = 'map' | 'registry' | 'journal';

export type Modal =
  | { kind: 'notice' }
  | { kind: 'settings' }
  | { kind: 'characters' }
  | { kind: 'offboard' }
  | { kind: 'profile'; key: string };

export interface AppState {
  paths: GamePaths | null;
  pathsCustom: PathOverrides;
  link: LinkState;
  rosterList: RosterEntry[];
  myChars: LogCharacter[];
  encounters: LogEncounter[];
  live: CombatLogSession | null;
  liveAt: number;
  scanMs: number;
  clock: number;
  server: string;
  planet: string;
  view: MainView;
  followMe: boolean;
  showSeen: boolean;
  showPhases: boolean;
  heat: boolean;
  registry: Record<string, RegistryEntry>;
  serverUrl: string;
  share: boolean;
  uplink: UplinkMirror;
  overlay: OverlaySettings;
  friends: Record<string, FriendRecord>;
  unfriended: Record<string, true>;
  journalFocus: string | null;
  notes: Record<string, Note>;
  journal: JournalEntry[];
  met: Record<string, MetRecord>;
  autostart: boolean;
  startMinimized: boolean;
  backfillOn: boolean;
  backfill: BackfillMirror;
  livePlayers: Record<string, PlayerView>;
  activeKey: string | null;
  charStatus: Record<string, CharStatus>;
  modal: Modal | null;
  hoverKey: string | null;
  membersOpen: boolean;
  search: string;
  version: string;
  legend: boolean;
  update: UpdateStatus;
  /** Others shown by initials, the user's own whereabouts hidden, notes blurred. */
  streamerMode: boolean;
  onlineAlerts: OnlineAlerts;
}

export function idleLink(): LinkState {
  return { status: 'idle', file: null, progress: [0, 0], lines: 0 };
}

export function idleBackfill(): BackfillMirror {
  return { running: false, total: 0, done: 0, skipped: 0, pings: 0, sightings: 0, refused: 0, file: '', error: '' };
}

/** A stored map that is not an object (corrupt or hand-edited) counts as empty. */
function objectOr<T>(v: unknown, fallback: T): T {
  return v && typeof v === 'object' && !Array.isArray(v) ? (v as T) : fallback;
}

function wideViewport(): boolean {
  return typeof window !== 'undefined' && typeof window.innerWidth === 'number' && window.innerWidth > 1180;
}

export function initialAppState(serverUrl: string, now: number): AppState {
  return {
    paths: null,
    pathsCustom: objectOr<PathOverrides>(loadPref('paths'), {}),
    link: idleLink(),
    rosterList: [],
    myChars: [],
    encounters: [],
    live: null,
    liveAt: 0,
    scanMs: 0,
    clock: now,
    server: loadPref('server'),
    planet: loadPlanet(),
    view: 'map',
    followMe: true,
    showSeen: loadPref('showSeen'),
    showPhases: loadPref('showPhases'),
    heat: loadPref('heat'),
    registry: {},
    serverUrl,
    share: true,
    uplink: { status: 'off', queued: 0, sent: 0, lastError: '', installId: '', refused: 0, refusedError: '' },
    overlay: loadOverlaySettings(),
    friends: objectOr(loadFriends(), {}),
    unfriended: objectOr(loadPref('unfriended'), {}),
    journalFocus: null,
    notes: {},
    journal: [],
    met: loadMet(),
    autostart: false,
    startMinimized: loadPref('startMinimized'),
    backfillOn: loadPref('backfillOn'),
    backfill: idleBackfill(),
    livePlayers: {},
    activeKey: loadPref('activeKey'),
    charStatus: objectOr<Record<string, CharStatus>>(prefs.get('charStatus', {}), {}),
    modal: null,
    hoverKey: null,
    membersOpen: wideViewport(),
    search: '',
    version: '',
    legend: loadPref('legend'),
    update: { phase: 'idle' },
    streamerMode: loadPref('streamerMode') === true,
    onlineAlerts: { ...prefDefaults.onlineAlerts, ...objectOr<Partial<OnlineAlerts>>(loadPref('onlineAlerts'), {}) },
  };
}
