// A running browser test host: the headless application against its own
// test server, serving the built page and the page contract on 127.0.0.1.
// Tests reach the program the way the page does (invoke) and seed what a
// page cannot reach through the host's control requests.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { expect } from "vitest";
import { TEST_LIMIT_MS } from "./limits";
import { distDir, hostBinary } from "./paths";

export interface HostInfo {
  url: string; // the page's origin
  serverUrl: string; // the test server's account address (what a user types)
  grpcUrl: string; // its sync endpoint
  username: string;
  password: string;
  token: string; // the bearer token sign-in hands out
  dataDir: string; // the program's data folder
  home: string; // the user's home: the default sync folder is home/Quenzil
}

export interface Invocation {
  cmd?: string;
  op?: string;
  args?: Record<string, unknown>;
  title?: string;
  label: string;
}

export interface ServerRequests {
  http: { method: string; path: string; authorization: string }[];
  grpc: { method: string; authorization: string }[];
}

export interface HostOptions {
  // The test server's drive (the seed format of testing/seed_file.h).
  seed?: unknown;
  // Extra arguments for the host program.
  args?: string[];
}

export class BrowserHost {
  private constructor(
    readonly info: HostInfo,
    private readonly child: ChildProcess,
    private readonly root: string,
    private readonly stderr: string[],
  ) {}

  static async start(options: HostOptions = {}): Promise<BrowserHost> {
    const root = mkdtempSync(join(tmpdir(), "quenzil-browser-"));
    const args = ["--dist", distDir(), ...(options.args ?? [])];
    if (options.seed !== undefined) {
      writeFileSync(join(root, "seed.json"), JSON.stringify(options.seed));
      args.push("--seed", join(root, "seed.json"));
    }
    // Everything the program keeps (data folder, sync folder, autostart
    // entry) stays under the test's own folder.
    const env = {
      ...process.env,
      HOME: join(root, "home"),
      XDG_DATA_HOME: join(root, "data"),
      XDG_CONFIG_HOME: join(root, "config"),
      XDG_CACHE_HOME: join(root, "cache"),
    };
    for (const dir of [env.HOME, env.XDG_DATA_HOME, env.XDG_CONFIG_HOME, env.XDG_CACHE_HOME]) {
      mkdirSync(dir, { recursive: true });
    }
    const child = spawn(hostBinary(), args, { stdio: ["pipe", "pipe", "pipe"], env });
    const stderr: string[] = [];
    child.stderr!.setEncoding("utf8");
    child.stderr!.on("data", (text: string) => {
      stderr.push(text);
      if (stderr.length > 200) stderr.shift();
    });
    const lines = createInterface({ input: child.stdout! });
    const info = await new Promise<HostInfo>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`the browser test host did not start:\n${stderr.join("")}`)), TEST_LIMIT_MS);
      child.once("exit", (code) => {
        clearTimeout(timer);
        reject(new Error(`the browser test host ended with ${code}:\n${stderr.join("")}`));
      });
      lines.once("line", (line) => {
        clearTimeout(timer);
        resolve(JSON.parse(line) as HostInfo);
      });
    });
    return new BrowserHost(info, child, root, stderr);
  }

  get url(): string {
    return this.info.url;
  }

  // What the host printed on its standard error lately (for failure notes).
  log(): string {
    return this.stderr.join("");
  }

  // Ends the host and fails unless it ended cleanly: a sanitizer's report
  // (a leak, a memory fault) at its end is the tests' failure too.
  async stop(): Promise<void> {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      const ended = new Promise((resolve) => this.child.once("exit", resolve));
      this.child.stdin!.end();
      this.child.kill("SIGTERM");
      await ended;
    }
    const { exitCode, signalCode } = this.child;
    rmSync(this.root, { recursive: true, force: true });
    if (exitCode !== 0) {
      throw new Error(`the browser test host ended with ${exitCode ?? signalCode}:\n${this.log()}`);
    }
  }

  private async request(method: string, path: string, body?: unknown): Promise<unknown> {
    const response = await fetch(this.url + path, {
      method,
      headers: body === undefined ? undefined : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text}`);
    return text === "" ? null : JSON.parse(text);
  }

  // Calls a command as the page would; resolves with its result, rejects
  // with its error text.
  async invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}, label = "main"): Promise<T> {
    const answer = (await this.request("POST", "/invoke", { cmd, args, label })) as { ok?: T; err?: string };
    if ("ok" in answer) return answer.ok as T;
    throw answer.err;
  }

  // Every command and dialog request the pages made, in arrival order.
  async invocations(): Promise<Invocation[]> {
    return (await this.request("GET", "/control/invocations")) as Invocation[];
  }

  // What the program asked of the desktop: folders opened, windows shown
  // or closed, exits, notifications and addresses opened in the browser.
  async shell(): Promise<{
    openedFolders: string[];
    windowCalls: string[];
    exitCodes: number[];
    notifications: { title: string; body: string }[];
    openedUrls: string[];
  }> {
    return (await this.request("GET", "/control/shell")) as {
      openedFolders: string[];
      windowCalls: string[];
      exitCodes: number[];
      notifications: { title: string; body: string }[];
      openedUrls: string[];
    };
  }

  // How many of those the host has not answered yet.
  async unanswered(): Promise<number> {
    return ((await this.request("GET", "/control/unanswered")) as { count: number }).count;
  }

  async calls(cmd: string): Promise<Invocation[]> {
    return (await this.invocations()).filter((i) => i.cmd === cmd);
  }

  // The next folder dialog answers `path` (null: the user cancelled).
  async answerNextFolderDialog(path: string | null): Promise<void> {
    await this.request("POST", "/control/folder-answer", { path });
  }

  // Answers of `cmd` are kept back until released (the command itself runs
  // at once; only its answer waits).
  async hold(cmd: string): Promise<void> {
    await this.request("POST", "/control/hold", { cmd });
  }

  // How many answers of `cmd` are kept back now.
  async held(cmd: string): Promise<number> {
    return ((await this.request("POST", "/control/held", { cmd })) as { count: number }).count;
  }

  // Gives the newest kept-back answer of `cmd`, or all of them (oldest
  // first); "all" also ends the holding.
  async release(cmd: string, which: "newest" | "all" = "all"): Promise<void> {
    await this.request("POST", "/control/release", { cmd, which });
  }

  // Until called again with null, every call of `cmd` is answered with the
  // error text `text` instead of being run (a failure the program cannot be
  // brought to here).
  async fail(cmd: string, text: string | null): Promise<void> {
    await this.request("POST", "/control/fail", { cmd, text });
  }

  // What opening the browser does from now on: "visits" (the user signs in
  // there, the default), "opens" (nobody signs in) or "none" (no browser can
  // be opened).
  async browser(mode: "visits" | "opens" | "none"): Promise<void> {
    await this.request("POST", "/control/browser", { mode });
  }

  // Sends an event to every page, as the program does.
  async emit(name: string, payload: unknown): Promise<void> {
    await this.request("POST", "/control/emit", { name, payload });
  }

  // The test server's next answer(s) for an HTTP path; `replace` drops
  // what was scripted before.
  async scriptHttp(
    path: string,
    answer: { status: number; body: string; times?: number; replace?: boolean },
  ): Promise<void> {
    await this.request("POST", "/control/http-script", { path, ...answer });
  }

  // What the test server received: HTTP requests (method, path) and sync
  // calls (method path), each with the authorization it carried ("" none).
  async serverRequests(): Promise<ServerRequests> {
    return (await this.request("GET", "/control/server-requests")) as ServerRequests;
  }

  // Seeds a change that failed for good into the running session (waiting,
  // bounded, for a session that is starting).
  async addFailedChange(change: { fileName: string; errorMessage: string; kind: string }): Promise<string> {
    let id = "";
    await expect
      .poll(
        async () => {
          try {
            id = ((await this.request("POST", "/control/failed-change", change)) as { mutationId: string }).mutationId;
          } catch {
            return false;
          }
          return true;
        },
        { timeout: TEST_LIMIT_MS, interval: 100 },
      )
      .toBe(true);
    return id;
  }

  // A conflict the mirror pass would have recorded.

  async addConflict(conflict: { fileName: string; conflictedCopyName: string }): Promise<void> {
    await this.request("POST", "/control/conflict", conflict);
  }

  // Publishes a status as the daemon does (stored, then sent as
  // "sync:status_changed"); fields not given keep the current value.
  async setStatus(status: Record<string, unknown>): Promise<void> {
    await this.request("POST", "/control/status", status);
  }

  // Records an activity entry as the daemon does (then "sync:activity").
  async addActivity(entry: {
    kind: string;
    fileName: string;
    byUser?: string | null;
    spaceName?: string | null;
    isMine?: boolean;
    detail?: string | null;
    at?: string;
  }): Promise<number> {
    return ((await this.request("POST", "/control/activity", entry)) as { id: number }).id;
  }

  // Signs in with the test account and completes setup through the commands,
  // as the wizard does (every space unless `spaceIds` names some, the
  // default folder); the daemon starts
  // unless `startSync` is false, so that no round of it publishes a status
  // in the middle of a test that sets its own.
  async completeSetup({ startSync = true, spaceIds }: { startSync?: boolean; spaceIds?: string[] } = {}): Promise<void> {
    await this.invoke("login", {
      serverUrl: this.info.serverUrl,
      username: this.info.username,
      password: this.info.password,
    });
    const spaces = await this.invoke<{ id: string }[]>("list_available_spaces");
    await this.invoke("set_selected_spaces", { spaceIds: spaceIds ?? spaces.map((s) => s.id) });
    if (startSync) await this.invoke("start_sync");
  }
}
