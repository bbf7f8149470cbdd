// The world model: what the program knows about planets, servers, classes and maps,
// and the geometry that places a log position on a map.

export {
  biomePalettes,
  classInfo,
  fallbackPlanets,
  knownPlaces,
  planetCategories,
  serverById,
  serverNames,
  servers,
  shipPattern,
  strongholdPattern,
} from './catalogue';
export type {
  Biome,
  BiomePalette,
  Bounds,
  ClassInfo,
  Faction,
  KnownPlace,
  PlaceKind,
  Planet,
  PlanetCategory,
  Point,
  Region,
  ServerInfo,
} from './catalogue';

export { mapDatabase, planetHasMaps, planetMaps, setPhaseMapsVisible } from './mapDatabase';
export type { MapDatabase, MapKind, MapTile, PlanetMapSet } from './mapDatabase';

export {
  derivePlanetFraming,
  placeKind,
  placeName,
  planetById,
  planetBySlug,
  planetForArea,
  planets,
} from './planets';
export type { AreaRef } from './planets';

export { factionEmblemUrl, planetIconUrl, tileBaseUrl, tileUrl } from './tiles';

export {
  containSlack,
  floorSpanLimit,
  footprintStep,
  heightClass,
  heightTolerance,
  isFloor,
  levelGap,
  mapScale,
  mapSquare,
  nearestLevel,
  resolveLocation,
  stackAreaRatio,
  stackOverlapRatio,
  tileArea,
  tileContains,
  tileWithin,
} from './geometry';
export type { ResolvedLocation } from './geometry';

export {
  activeLevels,
  buildLevelModel,
  floorGroups,
  footprintKey,
  hiddenByLevels,
  levelNumbers,
  levelStacks,
  stackAt,
  stackOfPosition,
} from './levels';
export type { LevelModel, LevelPicks, LevelStack } from './levels';

export { describeProblem, validateMapDatabase } from './validateMapDatabase';
export type { MapProblem } from './validateMapDatabase';
