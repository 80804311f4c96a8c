// Builds the web interface into dist/: index.html, assets/index.js and
// assets/index.css under fixed names, which the program embeds. Also holds
// the two test projects: "unit" (the pure functions, in Node) and "browser"
// (the built page in Debian's chromium against the browser test host).
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { TEST_LIMIT_MS } from "./tests/browser/limits.ts";

// The program serves the page from its own scheme; a crossorigin attribute
// would only ask that scheme for CORS headers it has no use for.
function dropCrossorigin(): Plugin {
  return {
    name: "quenzil-drop-crossorigin",
    enforce: "post",
    transformIndexHtml: {
      order: "post",
      handler: (html) => html.replace(/\s+crossorigin(="[^"]*")?/g, ""),
    },
  };
}

export default defineConfig({
  base: "./",
  plugins: [react(), tailwindcss(), dropCrossorigin()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        entryFileNames: "assets/index.js",
        chunkFileNames: "assets/[name].js",
        // The one style sheet is always assets/index.css.
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith(".css")) ? "assets/index.css" : "assets/[name][extname]",
      },
    },
  },
  test: {
    projects: [
      {
        extends: true,
        test: {
          name: "unit",
          include: ["src/**/*.test.ts"],
          environment: "node",
        },
      },
      {
        extends: true,
        test: {
          name: "browser",
          include: ["tests/browser/**/*.test.ts"],
          environment: "node",
          globalSetup: ["tests/browser/global_setup.ts"],
          // One file at a time: each runs a host and pages of its own, and
          // the run's one browser serves them in turn.
          fileParallelism: false,
          testTimeout: TEST_LIMIT_MS,
          hookTimeout: TEST_LIMIT_MS,
        },
      },
    ],
  },
});
