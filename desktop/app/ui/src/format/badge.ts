// A sidebar badge: hidden at 0, the number up to 99, then "99+".
export function badgeText(count: number): string | null {
  if (count <= 0) return null;
  return count > 99 ? "99+" : String(count);
}
