// The Notifications view's day bands: "Today", "Yesterday", or the local
// date, over consecutive runs of entries.
import type { ActivityEvent } from "../bridge/records";
import { timeMs } from "../format/relative_time";

const DAY_MS = 86_400_000;

export function dayLabel(atMs: number, now: Date, locale?: string): string {
  const startOfToday = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  if (atMs >= startOfToday) return "Today";
  if (atMs >= startOfToday - DAY_MS) return "Yesterday";
  return new Date(atMs).toLocaleDateString(locale, { month: "short", day: "numeric", year: "numeric" });
}

export interface DayGroup {
  label: string;
  entries: ActivityEvent[];
}

export function groupByDay(entries: readonly ActivityEvent[], now: Date, locale?: string): DayGroup[] {
  const groups: DayGroup[] = [];
  for (const entry of entries) {
    const label = dayLabel(timeMs(entry.at), now, locale);
    const last = groups[groups.length - 1];
    if (last && last.label === label) last.entries.push(entry);
    else groups.push({ label, entries: [entry] });
  }
  return groups;
}
