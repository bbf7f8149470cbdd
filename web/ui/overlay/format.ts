// How the overlay writes a distance: whole metres below a kilometre, else kilometres to
// one decimal. The test is on the exact value, so 999.6 m reads "1000 m" and 1000 m "1.0 km".
export function formatDistance(m: number | null): string {
  if (m === null || !Number.isFinite(m)) return '';
  return m < 1000 ? `${Math.round(m)} m` : `${(m / 1000).toFixed(1)} km`;
}
