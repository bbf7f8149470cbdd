/** A combat-log file name for a start time, in local time as the game writes it. */
export function logName(start: Date): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return (
    `combat_${start.getFullYear()}-${p(start.getMonth() + 1)}-${p(start.getDate())}_` +
    `${p(start.getHours())}_${p(start.getMinutes())}_${p(start.getSeconds())}_000000.txt`
  );
}
