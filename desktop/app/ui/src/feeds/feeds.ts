// The three feeds the main screen shares: the sync status, the activity
// list and the conflict list. Each starts when its screen is shown and stops
// when it goes; failed reads keep what was shown.
import { useRef, useState } from "react";
import { getActivitySince, getRecentActivity, getStatus, listConflicts } from "../bridge/commands";
import type { ActivityEvent, ConflictView, StatusSnapshot } from "../bridge/records";
import { activityFromFirstAnswer, EMPTY_ACTIVITY, mergeActivity, type ActivityFeedState } from "./activity_merge";
import { useCall, useEvent, useOnShow, usePoll } from "./hooks";

export const STATUS_POLL_MS = 10_000;
export const ACTIVITY_POLL_MS = 5_000;
export const CONFLICT_POLL_MS = 30_000;

// Until the process answers nothing is known: "Syncing…", never "Up to date".
export const INITIAL_STATUS: StatusSnapshot = {
  state: "syncing",
  pendingCount: 0,
  failedCount: 0,
  conflictCount: 0,
  lastSyncAt: null,
  lastError: null,
  syncRootDisplay: "",
  updatedAt: "",
};

// Answers and events replace the status in the order they arrive.
export function useStatusFeed(): StatusSnapshot {
  const [status, setStatus] = useState<StatusSnapshot>(INITIAL_STATUS);
  const call = useCall();
  usePoll(() => call(getStatus(), setStatus), STATUS_POLL_MS);
  useEvent("sync:status_changed", setStatus);
  return status;
}

export function useActivityFeed(): ActivityEvent[] {
  const feed = useRef<ActivityFeedState>(EMPTY_ACTIVITY);
  const [list, setList] = useState<ActivityEvent[]>([]);
  const call = useCall();
  const apply = (next: ActivityFeedState) => {
    feed.current = next;
    setList(next.list);
  };
  usePoll(
    () => call(getActivitySince(feed.current.highWater), (batch) => apply(mergeActivity(feed.current, batch))),
    ACTIVITY_POLL_MS,
    false,
  );
  useOnShow(() => call(getRecentActivity(), (answer) => apply(activityFromFirstAnswer(answer))));
  useEvent("sync:activity", (entry) => apply(mergeActivity(feed.current, [entry])));
  return list;
}

export function useConflictFeed(): ConflictView[] {
  const [conflicts, setConflicts] = useState<ConflictView[]>([]);
  const call = useCall();
  const read = () => call(listConflicts(), setConflicts);
  usePoll(read, CONFLICT_POLL_MS);
  useEvent("sync:conflict", read);
  return conflicts;
}
