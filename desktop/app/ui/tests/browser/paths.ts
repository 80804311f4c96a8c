// Where the browser tests find what they drive: the browser, the built page,
// the browser test host, and where they leave their screenshots.
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), "../..");

export const chromiumPath = () => process.env.QUENZIL_CHROMIUM ?? "/usr/bin/chromium";
export const distDir = () => resolve(uiDir, "dist");
export const hostBinary = () =>
  process.env.QUENZIL_BROWSER_HOST ?? resolve(uiDir, "../../../build/bin/quenzil-browser-host");
export const artifactsDir = () => process.env.QUENZIL_TEST_ARTIFACTS ?? resolve(uiDir, "test-artifacts");

export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];
