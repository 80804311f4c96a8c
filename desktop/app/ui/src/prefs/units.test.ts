import { describe, expect, it } from "vitest";
import { budgetFieldText, budgetFromField, limitFieldText, limitFromField } from "./units";

describe("the preferences' units", () => {
  it("shows limits in MB/s with one decimal, empty for no limit", () => {
    expect(limitFieldText(1_572_864)).toBe("1.5");
    expect(limitFieldText(1_048_576)).toBe("1.0");
    expect(limitFieldText(0)).toBe("");
  });

  it("stores typed limits in bytes per second", () => {
    expect(limitFromField("2.5")).toBe(2_621_440);
    expect(limitFromField("")).toBe(0);
    expect(limitFromField("fast")).toBe(0);
    expect(limitFromField("-1")).toBe(0);
  });

  it("shows the budget in whole GB and stores it in bytes", () => {
    expect(budgetFieldText(5_368_709_120)).toBe("5");
    expect(budgetFromField("0.5")).toBe(536_870_912);
    expect(budgetFieldText(536_870_912)).toBe("1");
    expect(budgetFromField("0")).toBe(0);
    expect(budgetFieldText(0)).toBe("");
  });
});
