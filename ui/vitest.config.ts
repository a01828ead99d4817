import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// Logic and component tests beside the code they test (and the build scripts' own tests);
// component tests pick jsdom per file.
export default defineConfig({
  plugins: [react()],
  test: {
    include: ["src/**/*.test.{ts,tsx}", "scripts/**/*.test.mjs"],
    environment: "node",
  },
});
