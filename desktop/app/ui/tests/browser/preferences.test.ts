// The preferences window's screen in a real browser against the test host:
// the unit conversions, the switches, Save with all nine settings and the
// settings file it writes, the immediate actions, and the sign-out dialog.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { hostForTests } from "./fixture";
import type { BrowserHost } from "./host";
import { focused, tabTo } from "./keyboard";
import { BOUND } from "./limits";
import { checkScreen, PREFERENCES_SIZES } from "./screen_checks";
import { answered, gone, shown, textIs, textsAre, waitForCalls } from "./waits";

const NINE = [
  "launchAtLogin",
  "downloadBpsLimit",
  "uploadBpsLimit",
  "notifyUploads",
  "notifyConflicts",
  "notifyLockEvents",
  "notifyErrors",
  "syncMode",
  "storageBudgetBytes",
];

describe("the preferences window", () => {
  const fixture = hostForTests({ seed: { spaces: [{ name: "Team", id: "space-team" }] } }, (host) =>
    host.completeSetup({ startSync: false }),
  );
  let host: BrowserHost;
  beforeAll(() => {
    host = fixture.host;
  });

  async function preferences(tab?: string) {
    const { page } = await fixture.open({ label: "preferences", clock: Date.now() });
    await shown(page.getByRole("heading", { name: "Preferences" }));
    await waitForCalls(host, "get_settings", 1);
    await answered(host, page);
    if (tab) await page.getByRole("tab", { name: tab }).click();
    return page;
  }

  async function settingsNow() {
    return host.invoke<Record<string, unknown>>("get_settings");
  }

  async function saveAndRead(page: Page) {
    const saves = (await host.calls("save_settings")).length;
    await page.getByRole("button", { name: "Save" }).click();
    await textIs(page.getByRole("button", { name: /Sav/ }), "Saved");
    await waitForCalls(host, "save_settings", saves + 1);
    const sent = (await host.calls("save_settings")).at(-1)?.args?.settings as Record<string, unknown>;
    expect(Object.keys(sent)).toEqual(NINE);
    const file = JSON.parse(readFileSync(join(host.info.dataDir, "settings.json"), "utf8"));
    expect(file).toEqual(sent);
    await page.clock.runFor(2_000);
    await textIs(page.getByRole("button", { name: /Sav/ }), "Save");
    return sent;
  }

  it("shows the account and keeps the footer off its tab", async () => {
    const page = await preferences();
    const user = await host.invoke<{ username: string; email: string; serverUrl: string }>("get_current_user");
    await textIs(page.locator("[data-username]"), user.username);
    await textIs(page.locator("[data-email]"), user.email);
    await textIs(page.locator("[data-server]"), user.serverUrl);
    expect(await page.getByRole("button", { name: "Save" }).count()).toBe(0);
    await page.getByRole("tab", { name: "Bandwidth" }).click();
    await shown(page.getByRole("button", { name: "Save" }));
    await checkScreen(page, "prefs-bandwidth", { sizes: PREFERENCES_SIZES });
    await page.getByRole("tab", { name: "Account" }).click();
    await checkScreen(page, "prefs-account", { sizes: PREFERENCES_SIZES });
    await page.getByRole("tab", { name: "Notifications" }).click();
    await checkScreen(page, "prefs-notifications", { sizes: PREFERENCES_SIZES });
    await page.getByRole("tab", { name: "Advanced" }).click();
    await checkScreen(page, "prefs-advanced", { sizes: PREFERENCES_SIZES });
  });

  it("converts the limits and the budget between bytes and the units shown", async () => {
    await host.invoke("save_settings", {
      settings: { ...(await settingsNow()), downloadBpsLimit: 1_572_864, uploadBpsLimit: 0, storageBudgetBytes: 5_368_709_120 },
    });
    const page = await preferences("Bandwidth");
    const download = page.locator("#download-limit");
    const upload = page.locator("#upload-limit");
    expect(await download.inputValue()).toBe("1.5");
    expect(await upload.inputValue()).toBe("");
    expect(await upload.getAttribute("placeholder")).toBe("Unlimited");
    await download.fill("2.5");
    await upload.fill("0.5");
    let sent = await saveAndRead(page);
    expect(sent.downloadBpsLimit).toBe(2_621_440);
    expect(sent.uploadBpsLimit).toBe(524_288);
    await download.fill("");
    await download.blur();
    expect(await download.inputValue()).toBe("");
    sent = await saveAndRead(page);
    expect(sent.downloadBpsLimit).toBe(0);

    const settings = await settingsNow();
    await page.getByRole("tab", { name: "Sync" }).click();
    if (settings.syncMode === "onDemand") {
      const budget = page.locator("#storage-budget");
      expect(await budget.inputValue()).toBe("5");
      await budget.fill("0.5");
      await budget.blur();
      expect(await budget.inputValue()).toBe("1");
      sent = await saveAndRead(page);
      expect(sent.storageBudgetBytes).toBe(536_870_912);
    }
  });

  it("flips the notification switches and launch at login in memory until Save", async () => {
    const page = await preferences("Notifications");
    const before = await settingsNow();
    const toggles = ["Uploads", "Conflicts", "Locks", "Errors"];
    for (const label of toggles) {
      await page.locator(`[data-toggle="${label}"]`).click();
    }
    expect(await settingsNow()).toEqual(before);
    await page.getByRole("tab", { name: "Advanced" }).click();
    await page.locator('[data-toggle="Launch at login"]').click();
    const sent = await saveAndRead(page);
    expect(sent.notifyUploads).toBe(!before.notifyUploads);
    expect(sent.notifyConflicts).toBe(!before.notifyConflicts);
    expect(sent.notifyLockEvents).toBe(!before.notifyLockEvents);
    expect(sent.notifyErrors).toBe(!before.notifyErrors);
    expect(sent.launchAtLogin).toBe(!before.launchAtLogin);
    // Launch at login lives in the desktop's autostart entry.
    expect((await settingsNow()).launchAtLogin).toBe(sent.launchAtLogin);
    await page.getByRole("button", { name: "Open config folder" }).click();
    await waitForCalls(host, "open_config_folder", 1);
  });

  it("offers files on demand only where this build has it", async () => {
    const page = await preferences("Sync");
    const capabilities = await host.invoke<{ onDemandAvailable: boolean; platform: string }>("get_sync_capabilities");
    const toggle = page.locator('[data-toggle="Files on demand"]');
    if (capabilities.onDemandAvailable) {
      expect(await toggle.getAttribute("aria-disabled")).toBe("false");
      await gone(page.locator("[data-note=on-demand-unavailable]"));
    } else {
      expect(await toggle.getAttribute("aria-disabled")).toBe("true");
      expect(await toggle.getAttribute("aria-checked")).toBe("false");
      const ending =
        capabilities.platform === "windows"
          ? " Windows Cloud Files provider (build with --features cfapi)"
          : capabilities.platform === "macos"
            ? " macOS File Provider extension (build with --features fileprovider)"
            : " platform provider";
      await textIs(
        page.locator("[data-note=on-demand-unavailable]"),
        `Files on demand isn't available in this build. It needs the${ending}. Everything else works normally; files sync in full.`,
      );
      await toggle.click();
      expect(await toggle.getAttribute("aria-checked")).toBe("false");
    }
    await checkScreen(page, "prefs-sync", { sizes: PREFERENCES_SIZES });
  });

  it("refreshes at once and holds the button for 1.2 s after the answer", async () => {
    const page = await preferences("Sync");
    await page.getByRole("button", { name: "Sync now" }).click();
    await waitForCalls(host, "sync_now", 1);
    await answered(host, page);
    await textIs(page.getByRole("button", { name: /Sync now|Refreshing/ }), "Refreshing…");
    await page.clock.runFor(1_199);
    await textIs(page.getByRole("button", { name: /Sync now|Refreshing/ }), "Refreshing…");
    await page.clock.runFor(1);
    await textIs(page.getByRole("button", { name: /Sync now|Refreshing/ }), "Sync now");
  });

  it("changes the sync folder at once through the folder dialog", async () => {
    const page = await preferences("Sync");
    const folder = join(host.info.home, "Other Sync");
    await host.answerNextFolderDialog(folder);
    await page.getByRole("button", { name: "Change" }).click();
    await textIs(page.locator("[data-folder-text]"), "~/Other Sync");
    expect((await host.calls("set_sync_folder")).at(-1)?.args).toEqual({ path: folder });
    const dialog = (await host.invocations()).filter((call) => call.op === "pick_folder").at(-1);
    expect(dialog?.title).toBeUndefined();
    await host.answerNextFolderDialog(null);
    const sets = (await host.calls("set_sync_folder")).length;
    await page.getByRole("button", { name: "Change" }).click();
    await answered(host, page);
    expect(await host.calls("set_sync_folder")).toHaveLength(sets);
    await host.invoke("set_sync_folder", { path: join(host.info.home, "Quenzil") });
  });

  it("closes on Cancel without saving", async () => {
    const page = await preferences("Advanced");
    const saves = (await host.calls("save_settings")).length;
    await page.locator('[data-toggle="Launch at login"]').click();
    await page.getByRole("button", { name: "Cancel" }).click();
    await waitForCalls(host, "close_preferences_window", 1);
    expect(await host.calls("save_settings")).toHaveLength(saves);
  });

  it("words every tab, and the budget only while files stay on demand", async () => {
    const page = await preferences("Sync");
    const content = page.locator("[data-tab]");
    await textsAre(content.locator("h3"), ["Refresh", "Sync folder", "Keep at most (GB on this device)"]);
    await shown(page.getByText("Changes normally arrive on their own within seconds.", { exact: true }));
    await shown(
      page.getByText("To change which spaces sync to this device, go to the Spaces view in the main window.", {
        exact: true,
      }),
    );
    await shown(
      page.getByText(
        "0 = unlimited. Least-recently-opened files are removed first; pinned files and unsaved edits are never removed.",
        { exact: true },
      ),
    );
    const onDemand = page.locator('[data-toggle="Files on demand"]');
    await textIs(
      onDemand,
      "Files on demandKeep files in the cloud until you open them. Saves disk space; opening a file downloads it.",
    );
    const budget = page.locator("#storage-budget");
    const shownBudget = await budget.inputValue();
    await onDemand.click();
    expect(await onDemand.getAttribute("aria-checked")).toBe("false");
    await gone(budget);
    await onDemand.click();
    expect(await budget.inputValue()).toBe(shownBudget);

    await page.getByRole("tab", { name: "Bandwidth" }).click();
    await textsAre(content.locator("h3"), ["Download limit (MB/s)", "Upload limit (MB/s)"]);
    expect(await content.getByText("0 = unlimited", { exact: true }).count()).toBe(2);

    await page.getByRole("tab", { name: "Notifications" }).click();
    await textsAre(content.locator("[data-toggle]"), [
      "UploadsNotify when files finish uploading",
      "ConflictsNotify when sync conflicts are detected",
      "LocksNotify when files are checked out or in",
      "ErrorsNotify when sync errors occur",
    ]);

    await page.getByRole("tab", { name: "Advanced" }).click();
    await textsAre(content.locator("[data-toggle]"), ["Launch at loginStart Quenzil automatically when you log in"]);

    // The sign-out dialog waits for the plan before it lets the user go on.
    await page.getByRole("tab", { name: "Account" }).click();
    await host.hold("get_sign_out_plan");
    await page.getByRole("button", { name: "Sign out" }).click();
    const dialog = page.getByRole("dialog");
    await shown(dialog.getByText("Checking for unsynced files…", { exact: true }));
    expect(await dialog.getByRole("button", { name: "Sign out" }).isDisabled()).toBe(true);
    await checkScreen(page, "prefs-sign-out-checking", { sizes: PREFERENCES_SIZES });
    await expect.poll(() => host.held("get_sign_out_plan"), BOUND).toBe(1);
    await host.release("get_sign_out_plan");
    await gone(dialog.getByText("Checking for unsynced files…"));
    expect(await dialog.getByRole("button", { name: "Sign out" }).isEnabled()).toBe(true);
    const logouts = (await host.calls("logout")).length;
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await gone(dialog);
    expect(await host.calls("logout")).toHaveLength(logouts);
  });

  it("says why a save, a folder change or a sign-out failed", async () => {
    const page = await preferences("Notifications");
    await host.fail("save_settings", "the settings file cannot be written");
    try {
      await page.locator('[data-toggle="Uploads"]').click();
      await page.getByRole("button", { name: "Save" }).click();
      await textIs(page.getByRole("alert"), "the settings file cannot be written");
      await shown(page.getByRole("button", { name: "Save" }));
      await checkScreen(page, "prefs-save-failed", { sizes: PREFERENCES_SIZES });
    } finally {
      await host.fail("save_settings", null);
    }
    // A save that works clears it.
    await page.getByRole("button", { name: "Save" }).click();
    await textIs(page.getByRole("button", { name: /Sav/ }), "Saved");
    await gone(page.getByRole("alert"));

    await page.getByRole("tab", { name: "Sync" }).click();
    const shownFolder = await page.locator("[data-folder-text]").textContent();
    await host.fail("set_sync_folder", "the folder is inside another sync folder");
    try {
      await host.answerNextFolderDialog(join(host.info.home, "Elsewhere"));
      await page.getByRole("button", { name: "Change" }).click();
      await textIs(page.getByRole("alert"), "the folder is inside another sync folder");
      expect(await page.locator("[data-folder-text]").textContent()).toBe(shownFolder);
      await checkScreen(page, "prefs-folder-failed", { sizes: PREFERENCES_SIZES });
    } finally {
      await host.fail("set_sync_folder", null);
    }

    await page.getByRole("tab", { name: "Account" }).click();
    await host.fail("logout", "the sync folder is busy");
    try {
      await page.getByRole("button", { name: "Sign out" }).click();
      const dialog = page.getByRole("dialog");
      await dialog.getByRole("button", { name: "Sign out" }).click();
      await textIs(dialog.getByRole("alert"), "the sync folder is busy");
      expect(await dialog.getByRole("button", { name: "Sign out" }).isEnabled()).toBe(true);
      expect(await host.invoke("is_setup_complete")).toBe(true);
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await gone(dialog);
    } finally {
      await host.fail("logout", null);
    }
  });

  it("can be used from the keyboard alone", async () => {
    const page = await preferences();
    const account = page.getByRole("tab", { name: "Account" });
    await tabTo(page, account);
    // The arrows move between the tabs; Tab goes on into the tab's content.
    await page.keyboard.press("ArrowRight");
    expect(await focused(page.getByRole("tab", { name: "Sync" }))).toBe(true);
    await page.keyboard.press("End");
    const advanced = page.getByRole("tab", { name: "Advanced" });
    expect(await focused(advanced)).toBe(true);
    expect(await advanced.getAttribute("aria-selected")).toBe("true");
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("ArrowLeft");
    expect(await page.getByRole("tab", { name: "Bandwidth" }).getAttribute("aria-selected")).toBe("true");
    await tabTo(page, page.locator("#download-limit"));
    await page.keyboard.type("3");
    await tabTo(page, page.getByRole("tab", { name: "Bandwidth" }), { back: true });
    await page.keyboard.press("ArrowRight");
    const uploads = page.locator('[data-toggle="Uploads"]');
    await tabTo(page, uploads);
    const was = await uploads.getAttribute("aria-checked");
    await page.keyboard.press("Space");
    expect(await uploads.getAttribute("aria-checked")).toBe(was === "true" ? "false" : "true");
    await tabTo(page, page.getByRole("button", { name: "Save" }));
    const saves = (await host.calls("save_settings")).length;
    await page.keyboard.press("Enter");
    await waitForCalls(host, "save_settings", saves + 1);
    expect((await host.calls("save_settings")).at(-1)?.args?.settings).toMatchObject({ downloadBpsLimit: 3 * 1_048_576 });

    // The sign-out dialog keeps the keyboard in it and Escape leaves it.
    await tabTo(page, page.getByRole("tab", { name: "Notifications" }), { back: true });
    await page.keyboard.press("Home");
    await tabTo(page, page.getByRole("button", { name: "Sign out" }));
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("dialog");
    await shown(dialog);
    expect(await focused(dialog.getByRole("button", { name: "Cancel" }))).toBe(true);
    await tabTo(page, dialog.getByRole("button", { name: "Sign out" }));
    await page.keyboard.press("Tab");
    expect(await focused(dialog.getByRole("button", { name: "Cancel" }))).toBe(true);
    await page.keyboard.press("Escape");
    await gone(dialog);
    expect(await focused(page.getByRole("button", { name: "Sign out" }))).toBe(true);
  });

  it("counts the files only this computer has and signs out", async () => {
    const settings = await settingsNow();
    const root = join(host.info.home, "Quenzil");
    mkdirSync(root, { recursive: true });
    writeFileSync(join(root, "draft.txt"), "only here");
    const plan = await host.invoke<{ clearsLocalFiles: boolean; localOnlyCount: number }>("get_sign_out_plan");
    const main = await fixture.open();
    await shown(main.page.locator("[data-status-card]"));
    const page = await preferences();
    await page.getByRole("button", { name: "Sign out" }).click();
    const dialog = page.getByRole("dialog");
    await shown(dialog.getByText("Sign out of Quenzil?"));
    await waitForCalls(host, "get_sign_out_plan", 2);
    await textIs(
      dialog.locator("p").first(),
      plan.clearsLocalFiles
        ? "Your files stay on the server. The local copies are removed and come back the next time you sign in."
        : "Your files stay on the server, and the copies in your sync folder are left as they are.",
    );
    if (settings.syncMode === "onDemand") {
      expect(plan).toEqual({ clearsLocalFiles: true, localOnlyCount: 1 });
      await textIs(dialog.locator("label .font-medium"), "Also delete 1 unsynced file");
      await textIs(
        dialog.locator("label .text-amber-800"),
        "This file exists only on this PC and has never been uploaded. Deleting it cannot be undone.",
      );
      await dialog.getByRole("checkbox").check();
    }
    await checkScreen(page, "prefs-sign-out", { sizes: PREFERENCES_SIZES });
    await dialog.getByRole("button", { name: "Sign out" }).click();
    await waitForCalls(host, "logout", 1);
    await waitForCalls(host, "close_preferences_window", 1);
    expect((await host.calls("logout")).at(-1)?.args).toEqual({ deleteLocalOnly: settings.syncMode === "onDemand" });
    // The main window returns to the wizard at the program's event.
    await shown(main.page.getByText("Connect your account"));
    expect(await host.invoke("is_setup_complete")).toBe(false);
  });
});
