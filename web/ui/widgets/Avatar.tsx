// A player's round badge: initials on the player's own hue, with an optional status dot.

import type { CSSProperties } from 'react';
import { presenceStatuses, type PresenceStatus } from '../../presence';

/** The first letter of the first two words, upper case. Letters outside the Basic plane stay whole. */
export function initialsOf(name: string | null | undefined): string {
  const words = (name ?? '').trim().split(/\s+/).filter(Boolean).slice(0, 2);
  return words.map((w) => Array.from(w)[0] ?? '').join('').toUpperCase();
}

export type AvatarSize = 'small' | 'normal' | 'large';

const pixels: Record<AvatarSize, number> = { small: 24, normal: 32, large: 56 };

export interface AvatarProps {
  player: { name: string | null | undefined; hue?: number | null };
  size?: AvatarSize;
  status?: PresenceStatus | string | null;
  /** The colour behind the status dot's ring; the panel's background by default. */
  background?: string;
  /** Seen only in one's own combat log: dashed and grey. */
  ghost?: boolean;
}

export function Avatar({ player, size = 'normal', status, background, ghost }: AvatarProps) {
  const px = pixels[size];
  const hue = Number.isFinite(player.hue) ? (player.hue as number) : 0;
  const initials = initialsOf(player.name) || '?';
  const style: CSSProperties = {
    width: px,
    height: px,
    fontSize: Math.round(px * 0.38),
    ...(ghost ? {} : { background: `hsl(${hue}, 45%, 32%)`, color: `hsl(${hue}, 80%, 88%)`, borderColor: `hsl(${hue}, 55%, 48%)` }),
  };
  const info = status ? presenceStatuses[status as PresenceStatus] : undefined;
  const dot = Math.max(8, Math.round(px * 0.32));
  return (
    <span className={`avatar avatar-${size}${ghost ? ' avatar-ghost' : ''}`} style={style} aria-hidden="true">
      <span className="avatar-initials">{initials}</span>
      {info && (
        <span
          className="avatar-status"
          data-status={status}
          style={{ width: dot, height: dot, background: info.color, boxShadow: `0 0 0 2px ${background ?? 'var(--bg-side)'}` }}
        />
      )}
    </span>
  );
}
