import { describe, expect, it } from "vitest";
import { formatBytes } from "./bytes";
import { formatRelativeTime, timeMs } from "./relative_time";
import { fileTypeBadge } from "./file_type_badge";
import type { ActivityKind } from "../bridge/records";
import { activityActionIcon, activityActionText, notificationLine } from "./activity_text";
import { badgeText } from "./badge";
import { countOf } from "./plural";

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [512, "512 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1100, "1.1 KB"],
    [1536, "1.5 KB"],
    [2048, "2 KB"],
    [1_572_864, "1.5 MB"],
    [1024 ** 3, "1 GB"],
    [1024 ** 4, "1 TB"],
    [5 * 1024 ** 4 + 1024 ** 3 * 512, "5.5 TB"],
    [2048 * 1024 ** 4, "2048 TB"],
  ])("%d bytes read %s", (bytes, want) => {
    expect(formatBytes(bytes)).toBe(want);
  });
});

describe("formatRelativeTime", () => {
  const now = new Date("2026-03-05T12:00:00Z");
  const minutes = (m: number) => new Date(now.getTime() - m * 60_000).toISOString();
  it.each([
    [minutes(0.4), "less than a minute ago"],
    [minutes(1), "1 minute ago"],
    [minutes(5), "5 minutes ago"],
    [minutes(44), "44 minutes ago"],
    [minutes(45), "about 1 hour ago"],
    [minutes(89), "about 1 hour ago"],
    [minutes(90), "about 2 hours ago"],
    [minutes(1439), "about 24 hours ago"],
    [minutes(1440), "1 day ago"],
    [minutes(2520), "2 days ago"],
    [minutes(43_200), "about 1 month ago"],
    [minutes(86_400), "2 months ago"],
    [minutes(-2), "in 2 minutes"],
    ["2025-03-05T12:00:00+00:00", "about 1 year ago"],
    ["2024-08-05T12:00:00+00:00", "over 1 year ago"],
    ["2024-04-05T12:00:00+00:00", "almost 2 years ago"],
  ])("%s reads %s", (text, want) => {
    expect(formatRelativeTime(text, now)).toBe(want);
  });

  it("reads the program's time texts, fraction digits and +00:00 included", () => {
    expect(formatRelativeTime("2026-03-05T11:55:00.123456789+00:00", now)).toBe("5 minutes ago");
    expect(formatRelativeTime("2026-03-05T11:55:00.250+00:00", now)).toBe("5 minutes ago");
    expect(timeMs("2026-03-05T11:55:00.250+00:00")).toBe(Date.parse("2026-03-05T11:55:00.250Z"));
  });

  it.each(["", "yesterday", "not a time", "2026-13-45T99:00:00+00:00"])(
    "shows %j unchanged",
    (text) => {
      expect(formatRelativeTime(text, now)).toBe(text);
    },
  );
});

describe("fileTypeBadge", () => {
  it.each([
    ["q3-report.PDF", "document-pdf", "text-red-600"],
    ["notes.docx", "document-word", "text-blue-600"],
    ["budget.xls", "spreadsheet", "text-green-600"],
    ["deck.pptx", "presentation", "text-orange-500"],
    ["photo.JPEG", "image", "text-purple-500"],
    ["clip.mov", "film", "text-pink-500"],
    ["song.wav", "music", "text-indigo-500"],
    ["archive.tar.gz", "archive", "text-amber-600"],
    ["README.md", "document-text", "text-gray-500"],
    ["Makefile", "document", "text-gray-500"],
    ["pdf", "document-pdf", "text-red-600"],
    ["weird.", "document", "text-gray-500"],
  ])("%s is %s", (name, icon, color) => {
    expect(fileTypeBadge(name)).toEqual({ icon, color });
  });
});

describe("activity texts", () => {
  const entry = (kind: ActivityKind, isMine: boolean, byUser: string | null) => ({
    kind,
    isMine,
    byUser,
    fileName: "a.txt",
  });

  it("names the actor: You, the user, or Someone", () => {
    expect(activityActionText(entry("uploaded_local", true, "ana"))).toBe("You uploaded");
    expect(activityActionText(entry("uploaded_remote", false, "ana"))).toBe("ana uploaded");
    expect(activityActionText(entry("uploaded_remote", false, null))).toBe("Someone uploaded");
    expect(activityActionText(entry("uploaded_remote", false, ""))).toBe("Someone uploaded");
  });

  it.each<[ActivityKind, string, string, string | null, string]>([
    ["uploaded_remote", "ana uploaded", "ana uploaded a.txt", "cloud", "arrow-up"],
    ["deleted_remote", "ana deleted", "ana deleted a.txt", "trash", "cross"],
    ["moved_local", "ana moved", "ana moved a.txt", "moved", "moved"],
    ["updated_remote", "ana edited", "ana updated a.txt", "pencil", "turning"],
    ["lock_acquired", "ana checked out", "ana checked out a.txt", "lock", "lock"],
    ["lock_released", "ana checked in", "ana checked in a.txt", "unlock", "unlock"],
    ["conflict_detected", "Conflict detected", "Conflict: a.txt needs attention", "warning", "warning"],
    ["sync_error", "Sync error", "Sync error on a.txt", "cross", "exclamation"],
    ["daemon_started", "Sync started", "Quenzil sync started", "check", "target"],
    ["other", "ana", "a.txt", null, "dot"],
  ])("%s: %s / %s", (kind, action, sentence, icon, notificationIcon) => {
    expect(activityActionText(entry(kind, false, "ana"))).toBe(action);
    expect(notificationLine(entry(kind, false, "ana")).sentence).toBe(sentence);
    expect(notificationLine(entry(kind, false, "ana")).icon).toBe(notificationIcon);
    expect(activityActionIcon(kind)).toBe(icon);
  });
});

describe("badgeText and countOf", () => {
  it.each([
    [0, null],
    [-1, null],
    [1, "1"],
    [99, "99"],
    [100, "99+"],
  ])("%d shows %s", (n, want) => {
    expect(badgeText(n)).toBe(want);
  });

  it("uses the singular only for 1", () => {
    expect(countOf(1, "file", "files")).toBe("1 file");
    expect(countOf(0, "file", "files")).toBe("0 files");
    expect(countOf(2, "file", "files")).toBe("2 files");
  });
});
