// The faction emblem alone, from the tile server, with a drawn emblem when it cannot load.

import { factionEmblemUrl, type Faction } from '../../world';
import { TileImage } from './TileImage';

const markLabels: Record<Faction, string> = { imp: 'Empire', rep: 'Republic' };

export function isFaction(value: unknown): value is Faction {
  return value === 'imp' || value === 'rep';
}

// Drawn as one element showing a shared image, like the planet discs beside them in lists.
const emblemDrawings: Record<Faction, string> = {
  imp:
    '<circle cx="12" cy="12" r="11" fill="#3a0f12" stroke="#e25a4f" stroke-width="1.6"/>' +
    '<circle cx="12" cy="12" r="3.2" fill="none" stroke="#e25a4f" stroke-width="1.6"/>' +
    [0, 60, 120, 180, 240, 300]
      .map((a) => `<line x1="12" y1="8.8" x2="12" y2="2.5" stroke="#e25a4f" stroke-width="2" transform="rotate(${a} 12 12)"/>`)
      .join(''),
  rep:
    '<circle cx="12" cy="12" r="11" fill="#0e2340" stroke="#6aa8ff" stroke-width="1.6"/>' +
    '<path d="M12 4 L14.2 11 L20 10 L14.6 13.6 L16.5 20 L12 15.6 L7.5 20 L9.4 13.6 L4 10 L9.8 11 Z" fill="#6aa8ff"/>',
};
const emblemImages: Record<Faction, string> = {
  imp: `url("data:image/svg+xml,${encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">${emblemDrawings.imp}</svg>`)}")`,
  rep: `url("data:image/svg+xml,${encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">${emblemDrawings.rep}</svg>`)}")`,
};

/** Our own drawing of the two emblems: a spoked wheel for the Empire, a winged crest for the Republic. */
export function DrawnEmblem({ faction, size }: { faction: Faction; size: number }) {
  return <span className="drawn-emblem" aria-hidden="true" style={{ width: size, height: size, backgroundImage: emblemImages[faction] }} />;
}

export function FactionMark({ faction, size = 14 }: { faction: string | null | undefined; size?: number }) {
  if (!isFaction(faction)) return null;
  return (
    <span className="faction-mark" role="img" aria-label={markLabels[faction]} title={markLabels[faction]}>
      <TileImage src={factionEmblemUrl(faction)} size={size} fallback={<DrawnEmblem faction={faction} size={size} />} />
    </span>
  );
}
