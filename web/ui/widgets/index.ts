// Widgets every view shares. Their look comes from ../styles (imported once by the page).
export { Avatar, initialsOf, type AvatarProps, type AvatarSize } from './Avatar';
export { PlanetIcon, PlanetDisc, type PlanetIconProps } from './PlanetIcon';
export { FactionMark, DrawnEmblem, isFaction } from './FactionMark';
export { PlaceIcon } from './PlaceIcon';
export { PrivateMarker } from './PrivateMarker';
export { relativeTime } from './relativeTime';
export { Tip, type TipProps } from './Tip';
export { TileImage } from './TileImage';
