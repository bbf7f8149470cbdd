// Stands in for the map module in the shell's browser test: the map view throws while
// the page's `__failMap` flag is set, so the guard can be seen catching it and recovering.
export function MapView() {
  if ((window as { __failMap?: boolean }).__failMap) throw new Error('map exploded <b>on purpose</b>');
  return <div data-test-map="">map</div>;
}
export function MembersPanel() {
  return <div data-test-members="">members</div>;
}
