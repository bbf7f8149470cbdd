// The map view and the members panel; the shell mounts both by these names.
import './map.css';

export { MapView } from './MapView';
export { MembersPanel } from './MembersPanel';
