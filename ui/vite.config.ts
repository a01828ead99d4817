import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

// The page is a fixed set of files that the executable embeds by path, so the build emits exactly
// one script, main.js, with no hashed chunks and no style sheet of its own: the style sheets are
// files of public/ and the Tailwind step, and index.html is copied as it is (scripts/build.mjs).
// VANTORY_UI_COVERS=1 builds the page with the cover screens (off in the shipped page).
export default defineConfig({
  base: "./",
  define: { __VANTORY_COVERS__: JSON.stringify(process.env.VANTORY_UI_COVERS === "1") },
  plugins: [react()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: false,
    reportCompressedSize: false,
    rollupOptions: {
      input: "src/main.tsx",
      output: {
        entryFileNames: "main.js",
        codeSplitting: false,
      },
    },
  },
});
