import { describe, expect, it } from "vitest";
import type { SyncState } from "../bridge/records";
import { pillLabel, statusLook } from "./status_look";
import { storageFill } from "./storage_bar";

describe("the status pill", () => {
  it.each<[SyncState, number, number, string]>([
    ["idle", 3, 3, "Up to date"],
    ["syncing", 1, 0, "Syncing 1 file…"],
    ["syncing", 4, 0, "Syncing 4 files…"],
    ["syncing", 0, 0, "Syncing…"],
    ["retrying", 2, 0, "Retrying…"],
    ["has_errors", 0, 1, "1 error"],
    ["has_errors", 0, 7, "7 errors"],
    ["has_errors", 0, 0, "Sync errors"],
    ["offline", 0, 0, "Offline"],
    ["paused", 5, 0, "Paused"],
  ])("%s with %d pending and %d failed reads %s", (state, pendingCount, failedCount, want) => {
    expect(pillLabel({ state, pendingCount, failedCount })).toBe(want);
  });

  it("leads retrying and errors to the Errors view", () => {
    expect(statusLook("retrying").target).toBe("errors");
    expect(statusLook("has_errors").target).toBe("errors");
    expect(statusLook("paused").target).toBe("activity");
    expect(statusLook("syncing").turning).toBe(true);
  });
});

describe("the storage bar", () => {
  it.each([
    [95, 100, "95.0%", "bg-red-500"],
    [91, 100, "91.0%", "bg-red-500"],
    [90, 100, "90.0%", "bg-amber-400"],
    [71, 100, "71.0%", "bg-amber-400"],
    [70, 100, "70.0%", "bg-blue-500"],
    [1, 3, "33.3%", "bg-blue-500"],
    [250, 100, "100.0%", "bg-red-500"],
  ])("%d of %d fills %s in %s", (used, quota, width, color) => {
    expect(storageFill(used, quota)).toEqual({ width, color });
  });

  it("has no fill without a quota or with a quota of 0", () => {
    expect(storageFill(10, null)).toBeNull();
    expect(storageFill(10, 0)).toBeNull();
  });
});
