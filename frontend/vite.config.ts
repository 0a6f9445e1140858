// Builds the page into exactly the files the program embeds: index.html, the entry script and one
// style sheet named after their content's hash ("assets/index-<hash>"), the chunks of the views the
// entry loads on demand ("assets/<view>-<hash>.js"), the two fonts under /fonts/ and the page icons,
// which the program's icon drawing (src/app_context/icons/make_icons.py) draws at build time.
/// <reference types="vitest/config" />
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createRequire } from "node:module";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig, type Plugin } from "vite";

const require = createRequire(import.meta.url);

// The fonts come from their npm packages (Latin subset, variable weight) and are written under the
// names the style sheet loads them by.
const FONTS: Record<string, string> = {
  "fonts/raleway-v37-latin-variable.woff2": "@fontsource-variable/raleway/files/raleway-latin-wght-normal.woff2",
  "fonts/crimson-pro-v28-latin-variable.woff2":
    "@fontsource-variable/crimson-pro/files/crimson-pro-latin-wght-normal.woff2",
};

function emitFonts(): Plugin {
  return {
    name: "quill-emit-fonts",
    apply: "build",
    generateBundle() {
      for (const [fileName, source] of Object.entries(FONTS)) {
        this.emitFile({ type: "asset", fileName, source: readFileSync(require.resolve(source)) });
      }
    },
  };
}

const ICON_DRAWING = new URL("../src/app_context/icons/make_icons.py", import.meta.url).pathname;

function emitIcons(): Plugin {
  return {
    name: "quill-emit-icons",
    apply: "build",
    generateBundle() {
      const out = mkdtempSync(join(tmpdir(), "quill-icons-"));
      try {
        execFileSync(process.env.QUILL_PYTHON ?? "python3", [ICON_DRAWING, "page", out], { stdio: "inherit" });
        for (const fileName of readdirSync(out)) {
          this.emitFile({ type: "asset", fileName, source: readFileSync(join(out, fileName)) });
        }
      } finally {
        rmSync(out, { recursive: true, force: true });
      }
    },
  };
}

export default defineConfig({
  plugins: [tailwindcss(), emitFonts(), emitIcons()],
  publicDir: false,
  // Characters outside ASCII are written as escapes, so the bundle is plain ASCII: a script source
  // with any character above U+00FF is held by the web view's JavaScript engine in two bytes a
  // character, and the entry bundle had a few (about 0.3 MB of the web process at rest).
  esbuild: { jsx: "automatic", charset: "ascii" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    rollupOptions: {
      output: {
        entryFileNames: "assets/index-[hash].js",
        // A chunk is named after its first module, so "index" (a folder's index.ts) is taken only
        // by the entry, which the program's table puts first by that name.
        chunkFileNames: (chunk) => (chunk.name === "index" ? "assets/shared-[hash].js" : "assets/[name]-[hash].js"),
        // The one style sheet is named after the page, as the script bundle is.
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith(".css")) ? "assets/index-[hash][extname]" : "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // The suite runs beside the native tests; a start-up test that renders the whole page can take
    // well over the default 5 s on a busy machine without anything being wrong.
    testTimeout: 30_000,
  },
});
