export function App() {
  return (
    <main data-view="main">
      <h1>Tolven</h1>
    </main>
  );
}
