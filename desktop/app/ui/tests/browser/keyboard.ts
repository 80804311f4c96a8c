// The keyboard-only walks: Tab from control to control, as a person without
// a mouse does, checking at every stop that the focus is drawn (an outline
// or a ring) and in sight, until the control wanted has it.
import type { Locator, Page } from "playwright-core";
import { expect } from "vitest";

interface Stop {
  what: string;
  drawn: boolean; // an outline or a ring shows the focus
  inSight: boolean;
}

async function focusStop(page: Page): Promise<Stop> {
  return page.evaluate(() => {
    const element = document.activeElement;
    if (!element || element === document.body) return { what: "nothing", drawn: true, inSight: true };
    // A field may leave its ring to the frame around it ([data-focus-ring]).
    const shows = (e: Element) => {
      const style = getComputedStyle(e);
      return (style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0) || style.boxShadow !== "none";
    };
    const frame = element.closest("[data-focus-ring]");
    const drawn = shows(element) || (frame !== null && shows(frame));
    const box = element.getBoundingClientRect();
    const inSight = box.bottom > 0 && box.top < window.innerHeight && box.right > 0 && box.left < window.innerWidth;
    const name = element.getAttribute("aria-label") ?? element.textContent?.trim().slice(0, 30) ?? "";
    return { what: `${element.tagName.toLowerCase()} "${name}"`, drawn, inSight };
  });
}

// Presses Tab (Shift+Tab with `back`) until `target` has the focus, at most
// `limit` times; fails naming the stops on the way when it never does, or
// when a stop's focus is not drawn or out of sight.
export async function tabTo(page: Page, target: Locator, { back = false, limit = 40 } = {}): Promise<void> {
  const stops: string[] = [];
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press(back ? "Shift+Tab" : "Tab");
    const stop = await focusStop(page);
    stops.push(stop.what);
    expect(stop.drawn, `the focus on ${stop.what} is drawn`).toBe(true);
    expect(stop.inSight, `the focus on ${stop.what} is in sight`).toBe(true);
    if (await target.evaluate((element) => element === document.activeElement)) return;
  }
  throw new Error(`Tab never reached the control; it went: ${stops.join(" → ")}`);
}

// Whether `locator` has the focus now.
export async function focused(locator: Locator): Promise<boolean> {
  return locator.evaluate((element) => element === document.activeElement);
}
