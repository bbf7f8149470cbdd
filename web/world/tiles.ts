// Map images, planet icons and faction emblems live on the tile server, not in the
// bundle. Its base URL is a build setting (VITE_TILE_URL).

import { fallbackPlanets, type Faction } from './catalogue';

const defaultTileBaseUrl = 'https://tiles.tolven.app/';

export function withTrailingSlash(url: string): string {
  return url.endsWith('/') ? url : `${url}/`;
}

// import.meta.env exists only when Vite (or vitest) compiled this module; tools
// that run it under plain Node see undefined.
const configured: string | undefined = import.meta.env?.VITE_TILE_URL;

/** Always ends in "/". */
export const tileBaseUrl: string = withTrailingSlash(configured || defaultTileBaseUrl);

export function tileUrl(path: string): string {
  return tileBaseUrl + path;
}

const iconSlugs: ReadonlySet<string> = new Set(fallbackPlanets.map((p) => p.slug));

/** Undefined for a slug without an icon: the views draw a plain dot instead. */
export function planetIconUrl(slug: string | null | undefined): string | undefined {
  return slug && iconSlugs.has(slug) ? tileUrl(`icons/planets/${slug}.webp`) : undefined;
}

export function factionEmblemUrl(faction: Faction): string {
  return tileUrl(`icons/faction/${faction}.webp`);
}
