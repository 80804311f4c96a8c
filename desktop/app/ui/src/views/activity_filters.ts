// The Activity view's filters: by kind, and by text in the file or space
// name.
import type { ActivityEvent } from "../bridge/records";

export type FilterId = "all" | "uploads" | "deletions" | "errors" | "locks";

export const FILTERS: ReadonlyArray<{ id: FilterId; label: string; kinds: readonly string[] | null }> = [
  { id: "all", label: "All", kinds: null },
  { id: "uploads", label: "Uploads", kinds: ["uploaded_remote", "uploaded_local", "updated_remote", "daemon_started"] },
  { id: "deletions", label: "Deletions", kinds: ["deleted_remote", "deleted_local"] },
  { id: "errors", label: "Errors", kinds: ["sync_error", "conflict_detected"] },
  { id: "locks", label: "Locks", kinds: ["lock_acquired", "lock_released"] },
];

export function inFilter(entry: Pick<ActivityEvent, "kind">, filter: FilterId): boolean {
  const kinds = FILTERS.find((f) => f.id === filter)?.kinds;
  return kinds == null || kinds.includes(entry.kind);
}

export function filterCount(entries: readonly ActivityEvent[], filter: FilterId): number {
  return entries.filter((entry) => inFilter(entry, filter)).length;
}

// Blanks alone filter nothing; otherwise the trimmed text must occur in the
// file name or the space name, in lower case.
export function matchesText(entry: Pick<ActivityEvent, "fileName" | "spaceName">, text: string): boolean {
  const needle = text.trim().toLowerCase();
  if (needle === "") return true;
  return entry.fileName.toLowerCase().includes(needle) || (entry.spaceName ?? "").toLowerCase().includes(needle);
}

export function visibleEntries(entries: readonly ActivityEvent[], filter: FilterId, text: string): ActivityEvent[] {
  return entries.filter((entry) => inFilter(entry, filter) && matchesText(entry, text));
}
