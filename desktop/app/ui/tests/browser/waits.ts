// Bounded waits of the browser tests: for the host to have seen calls, for
// the page's clock to stand still, for what the page shows, and for the page
// to have handled what it received. Nothing sleeps.
import { expect } from "vitest";
import type { Locator, Page } from "playwright-core";
import type { BrowserHost } from "./host";
import { BOUND } from "./limits";

// Waits until the host has seen at least `count` calls of `cmd`.
export async function waitForCalls(host: BrowserHost, cmd: string, count: number): Promise<void> {
  await expect.poll(async () => (await host.calls(cmd)).length, BOUND).toBeGreaterThanOrEqual(count);
}

export async function shown(locator: Locator): Promise<void> {
  await locator.first().waitFor({ state: "visible", timeout: BOUND.timeout });
}

export async function gone(locator: Locator): Promise<void> {
  await expect.poll(() => locator.count(), BOUND).toBe(0);
}

export async function textIs(locator: Locator, text: string): Promise<void> {
  await expect.poll(async () => ((await locator.count()) > 0 ? await locator.first().textContent() : null), BOUND).toBe(text);
}

export async function textsAre(locator: Locator, texts: string[]): Promise<void> {
  await expect.poll(() => locator.allTextContents(), BOUND).toEqual(texts);
}

// Lets the page finish what it was doing: tasks queued behind a message on
// a channel (not a timer: the page clock may stand) run first, React's
// rendering among them.
export async function settle(page: Page): Promise<void> {
  for (let i = 0; i < 3; i++) {
    await page.evaluate(
      () =>
        new Promise<void>((resolve) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve();
          channel.port2.postMessage(null);
        }),
    );
  }
}

// Waits until the page has handed `count` events to its listeners, then
// lets it draw them.
export async function eventsDelivered(page: Page, count: number): Promise<void> {
  await page.waitForFunction(
    (n) => (window as unknown as { __quenzilEventsDelivered: number }).__quenzilEventsDelivered >= n,
    count,
    { timeout: BOUND.timeout },
  );
  await settle(page);
}

export async function delivered(page: Page): Promise<number> {
  return page.evaluate(() => (window as unknown as { __quenzilEventsDelivered: number }).__quenzilEventsDelivered);
}

// Sends an event through the host and waits until the page has handled it.
export async function emitAndWait(host: BrowserHost, page: Page, name: string, payload: unknown): Promise<void> {
  const before = await delivered(page);
  await host.emit(name, payload);
  await eventsDelivered(page, before + 1);
}

// Waits until the host has answered every call the page made so far: an
// answer travels back on its own connection, so a round trip after the
// count stops growing is not enough; the host reports calls it has not
// answered yet.
export async function answered(host: BrowserHost, page: Page): Promise<void> {
  await expect.poll(() => host.unanswered(), BOUND).toBe(0);
  await settle(page);
}
