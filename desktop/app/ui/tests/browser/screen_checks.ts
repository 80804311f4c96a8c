// The machine checks every screen the browser tests reach goes through, in
// both appearances and at both window sizes of its window, on the page as it
// stands (no reload): axe-core with no serious or critical violation, and
// the page inspection (page_inspection.ts): readable text against what is
// really behind it, nothing sideways out of the window, primary buttons in
// reach. Each combination leaves a screenshot under the run's artifacts
// folder (screens/), for a person to look at.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import type { Page } from "playwright-core";
import { expect } from "vitest";
import { screenshot } from "./page";
import { inspectPage, type InspectionProblem } from "./page_inspection";
import { settle } from "./waits";

export type Scheme = "light" | "dark";
export interface Size {
  width: number;
  height: number;
}

// The main window's default and minimum size; the preferences window has
// one size only.
export const MAIN_SIZES: readonly Size[] = [
  { width: 900, height: 600 },
  { width: 720, height: 480 },
];
export const PREFERENCES_SIZES: readonly Size[] = [{ width: 560, height: 520 }];
const SCHEMES: readonly Scheme[] = ["light", "dark"];

// axe-core waits on zero-delay timers between its rules, and a test may
// have stopped the page's clock: inside axe, those timers run as the next
// task instead (MessageChannel), and longer ones (its caches' expiry, the
// time-outs of frames and preloads it has none of here) never fire.
let axeSource: string | null = null;
function axeScript(): string {
  if (axeSource !== null) return axeSource;
  const source = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
  axeSource = `(() => {
  const waiting = new Map();
  let next = 1;
  const channel = new MessageChannel();
  channel.port1.onmessage = (message) => {
    const run = waiting.get(message.data);
    waiting.delete(message.data);
    if (run) run();
  };
  const setTimeout = (callback, delay, ...args) => {
    const id = next++;
    if (!(delay > 1)) {
      waiting.set(id, () => callback(...args));
      channel.port2.postMessage(id);
    }
    return id;
  };
  const clearTimeout = (id) => waiting.delete(id);
${source}
})();`;
  return axeSource;
}

interface AxeViolation {
  id: string;
  impact: string | null;
  help: string;
  nodes: { target: unknown[]; failureSummary?: string }[];
}

// axe-core's serious and critical findings on the page as it stands. Its
// source goes in through the browser's own evaluation, which the page's
// content security policy does not govern. It reads the page's style
// sheets as the page has them (no preload of their text).
async function axeFindings(page: Page): Promise<string[]> {
  const loaded = await page.evaluate(() => "axe" in window);
  if (!loaded) await page.evaluate(axeScript());
  const violations = await page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run(context: Document, options: object): Promise<{ violations: AxeViolation[] }> } }).axe;
    const result = await axe.run(document, { resultTypes: ["violations"], preload: false });
    return result.violations;
  });
  return violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .flatMap((v) => v.nodes.map((node) => `axe ${v.id} (${v.impact}): ${v.help} at ${JSON.stringify(node.target)}`));
}

// Waits for the page's next rendering update, in which its resize observers
// learn the new window size (rendering goes on while a test has stopped the
// page's clock); what they change is drawn once the page has settled.
async function renderedAtNewSize(page: Page): Promise<void> {
  await page.evaluate(
    () =>
      new Promise<void>((resolve) => {
        const observer = new ResizeObserver(() => {
          observer.disconnect();
          resolve();
        });
        observer.observe(document.documentElement);
      }),
  );
}

// Ends the colour transitions the last change started, so that what is
// measured is where they land.
async function finishTransitions(page: Page): Promise<void> {
  await page.evaluate(() => {
    for (const animation of document.getAnimations()) {
      if (animation.effect?.getComputedTiming().iterations === Infinity) continue;
      animation.finish();
    }
  });
}

function describeProblem(problem: InspectionProblem): string {
  return `${problem.kind}: ${problem.where}: ${problem.detail}`;
}

export interface CheckOptions {
  sizes?: readonly Size[];
}

// Checks the screen in every appearance and size, names each finding with
// the combination it was seen in, and puts the page back as it was. `name`
// names the screenshots: screens/NAME-SCHEME-WIDTHxHEIGHT.png.
export async function checkScreen(page: Page, name: string, options: CheckOptions = {}): Promise<void> {
  const sizes = options.sizes ?? MAIN_SIZES;
  const before = page.viewportSize();
  const scheme: Scheme = (await page.evaluate(() => matchMedia("(prefers-color-scheme: dark)").matches)) ? "dark" : "light";
  const findings: string[] = [];
  try {
    for (const colorScheme of SCHEMES) {
      await page.emulateMedia({ colorScheme });
      for (const size of sizes) {
        await page.setViewportSize(size);
        await renderedAtNewSize(page);
        await settle(page);
        await finishTransitions(page);
        const at = `${colorScheme} ${size.width}×${size.height}`;
        for (const problem of await page.evaluate(inspectPage)) findings.push(`${at}: ${describeProblem(problem)}`);
        for (const finding of await axeFindings(page)) findings.push(`${at}: ${finding}`);
        await screenshot(page, `screens/${name}-${colorScheme}-${size.width}x${size.height}`);
      }
    }
  } finally {
    await page.emulateMedia({ colorScheme: scheme });
    if (before) await page.setViewportSize(before);
    await settle(page);
  }
  expect(findings, `the screen "${name}"`).toEqual([]);
}
