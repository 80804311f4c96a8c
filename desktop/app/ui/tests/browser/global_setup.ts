// Starts the one browser of the run: Debian's chromium, headless, driven by
// playwright-core (never a browser download). Every test file connects to it.
// Fails the run at once, saying what is missing, when the browser, the
// built page or the browser test host is not there.
import { existsSync } from "node:fs";
import { chromium } from "playwright-core";
import type { TestProject } from "vitest/node";
import { CHROMIUM_ARGS, chromiumPath, distDir, hostBinary } from "./paths";

export default async function setup(project: TestProject) {
  const browserPath = chromiumPath();
  if (!existsSync(browserPath)) {
    throw new Error(
      `the browser tests need Debian's chromium at ${browserPath} (apt-get install chromium, or set QUENZIL_CHROMIUM)`,
    );
  }
  if (!existsSync(`${distDir()}/index.html`)) {
    throw new Error(`the browser tests need the built page in ${distDir()} (npm run build)`);
  }
  if (!existsSync(hostBinary())) {
    throw new Error(
      `the browser tests need the browser test host at ${hostBinary()} (ninja -C build quenzil-browser-host, or set QUENZIL_BROWSER_HOST)`,
    );
  }
  const server = await chromium.launchServer({
    executablePath: browserPath,
    headless: true,
    args: CHROMIUM_ARGS,
  });
  project.provide("wsEndpoint", server.wsEndpoint());
  return async () => {
    await server.close();
  };
}

declare module "vitest" {
  export interface ProvidedContext {
    wsEndpoint: string;
  }
}
