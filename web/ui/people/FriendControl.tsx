// The friend toggle and the friend chip of a profile.

import { Heart, HeartPlus } from 'lucide-react';
import type { PlayerView } from '../../presence';
import { appStore, useApp, type FriendRecord } from '../../state';
import { Tip } from '../widgets';

export function FriendControl({ player }: { player: Pick<PlayerView, 'key' | 'name' | 'server'> }) {
  const friend = useApp((s) => s.friends[player.key]);
  const toggle = () => appStore().toggleFriend(player.key, player.name, player.server);
  return friend ? (
    <Tip text="Remove from friends">
      <button type="button" className="pp-btn pp-friend on" data-action="friend" aria-pressed="true" onClick={toggle}>
        <Heart size={14} fill="currentColor" aria-hidden="true" /> Friends
      </button>
    </Tip>
  ) : (
    <Tip text="Friends sort first and you get a note when they show up or look for RP.">
      <button type="button" className="pp-btn pp-friend" data-action="friend" aria-pressed="false" onClick={toggle}>
        <HeartPlus size={14} aria-hidden="true" /> Add friend
      </button>
    </Tip>
  );
}

export function FriendChip({ friend }: { friend: FriendRecord | undefined }) {
  if (!friend) return null;
  return (
    <span className="pp-chip pp-chip-friend" data-chip="friend">
      <Heart size={11} fill="currentColor" aria-hidden="true" />
      Friend{friend.fromGame && friend.via ? ` · with ${friend.via}` : ''}
    </span>
  );
}
