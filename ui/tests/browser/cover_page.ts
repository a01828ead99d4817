// The page built once more with the covers flag on, for the cover screens' tests: the run's own
// page copied into a temporary folder, its script built again with the flag, the cover layout
// probe beside it, and a page server of its own. The shipped page keeps the flag off.

import { cp, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { build } from "vite";

import type { Page } from "playwright-core";
import { expect } from "vitest";

import type { Cover, CoverGroup } from "../../src/covers/cover_types";
import { calls_of } from "./fake_shell";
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

/** A bold 3:4 cover without a picture. */
export function bold_cover(fields: Partial<Cover> = {}): Cover {
  return {
    width: 1080,
    height: 1440,
    title: "三个方法",
    subtitle: "",
    template: "bold",
    position: "center",
    fontSize: 144,
    color: "#d4f54a",
    shade: 0.4,
    zoom: 1,
    offsetX: 0,
    offsetY: 0,
    background: null,
    ...fields,
  };
}

/** The group the page hands to the core with its next "保存". */
export async function saved_group(page: Page): Promise<CoverGroup> {
  const before = (await calls_of(page, "saveCoverGroup")).length;
  await page.getByRole("button", { name: "保存", exact: true }).click({ timeout: 60_000 });
  await expect
    .poll(async () => (await calls_of(page, "saveCoverGroup")).length, { timeout: 60_000 })
    .toBe(before + 1);
  return (await calls_of(page, "saveCoverGroup"))[before].group as CoverGroup;
}
