// How each sync state is drawn: the header's pill and Home's status card.
// (A state the interface does not know arrives as idle: bridge/records.ts.)
import type { StatusSnapshot, SyncState } from "../bridge/records";
import { countOf } from "../format/plural";
import type { IconName } from "../ui/icons";

export interface StatusLook {
  pill: string; // background, text, border and hover classes
  icon: IconName;
  turning: boolean;
  card: string; // background class
  dot: string; // dot classes
  labelColor: string;
  cardLabel: string;
  target: "activity" | "errors";
}

const LOOKS: Record<SyncState, StatusLook> = {
  idle: {
    pill: "bg-green-50 text-green-700 border-green-200 hover:bg-green-100",
    icon: "check",
    turning: false,
    card: "bg-green-50",
    dot: "bg-green-500",
    labelColor: "text-green-700",
    cardLabel: "Up to date",
    target: "activity",
  },
  syncing: {
    pill: "bg-blue-50 text-blue-700 border-blue-200 hover:bg-blue-100",
    icon: "turning",
    turning: true,
    card: "bg-blue-50",
    dot: "bg-blue-500 animate-pulse",
    labelColor: "text-blue-700",
    cardLabel: "Syncing…",
    target: "activity",
  },
  retrying: {
    pill: "bg-amber-50 text-amber-700 border-amber-200 hover:bg-amber-100",
    icon: "turning",
    turning: true,
    card: "bg-amber-50",
    dot: "bg-amber-400 animate-pulse",
    labelColor: "text-amber-700",
    cardLabel: "Retrying…",
    target: "errors",
  },
  has_errors: {
    pill: "bg-red-50 text-red-700 border-red-200 hover:bg-red-100",
    icon: "warning",
    turning: false,
    card: "bg-red-50",
    dot: "bg-red-500",
    labelColor: "text-red-700",
    cardLabel: "Sync errors",
    target: "errors",
  },
  offline: {
    pill: "bg-gray-100 text-gray-600 border-gray-200 hover:bg-gray-200",
    icon: "circle",
    turning: false,
    card: "bg-gray-100",
    dot: "bg-gray-400",
    labelColor: "text-gray-600",
    cardLabel: "Offline",
    target: "activity",
  },
  paused: {
    pill: "bg-gray-100 text-gray-600 border-gray-200 hover:bg-gray-200",
    icon: "pause",
    turning: false,
    card: "bg-gray-100",
    dot: "bg-gray-400",
    labelColor: "text-gray-600",
    cardLabel: "Paused",
    target: "activity",
  },
};

export function statusLook(state: SyncState): StatusLook {
  return LOOKS[state];
}

// The pill's label; counts appear only while syncing or with errors.
export function pillLabel(status: Pick<StatusSnapshot, "state" | "pendingCount" | "failedCount">): string {
  switch (status.state) {
    case "syncing":
      return status.pendingCount > 0
        ? `Syncing ${countOf(status.pendingCount, "file", "files")}…`
        : "Syncing…";
    case "retrying":
      return "Retrying…";
    case "has_errors":
      return status.failedCount > 0 ? countOf(status.failedCount, "error", "errors") : "Sync errors";
    case "offline":
      return "Offline";
    case "paused":
      return "Paused";
    case "idle":
      return "Up to date";
  }
}
