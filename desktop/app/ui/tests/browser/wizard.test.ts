// The setup wizard in a real browser against the test host and its test
// server: the server probe and its debounce, stale answers, the sign-in
// choices the server offers, the exact texts, and a new user's way from the
// server address to a running sync.
import { rmSync, mkdirSync, existsSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { hostForTests } from "./fixture";
import type { BrowserHost } from "./host";
import { focused, tabTo } from "./keyboard";
import { BOUND } from "./limits";
import { checkScreen } from "./screen_checks";
import { answered, gone, shown, textIs, textsAre, waitForCalls } from "./waits";

// Two spaces, one of them holding one file of 6 bytes.
const TWO_SPACES = {
  spaces: [
    { name: "Team", id: "space-team" },
    { name: "Archive", id: "space-archive" },
  ],
  files: [{ path: "Team/welcome.txt", content: "hello\n" }],
};

const HINT = "Enter your server address first — Microsoft or Google sign-in options appear below.";

describe("the Connect step", () => {
  const fixture = hostForTests();
  let host: BrowserHost;
  beforeAll(() => {
    host = fixture.host;
  });

  async function connectPage() {
    const { page } = await fixture.open({ clock: Date.now() });
    await shown(page.getByText("Connect your account"));
    return page;
  }

  it("probes once per pause in typing, with the address trimmed", async () => {
    const page = await connectPage();
    expect(await page.inputValue("#server")).toBe("https://");
    await textIs(page.locator(".text-hint"), HINT);
    const server = page.locator("#server");
    await server.fill("");
    await server.pressSequentially(`  ${host.info.serverUrl}  `);
    await page.clock.runFor(349);
    await answered(host, page);
    expect(await host.calls("get_auth_config")).toHaveLength(0);
    await page.clock.runFor(1);
    await waitForCalls(host, "get_auth_config", 1);
    await page.clock.runFor(5_000);
    await answered(host, page);
    const probes = await host.calls("get_auth_config");
    expect(probes.map((call) => call.args)).toEqual([{ serverUrl: host.info.serverUrl }]);
    await gone(page.getByText(HINT));
    await shown(page.getByRole("button", { name: "Sign in with Test SSO" }));
    await checkScreen(page, "wizard-connect");
  });

  it("does not probe an address the rule refuses, and warns before sending a password in clear", async () => {
    const page = await connectPage();
    const before = (await host.calls("get_auth_config")).length;
    for (const text of ["https://", "https://a", "HTTPS://drive.example.com", "ftp://drive.example.com"]) {
      await page.fill("#server", text);
      await page.clock.runFor(400);
      await shown(page.getByText(HINT));
    }
    await answered(host, page);
    expect(await host.calls("get_auth_config")).toHaveLength(before);

    // Typing without a pause sends nothing for the words on the way.
    await page.fill("#server", "http://drive.example.com");
    await shown(page.locator("[data-warning=clear-text]"));
    await page.fill("#server", host.info.serverUrl);
    await gone(page.locator("[data-warning=clear-text]"));
    await page.clock.runFor(350);
    await waitForCalls(host, "get_auth_config", before + 1);
    expect((await host.calls("get_auth_config")).at(-1)?.args).toEqual({ serverUrl: host.info.serverUrl });
  });

  it("applies only the answer for the latest address", async () => {
    const page = await connectPage();
    const stale = {
      allow_local_auth: true,
      desktop_external_auth_enabled: true,
      enable_per_user_watch: false,
      providers: [
        { id: "stale", label: "Stale SSO", icon: "key", login_path: "/x", desktop_login_path: "/y", configured: true },
      ],
    };
    await host.scriptHttp("/api/auth/config", { status: 200, body: JSON.stringify(stale) });
    await host.hold("get_auth_config");
    const before = (await host.calls("get_auth_config")).length;
    const loopbackName = host.info.serverUrl.replace("127.0.0.1", "localhost");
    await page.fill("#server", loopbackName);
    await page.clock.runFor(350);
    await waitForCalls(host, "get_auth_config", before + 1);
    await shown(page.getByText("Checking server…"));
    await checkScreen(page, "wizard-connect-checking");
    await page.fill("#server", host.info.serverUrl);
    await page.clock.runFor(350);
    await waitForCalls(host, "get_auth_config", before + 2);
    await expect.poll(() => host.held("get_auth_config"), BOUND).toBe(2);
    await host.release("get_auth_config", "newest");
    await shown(page.getByRole("button", { name: "Sign in with Test SSO" }));
    await host.release("get_auth_config", "all");
    await answered(host, page);
    expect(await page.getByText("Sign in with Stale SSO").count()).toBe(0);
    await shown(page.getByRole("button", { name: "Sign in with Test SSO" }));
  });

  it("offers what the server allows", async () => {
    const page = await connectPage();
    const config = (local: boolean, external: boolean) =>
      JSON.stringify({
        allow_local_auth: local,
        desktop_external_auth_enabled: external,
        enable_per_user_watch: false,
        providers: [
          { id: "ms", label: "Microsoft", icon: "m", login_path: "/a", desktop_login_path: "/b", configured: true },
          { id: "gg", label: "Google", icon: "g", login_path: "/c", desktop_login_path: "/d", configured: true },
        ],
      });
    const probe = async (text: string) => {
      await page.fill("#server", text);
      await page.clock.runFor(350);
      await answered(host, page);
    };

    await host.scriptHttp("/api/auth/config", { status: 200, body: config(true, true) });
    await probe(host.info.serverUrl);
    await textsAre(page.locator("form button[type=button]:not([aria-label])"), [
      "Sign in with Microsoft",
      "Sign in with Google",
    ]);
    await shown(page.getByText("or", { exact: true }));
    await shown(page.locator("#username"));
    // The tallest Connect step: both ways to sign in, two providers.
    await checkScreen(page, "wizard-connect-two-providers");

    await host.scriptHttp("/api/auth/config", { status: 200, body: config(false, true) });
    await probe(host.info.serverUrl.replace("127.0.0.1", "localhost"));
    await shown(page.getByRole("button", { name: "Sign in with Google" }));
    for (const missing of ["#username", "#password"]) await gone(page.locator(missing));
    await gone(page.getByRole("button", { name: "Connect →" }));
    await gone(page.getByText("or", { exact: true }));
    await checkScreen(page, "wizard-connect-providers-only");

    await host.scriptHttp("/api/auth/config", { status: 200, body: config(true, false) });
    await probe(host.info.serverUrl);
    await gone(page.getByRole("button", { name: "Sign in with Google" }));
    await shown(page.locator("#password"));
  });
});

describe("a provider's sign-in", () => {
  const fixture = hostForTests();

  it("opens the provider's page in the browser and goes on to the spaces", async () => {
    const host = fixture.host;
    const { page } = await fixture.open();
    await page.fill("#server", host.info.serverUrl);
    const button = page.getByRole("button", { name: "Sign in with Test SSO" });
    await shown(button);
    await host.hold("begin_external_login");
    await button.click();
    // While the sign-in runs, every provider button says so and takes no click.
    await shown(page.getByRole("button", { name: "Opening sign-in…" }));
    expect(await page.getByRole("button", { name: "Opening sign-in…" }).isDisabled()).toBe(true);
    await expect.poll(() => host.held("begin_external_login"), BOUND).toBe(1);
    await host.release("begin_external_login");
    await shown(page.getByText("Choose spaces to sync"));
    expect((await host.calls("begin_external_login")).at(-1)?.args).toEqual({
      serverUrl: host.info.serverUrl,
      providerId: "test-sso",
    });
    const shell = await host.shell();
    expect(shell.openedUrls).toHaveLength(1);
    expect(shell.openedUrls[0].startsWith(host.info.serverUrl)).toBe(true);
  });

  it("can be cancelled while the browser is out, and shows the address when no browser opens", async () => {
    const host = fixture.host;
    await host.invoke("logout", { deleteLocalOnly: false });
    const { page, problems } = await fixture.open();
    await page.fill("#server", host.info.serverUrl);
    const button = page.getByRole("button", { name: "Sign in with Test SSO" });
    await shown(button);

    // A browser opens, but nobody signs in there.
    await host.browser("opens");
    await button.click();
    await shown(page.getByText("Finish signing in in your browser."));
    await checkScreen(page, "wizard-connect-browser-waiting");
    const cancels = (await host.calls("cancel_external_login")).length;
    await page.getByRole("button", { name: "Cancel" }).click();
    await waitForCalls(host, "cancel_external_login", cancels + 1);
    await shown(button);
    expect(await button.isEnabled()).toBe(true);
    // The cancelled sign-in ends, and its ending is not shown as an error.
    await answered(host, page);
    expect(await page.getByRole("alert").count()).toBe(0);
    expect(await host.invoke("is_setup_complete")).toBe(false);

    // No browser at all: the address to open by hand.
    await host.browser("none");
    await button.click();
    const address = page.getByRole("textbox", { name: "Sign-in address" });
    await shown(address);
    const opened = (await host.shell()).openedUrls;
    expect(await address.inputValue()).toBe(opened.at(-1));
    await shown(page.getByText("No browser could be opened. Open this address in a browser to sign in:"));
    // The panel comes into sight whole: its Cancel is not left under the
    // fade that marks more below.
    const cancel = page.getByRole("button", { name: "Cancel" });
    await expect.poll(() => cancel.evaluate(uncoveredInItsStep), BOUND).toBe(true);
    await checkScreen(page, "wizard-connect-browser-by-hand");
    await page.getByRole("button", { name: "Cancel" }).click();
    await shown(button);
    await answered(host, page);
    expect(await page.getByRole("alert").count()).toBe(0);
    await host.browser("visits");
    expect(problems).toEqual([]);
  });
});

// Whether `element` lies whole inside the visible part of its wizard step,
// with no fade drawn over it.
function uncoveredInItsStep(element: Element): boolean {
  const box = element.getBoundingClientRect();
  const step = element.closest("[data-step-body]");
  if (!step) return false;
  const seen = step.getBoundingClientRect();
  if (box.top < seen.top || box.bottom > seen.bottom) return false;
  return [...step.querySelectorAll(".scroll-fade")].every((fade) => {
    const over = fade.getBoundingClientRect();
    return over.bottom <= box.top || over.top >= box.bottom;
  });
}

describe("a new user", () => {
  const fixture = hostForTests({ seed: TWO_SPACES });
  let host: BrowserHost;
  beforeAll(() => {
    host = fixture.host;
  });

  it("signs in, picks spaces and a folder, and starts syncing from the window alone", async () => {
    const { page, problems } = await fixture.open();
    await shown(page.getByText("Connect your account"));
    await page.fill("#server", ` ${host.info.serverUrl} `);
    await page.fill("#username", ` ${host.info.username} `);
    await page.fill("#password", host.info.password);
    await shown(page.getByRole("button", { name: "Sign in with Test SSO" }));
    await page.keyboard.press("Enter");

    await shown(page.getByText("Choose spaces to sync"));
    expect((await host.calls("login")).at(-1)?.args).toEqual({
      serverUrl: host.info.serverUrl,
      username: host.info.username,
      password: host.info.password,
    });
    await shown(page.getByRole("checkbox", { name: /Archive/ }));
    await checkScreen(page, "wizard-spaces");
    await page.getByText("Deselect all").click();
    expect(await page.getByRole("button", { name: "Continue →" }).isDisabled()).toBe(true);
    await page.getByRole("checkbox", { name: /Archive/ }).click();
    await page.getByRole("checkbox", { name: /Team/ }).click();
    await textIs(page.getByText(/selected$/), "2 selected");
    await page.getByRole("button", { name: "Continue →" }).click();

    await shown(page.getByText("Choose sync folder"));
    expect((await host.calls("set_selected_spaces")).at(-1)?.args).toEqual({
      spaceIds: ["space-archive", "space-team"],
    });
    await textIs(page.locator("[data-folder-text]"), "~/Quenzil");
    const folder = join(host.info.home, "Documents", "Synced");
    await host.answerNextFolderDialog(folder);
    await page.getByRole("button", { name: "Browse…" }).click();
    // The test's home is not under /home, so the folder shows by its last
    // two names.
    await textIs(page.locator("[data-folder-text]"), "…/Documents/Synced");
    const dialog = (await host.invocations()).filter((call) => call.op === "pick_folder").at(-1);
    expect(dialog?.title).toBe("Choose sync folder");
    await checkScreen(page, "wizard-folder");
    await page.getByRole("button", { name: "Start Syncing →" }).click();

    await shown(page.locator("[data-status-card]"));
    expect((await host.calls("set_sync_folder")).at(-1)?.args).toEqual({ path: folder });
    await waitForCalls(host, "start_sync", 1);
    // The daemon runs: the sync server sees the session's calls with the
    // token that sign-in got.
    await expect
      .poll(async () => (await host.serverRequests()).grpc.filter((c) => c.authorization === `Bearer ${host.info.token}`).length, BOUND)
      .toBeGreaterThan(0);
    expect(problems).toEqual([]);
  });

  it("stops before starting the sync when the folder cannot be saved", async () => {
    // Signing in again as the same user keeps the set-up account: sign out
    // first, so this user is new again.
    await host.invoke("logout", { deleteLocalOnly: false });
    await host.invoke("login", {
      serverUrl: host.info.serverUrl,
      username: host.info.username,
      password: host.info.password,
    });
    await host.emit("auth:state_changed", { isAuthenticated: true, isSetupComplete: false });
    const { page } = await fixture.open();
    await shown(page.getByText("Connect your account"));
    await page.fill("#server", host.info.serverUrl);
    await page.fill("#username", host.info.username);
    await page.fill("#password", host.info.password);
    await page.getByRole("button", { name: "Connect →" }).click();
    const team = page.getByRole("checkbox", { name: /Team/ });
    await shown(team);
    if ((await team.getAttribute("aria-checked")) !== "true") await team.click();
    await page.getByRole("button", { name: "Continue →" }).click();
    await shown(page.getByText("Choose sync folder"));
    // The account file turns into a folder: saving the account fails.
    const accountFile = join(host.info.dataDir, "auth.json");
    expect(existsSync(accountFile)).toBe(true);
    rmSync(accountFile);
    mkdirSync(accountFile);
    const starts = (await host.calls("start_sync")).length;
    await host.answerNextFolderDialog(join(host.info.home, "Elsewhere"));
    await page.getByRole("button", { name: "Browse…" }).click();
    await textIs(page.locator("[data-folder-text]"), "…/home/Elsewhere");
    await page.getByRole("button", { name: "Start Syncing →" }).click();
    const alert = page.getByRole("alert");
    await shown(alert);
    const text = (await alert.textContent()) ?? "";
    expect(text.startsWith("failed to write auth config to ")).toBe(true);
    expect(await page.getByRole("button", { name: "Start Syncing →" }).isEnabled()).toBe(true);
    await answered(host, page);
    expect(await host.calls("start_sync")).toHaveLength(starts);
    await checkScreen(page, "wizard-folder-error");
    rmSync(accountFile, { recursive: true });
  });
});

describe("the wizard's words", () => {
  const fixture = hostForTests({ seed: TWO_SPACES });
  let host: BrowserHost;
  beforeAll(() => {
    host = fixture.host;
  });

  // Runs `click` with the answers of `cmd` held back, waits for `busy` on
  // the button named `button`, then lets the answer through.
  async function whileHeld(page: Page, cmd: string, button: string, busy: string, click: () => Promise<void>) {
    await host.hold(cmd);
    await click();
    const running = page.getByRole("button", { name: busy });
    await shown(running);
    expect(await running.isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: button }).count()).toBe(0);
    await expect.poll(() => host.held(cmd), BOUND).toBe(1);
    await host.release(cmd);
  }

  async function signIn(page: Page) {
    await page.fill("#server", host.info.serverUrl);
    await page.fill("#username", host.info.username);
    await page.fill("#password", host.info.password);
    await whileHeld(page, "login", "Connect →", "Connecting…", () =>
      page.getByRole("button", { name: "Connect →" }).click(),
    );
    await shown(page.getByText("Choose spaces to sync"));
  }

  it("says what each step asks, what runs, and starts afresh on the way back", async () => {
    const { page } = await fixture.open();
    await textIs(page.locator("h1"), "Quenzil");
    await shown(page.getByText("Connect your account", { exact: true }));
    await textsAre(page.locator("form label"), ["Server", "Username", "Password"]);
    expect(await page.getAttribute("#server", "placeholder")).toMatch(/^https:\/\/./);
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("server");
    expect(await page.getAttribute("#username", "autocomplete")).toBe("username");
    expect(await page.getAttribute("#password", "placeholder")).toBe("••••••••");
    expect(await page.getAttribute("#password", "autocomplete")).toBe("current-password");
    expect(await page.getAttribute("#password", "type")).toBe("password");
    // A user name of blanks counts as typed.
    await page.fill("#server", host.info.serverUrl);
    await page.fill("#username", "  ");
    expect(await page.getByRole("button", { name: "Connect →" }).isDisabled()).toBe(true);
    await page.fill("#password", "x");
    expect(await page.getByRole("button", { name: "Connect →" }).isEnabled()).toBe(true);
    await page.fill("#password", "");

    await signIn(page);
    await shown(page.getByText("Select which spaces to mirror locally", { exact: true }));
    const team = page.getByRole("checkbox", { name: /Team/ });
    await textIs(team, `Team${"by " + host.info.username}1 docs6 B`);
    await textIs(page.getByRole("checkbox", { name: /Archive/ }), `Archive${"by " + host.info.username}0 docs0 B`);
    await page.getByText("Deselect all", { exact: true }).click();
    await gone(page.getByText(/selected$/));
    await page.getByText("Select all", { exact: true }).click();
    await textIs(page.getByText(/selected$/), "2 selected");

    // Back: an empty Connect form.
    await page.getByRole("button", { name: "Back" }).click();
    await shown(page.getByText("Connect your account", { exact: true }));
    expect(await page.inputValue("#server")).toBe("https://");
    expect(await page.inputValue("#username")).toBe("");
    expect(await page.inputValue("#password")).toBe("");

    await signIn(page);
    await shown(team);
    // Nothing was saved: nothing is selected.
    expect(await page.getByRole("button", { name: "Continue →" }).isDisabled()).toBe(true);
    await page.getByText("Select all", { exact: true }).click();
    await whileHeld(page, "set_selected_spaces", "Continue →", "Saving…", () =>
      page.getByRole("button", { name: "Continue →" }).click(),
    );
    await shown(page.getByText("Choose sync folder", { exact: true }));
    await shown(page.getByText("Files will be synced to your Mac / PC", { exact: true }));
    await shown(page.getByText("Folder", { exact: true }));
    await textIs(page.locator("[data-folder-text]"), "~/Quenzil");
    await shown(page.getByRole("button", { name: "Browse…" }));
    await shown(page.getByText("Quenzil will create this folder if it doesn't already exist.", { exact: true }));

    // Back: the spaces are read again.
    const reads = (await host.calls("list_available_spaces")).length;
    await page.getByRole("button", { name: "Back" }).click();
    await waitForCalls(host, "list_available_spaces", reads + 1);
    await shown(team);
    await page.getByRole("button", { name: "Continue →" }).click();
    await shown(page.getByText("Choose sync folder", { exact: true }));

    // No folder chosen: only the sync starts, in the folder sign-in stored.
    const folderSaves = (await host.calls("set_sync_folder")).length;
    await whileHeld(page, "start_sync", "Start Syncing →", "Starting…", () =>
      page.getByRole("button", { name: "Start Syncing →" }).click(),
    );
    await shown(page.locator("[data-status-card]"));
    await answered(host, page);
    expect(await host.calls("set_sync_folder")).toHaveLength(folderSaves);
    const folder = await host.invoke<{ path: string } | null>("get_sync_folder");
    expect(folder?.path).toBe(join(host.info.home, "Quenzil"));
  });
});

describe("the wizard by keyboard alone", () => {
  const fixture = hostForTests({ seed: TWO_SPACES });

  it("goes from the server address to a running sync without a mouse", async () => {
    const host = fixture.host;
    const { page } = await fixture.open();
    await shown(page.getByText("Connect your account"));
    expect(await focused(page.locator("#server"))).toBe(true);
    await page.keyboard.press("Control+A");
    await page.keyboard.type(host.info.serverUrl);
    await tabTo(page, page.locator("#username"));
    await page.keyboard.type(host.info.username);
    await tabTo(page, page.locator("#password"));
    await page.keyboard.type(host.info.password);
    // The provider's button is on the way to "Connect →", and so is "Back"
    // on the next step.
    await shown(page.getByRole("button", { name: "Sign in with Test SSO" }));
    await tabTo(page, page.getByRole("button", { name: "Connect →" }));
    await page.keyboard.press("Enter");

    const archive = page.getByRole("checkbox", { name: /Archive/ });
    await shown(archive);
    await tabTo(page, page.getByRole("button", { name: "Deselect all" }));
    await page.keyboard.press("Enter");
    await tabTo(page, archive);
    await page.keyboard.press("Space");
    expect(await archive.getAttribute("aria-checked")).toBe("true");
    await tabTo(page, page.getByRole("button", { name: "Continue →" }));
    await page.keyboard.press("Enter");

    await shown(page.getByText("Choose sync folder"));
    await tabTo(page, page.getByRole("button", { name: "Back" }), { back: true });
    await tabTo(page, page.getByRole("button", { name: "Start Syncing →" }));
    await page.keyboard.press("Enter");
    await shown(page.locator("[data-status-card]"));
    expect((await host.calls("set_selected_spaces")).at(-1)?.args).toEqual({ spaceIds: ["space-archive"] });
    await waitForCalls(host, "start_sync", 1);
  });
});
