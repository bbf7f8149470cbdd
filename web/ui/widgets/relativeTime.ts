// How long ago something happened, in the short words every list of people uses.

export function relativeTime(time: number | null | undefined, now: number = Date.now()): string {
  if (!time) return 'never';
  const s = Math.max(0, Math.floor((now - time) / 1000));
  if (s < 60) return 'just now';
  if (s < 3600) return `${Math.floor(s / 60)} min ago`;
  if (s < 86400) return `${Math.floor(s / 3600)} h ago`;
  return `${Math.floor(s / 86400)} d ago`;
}
