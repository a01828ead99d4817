import { defineConfig } from "vitest/config";

// Figures, not checks: the same chromium and built page as the screen tests, run by hand with
// `npm run bench:timeline` after a build. Nothing here asserts a time.
export default defineConfig({
  test: {
    include: ["tests/bench/**/*.test.ts"],
    environment: "node",
    globalSetup: ["tests/browser/global_setup.ts"],
    fileParallelism: false,
    testTimeout: 300_000,
    hookTimeout: 60_000,
  },
});
