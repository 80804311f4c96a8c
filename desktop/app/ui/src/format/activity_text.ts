// The words for an activity entry: who did it, the short action text of the
// Home and Activity lists, and the longer sentences of Notifications.
import type { ActivityEvent } from "../bridge/records";

type Entry = Pick<ActivityEvent, "kind" | "byUser" | "isMine">;

export function activityActor(entry: Entry): string {
  if (entry.isMine) return "You";
  return entry.byUser ? entry.byUser : "Someone";
}

export function activityActionText(entry: Entry): string {
  const actor = activityActor(entry);
  switch (entry.kind) {
    case "uploaded_remote":
    case "uploaded_local":
      return `${actor} uploaded`;
    case "deleted_remote":
    case "deleted_local":
      return `${actor} deleted`;
    case "moved_local":
      return `${actor} moved`;
    case "updated_remote":
      return `${actor} edited`;
    case "lock_acquired":
      return `${actor} checked out`;
    case "lock_released":
      return `${actor} checked in`;
    case "conflict_detected":
      return "Conflict detected";
    case "sync_error":
      return "Sync error";
    case "daemon_started":
      return "Sync started";
    default:
      return actor;
  }
}

export interface NotificationLine {
  sentence: string;
  symbol: string;
  color: string; // a text colour class
}

export function notificationLine(entry: Entry & Pick<ActivityEvent, "fileName">): NotificationLine {
  const actor = activityActor(entry);
  const file = entry.fileName;
  switch (entry.kind) {
    case "uploaded_local":
    case "uploaded_remote":
      return { sentence: `${actor} uploaded ${file}`, symbol: "↑", color: "text-blue-500" };
    case "deleted_local":
    case "deleted_remote":
      return { sentence: `${actor} deleted ${file}`, symbol: "✕", color: "text-gray-400" };
    case "moved_local":
      return { sentence: `${actor} moved ${file}`, symbol: "↪", color: "text-green-500" };
    case "updated_remote":
      return { sentence: `${actor} updated ${file}`, symbol: "↻", color: "text-green-500" };
    case "lock_acquired":
      return { sentence: `${actor} checked out ${file}`, symbol: "🔒", color: "text-amber-500" };
    case "lock_released":
      return { sentence: `${actor} checked in ${file}`, symbol: "🔓", color: "text-green-500" };
    case "conflict_detected":
      return { sentence: `Conflict: ${file} needs attention`, symbol: "⚠", color: "text-red-500" };
    case "sync_error":
      return { sentence: `Sync error on ${file}`, symbol: "!", color: "text-red-500" };
    case "daemon_started":
      return { sentence: "Quenzil sync started", symbol: "◉", color: "text-green-500" };
    default:
      return { sentence: file, symbol: "•", color: "text-green-500" };
  }
}

// The symbol of the Activity table's action column.
export function activityActionSymbol(kind: string): string {
  switch (kind) {
    case "uploaded_remote":
    case "uploaded_local":
      return "☁";
    case "deleted_remote":
    case "deleted_local":
      return "🗑";
    case "moved_local":
      return "↪";
    case "updated_remote":
      return "✏";
    case "lock_acquired":
      return "🔒";
    case "lock_released":
      return "🔓";
    case "conflict_detected":
      return "⚠";
    case "sync_error":
      return "✕";
    case "daemon_started":
      return "✓";
    default:
      return "";
  }
}

// Entries the views draw as failures.
export function isErrorKind(kind: string): boolean {
  return kind === "sync_error" || kind === "conflict_detected";
}
