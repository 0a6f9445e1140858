// Keeps the native bridge behind this folder: no page module outside bridge/ may reach for the
// injected object or the web view's message handlers directly (tests may, to fake them, and so may
// the tests' stand-in for the native side, bridge/testing/fakeNative.ts).
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";

const SRC = join(__dirname, "..");
const ALLOWED = [join("bridge", "native.ts"), join("bridge", "testing", "fakeNative.ts")];

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

describe("bridge boundary", () => {
  it("leaves window.__QUILL_IPC__ and window.webkit to bridge/native.ts and the tests' fake", () => {
    const offenders = sourceFiles(SRC)
      .filter((path) => !ALLOWED.includes(relative(SRC, path)))
      .filter((path) => /__QUILL_IPC__|\.webkit\b/.test(readFileSync(path, "utf8")))
      .map((path) => relative(SRC, path));
    expect(offenders).toEqual([]);
  });

  it("keeps the tests' fake native side out of the program's own modules", () => {
    const importers = sourceFiles(SRC)
      .filter((path) => !relative(SRC, path).startsWith(join("bridge", "testing")))
      .filter((path) => /from\s+["'][^"']*testing\/fakeNative["']/.test(readFileSync(path, "utf8")))
      .map((path) => relative(SRC, path));
    expect(importers).toEqual([]);
  });
});
