// "5 minutes ago", "in 2 minutes": an RFC 3339 time in words relative to now.
// A text that is not a time is shown unchanged.
import { formatDistance, isValid, parseISO } from "date-fns";

export function formatRelativeTime(text: string, now: Date = new Date()): string {
  const at = parseISO(text);
  if (!isValid(at)) return text;
  return formatDistance(at, now, { addSuffix: true });
}

// The time of an RFC 3339 text in milliseconds, or NaN when it is none.
export function timeMs(text: string): number {
  const at = parseISO(text);
  return isValid(at) ? at.getTime() : Number.NaN;
}
