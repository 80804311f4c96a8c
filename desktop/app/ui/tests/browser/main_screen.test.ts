// The main window's frame and Home in a real browser against the test host:
// the status pill by state, the search and its dropdown, the badges, the
// storage bar, the avatar and Home's lists.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { beforeAll, describe, expect, it } from "vitest";
import { hostForTests } from "./fixture";
import type { BrowserHost } from "./host";
import { tabTo } from "./keyboard";
import { BOUND } from "./limits";
import { screenshot } from "./page";
import { checkScreen } from "./screen_checks";
import { answered, emitAndWait, gone, shown, textIs, textsAre, waitForCalls } from "./waits";

const spaces = Array.from({ length: 7 }, (_, i) => ({ name: `Space ${i + 1}`, id: `space-${i + 1}` }));

describe("the main screen", () => {
  const fixture = hostForTests(
    { seed: { spaces, files: [{ path: "Space 1/q3-report.pdf", content: "report" }] } },
    (host) => host.completeSetup({ startSync: false }),
  );
  let host: BrowserHost;
  beforeAll(() => {
    host = fixture.host;
  });

  async function mainPage() {
    const { page } = await fixture.open({ clock: Date.now() });
    await shown(page.locator("[data-status-card]"));
    return page;
  }

  it("words the status card and an empty activity list on Home", async () => {
    // Before any test here records activity.
    expect(await host.invoke("get_recent_activity")).toEqual([]);
    const now = Date.now();
    const { page } = await fixture.open({ clock: now });
    const card = page.locator("[data-status-card]");
    await shown(card);
    await shown(page.getByText("No activity yet — files you sync will appear here.", { exact: true }));
    expect(await page.getByText("See all").count()).toBe(0);
    expect(await page.getByRole("textbox", { name: "Search documents" }).getAttribute("placeholder")).toBe(
      "Search documents…",
    );

    const fiveMinutesAgo = new Date(now - 5 * 60_000).toISOString().replace("Z", "+00:00");
    await host.setStatus({
      state: "idle",
      pendingCount: 0,
      lastSyncAt: fiveMinutesAgo,
      lastError: "disk full",
      syncRootDisplay: "~/Quenzil",
    });
    const lines = card.locator("div.min-w-0 > div");
    await textsAre(lines, ["Up to date", "Last synced 5 minutes ago", "disk full"]);
    const root = card.locator("[data-sync-root]");
    await textIs(root, "~/Quenzil");
    expect(await root.getAttribute("title")).toBe("~/Quenzil");
    await checkScreen(page, "home-empty");
    // While files are pending the card counts them instead of the last sync.
    await host.setStatus({ state: "syncing", pendingCount: 1, lastError: null });
    await textsAre(lines, ["Syncing…", "1 file pending"]);
    await host.setStatus({ state: "syncing", pendingCount: 3 });
    await textsAre(lines, ["Syncing…", "3 files pending"]);
    await host.setStatus({ state: "idle", pendingCount: 0, lastSyncAt: null, syncRootDisplay: "" });
    await textsAre(lines, ["Up to date"]);
    await gone(root);
  });

  it("claims nothing is up to date before the program has said where sync stands", async () => {
    // The program's answer never comes: the page shows what it starts with.
    await host.fail("get_status", "the program is still starting");
    try {
      const page = await mainPage();
      await waitForCalls(host, "get_status", 1);
      await textIs(page.locator("[data-pill]"), "Syncing…");
      await textsAre(page.locator("[data-status-card] div.min-w-0 > div"), ["Syncing…"]);
    } finally {
      await host.fail("get_status", null);
    }
  });

  it("labels the pill by state and leads to the view that explains it", async () => {
    const page = await mainPage();
    const pill = page.locator("[data-pill]");
    // The icon, the words, the card's label, where it leads, and whether
    // the screen in that state's colours passes the checks.
    const cases: [Record<string, unknown>, string, string, string, string, boolean][] = [
      [{ state: "idle", pendingCount: 4 }, "check", "Up to date", "Up to date", "activity", false],
      [{ state: "syncing", pendingCount: 1 }, "turning", "Syncing 1 file…", "Syncing…", "activity", true],
      [{ state: "syncing", pendingCount: 3 }, "turning", "Syncing 3 files…", "Syncing…", "activity", false],
      [{ state: "syncing", pendingCount: 0 }, "turning", "Syncing…", "Syncing…", "activity", false],
      [{ state: "retrying", pendingCount: 0 }, "turning", "Retrying…", "Retrying…", "errors", true],
      [{ state: "has_errors", failedCount: 1 }, "warning", "1 error", "Sync errors", "errors", true],
      [{ state: "has_errors", failedCount: 0 }, "warning", "Sync errors", "Sync errors", "errors", false],
      [{ state: "offline" }, "circle", "Offline", "Offline", "activity", true],
      [{ state: "paused" }, "pause", "Paused", "Paused", "activity", true],
    ];
    for (const [status, icon, pillText, cardLabel, view, check] of cases) {
      await host.setStatus({ pendingCount: 0, failedCount: 0, ...status });
      await textIs(pill, pillText);
      await shown(pill.locator(`[data-icon="${icon}"]`));
      await page.locator("[data-nav=home]").click();
      await textIs(page.locator("[data-status-card] .font-semibold"), cardLabel);
      if (check) await checkScreen(page, `home-${status.state as string}`);
      await pill.click();
      await shown(page.locator(`main[data-view=${view}]`));
    }
    expect(await pill.getAttribute("title")).toBe("Click to view details");
  });

  it("turns the pause button with the status the program publishes on pause and resume", async () => {
    const page = await mainPage();
    await host.setStatus({ state: "idle" });
    await textIs(page.locator("[data-pill]"), "Up to date");
    await page.getByRole("button", { name: "Pause sync" }).click();
    await waitForCalls(host, "pause_sync", 1);
    await shown(page.getByRole("button", { name: "Resume sync" }));
    await page.getByRole("button", { name: "Resume sync" }).click();
    await waitForCalls(host, "resume_sync", 1);
    await shown(page.getByRole("button", { name: "Pause sync" }));
  });

  it("asks the program for the preferences window and the sync folder", async () => {
    const page = await mainPage();
    await page.getByRole("button", { name: "Preferences" }).click();
    await waitForCalls(host, "open_preferences_window", 1);
    await expect.poll(async () => (await host.shell()).windowCalls, BOUND).toContain("show preferences");
    await page.getByRole("button", { name: "Open Folder" }).click();
    await waitForCalls(host, "open_sync_folder", 1);
  });

  it("searches the sync folder once typing pauses for 300 ms and opens the folder for a hit", async () => {
    const page = await mainPage();
    const root = join(host.info.home, "Quenzil");
    mkdirSync(join(root, "Reports"), { recursive: true });
    writeFileSync(join(root, "Reports", "annual-report.txt"), "x".repeat(1536));
    const search = page.getByRole("textbox", { name: "Search documents" });
    const before = (await host.calls("search_local_files")).length;

    await search.fill("   ");
    await page.clock.runFor(1_000);
    await answered(host, page);
    expect(await host.calls("search_local_files")).toHaveLength(before);
    await gone(page.locator("[data-search-dropdown]"));

    await search.fill("");
    await search.pressSequentially("  report");
    await page.clock.runFor(299);
    await answered(host, page);
    expect(await host.calls("search_local_files")).toHaveLength(before);
    await page.clock.runFor(1);
    await waitForCalls(host, "search_local_files", before + 1);
    // Sent as typed: the program matches the blanks too.
    expect((await host.calls("search_local_files")).at(-1)?.args).toEqual({ query: "  report" });
    await search.fill("report");
    await page.clock.runFor(300);
    const dropdown = page.locator("[data-search-dropdown]");
    await shown(dropdown.getByText("annual-report.txt"));
    await shown(dropdown.getByText("Reports/annual-report.txt"));
    await shown(dropdown.getByText("1.5 KB"));
    await shown(dropdown.getByText("Reports", { exact: true }));
    await checkScreen(page, "search-results");

    const opens = (await host.calls("open_sync_folder")).length;
    await dropdown.getByText("annual-report.txt", { exact: true }).click();
    await waitForCalls(host, "open_sync_folder", opens + 1);
    await gone(dropdown);
    expect(await search.inputValue()).toBe("");

    await search.fill("no-such-thing");
    await page.clock.runFor(300);
    await textIs(page.locator("[data-search-dropdown] p"), 'No results for "no-such-thing"');
    await checkScreen(page, "search-no-results");
    await page.mouse.click(450, 400);
    await gone(page.locator("[data-search-dropdown]"));
    expect(await search.inputValue()).toBe("no-such-thing");
    await search.press("Escape");
    expect(await search.inputValue()).toBe("");
  });

  it("counts failed changes and conflicts on the Errors badge, up to 99+", async () => {
    const page = await mainPage();
    const badge = page.locator("[data-badge=errors]");
    await host.setStatus({ state: "has_errors", failedCount: 3 });
    await textIs(badge, "3");
    await host.addConflict({ fileName: "plan.docx", conflictedCopyName: "plan (conflict).docx" });
    await page.clock.runFor(30_000);
    await textIs(badge, "4");
    await page.locator("[data-nav=home]").click();
    await textIs(page.locator("[data-conflict-banner]"), "1 conflict need attention");
    await host.setStatus({ state: "has_errors", failedCount: 100 });
    await textIs(badge, "99+");
    await checkScreen(page, "home-conflict-99-errors");
    await host.setStatus({ state: "idle", failedCount: 0 });
  });

  it("draws the storage used against the quota", async () => {
    const page = await mainPage();
    const storage = page.locator("[data-storage]");
    const cases: [number, number | null, string, string | null, string][] = [
      [95, 100, "95 B used100 B", "95.0%", "rgb(239, 68, 68)"],
      [80, 100, "80 B used100 B", "80.0%", "rgb(251, 191, 36)"],
      [1_572_864, 10_485_760, "1.5 MB used10 MB", "15.0%", "rgb(59, 130, 246)"],
      [300, 100, "300 B used100 B", "100.0%", "rgb(239, 68, 68)"],
      [5, 0, "5 B used", null, ""],
      [5, null, "5 B used", null, ""],
    ];
    let n = 0;
    for (const [used, quota, text, width, color] of cases) {
      await host.scriptHttp("/api/users/me/storage", {
        status: 200,
        body: JSON.stringify({ used_bytes: used, file_count: 1, quota_bytes: quota }),
        times: 1000,
        replace: true,
      });
      await host.setStatus({ state: "idle", updatedAt: `2026-01-01T00:00:0${n++}+00:00` });
      await textIs(storage.locator("div").first(), text);
      const fill = storage.locator("[data-storage-fill]");
      if (width === null) {
        await gone(fill);
        const track = await storage.locator("div").nth(1).evaluate((e) => getComputedStyle(e).backgroundColor);
        expect(track).toBe("rgb(219, 234, 254)");
      } else {
        // The page writes one decimal; the style sheet keeps the number.
        await expect.poll(() => fill.evaluate((e) => parseFloat((e as HTMLElement).style.width)), BOUND).toBe(parseFloat(width));
        expect(await fill.evaluate((e) => getComputedStyle(e).backgroundColor)).toBe(color);
      }
    }
    await screenshot(page, "storage-bar");
  });

  it("shows the user, the recent activity and the first six spaces on Home", async () => {
    const page = await mainPage();
    const user = await host.invoke<{ username: string; initials: string }>("get_current_user");
    await textIs(page.locator("[data-avatar]"), user.initials || user.username.slice(0, 2).toUpperCase());
    expect(await page.locator("[data-avatar]").getAttribute("title")).toBe(host.info.username);
    const reads = (await host.calls("get_current_user")).length;
    await emitAndWait(host, page, "auth:state_changed", { isAuthenticated: true, isSetupComplete: true });
    await waitForCalls(host, "get_current_user", reads + 1);

    const spacesSection = page.locator("[data-section=spaces]");
    await shown(spacesSection);
    expect(await spacesSection.locator(".grid > div").count()).toBe(6);
    await textIs(spacesSection.locator("p"), "+1 more spaces");

    await host.addActivity({ kind: "uploaded_remote", fileName: "q3-report.pdf", byUser: "ana", spaceName: "Space 1" });
    await host.addActivity({ kind: "uploaded_local", fileName: "mine.docx", byUser: "ana", isMine: true });
    const recent = page.locator("[data-section=recent] li");
    await expect.poll(() => recent.count(), BOUND).toBeGreaterThanOrEqual(2);
    expect(await recent.nth(0).textContent()).toContain("mine.docxYou uploaded");
    expect(await recent.nth(1).textContent()).toContain("q3-report.pdfana uploaded · Space 1");
    await checkScreen(page, "home-activity");
    await page.getByText("See all").click();
    await shown(page.locator("main[data-view=activity]"));
  });

  it("can be used from the keyboard alone: the header, the sidebar and Home", async () => {
    const page = await mainPage();
    await host.setStatus({ state: "idle", failedCount: 0 });
    await host.addConflict({ fileName: "deck.pptx", conflictedCopyName: "deck (conflict).pptx" });
    await page.clock.runFor(30_000);
    await shown(page.locator("[data-conflict-banner]"));

    // The header: the pill leads to Activity.
    await tabTo(page, page.locator("[data-pill]"));
    await page.keyboard.press("Enter");
    await shown(page.locator("main[data-view=activity]"));
    // The search: typing, then Escape empties it.
    const search = page.getByRole("textbox", { name: "Search documents" });
    await tabTo(page, search);
    await page.keyboard.type("report");
    await page.keyboard.press("Escape");
    expect(await search.inputValue()).toBe("");
    const pause = page.getByRole("button", { name: "Pause sync" });
    await tabTo(page, pause);
    const pauses = (await host.calls("pause_sync")).length;
    await page.keyboard.press("Enter");
    await waitForCalls(host, "pause_sync", pauses + 1);
    await tabTo(page, page.getByRole("button", { name: "Preferences" }));
    // Every view from the sidebar.
    for (const view of ["home", "activity", "notifications", "spaces", "errors"]) {
      await tabTo(page, page.locator(`[data-nav=${view}]`));
      await page.keyboard.press("Enter");
      await shown(page.locator(`main[data-view=${view}]`));
      expect(await page.locator(`[data-nav=${view}]`).getAttribute("aria-current")).toBe("page");
    }
    await tabTo(page, page.getByRole("button", { name: "Open Folder" }));
    // Home: the conflict banner and "See all".
    await tabTo(page, page.locator("[data-nav=home]"), { back: true });
    await page.keyboard.press("Enter");
    await tabTo(page, page.locator("[data-conflict-banner]"));
    await page.keyboard.press("Enter");
    await shown(page.locator("main[data-view=errors]"));
  });
});
