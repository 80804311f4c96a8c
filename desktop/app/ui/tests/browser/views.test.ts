// The main screen's Activity, Notifications, Spaces and Errors views in a
// real browser against the test host.
import { beforeAll, describe, expect, it } from "vitest";
import { hostForTests } from "./fixture";
import type { BrowserHost } from "./host";
import { tabTo } from "./keyboard";
import { BOUND } from "./limits";
import { checkScreen } from "./screen_checks";
import { answered, gone, shown, textIs, textsAre, waitForCalls } from "./waits";

const KEY = "quenzil.notif.lastViewed";

describe("the views", () => {
  const fixture = hostForTests(
    {
      seed: {
        spaces: Array.from({ length: 4 }, (_, i) => ({ name: `Space ${String.fromCharCode(65 + i)}`, id: `s-${i}` })),
        files: [{ path: "Space A/one.txt", content: "1" }],
      },
    },
    (host) => host.completeSetup({ startSync: false, spaceIds: ["s-0"] }),
  );
  let host: BrowserHost;
  beforeAll(() => {
    host = fixture.host;
  });

  async function view(name: string, clock: Date | number = Date.now()) {
    const { page } = await fixture.open({ clock });
    await shown(page.locator("[data-status-card]"));
    await page.locator(`[data-nav=${name}]`).click();
    await shown(page.locator(`main[data-view=${name}]`));
    return page;
  }

  it("words the views while nothing has happened yet", async () => {
    // Before any test here records activity.
    expect(await host.invoke("get_recent_activity")).toEqual([]);
    const page = await view("notifications");
    await textIs(page.locator("[data-subtitle]"), "0 recent events");
    await textIs(page.locator("[data-empty]"), "No notificationsActivity events will appear here.");
    await shown(page.locator('[data-empty] [data-icon="bell"]'));
    await checkScreen(page, "notifications-empty");
    await page.locator("[data-nav=activity]").click();
    await textIs(page.locator("[data-empty]"), "No activity yet");
    await shown(page.locator('[data-empty] [data-icon="inbox"]'));
    expect(await page.getByRole("textbox", { name: "Filter files" }).getAttribute("placeholder")).toBe("Filter files…");
    await checkScreen(page, "activity-empty");
    await page.locator("[data-nav=errors]").click();
    await textIs(page.locator("[data-subtitle]"), "No sync errors — everything is working.");
    await textIs(page.locator("[data-empty]"), "No errorsAll files have synced successfully.");
    await shown(page.locator('[data-empty] [data-icon="check-circle"]'));
    expect(await page.getByText("Refresh").count()).toBe(0);
    await checkScreen(page, "errors-empty");

    // Home's space cards: a count in the singular for one, and the spaces
    // that do not sync to this device.
    await page.locator("[data-nav=home]").click();
    const cards = page.locator("[data-section=spaces] .grid > div");
    await textsAre(cards, [
      "Space A1 doc",
      "Space B0 docsNot syncing",
      "Space C0 docsNot syncing",
      "Space D0 docsNot syncing",
    ]);
    expect(await page.locator("[data-section=spaces] p").count()).toBe(0);
  });

  it("filters activity by kind and text, with the counts of the whole list", async () => {
    const entries: [string, string, string | null][] = [
      ["uploaded_remote", "q3-report.pdf", "Finance"],
      ["updated_remote", "plan.docx", "Reports"],
      ["daemon_started", "", null],
      ["moved_local", "moved.txt", null],
      ["deleted_local", "old.txt", null],
      ["conflict_detected", "clash.xlsx", null],
      ["sync_error", "broken.png", null],
    ];
    for (const [kind, fileName, spaceName] of entries) await host.addActivity({ kind, fileName, spaceName });
    const page = await view("activity");
    const count = (filter: string) => page.locator(`[data-filter=${filter}] [data-count]`);
    await textIs(count("uploads"), "3");
    await textIs(count("deletions"), "1");
    await textIs(count("errors"), "2");
    expect(await count("locks").count()).toBe(0);
    expect(await count("all").count()).toBe(0);

    const files = page.locator("tbody tr [data-file-name]");
    await page.locator("[data-filter=uploads]").click();
    await textsAre(files, ["", "plan.docx", "q3-report.pdf"]);
    await page.locator("[data-filter=locks]").click();
    await textIs(page.locator("[data-empty] p").first(), "No locks yet");

    await page.locator("[data-filter=all]").click();
    const filter = page.getByRole("textbox", { name: "Filter files" });
    await filter.fill("   ");
    expect(await page.locator("tbody tr").count()).toBeGreaterThanOrEqual(entries.length);
    await filter.fill("Report");
    await textsAre(files, ["plan.docx", "q3-report.pdf"]);
    await textsAre(page.locator("tbody tr td:nth-child(4)"), ["Reports", "Finance"]);
    await checkScreen(page, "activity-filtered");
    await filter.fill("");
    await checkScreen(page, "activity-all-kinds");
    await filter.fill("nothing like it");
    await textIs(page.locator("[data-empty] p").first(), 'No results for "nothing like it"');
    await checkScreen(page, "activity-no-results");
    await page.getByText("Clear search").click();
    expect(await filter.inputValue()).toBe("");
    await shown(page.locator("tbody tr"));
  });

  it("marks what came after the last viewing, across a reload", async () => {
    const start = Date.now();
    const { page } = await fixture.open({ clock: start });
    await shown(page.locator("[data-status-card]"));
    expect(await page.evaluate((key) => localStorage.getItem(key), KEY)).toBeNull();
    await gone(page.locator("[data-badge=notifications]"));

    await page.locator("[data-nav=notifications]").click();
    await shown(page.getByRole("heading", { name: "Notifications" }));
    expect(await page.locator("[data-unread]").count()).toBe(0);
    const viewed = Number(await page.evaluate((key) => localStorage.getItem(key), KEY));
    expect(viewed).toBeGreaterThanOrEqual(start);
    expect(await page.evaluate((key) => localStorage.getItem(key), KEY)).toMatch(/^\d+$/);
    await page.locator("[data-nav=home]").click();

    await page.reload();
    await shown(page.locator("[data-status-card]"));
    await page.clock.runFor(120_000);
    const later = new Date(viewed + 60_000).toISOString().replace("Z", "+00:00");
    const id = await host.addActivity({ kind: "lock_acquired", fileName: "later.docx", byUser: "ana", at: later });
    await textIs(page.locator("[data-badge=notifications]"), "1");
    await page.locator("[data-nav=notifications]").click();
    await shown(page.locator(`[data-entry="${id}"]`));
    expect(await page.locator(`[data-entry="${id}"]`).getAttribute("data-unread")).toBe("true");
    expect(await page.locator("[data-unread]").count()).toBe(1);
    await textIs(page.locator(`[data-entry="${id}"] p`).first(), "ana checked out later.docx");
    await checkScreen(page, "notifications-unread");
    await page.getByRole("button", { name: "Mark all read" }).click();
    await gone(page.locator("[data-unread]"));
    await gone(page.locator("[data-badge=notifications]"));
  });

  it("groups by Today and Yesterday around midnight", async () => {
    const now = new Date(2031, 2, 5, 9, 30);
    const local = (d: number, h: number, m: number) =>
      new Date(2031, 2, d, h, m).toISOString().replace("Z", "+00:00");
    await host.addActivity({ kind: "uploaded_remote", fileName: "late.txt", at: local(4, 23, 59) });
    await host.addActivity({ kind: "uploaded_remote", fileName: "early.txt", at: local(5, 0, 1) });
    const page = await view("notifications", now);
    const bands = page.locator("section > h3");
    await expect.poll(() => bands.allTextContents(), BOUND).toEqual(expect.arrayContaining(["Today", "Yesterday"]));
    const today = page.locator("section", { has: page.getByText("Today", { exact: true }) });
    const yesterday = page.locator("section", { has: page.getByText("Yesterday", { exact: true }) });
    await shown(today.getByText("Someone uploaded early.txt"));
    await shown(yesterday.getByText("Someone uploaded late.txt"));
  });

  it("sends the selected spaces in row order", async () => {
    const page = await view("spaces");
    await shown(page.locator("[data-space]"));
    await textIs(page.locator("[data-subtitle]"), "Syncing 1 of 4 spaces. Toggle to change what syncs to this device.");
    // Ten toggles, s-3 turned on before s-1; s-0 ends as it began, s-2 off.
    const clicks = ["s-3", "s-1", "s-2", "s-0", "s-2", "s-0", "s-1", "s-1", "s-2", "s-2"];
    for (const id of clicks) await page.locator(`[data-space="${id}"]`).click();
    await textIs(page.locator("[data-subtitle]"), "Syncing 3 of 4 spaces. Toggle to change what syncs to this device.");
    await page.getByRole("button", { name: "Save changes" }).click();
    await waitForCalls(host, "update_selected_spaces", 1);
    expect((await host.calls("update_selected_spaces")).at(-1)?.args).toEqual({ spaceIds: ["s-0", "s-1", "s-3"] });
    await textIs(page.getByRole("button", { name: /Save|Saved/ }), "Saved");
    await shown(page.locator('[data-primary] [data-icon="check"]'));
    await checkScreen(page, "spaces-saved");
    await page.clock.runFor(2_500);
    await shown(page.getByRole("button", { name: "Save changes" }));
  });

  it("says why the spaces could not be saved, and toggles them from the keyboard", async () => {
    const page = await view("spaces");
    await shown(page.locator("[data-space]"));
    const sync = page.getByRole("switch", { name: "Sync Space C" });
    await tabTo(page, sync);
    const was = await sync.getAttribute("aria-checked");
    await page.keyboard.press("Space");
    expect(await sync.getAttribute("aria-checked")).toBe(was === "true" ? "false" : "true");
    await page.keyboard.press("Enter");
    expect(await sync.getAttribute("aria-checked")).toBe(was);

    await host.fail("update_selected_spaces", "the server refused the spaces");
    try {
      await tabTo(page, page.getByRole("button", { name: "Save changes" }), { back: true });
      await page.keyboard.press("Enter");
      await textIs(page.getByRole("alert"), "the server refused the spaces");
      await shown(page.getByRole("button", { name: "Save changes" }));
      await checkScreen(page, "spaces-save-failed");
    } finally {
      await host.fail("update_selected_spaces", null);
    }
  });

  it("removes a retried or dismissed failed change from the list", async () => {
    await host.invoke("start_sync");
    // Paused, the session keeps a retried change queued instead of sending
    // it (the seeded change names a folder the server does not have, so it
    // would fail again): the list shows what the commands did.
    await host.invoke("pause_sync");
    const first = await host.addFailedChange({ fileName: "big.pdf", errorMessage: "quota exceeded", kind: "upload" });
    const second = await host.addFailedChange({ fileName: "gone.txt", errorMessage: "not found", kind: "delete" });
    const page = await view("errors");
    await shown(page.locator(`[data-mutation="${first}"]`));
    await textIs(page.locator("[data-subtitle]"), "2 files could not be synced.");
    await checkScreen(page, "errors");
    const retries = (await host.calls("retry_failed_mutation")).length;
    const dismissals = (await host.calls("dismiss_failed_mutation")).length;
    await page.locator(`[data-mutation="${first}"]`).getByRole("button", { name: "Retry" }).click();
    await gone(page.locator(`[data-mutation="${first}"]`));
    expect((await host.calls("retry_failed_mutation")).slice(retries).map((c) => c.args)).toEqual([{ mutationId: first }]);
    expect(await host.calls("dismiss_failed_mutation")).toHaveLength(dismissals);
    await page.locator(`[data-mutation="${second}"]`).getByRole("button", { name: "Dismiss" }).click();
    await gone(page.locator(`[data-mutation="${second}"]`));
    // Dismiss asks for the dismissal, and for nothing else.
    expect((await host.calls("dismiss_failed_mutation")).slice(dismissals).map((c) => c.args)).toEqual([
      { mutationId: second },
    ]);
    expect(await host.calls("retry_failed_mutation")).toHaveLength(retries + 1);
    await textIs(page.locator("[data-subtitle]"), "No sync errors — everything is working.");
    await page.clock.runFor(10_000);
    await waitForCalls(host, "list_failed_mutations", 2);
    await answered(host, page);
    expect(await page.locator(`[data-mutation="${second}"]`).count()).toBe(0);
    await textIs(page.locator("[data-empty] p").first(), "No errors");
  });

  it("names each failed change's kind and shows the one change in the singular", async () => {
    // The session the test before started, paused, holds the change.
    // A folder is drawn as one, even with a name that reads as a file's.
    const id = await host.addFailedChange({ fileName: "plans.txt", errorMessage: "no room", kind: "create_folder" });
    const page = await view("errors");
    const row = page.locator(`[data-mutation="${id}"]`);
    await shown(row);
    await textIs(page.locator("[data-subtitle]"), "1 file could not be synced.");
    await textsAre(page.locator("thead th"), ["", "File", "Error", "Attempts", "When", "Actions"]);
    expect(await row.locator("td").first().getAttribute("title")).toBe("Folder creation failed");
    expect(await row.locator("td").first().locator("[data-icon]").evaluateAll((icons) => icons.map((i) => i.getAttribute("data-icon")))).toEqual(["folder-filled", "folder"]);
    await textsAre(row.locator("td").nth(1).locator("span"), ["plans.txt", "Folder creation failed", "5 attempts · less than a minute ago"]);
    await textIs(row.locator("td").nth(2), "no room");
    await shown(page.getByText("Refresh", { exact: true }));
    // Refresh reads the list again.
    const reads = (await host.calls("list_failed_mutations")).length;
    await page.getByText("Refresh", { exact: true }).click();
    await waitForCalls(host, "list_failed_mutations", reads + 1);
    await row.getByRole("button", { name: "Dismiss" }).click();
    await gone(row);
  });

  it("keeps a long error to two lines, says why an action failed, and works from the keyboard", async () => {
    const long = "the server refused the upload because ".repeat(8) + "the end";
    const id = await host.addFailedChange({ fileName: "a-rather-long-file-name-for-a-report.docx", errorMessage: long, kind: "upload" });
    const page = await view("errors");
    const row = page.locator(`[data-mutation="${id}"]`);
    await shown(row);
    const error = row.locator("[data-error-text]");
    expect(await error.getAttribute("title")).toBe(long);
    const lines = await error.evaluate((e) => e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight));
    expect(lines).toBeLessThanOrEqual(2.01);
    await checkScreen(page, "errors-long");

    // A retry the program refuses leaves the row and says why.
    const refusal = "the sync session is restarting";
    await host.fail("retry_failed_mutation", refusal);
    try {
      await tabTo(page, row.getByRole("button", { name: "Retry" }));
      await page.keyboard.press("Enter");
      await textIs(page.locator(`[data-action-failure="${id}"] [role=alert]`), refusal);
      await shown(row);
      await checkScreen(page, "errors-retry-failed");
    } finally {
      await host.fail("retry_failed_mutation", null);
    }
    // Retried for good, the error line goes with the row.
    await row.getByRole("button", { name: "Retry" }).click();
    await gone(row);
    await gone(page.locator(`[data-action-failure="${id}"]`));
    // Dismissing from the keyboard: the row goes.
    const other = await host.addFailedChange({ fileName: "b.txt", errorMessage: "no room", kind: "delete" });
    await page.clock.runFor(10_000);
    await shown(page.locator(`[data-mutation="${other}"]`));
    await tabTo(page, page.locator(`[data-mutation="${other}"]`).getByRole("button", { name: "Dismiss" }));
    await page.keyboard.press("Enter");
    await gone(page.locator(`[data-mutation="${other}"]`));
  });

  it("filters activity and marks notifications read from the keyboard", async () => {
    await host.addActivity({ kind: "lock_released", fileName: "budget.xlsx", byUser: "ana" });
    const page = await view("activity");
    await tabTo(page, page.locator("[data-filter=locks]"));
    await page.keyboard.press("Enter");
    expect(await page.locator("[data-filter=locks]").getAttribute("aria-pressed")).toBe("true");
    await shown(page.locator("tbody [data-file-name]", { hasText: "budget.xlsx" }));
    await tabTo(page, page.getByRole("textbox", { name: "Filter files" }));
    await page.keyboard.type("nothing");
    await tabTo(page, page.getByRole("button", { name: "Clear search" }));
    await page.keyboard.press("Enter");
    expect(await page.getByRole("textbox", { name: "Filter files" }).inputValue()).toBe("");
    await tabTo(page, page.locator("[data-nav=notifications]"), { back: true });
    await page.keyboard.press("Enter");
    await tabTo(page, page.getByRole("button", { name: "Mark all read" }));
    await page.keyboard.press("Enter");
    await gone(page.locator("[data-unread]"));
  });
});
