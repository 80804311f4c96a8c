// One test host for a block of tests (started before them, stopped after
// them) and the page each test opens on it (closed after the test).
import { afterAll, afterEach, beforeAll } from "vitest";
import { BrowserHost, type HostOptions } from "./host";
import { openPage, type OpenOptions, type OpenPage } from "./page";

export interface HostFixture {
  readonly host: BrowserHost;
  // Opens a page on the host; it closes when the test ends.
  open(options?: OpenOptions): Promise<OpenPage>;
}

export function hostForTests(options: HostOptions = {}, prepare?: (host: BrowserHost) => Promise<void>): HostFixture {
  let host: BrowserHost | undefined;
  const pages: OpenPage[] = [];
  beforeAll(async () => {
    host = await BrowserHost.start(options);
    await prepare?.(host);
  });
  afterEach(async () => {
    for (const page of pages.splice(0)) await page.close();
  });
  afterAll(async () => {
    await host?.stop();
  });
  return {
    get host() {
      if (!host) throw new Error("the test host has not started");
      return host;
    },
    async open(openOptions?: OpenOptions) {
      const page = await openPage(this.host, openOptions);
      pages.push(page);
      return page;
    },
  };
}
