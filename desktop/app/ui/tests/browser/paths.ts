// Where the browser tests find what they drive: the browser, the built page,
// the browser test host, and where they leave their screenshots.
import { existsSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const repoDir = resolve(uiDir, "../../..");

export const chromiumPath = () => process.env.QUENZIL_CHROMIUM ?? "/usr/bin/chromium";
// QUENZIL_UI_DIST (where CTest builds the page), else the folder npm run
// build fills.
export const distDir = () => process.env.QUENZIL_UI_DIST ?? resolve(uiDir, "dist");
// QUENZIL_BROWSER_HOST, else the sanitizer tree's (where scripts/test builds
// the tests), else the normal tree's.
export const hostBinary = () => {
  if (process.env.QUENZIL_BROWSER_HOST) return process.env.QUENZIL_BROWSER_HOST;
  const trees = ["build-fuzz", "build"].map((tree) => resolve(repoDir, tree, "bin/quenzil-browser-host"));
  return trees.find((path) => existsSync(path)) ?? trees[0];
};
export const artifactsDir = () => process.env.QUENZIL_TEST_ARTIFACTS ?? resolve(uiDir, "test-artifacts");

export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];
