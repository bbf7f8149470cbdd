// Where the hover card goes: beside its pin, on whichever side keeps it whole inside
// the map and off the map's own controls.

export interface Rect {
  readonly x: number;
  readonly y: number;
  readonly w: number;
  readonly h: number;
}

/** Room between the pin and the card, and between the card and the view's edges (px). */
export const cardGap = 14;
export const edgeGap = 8;

function meets(a: Rect, b: Rect): boolean {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

function clamp(v: number, lo: number, hi: number): number {
  return hi < lo ? lo : Math.min(hi, Math.max(lo, v));
}

/**
 * The card's top-left corner for a pin at (x, y): to the right of the pin, vertically
 * centred on it and moved up or down to stay inside the view; flipped to the left of
 * the pin when the right side would cut it off or cover one of `avoid` (the map
 * tools, the level picker) and the left does not. When neither side is whole, the
 * side with more room is taken and the card is pushed back inside the view.
 */
export function hoverCardPlace(pin: { x: number; y: number }, card: { w: number; h: number }, view: { w: number; h: number }, avoid: readonly Rect[] = []): { left: number; top: number } {
  const top = clamp(pin.y - card.h / 2, edgeGap, view.h - card.h - edgeGap);
  const right = pin.x + cardGap;
  const left = pin.x - cardGap - card.w;
  const fits = (x: number) => x >= edgeGap && x + card.w <= view.w - edgeGap;
  const clear = (x: number) => !avoid.some((r) => meets({ x, y: top, w: card.w, h: card.h }, r));
  for (const x of [right, left]) if (fits(x) && clear(x)) return { left: x, top };
  for (const x of [right, left]) if (fits(x)) return { left: x, top };
  const roomRight = view.w - pin.x;
  const x = roomRight >= pin.x ? right : left;
  return { left: clamp(x, edgeGap, view.w - card.w - edgeGap), top };
}
