import { describe, expect, it } from 'vitest';
import { buildOverlayState, headlessOverlayController, overlayDefaults } from '../../desktop/overlay';
import type { PlayerView } from '../../presence';
import { freshStorage } from './harness';

const NAR = '137438987989';
function p(key: string, x: number, over: Partial<PlayerView> = {}): PlayerView {
  return {
    key, id: key, name: key, server: 'he4000', cls: null, disc: null, faction: null, planetId: NAR, areaName: 'Nar Shaddaa',
    x, y: 0, z: 1, heading: 0, status: 'ic', lfrp: false, instance: null, hue: 0, lastActive: Date.now() - 1000, ...over,
  };
}

describe('buildOverlayState', () => {
  it('orders friends first, then by distance; counts seen-only strangers instead of listing them', () => {
    const me = p('me', 0, { isMe: true, lfrp: true, status: 'invisible' });
    const players = [
      me,
      p('far', 300),
      p('near', 120),
      p('elsewhere', 0, { planetId: '1' }),
      p('friend', 5000),
      p('gone', 10, { lastActive: Date.now() - 3_000_000 }),
      p('seen', 20, { isSeen: true }),
      p('seenFriend', 40, { isSeen: true }),
    ];
    const s = buildOverlayState('he4000', 'Nar Shaddaa', me, players, () => ({ label: 'Promenade' }), 'live', {
      friend: {},
      seenFriend: {},
    });
    expect(s.players.map((r) => [r.key, r.m])).toEqual([
      ['seenFriend', 4],
      ['friend', 500],
      ['near', 12],
      ['far', 30],
      ['elsewhere', null],
    ]);
    expect(s.seen).toBe(1);
    expect(s.players.find((r) => r.key === 'seenFriend')!.where).toBeNull();
    expect(s.me).toEqual({ name: 'me', status: 'invisible', lfrp: false, instance: null, where: 'Promenade' });
  });
});

describe('headlessOverlayController', () => {
  it('stores and reports settings with no window to drive', async () => {
    const storage = freshStorage();
    const ctl = headlessOverlayController();
    const seen: unknown[] = [];
    ctl.onSettings = (s) => seen.push(s);
    await ctl.init();
    await ctl.set({ on: true, maxRows: 5 });
    expect(ctl.current).toEqual({ ...overlayDefaults, on: true, maxRows: 5 });
    expect(seen).toEqual([ctl.current]);
    expect(JSON.parse(storage.getItem('tolven:overlay:settings')!)).toEqual(ctl.current);
    expect(headlessOverlayController().current).toEqual(ctl.current);
  });
});
