// Sizes as the interface shows them: 1024-based units up to TB, a whole value
// bare and any other with one decimal ("1.5 KB", "2 KB", "512 B").
const UNITS = ["B", "KB", "MB", "GB", "TB"] as const;

export function formatBytes(bytes: number): string {
  if (bytes === 0) return "0 B";
  if (bytes < 0) return `-${formatBytes(-bytes)}`;
  // The unit index is the whole part of log1024(n), found by division so an
  // exact power of 1024 never lands one unit short; TB is the largest unit.
  let unit = 0;
  let value = bytes;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const text = Number.isInteger(value) ? String(value) : value.toFixed(1);
  return `${text} ${UNITS[unit]}`;
}
