export function OverlayApp() {
  return (
    <div data-view="overlay">
      <p>Tolven overlay</p>
    </div>
  );
}
