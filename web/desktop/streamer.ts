// Streamer mode's rules for what others may read off the screen: other people by their
// initials only, the user's own whereabouts not at all. Pure, so the main window's views
// and the overlay (built here, drawn in another window) apply the same rules.

import type { OverlayState } from './overlayModel';

/** "Kael Varn" -> "K. V."; the first letter or digit of every word, so no full name survives. */
export function streamerName(name: string | null | undefined): string {
  const initials = (name ?? '')
    .trim()
    .split(/\s+/)
    .map((w) => /[\p{L}\p{N}]/u.exec(w)?.[0])
    .filter((c): c is string => !!c)
    .map((c) => c.toUpperCase() + '.');
  return initials.length ? initials.join(' ') : '?';
}

/** A player record with its name replaced by initials, unless it is the user's own. */
export function streamerPlayer<P extends { name: string; isMe?: boolean }>(p: P): P {
  return p.isMe ? p : { ...p, name: streamerName(p.name) };
}

/**
 * The overlay as it may be streamed: others by initials and without their places (they
 * share the user's planet, so a place would tell where the user is), no planet in the
 * header, the user's own place and instance left out.
 */
export function streamerOverlayState(state: OverlayState): OverlayState {
  return {
    ...state,
    planet: null,
    me: state.me ? { ...state.me, where: null, instance: null } : null,
    players: state.players.map((r) => ({ ...r, name: streamerName(r.name), where: null })),
  };
}
