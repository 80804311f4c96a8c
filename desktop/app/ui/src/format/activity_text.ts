// The words for an activity entry: who did it, the short action text and
// icon of the Home and Activity lists, and the longer sentences of
// Notifications. Every table has a row for every kind (a kind added to the
// records fails to compile until it has its words).
import type { ActivityEvent, ActivityKind } from "../bridge/records";
import type { IconName } from "../ui/icons";

type Entry = Pick<ActivityEvent, "kind" | "byUser" | "isMine">;

export function activityActor(entry: Entry): string {
  if (entry.isMine) return "You";
  return entry.byUser ? entry.byUser : "Someone";
}

// The action text and its icon in the Activity table ("other": the actor
// alone, no icon).
const ACTIONS: Record<ActivityKind, { text: (actor: string) => string; icon: IconName | null }> = {
  uploaded_remote: { text: (actor) => `${actor} uploaded`, icon: "cloud" },
  uploaded_local: { text: (actor) => `${actor} uploaded`, icon: "cloud" },
  deleted_remote: { text: (actor) => `${actor} deleted`, icon: "trash" },
  deleted_local: { text: (actor) => `${actor} deleted`, icon: "trash" },
  moved_local: { text: (actor) => `${actor} moved`, icon: "moved" },
  updated_remote: { text: (actor) => `${actor} edited`, icon: "pencil" },
  lock_acquired: { text: (actor) => `${actor} checked out`, icon: "lock" },
  lock_released: { text: (actor) => `${actor} checked in`, icon: "unlock" },
  conflict_detected: { text: () => "Conflict detected", icon: "warning" },
  sync_error: { text: () => "Sync error", icon: "cross" },
  daemon_started: { text: () => "Sync started", icon: "check" },
  other: { text: (actor) => actor, icon: null },
};

export function activityActionText(entry: Entry): string {
  return ACTIONS[entry.kind].text(activityActor(entry));
}

export function activityActionIcon(kind: ActivityKind): IconName | null {
  return ACTIONS[kind].icon;
}

export interface NotificationLine {
  sentence: string;
  icon: IconName;
  color: string; // a text colour class
}

const NOTIFICATIONS: Record<ActivityKind, { sentence: (actor: string, file: string) => string; icon: IconName; color: string }> = {
  uploaded_local: { sentence: (actor, file) => `${actor} uploaded ${file}`, icon: "arrow-up", color: "text-blue-500" },
  uploaded_remote: { sentence: (actor, file) => `${actor} uploaded ${file}`, icon: "arrow-up", color: "text-blue-500" },
  deleted_local: { sentence: (actor, file) => `${actor} deleted ${file}`, icon: "cross", color: "text-gray-400" },
  deleted_remote: { sentence: (actor, file) => `${actor} deleted ${file}`, icon: "cross", color: "text-gray-400" },
  moved_local: { sentence: (actor, file) => `${actor} moved ${file}`, icon: "moved", color: "text-green-500" },
  updated_remote: { sentence: (actor, file) => `${actor} updated ${file}`, icon: "turning", color: "text-green-500" },
  lock_acquired: { sentence: (actor, file) => `${actor} checked out ${file}`, icon: "lock", color: "text-amber-500" },
  lock_released: { sentence: (actor, file) => `${actor} checked in ${file}`, icon: "unlock", color: "text-green-500" },
  conflict_detected: { sentence: (_, file) => `Conflict: ${file} needs attention`, icon: "warning", color: "text-red-500" },
  sync_error: { sentence: (_, file) => `Sync error on ${file}`, icon: "exclamation", color: "text-red-500" },
  daemon_started: { sentence: () => "Quenzil sync started", icon: "target", color: "text-green-500" },
  other: { sentence: (_, file) => file, icon: "dot", color: "text-green-500" },
};

export function notificationLine(entry: Entry & Pick<ActivityEvent, "fileName">): NotificationLine {
  const line = NOTIFICATIONS[entry.kind];
  return { sentence: line.sentence(activityActor(entry), entry.fileName), icon: line.icon, color: line.color };
}

// Entries the views draw as failures.
export function isErrorKind(kind: ActivityKind): boolean {
  return kind === "sync_error" || kind === "conflict_detected";
}
