// The settings' fixed words: sections, status labels, deletion reasons and rating words.

import { uplinkStatusLabels, type FeedbackReason } from '../../presence';

export type SectionId = 'game' | 'overlay' | 'startup' | 'map' | 'streaming' | 'privacy' | 'about';

export const sections: ReadonlyArray<{ id: SectionId; title: string }> = [
  { id: 'game', title: 'Game link' },
  { id: 'overlay', title: 'In-game overlay' },
  { id: 'startup', title: 'Startup' },
  { id: 'map', title: 'Map' },
  { id: 'streaming', title: 'Streaming and alerts' },
  { id: 'privacy', title: 'Privacy' },
  { id: 'about', title: 'About' },
];

export const linkLabels: Record<string, string> = {
  idle: 'Starting',
  scanning: 'Reading logs',
  live: 'Live',
  nolog: 'No combat log found',
  error: 'Error',
};

export const uplinkLabels: Record<string, string> = uplinkStatusLabels;

/** A status word from its table; a value the table does not know is shown as it is. */
export function labelOf(table: Record<string, string>, value: string): string {
  return Object.prototype.hasOwnProperty.call(table, value) ? table[value] : value;
}

/** The look of a status dot: live, error, scanning (pulsing) or neutral. */
export function uplinkDot(status: string): 'live' | 'error' | 'scanning' | 'neutral' {
  if (status === 'live' || status === 'error') return status;
  return status === 'sending' || status === 'reconnecting' ? 'scanning' : 'neutral';
}

export function linkDot(status: string): 'live' | 'error' | 'scanning' | 'neutral' {
  return status === 'live' ? 'live' : status === 'error' ? 'error' : status === 'scanning' ? 'scanning' : 'neutral';
}

export const deletionReasons: ReadonlyArray<{ id: FeedbackReason; text: string }> = [
  { id: 'quiet', text: 'Not enough people on my server' },
  { id: 'privacy', text: "I'm not comfortable sharing my position" },
  { id: 'setup', text: 'It did not work with my game setup' },
  { id: 'overlay', text: 'The map or overlay was not useful to me' },
  { id: 'testing', text: 'I was only trying it out' },
  { id: 'reinstall', text: 'Switching machines or reinstalling' },
  { id: 'other', text: 'Something else' },
];

export const ratingWords = ['Poor', 'Meh', 'Okay', 'Good', 'Great'];

export function ratingWord(rating: number | null): string {
  return rating === null ? 'no rating' : (ratingWords[rating - 1] ?? 'no rating');
}

/** "1 character", "2 characters". */
export function plural(n: number, word: string): string {
  return `${n.toLocaleString()} ${word}${n === 1 ? '' : 's'}`;
}
