// A planet's icon from the tile server, optionally with its faction's emblem in a corner.
// When the icon cannot load we paint a disc in the planet's biome colours instead.

import { biomePalettes, factionEmblemUrl, planetBySlug, planetIconUrl, type Faction } from '../../world';
import { DrawnEmblem, isFaction } from './FactionMark';
import { TileImage } from './TileImage';

const iconLabels: Record<Faction, string> = { imp: 'Imperial', rep: 'Republic' };

// One drawing per biome, shared as an image by every disc of that biome: a side panel lists
// some forty planets, and an inline drawing of its own for each (gradient, circle, band)
// made hundreds of elements for the first screen to build, style and lay out.
const discImages = new Map<string, string>();

function discImage(biome: string, palette: (typeof biomePalettes)[keyof typeof biomePalettes]): string {
  let image = discImages.get(biome);
  if (image === undefined) {
    const [b0, , b2, b3, b4] = palette.bands;
    const svg =
      '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 20">' +
      `<defs><radialGradient id="d" cx="35%" cy="32%" r="75%"><stop offset="0" stop-color="${b4}"/>` +
      `<stop offset="0.45" stop-color="${b3}"/><stop offset="0.8" stop-color="${b2}"/><stop offset="1" stop-color="${b0}"/>` +
      '</radialGradient></defs>' +
      `<circle cx="10" cy="10" r="8.6" fill="url(#d)" stroke="${palette.accent}" stroke-opacity="0.7" stroke-width="0.9"/>` +
      `<path d="M3.2 11.5 C7 9.6 12.5 13 16.8 10.4" fill="none" stroke="${palette.water}" stroke-opacity="0.75" stroke-width="1.3"/>` +
      '</svg>';
    image = `url("data:image/svg+xml,${encodeURIComponent(svg)}")`;
    discImages.set(biome, image);
  }
  return image;
}

/** A small generated planet: a shaded disc in the biome's bands with a thin rim of its accent. */
export function PlanetDisc({ slug, size }: { slug: string; size: number }) {
  const planet = planetBySlug(slug);
  const palette = planet ? biomePalettes[planet.biome] : undefined;
  if (!planet || !palette) return <span className="planet-dot" style={{ width: size * 0.4, height: size * 0.4 }} />;
  return (
    <span className="planet-disc" aria-hidden="true" style={{ width: size, height: size, backgroundImage: discImage(planet.biome, palette) }} />
  );
}

export interface PlanetIconProps {
  slug: string | null | undefined;
  size?: number;
  faction?: string | null;
}

export function PlanetIcon({ slug, size = 20, faction }: PlanetIconProps) {
  const url = planetIconUrl(slug);
  const emblem = isFaction(faction) ? faction : null;
  const emblemSize = Math.max(11, Math.round(size * 0.55));
  return (
    <span className="planet-icon" style={{ width: size, height: size }} aria-hidden={emblem ? undefined : true}>
      {url && slug ? (
        <TileImage src={url} size={size} fallback={<PlanetDisc slug={slug} size={size} />} />
      ) : (
        <span className="planet-dot" style={{ width: Math.max(6, size * 0.4), height: Math.max(6, size * 0.4) }} />
      )}
      {emblem && (
        <span className="planet-icon-faction" role="img" aria-label={iconLabels[emblem]} title={iconLabels[emblem]}>
          <TileImage src={factionEmblemUrl(emblem)} size={emblemSize} fallback={<DrawnEmblem faction={emblem} size={emblemSize} />} />
        </span>
      )}
    </span>
  );
}
