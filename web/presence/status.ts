/** The sharing vocabulary: what a character shows to the presence network. */

export type PresenceStatus = 'ic' | 'ooc' | 'invisible';

export interface PresenceStatusInfo {
  label: string;
  short: string;
  color: string;
  hint: string;
}

export const presenceStatuses: Record<PresenceStatus, PresenceStatusInfo> = {
  ic: {
    label: 'In Character',
    short: 'IC',
    color: '#23a55a',
    hint: 'Roleplaying right now. Approach in character',
  },
  ooc: {
    label: 'Out of Character',
    short: 'OOC',
    color: '#f0b232',
    hint: 'On the map, but not roleplaying at the moment',
  },
  invisible: {
    label: 'Invisible',
    short: 'OFF',
    // a grey that still reads as text (4.5:1) on every panel it is drawn on
    color: '#8e929e',
    hint: 'Nothing is sent. This character stays off the map',
  },
};

export const lfrpColor = '#8fdcff';

/** Server instances of an area, as the player numbers them. */
export const instanceNumbers = [1, 2, 3, 4, 5, 6] as const;

export interface CharStatus {
  status: PresenceStatus;
  lfrp: boolean;
  instance: number | null;
}

/** Nothing is shared until the user says so. */
export const defaultCharStatus: CharStatus = Object.freeze({ status: 'invisible', lfrp: false, instance: null });
