// The page built once more with the covers flag on, for the cover screens' tests: the run's own
// page copied into a temporary folder, its script built again with the flag, the cover layout
// probe beside it, and a page server of its own. The shipped page keeps the flag off.

import { cp, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { build } from "vite";

import { start_page_server } from "./page_server";

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const dist = process.env.VANTORY_UI_DIST ?? path.join(ui, "dist");

export async function start_cover_page(): Promise<{ url: string; close: () => Promise<void> }> {
  const root = await mkdtemp(path.join(tmpdir(), "vantory-cover-page-"));
  try {
    await cp(dist, root, { recursive: true });
    const script = path.join(root, ".script");
    const before = process.env.VANTORY_UI_COVERS;
    process.env.VANTORY_UI_COVERS = "1";
    try {
      await build({
        configFile: path.join(ui, "vite.config.ts"),
        root: ui,
        logLevel: "warn",
        build: { outDir: script, emptyOutDir: true },
      });
    } finally {
      if (before === undefined) delete process.env.VANTORY_UI_COVERS;
      else process.env.VANTORY_UI_COVERS = before;
    }
    await cp(path.join(script, "main.js"), path.join(root, "main.js"));
    await build({
      configFile: false,
      root: ui,
      logLevel: "warn",
      build: {
        outDir: script,
        emptyOutDir: true,
        lib: {
          entry: path.join(ui, "tests/browser/cover_layout_probe.ts"),
          formats: ["es"],
          fileName: () => "cover_layout_probe.js",
        },
      },
    });
    await cp(path.join(script, "cover_layout_probe.js"), path.join(root, "cover_layout_probe.js"));
    await rm(script, { recursive: true, force: true });
    const server = await start_page_server(root);
    return {
      url: server.url,
      close: async () => {
        await server.close();
        await rm(root, { recursive: true, force: true });
      },
    };
  } catch (error) {
    await rm(root, { recursive: true, force: true });
    throw error;
  }
}
