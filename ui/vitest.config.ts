import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// Logic and component tests beside the code they test (and the build scripts' own tests);
// component tests pick jsdom per file.
export default defineConfig({
  plugins: [react()],
  test: {
    include: ["src/**/*.test.{ts,tsx}", "scripts/**/*.test.mjs"],
    environment: "node",
    // The drawing tests render every template; on a loaded two-core machine one case can take
    // many times Vitest's default of 5 s.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
