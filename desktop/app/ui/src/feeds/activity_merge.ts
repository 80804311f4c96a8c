// The activity list of the main screen: newest (largest id) first, at most
// 200 entries after a merge, with the largest id seen as its high-water mark.
import type { ActivityEvent } from "../bridge/records";

export const ACTIVITY_CAP = 200;

export interface ActivityFeedState {
  list: ActivityEvent[];
  highWater: number;
}

export const EMPTY_ACTIVITY: ActivityFeedState = { list: [], highWater: 0 };

function largestId(entries: readonly ActivityEvent[], start: number): number {
  return entries.reduce((largest, entry) => Math.max(largest, entry.id), start);
}

// The first answer is taken exactly as received: neither sorted nor cut.
export function activityFromFirstAnswer(answer: ActivityEvent[]): ActivityFeedState {
  return { list: answer, highWater: largestId(answer, 0) };
}

// Merges a batch: entries are keyed by id (the batch's replace the list's),
// sorted newest first and cut to the cap. An empty batch changes nothing.
export function mergeActivity(
  state: ActivityFeedState,
  batch: readonly ActivityEvent[],
): ActivityFeedState {
  if (batch.length === 0) return state;
  const byId = new Map<number, ActivityEvent>();
  for (const entry of state.list) byId.set(entry.id, entry);
  for (const entry of batch) byId.set(entry.id, entry);
  const list = [...byId.values()].sort((a, b) => b.id - a.id).slice(0, ACTIVITY_CAP);
  return { list, highWater: largestId(batch, state.highWater) };
}
