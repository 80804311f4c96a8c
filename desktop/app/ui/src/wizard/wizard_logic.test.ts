import { describe, expect, it } from "vitest";
import { isValidServerText, sendsCredentialsInClear } from "./server_address";
import { shortenPath } from "./short_path";

describe("the server address rule", () => {
  it.each([
    ["https://", false],
    ["https://a", false],
    ["https://ab", true],
    ["http://ab", true],
    ["  https://drive.example.com  ", true],
    ["HTTPS://drive.example.com", false],
    ["ftp://drive.example.com", false],
    ["drive.example.com", false],
    ["", false],
  ])("%j valid: %s", (text, want) => {
    expect(isValidServerText(text)).toBe(want);
  });
});

describe("the clear-text warning", () => {
  it.each([
    ["http://drive.example.com", true],
    ["http://10.0.0.5:8080", true],
    [" http://drive.example.com/ ", true],
    ["http://127.0.0.1:8080", false],
    ["http://127.1.2.3", false],
    ["http://localhost:3000", false],
    ["http://[::1]:3000", false],
    ["https://drive.example.com", false],
    ["https://", false],
  ])("%j warns: %s", (text, want) => {
    expect(sendsCredentialsInClear(text)).toBe(want);
  });
});

describe("path shortening", () => {
  it.each([
    ["/home/ana/Quenzil", "~/Quenzil"],
    ["/Users/ana/Documents/Sync", "~/Documents/Sync"],
    ["/home/ana", "~"],
    ["C:\\Users\\ana\\Docs\\Sync", "~/Docs/Sync"],
    ["/srv/data/shared/quenzil", "…/shared/quenzil"],
    ["/srv/quenzil", "/srv/quenzil"],
    ["D:\\Sync\\Team\\Quenzil", "…/Team/Quenzil"],
    ["/home/", "/home/"],
  ])("%s shows %s", (path, want) => {
    expect(shortenPath(path)).toBe(want);
  });
});
