// The root and the feeds in a real browser against the test host: which
// screen shows, the polls at their intervals under the page clock, their
// end when the main screen goes, events from the program, error texts
// unchanged, and the page under its strict content security policy.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { beforeAll, describe, expect, it } from "vitest";
import { hostForTests } from "./fixture";
import type { BrowserHost } from "./host";
import { screenshot } from "./page";
import { distDir } from "./paths";
import { checkScreen } from "./screen_checks";
import { answered, emitAndWait, shown, textIs, waitForCalls } from "./waits";

describe("the built page", () => {
  it("has no inline script or style and names its three files", () => {
    const html = readFileSync(join(distDir(), "index.html"), "utf8");
    expect(html).toContain('<html lang="en">');
    expect(html).toContain('<meta charset="UTF-8"');
    expect(html).toContain('content="width=device-width, initial-scale=1.0"');
    expect(html).toContain("<title>Quenzil</title>");
    expect(html).toContain('<div id="root"></div>');
    expect(html).toMatch(/<script type="module" src="\.\/assets\/index\.js"><\/script>/);
    expect(html).toMatch(/<link rel="stylesheet" href="\.\/assets\/index\.css">/);
    expect(html).not.toMatch(/<script(?![^>]*\ssrc=)[^>]*>/);
    expect(html).not.toMatch(/<style|\sstyle=/);
  });
});

describe("a client that is not set up", () => {
  const fixture = hostForTests();
  let host: BrowserHost;
  beforeAll(() => {
    host = fixture.host;
  });

  it("shows the wizard and asks again every 10 seconds", async () => {
    const { page, problems } = await fixture.open({ clock: Date.now() });
    await shown(page.getByText("Connect your account"));
    const before = (await host.calls("is_setup_complete")).length;
    await page.clock.runFor(10_000);
    await waitForCalls(host, "is_setup_complete", before + 1);
    await page.clock.runFor(20_000);
    await waitForCalls(host, "is_setup_complete", before + 3);
    expect(await host.calls("get_status")).toHaveLength(0);
    expect(problems).toEqual([]);
  });

  it("keeps a wizard in progress when setup becomes complete", async () => {
    const { page } = await fixture.open();
    await shown(page.getByText("Connect your account"));
    await emitAndWait(host, page, "auth:state_changed", { isAuthenticated: true, isSetupComplete: true });
    expect(await page.getByText("Connect your account").isVisible()).toBe(true);
  });

  it("shows a command's error text unchanged", async () => {
    const { page } = await fixture.open();
    const wrong = { serverUrl: host.info.serverUrl, username: host.info.username, password: "not the password" };
    let expected = "";
    await host.invoke("login", wrong).catch((text: string) => (expected = text));
    expect(expected).not.toBe("");
    await page.fill("#server", wrong.serverUrl);
    await page.fill("#username", wrong.username);
    await page.fill("#password", wrong.password);
    await page.getByRole("button", { name: "Connect →" }).click();
    await textIs(page.getByRole("alert"), expected);
    await checkScreen(page, "wizard-connect-error");
  });

  it("shows the preferences screen in the preferences window and never asks about setup", async () => {
    const before = (await host.invocations()).length;
    const { page } = await fixture.open({ label: "preferences" });
    await shown(page.getByRole("heading", { name: "Preferences" }));
    expect(await page.getByRole("tab").allTextContents()).toEqual([
      "Account",
      "Sync",
      "Bandwidth",
      "Notifications",
      "Advanced",
    ]);
    await waitForCalls(host, "get_settings", 1);
    await answered(host, page);
    const mine = (await host.invocations()).slice(before);
    expect(mine.every((call) => call.label === "preferences")).toBe(true);
    expect(mine.map((call) => call.cmd)).not.toContain("is_setup_complete");
    expect(await page.getByText("Connect your account").count()).toBe(0);
  });
});

describe("a client that is set up", () => {
  const fixture = hostForTests(
    { seed: { spaces: [{ name: "Team", id: "space-team" }], files: [{ path: "Team/a.txt", content: "a" }] } },
    (host) => host.completeSetup(),
  );
  let host: BrowserHost;
  beforeAll(() => {
    host = fixture.host;
  });

  it("runs the feeds at their intervals and stops them when the main screen goes", async () => {
    const { page, problems } = await fixture.open({ clock: Date.now() });
    await shown(page.locator("[data-status-card]"));
    await waitForCalls(host, "get_recent_activity", 1);
    const count = async (cmd: string) => (await host.calls(cmd)).length;
    const start = {
      status: await count("get_status"),
      since: await count("get_activity_since"),
      conflicts: await count("list_conflicts"),
    };
    await page.clock.runFor(30_000);
    await waitForCalls(host, "get_status", start.status + 3);
    await waitForCalls(host, "get_activity_since", start.since + 6);
    await waitForCalls(host, "list_conflicts", start.conflicts + 1);
    await answered(host, page);
    expect(await count("get_status")).toBe(start.status + 3);
    expect(await count("get_activity_since")).toBe(start.since + 6);
    expect(await count("list_conflicts")).toBe(start.conflicts + 1);

    // A sign-out seen from the main screen brings the wizard back at once;
    // the feeds end with the main screen.
    await emitAndWait(host, page, "auth:state_changed", { isAuthenticated: false, isSetupComplete: false });
    await shown(page.getByText("Connect your account"));
    const after = {
      status: await count("get_status"),
      since: await count("get_activity_since"),
      conflicts: await count("list_conflicts"),
    };
    const setupChecks = await count("is_setup_complete");
    await page.clock.runFor(60_000);
    await waitForCalls(host, "is_setup_complete", setupChecks + 6);
    await answered(host, page);
    expect(await count("get_status")).toBe(after.status);
    expect(await count("get_activity_since")).toBe(after.since);
    expect(await count("list_conflicts")).toBe(after.conflicts);
    expect(problems).toEqual([]);
  });

  it("follows the status the daemon publishes", async () => {
    const { page } = await fixture.open({ clock: Date.now() });
    await shown(page.locator("[data-status-card]"));
    // Pausing is seen at the daemon's next round, which "Sync now" starts;
    // with the page clock standing, only the daemon's event can change the
    // pill.
    await page.getByRole("button", { name: "Pause sync" }).click();
    await waitForCalls(host, "pause_sync", 1);
    await host.invoke("sync_now");
    await textIs(page.locator("[data-pill]"), "Paused");
    await shown(page.locator('[data-pill] [data-icon="pause"]'));
    await page.getByRole("button", { name: "Resume sync" }).click();
    await waitForCalls(host, "resume_sync", 1);
    await textIs(page.locator("[data-pill]"), "Up to date");
    await shown(page.locator('[data-pill] [data-icon="check"]'));
    await screenshot(page, "main-after-resume");
  });

  it("brings the wizard back when it can no longer ask whether setup is complete", async () => {
    const { page } = await fixture.open({ clock: Date.now() });
    await shown(page.locator("[data-status-card]"));
    await host.fail("is_setup_complete", "the state cannot be read");
    try {
      const asked = (await host.calls("is_setup_complete")).length;
      await page.clock.runFor(10_000);
      await waitForCalls(host, "is_setup_complete", asked + 1);
      await shown(page.getByText("Connect your account"));
      expect(await page.locator("[data-status-card]").count()).toBe(0);
    } finally {
      await host.fail("is_setup_complete", null);
    }
  });

  it("draws the dark appearance when the system asks for it", async () => {
    const { page } = await fixture.open({ colorScheme: "dark" });
    await shown(page.locator("[data-status-card]"));
    const colors = await page.evaluate(() => ({
      scheme: getComputedStyle(document.documentElement).colorScheme,
      header: getComputedStyle(document.querySelector("header")!).backgroundColor,
    }));
    expect(colors.scheme).toBe("dark");
    expect(colors.header).toBe("rgb(28, 28, 30)");
    await screenshot(page, "main-dark");
  });
});
