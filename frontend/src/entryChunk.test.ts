// @vitest-environment node
// The page's build as the program embeds it: the entry chunk holds what a returning user's first
// paint needs, and the views that paint does not show come in chunks of their own, which the entry
// loads on demand from the program's own files.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { build, type Rollup } from "vite";

const FRONTEND = new URL("..", import.meta.url).pathname;
const outDir = mkdtempSync(join(tmpdir(), "quill-page-build-"));
let chunks: Rollup.OutputChunk[] = [];

const relative = (id: string) => (id.startsWith(FRONTEND) ? id.slice(FRONTEND.length) : id);
const entry = () => chunks.find((chunk) => chunk.isEntry)!;
const chunkHolding = (module: string) => chunks.find((chunk) => chunk.moduleIds.map(relative).includes(module));

// The file names of the chunks reached from the entry by following `links` of every chunk met.
function reached(links: (chunk: Rollup.OutputChunk) => string[]): Set<string> {
  const seen = new Set<string>([entry().fileName]);
  const todo = [entry()];
  for (let chunk = todo.pop(); chunk; chunk = todo.pop()) {
    for (const name of links(chunk)) {
      const next = chunks.find((other) => other.fileName === name);
      if (next && !seen.has(name)) todo.push(next);
      seen.add(name);
    }
  }
  return seen;
}

beforeAll(async () => {
  const result = await build({ root: FRONTEND, logLevel: "silent", build: { outDir, write: false } });
  const outputs = (Array.isArray(result) ? result : [result]) as Rollup.RollupOutput[];
  chunks = outputs.flatMap((output) => output.output).filter((file): file is Rollup.OutputChunk => file.type === "chunk");
  // A whole production build; on a busy machine it takes far longer than a unit test.
}, 240_000);

afterAll(() => rmSync(outDir, { recursive: true, force: true }));

describe("the page's build", () => {
  it("has one entry chunk, named as the page's script, that holds the main view", () => {
    expect(chunks.filter((chunk) => chunk.isEntry).map((chunk) => chunk.fileName)).toEqual([
      expect.stringMatching(/^assets\/index-[\w-]+\.js$/),
    ]);
    for (const module of ["src/App.tsx", "src/views/console/RecordingConsole.tsx", "src/views/history/HistoryList.tsx"]) {
      expect(chunkHolding(module), module).toBe(entry());
    }
  });

  it.each([
    ["the demonstration", "src/views/demo/DemoApp.tsx"],
    ["the demonstration's timeline", "src/views/demo/demoTimeline.ts"],
    ["the first-run guide", "src/views/onboarding/OnboardingDialog.tsx"],
    ["the guide's consent section", "src/views/onboarding/AnalyticsConsentSection.tsx"],
    ["the Settings tab", "src/views/settings/SystemPanel.tsx"],
    ["the microphone check", "src/state/useMicCheck.ts"],
  ])("leaves %s out of the entry, in a chunk the entry imports on demand", (_, module) => {
    const holder = chunkHolding(module);
    expect(holder, `no chunk holds ${module}`).toBeDefined();
    // Not loaded with the entry, but reachable from it through an import on demand.
    expect(reached((chunk) => chunk.imports)).not.toContain(holder!.fileName);
    expect(reached((chunk) => [...chunk.imports, ...chunk.dynamicImports])).toContain(holder!.fileName);
    expect(holder!.fileName).toMatch(/^assets\/[\w-]+\.js$/);
    // Only the entry is named "index-": the program's table puts it first by that name.
    expect(holder!.fileName).not.toMatch(/^assets\/index-/);
  });

  it("imports chunks only by their path below the page, never from elsewhere", () => {
    const names = chunks.map((chunk) => chunk.fileName);
    for (const chunk of chunks) {
      for (const imported of [...chunk.imports, ...chunk.dynamicImports]) expect(names).toContain(imported);
      // Chunks find each other relative to themselves or the page: no scheme, no host.
      expect(chunk.code).not.toMatch(/import\(\s*["'`][a-z]+:\/\//);
      expect(chunk.code).not.toMatch(/from\s*["'][a-z]+:\/\//);
    }
  });
});
