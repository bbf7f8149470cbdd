import { describe, expect, it } from 'vitest';
import { hoverCardPlace, type Rect } from './hoverPlace';

const view = { w: 1000, h: 700 };
const card = { w: 260, h: 120 };
const tools: Rect = { x: 954, y: 12, w: 34, h: 230 };

describe('hover card placement', () => {
  it.each<[string, { x: number; y: number }, Rect[], { left: number; top: number }]>([
    ['in the open: right of the pin, centred on it', { x: 300, y: 300 }, [], { left: 314, top: 240 }],
    ['near the right edge: flipped to the left', { x: 900, y: 300 }, [], { left: 626, top: 240 }],
    ['near the bottom: lifted to stay inside', { x: 300, y: 690 }, [], { left: 314, top: 572 }],
    ['near the top: lowered to stay inside', { x: 300, y: 4 }, [], { left: 314, top: 8 }],
    ['in the bottom-right corner: both at once', { x: 990, y: 699 }, [], { left: 716, top: 572 }],
    ['right side would cover the map tools: flipped', { x: 700, y: 100 }, [tools], { left: 426, top: 40 }],
    ['below the tools the right side is free again', { x: 600, y: 500 }, [tools], { left: 614, top: 440 }],
  ])('%s', (_n, pin, avoid, want) => {
    expect(hoverCardPlace(pin, card, view, avoid)).toEqual(want);
  });

  it('a card wider than the room on either side stays inside the view', () => {
    const narrow = { w: 400, h: 300 };
    for (const x of [10, 100, 200, 300, 390]) {
      const at = hoverCardPlace({ x, y: 150 }, card, narrow);
      expect(at.left).toBeGreaterThanOrEqual(8);
      expect(at.left + card.w).toBeLessThanOrEqual(narrow.w - 8);
    }
  });
});
