// When the Notifications view was last opened or marked read: milliseconds
// since 1970 as decimal text under one local-storage key, kept across runs.
// Missing, unreadable or not a number reads as 0: never viewed.
import type { ActivityEvent } from "../bridge/records";
import { timeMs } from "../format/relative_time";

export const LAST_VIEWED_KEY = "quenzil.notif.lastViewed";

export function readLastViewed(): number {
  try {
    const text = window.localStorage.getItem(LAST_VIEWED_KEY);
    if (text === null || text.trim() === "") return 0;
    const value = Number(text);
    return Number.isFinite(value) ? value : 0;
  } catch {
    return 0;
  }
}

export function writeLastViewed(nowMs: number): void {
  try {
    window.localStorage.setItem(LAST_VIEWED_KEY, String(nowMs));
  } catch {
    // A store that cannot be written leaves the marks as they are.
  }
}

// An entry is unread when a time is stored and the entry is later than it.
export function isUnread(entry: Pick<ActivityEvent, "at">, lastViewed: number): boolean {
  return lastViewed > 0 && timeMs(entry.at) > lastViewed;
}

export function unreadCount(entries: readonly ActivityEvent[], lastViewed: number): number {
  return entries.filter((entry) => isUnread(entry, lastViewed)).length;
}
