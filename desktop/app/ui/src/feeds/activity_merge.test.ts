import { describe, expect, it } from "vitest";
import type { ActivityEvent } from "../bridge/records";
import { ACTIVITY_CAP, activityFromFirstAnswer, mergeActivity } from "./activity_merge";

const entry = (id: number, fileName = `f${id}.txt`): ActivityEvent => ({
  id,
  at: "2026-03-05T12:00:00+00:00",
  kind: "uploaded_remote",
  fileName,
  byUser: null,
  spaceName: null,
  isMine: false,
  detail: null,
});
const ids = (list: ActivityEvent[]) => list.map((e) => e.id);

describe("the activity feed", () => {
  it("takes the first answer as received, with its largest id as the mark", () => {
    const state = activityFromFirstAnswer([entry(3), entry(9), entry(1)]);
    expect(ids(state.list)).toEqual([3, 9, 1]);
    expect(state.highWater).toBe(9);
    expect(activityFromFirstAnswer([]).highWater).toBe(0);
  });

  it("merges a batch newest first, replacing entries of the same id", () => {
    const start = activityFromFirstAnswer([entry(5), entry(4)]);
    const merged = mergeActivity(start, [entry(4, "renamed.txt"), entry(7), entry(6)]);
    expect(ids(merged.list)).toEqual([7, 6, 5, 4]);
    expect(merged.list.find((e) => e.id === 4)?.fileName).toBe("renamed.txt");
    expect(merged.highWater).toBe(7);
  });

  it("leaves everything as it was for an empty batch", () => {
    const start = activityFromFirstAnswer([entry(2)]);
    expect(mergeActivity(start, [])).toBe(start);
  });

  it("keeps the mark when a batch holds only older ids", () => {
    const start = activityFromFirstAnswer([entry(10)]);
    expect(mergeActivity(start, [entry(3)]).highWater).toBe(10);
  });

  it("keeps the newest 200 entries of everything after id 0", () => {
    const everything = Array.from({ length: 450 }, (_, i) => entry(i + 1));
    const merged = mergeActivity(activityFromFirstAnswer([]), everything);
    expect(merged.list).toHaveLength(ACTIVITY_CAP);
    expect(merged.list[0].id).toBe(450);
    expect(merged.list[ACTIVITY_CAP - 1].id).toBe(251);
    expect(merged.highWater).toBe(450);
  });
});
