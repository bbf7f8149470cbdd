import { describe, expect, it } from 'vitest';
import { buildOverlayState } from '../../desktop/overlayModel';
import { streamerName, streamerOverlayState } from '../../desktop/streamer';
import type { PlayerView } from '../../presence';

describe('streamerName', () => {
  it.each([
    ['Kael Varn', 'K. V.'],
    ['kael', 'K.'],
    ['  Ŝhéa   星 Lun ', 'Ŝ. 星. L.'],
    ['<b>Quill</b> Orr', 'B. O.'],
    ['"", -- ', '?'],
    ['', '?'],
  ])('%j -> %j', (name, want) => expect(streamerName(name)).toBe(want));
});

const player = (key: string, name: string, over: Partial<PlayerView> = {}): PlayerView => ({
  key, id: key.split(':')[1]!, name, server: 'he4000', cls: null, disc: null, faction: null, planetId: '137438989504',
  areaName: 'Imperial Fleet', x: 10, y: 10, z: 5, heading: 0, status: 'ic', lfrp: false, instance: 3, hue: 0,
  lastActive: Date.now(), ...over,
});

describe('the overlay while streaming', () => {
  it('carries initials, no places and no own planet or instance', () => {
    const me = player('he4000:1', 'Me Myself', { isMe: true });
    const state = buildOverlayState('he4000', 'Imperial Fleet', me, [player('he4000:2', 'Vexa Morrow')], () => ({ label: 'Cantina' }), 'live', {});
    expect(state.players[0]).toMatchObject({ name: 'Vexa Morrow', where: 'Cantina' });
    const hidden = streamerOverlayState(state);
    expect(hidden.planet).toBeNull();
    expect(hidden.me).toMatchObject({ name: 'Me Myself', where: null, instance: null });
    expect(hidden.players[0]).toMatchObject({ name: 'V. M.', where: null });
    expect(JSON.stringify(hidden)).not.toMatch(/Vexa|Morrow|Cantina|Imperial Fleet/);
  });
});
