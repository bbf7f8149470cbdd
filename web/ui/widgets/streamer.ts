// Streamer mode in the views: others' names as initials, notes and journal text blurred
// until the pointer is over them (see .streamer-blur in widgets.css).

import { useCallback, useMemo } from 'react';
import { streamerName, streamerPlayer } from '../../desktop/streamer';
import { useApp } from '../../state';

export function useStreamerMode(): boolean {
  return useApp((s) => s.streamerMode);
}

/** How another person's name is shown: whole, or as initials in streamer mode. */
export function useShownName(): (name: string | null | undefined) => string {
  const on = useStreamerMode();
  return useCallback((name) => (on ? streamerName(name) : (name ?? '')), [on]);
}

/** The players as shown: in streamer mode everyone but the user by initials. Same array when off. */
export function useShownPlayers<P extends { name: string; isMe?: boolean }>(players: P[]): P[] {
  const on = useStreamerMode();
  return useMemo(() => (on ? players.map(streamerPlayer) : players), [on, players]);
}

/** The class that blurs private text while streaming; empty otherwise. */
export function useBlurClass(): string {
  return useStreamerMode() ? 'streamer-blur' : '';
}
