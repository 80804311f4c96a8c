import { describe, expect, it } from "vitest";
import { onDemandUnavailableNote } from "./on_demand_note";

describe("the note of a build without files on demand", () => {
  it.each([
    [
      "windows",
      "Files on demand isn't available in this build. It needs the Windows Cloud Files provider (build with --features cfapi). Everything else works normally; files sync in full.",
    ],
    [
      "macos",
      "Files on demand isn't available in this build. It needs the macOS File Provider extension (build with --features fileprovider). Everything else works normally; files sync in full.",
    ],
    [
      "linux",
      "Files on demand isn't available in this build. It needs the platform provider. Everything else works normally; files sync in full.",
    ],
  ])("on %s", (platform, want) => {
    expect(onDemandUnavailableNote(platform)).toBe(want);
  });
});
