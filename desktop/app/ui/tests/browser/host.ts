// A running browser test host: the headless application against its own
// test server, serving the built page and the page contract on 127.0.0.1.
// Tests reach the program the way the page does (invoke) and seed what a
// page cannot reach through the host's control requests.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { distDir, hostBinary } from "./paths";

export interface HostInfo {
  url: string; // the page's origin
  serverUrl: string; // the test server's account address (what a user types)
  username: string;
  password: string;
  dataDir: string;
  home: string;
}

export interface Invocation {
  cmd?: string;
  op?: string;
  args?: Record<string, unknown>;
  title?: string;
  label: string;
}

export interface HostOptions {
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
    const child = spawn(hostBinary(), ["--dist", distDir(), "--root", root, ...(options.args ?? [])], {
      stdio: ["pipe", "pipe", "pipe"],
    });
    const stderr: string[] = [];
    child.stderr!.setEncoding("utf8");
    child.stderr!.on("data", (text: string) => {
      stderr.push(text);
      if (stderr.length > 200) stderr.shift();
    });
    const lines = createInterface({ input: child.stdout! });
    const info = await new Promise<HostInfo>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`the browser test host did not start:\n${stderr.join("")}`)), 20_000);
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

  async stop(): Promise<void> {
    if (this.child.exitCode === null) {
      const ended = new Promise((resolve) => this.child.once("exit", resolve));
      this.child.stdin!.end();
      this.child.kill("SIGTERM");
      await ended;
    }
    rmSync(this.root, { recursive: true, force: true });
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

  async calls(cmd: string): Promise<Invocation[]> {
    return (await this.invocations()).filter((i) => i.cmd === cmd);
  }

  // The next folder dialog answers `path` (null: the user cancelled).
  async answerNextFolderDialog(path: string | null): Promise<void> {
    await this.request("POST", "/control/folder-answer", { path });
  }

  // Answers of `cmd` are kept back until release(cmd) (the command itself runs).
  async hold(cmd: string): Promise<void> {
    await this.request("POST", "/control/hold", { cmd });
  }

  async release(cmd: string): Promise<void> {
    await this.request("POST", "/control/release", { cmd });
  }

  // Sends an event to every page, as the program does.
  async emit(name: string, payload: unknown): Promise<void> {
    await this.request("POST", "/control/emit", { name, payload });
  }

  // The test server's next answer(s) for an HTTP path.
  async scriptHttp(path: string, answer: { status: number; body: string; times?: number }): Promise<void> {
    await this.request("POST", "/control/http-script", { path, ...answer });
  }

  // The HTTP requests the test server received: method and path.
  async serverRequests(): Promise<{ method: string; path: string; authorization: string }[]> {
    return (await this.request("GET", "/control/server-requests")) as {
      method: string;
      path: string;
      authorization: string;
    }[];
  }

  // Seeds: a change that failed for good, a conflict, the status.
  async addFailedChange(change: { fileName: string; errorMessage: string; kind: string }): Promise<string> {
    const answer = (await this.request("POST", "/control/failed-change", change)) as { mutationId: string };
    return answer.mutationId;
  }

  async addConflict(conflict: { fileName: string; conflictedCopyName: string }): Promise<void> {
    await this.request("POST", "/control/conflict", conflict);
  }

  async setStatus(status: Record<string, unknown>): Promise<void> {
    await this.request("POST", "/control/status", status);
  }

  async readFile(relativeToDataDir: string): Promise<string | null> {
    const answer = (await this.request("POST", "/control/read-data-file", { path: relativeToDataDir })) as {
      text: string | null;
    };
    return answer.text;
  }

  // Signs in with the test account and completes setup through the commands,
  // as the wizard does; the daemon starts.
  async completeSetup(): Promise<void> {
    await this.invoke("login", {
      serverUrl: this.info.serverUrl,
      username: this.info.username,
      password: this.info.password,
    });
    const spaces = await this.invoke<{ id: string }[]>("list_available_spaces");
    await this.invoke("set_selected_spaces", { spaceIds: spaces.map((s) => s.id) });
    await this.invoke("start_sync");
  }
}
