// Placeholder until the map view lands: the shell mounts these names (lazily) and keeps them.
export function MapView() {
  return <div className="view-placeholder">The map of the selected planet will be shown here.</div>;
}
export function MembersPanel() {
  return <div className="view-placeholder">The people on this planet will be listed here.</div>;
}
