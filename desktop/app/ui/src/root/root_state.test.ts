import { describe, expect, it } from "vitest";
import { nextRootState } from "./Root";

describe("the root's choice of screen", () => {
  it.each([
    ["loading", true, "main"],
    ["loading", false, "setup"],
    ["setup", true, "setup"],
    ["setup", false, "setup"],
    ["main", true, "main"],
    ["main", false, "setup"],
  ] as const)("%s with setup complete %s becomes %s", (current, complete, next) => {
    expect(nextRootState(current, complete)).toBe(next);
  });
});
