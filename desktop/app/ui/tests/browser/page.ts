// A page of the interface in the run's one browser, on a host: a fresh
// context (its own local storage) with the page contract installed, and the
// page's console errors and refused resources collected.
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { inject } from "vitest";
import type { BrowserHost } from "./host";
import { initScript } from "./init_script";
import { TEST_LIMIT_MS } from "./limits";
import { artifactsDir } from "./paths";

let browser: Promise<Browser> | null = null;

// The run's browser, connected once per test file.
export function sharedBrowser(): Promise<Browser> {
  browser ??= chromium.connect(inject("wsEndpoint"));
  return browser;
}

export interface OpenPage {
  page: Page;
  context: BrowserContext;
  problems: string[]; // console errors, page errors, refused resources
  close(): Promise<void>;
}

export interface OpenOptions {
  label?: "main" | "preferences";
  // Installs the page clock before the page loads, standing at this time:
  // only runFor (and the like) moves it.
  clock?: Date | number;
  colorScheme?: "light" | "dark";
  viewport?: { width: number; height: number };
  // Reuse this context (its local storage) instead of a fresh one.
  context?: BrowserContext;
}

export async function openPage(host: BrowserHost, options: OpenOptions = {}): Promise<OpenPage> {
  const label = options.label ?? "main";
  const ownContext = !options.context;
  const context =
    options.context ??
    (await (await sharedBrowser()).newContext({
      viewport: options.viewport ?? (label === "preferences" ? { width: 560, height: 520 } : { width: 900, height: 600 }),
      colorScheme: options.colorScheme ?? "light",
    }));
  context.setDefaultTimeout(TEST_LIMIT_MS);
  const page = await context.newPage();
  const problems: string[] = [];
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console: ${message.text()}`);
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  if (options.clock !== undefined) {
    const time = typeof options.clock === "number" ? options.clock : options.clock.getTime();
    await page.clock.install({ time: time - 60_000 });
    await page.clock.pauseAt(time);
  }
  await page.addInitScript(initScript(label));
  await page.goto(`${host.url}/index.html`);
  await page.waitForFunction(() => (window as unknown as { __quenzilEventsOpen: boolean }).__quenzilEventsOpen, null, {
    timeout: TEST_LIMIT_MS,
  });
  return {
    page,
    context,
    problems,
    close: async () => {
      await page.close();
      if (ownContext) await context.close();
    },
  };
}

// Saves what the page shows as NAME.png under the artifacts folder (NAME
// may name a subfolder).
export async function screenshot(page: Page, name: string): Promise<void> {
  const path = join(artifactsDir(), `${name}.png`);
  mkdirSync(dirname(path), { recursive: true });
  await page.screenshot({ path });
}
