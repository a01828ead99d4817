import { defineConfig } from "vitest/config";

// Screen tests against the built page in Debian's chromium: one browser for the whole run
// (started by the global set-up) and one page per test file, reused between its tests.
export default defineConfig({
  test: {
    include: ["tests/browser/**/*.test.ts"],
    environment: "node",
    globalSetup: ["tests/browser/global_setup.ts"],
    fileParallelism: false,
    testTimeout: 180_000,
    hookTimeout: 120_000,
  },
});
