import { describe, expect, it } from "vitest";
import { decode, listOf, nullable } from "./decode";
import { activityEvent, failedMutationView, statusSnapshot, userSettings } from "./records";

const status = {
  state: "syncing",
  pendingCount: 2,
  failedCount: 0,
  conflictCount: 0,
  lastSyncAt: null,
  lastError: "disk full",
  syncRootDisplay: "~/Quenzil",
  updatedAt: "2026-03-05T12:00:00+00:00",
};

describe("reading what the program sends", () => {
  it("gives a record its type and keeps only the fields the interface reads", () => {
    const read = decode(statusSnapshot, { ...status, extra: 1 });
    expect(read).toEqual({ ok: true, value: status });
  });

  it("reads an activity entry without its detail, as the program sends one", () => {
    const entry = { id: 1, at: "", kind: "uploaded_local", fileName: "a", byUser: null, spaceName: null, isMine: true };
    expect(decode(activityEvent, entry)).toMatchObject({ ok: true, value: { detail: null } });
  });

  it("reads a word it does not know as the interface's fallback", () => {
    expect(decode(statusSnapshot, { ...status, state: "confused" })).toMatchObject({ ok: true, value: { state: "idle" } });
    const entry = { id: 1, at: "", kind: "renamed_remote", fileName: "a", byUser: null, spaceName: null, isMine: false, detail: null };
    expect(decode(activityEvent, entry)).toMatchObject({ ok: true, value: { kind: "other" } });
    const change = { mutationId: "m", fileName: "a", errorMessage: "e", attemptCount: 1, failedAt: "", kind: "copy" };
    expect(decode(failedMutationView, change)).toMatchObject({ ok: true, value: { kind: "other" } });
  });

  it.each([
    [statusSnapshot, { ...status, pendingCount: "2" }, "pendingCount: expected a number, got string"],
    [statusSnapshot, { ...status, lastError: undefined }, "lastError: expected a text, got undefined"],
    [statusSnapshot, [], "the answer: expected an object, got an array"],
    [listOf(statusSnapshot), [status, { ...status, state: 3 }], "[1].state: expected a text, got number"],
    [nullable(statusSnapshot), 7, "the answer: expected an object, got number"],
  ] as const)("says where a value of another shape is (%#)", (decoder, value, error) => {
    expect(decode(decoder as typeof statusSnapshot, value)).toEqual({ ok: false, error });
  });

  it("refuses settings with a sync mode it cannot show, rather than write it back", () => {
    const settings = {
      launchAtLogin: true,
      downloadBpsLimit: 0,
      uploadBpsLimit: 0,
      notifyUploads: true,
      notifyConflicts: true,
      notifyLockEvents: true,
      notifyErrors: true,
      syncMode: "onDemand",
      storageBudgetBytes: 0,
    };
    expect(decode(userSettings, settings).ok).toBe(true);
    expect(decode(userSettings, { ...settings, syncMode: "cloud" })).toEqual({
      ok: false,
      error: 'syncMode: expected "mirror" or "onDemand", got string',
    });
  });
});
