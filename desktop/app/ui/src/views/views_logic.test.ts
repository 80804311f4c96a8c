import { describe, expect, it } from "vitest";
import type { ActivityEvent, ActivityKind } from "../bridge/records";
import { filterCount, matchesText, visibleEntries } from "./activity_filters";
import { dayLabel, groupByDay } from "./day_groups";

const entry = (id: number, kind: ActivityKind, fileName = "a.txt", spaceName: string | null = null, at = ""): ActivityEvent => ({
  id,
  at,
  kind,
  fileName,
  byUser: null,
  spaceName,
  isMine: false,
  detail: null,
});

describe("the activity filters", () => {
  const list = [
    entry(1, "uploaded_remote"),
    entry(2, "updated_remote"),
    entry(3, "daemon_started"),
    entry(4, "moved_local"),
    entry(5, "deleted_local"),
    entry(6, "conflict_detected"),
    entry(7, "sync_error"),
  ];

  it("counts updates and starts as uploads, and moves only under All", () => {
    expect(filterCount(list, "uploads")).toBe(3);
    expect(filterCount(list, "deletions")).toBe(1);
    expect(filterCount(list, "errors")).toBe(2);
    expect(filterCount(list, "locks")).toBe(0);
    expect(filterCount(list, "all")).toBe(7);
    expect(visibleEntries(list, "uploads", "").map((e) => e.id)).toEqual([1, 2, 3]);
  });

  it("matches the text in file or space names, ignoring case and blanks around it", () => {
    expect(matchesText(entry(1, "other", "q3-report.pdf"), "Report")).toBe(true);
    expect(matchesText(entry(1, "other", "notes.txt", "Reports"), " report ")).toBe(true);
    expect(matchesText(entry(1, "other", "notes.txt", null), "report")).toBe(false);
    expect(matchesText(entry(1, "other", "notes.txt", null), "   ")).toBe(true);
  });
});

describe("the day bands", () => {
  const now = new Date(2026, 2, 5, 9, 30);
  const local = (d: number, h: number, m: number) => new Date(2026, 2, d, h, m).getTime();

  it("puts 00:01 today under Today and 23:59 yesterday under Yesterday", () => {
    expect(dayLabel(local(5, 0, 1), now)).toBe("Today");
    expect(dayLabel(local(4, 23, 59), now)).toBe("Yesterday");
    expect(dayLabel(local(4, 0, 0), now)).toBe("Yesterday");
    expect(dayLabel(local(3, 23, 59), now, "en-US")).toBe("Mar 3, 2026");
  });

  it("groups consecutive runs of the same day", () => {
    const iso = (ms: number) => new Date(ms).toISOString();
    const groups = groupByDay(
      [
        entry(4, "other", "a", null, iso(local(5, 8, 0))),
        entry(3, "other", "b", null, iso(local(4, 22, 0))),
        entry(2, "other", "c", null, iso(local(4, 1, 0))),
        entry(1, "other", "d", null, iso(local(1, 1, 0))),
      ],
      now,
      "en-US",
    );
    expect(groups.map((g) => [g.label, g.entries.length])).toEqual([
      ["Today", 1],
      ["Yesterday", 2],
      ["Mar 1, 2026", 1],
    ]);
  });
});
