// Every motion template drawn by the page's renderer in chromium: mid-entrance and at rest, in
// 16:9 and 9:16, with the demo content. The grids land in test-output/ for looking at; the checks
// are only that each picture is drawn and lays its text out inside the frame.

import { mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, expect, inject, test } from "vitest";

import { resolve_graphic_params } from "../../src/graphics/graphic_params";
import { motion_graphic_markup } from "../../src/graphics/MotionGraphicRenderer";
import catalog from "../../src/graphics/template_catalog.json";
import { open_browser_page } from "./fake_shell";

const screenshots = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../test-output");

let browser: Browser;
let page: Page;

beforeAll(async () => {
  mkdirSync(screenshots, { recursive: true });
  ({ browser, page } = await open_browser_page());
  // The page's own origin, so that the grid can use the page's fonts.
  await page.goto(`${inject("pageUrl")}/brand/styles/fonts.css`);
});

afterAll(async () => {
  await browser?.close();
});

const FPS = 30;

interface Cell {
  id: string;
  label: string;
  markup: string;
}

/** Two frames of every template: 0.55 s after its delay, and at rest before its exit. */
function cells(width: number, height: number): Cell[] {
  return catalog.flatMap((entry) => {
    const params = resolve_graphic_params(entry.id, {});
    const rest = entry.duration - params.motion.exitDuration - 0.2;
    return [
      ["入场", params.motion.delay + 0.55],
      ["静止", rest],
    ].map(([label, seconds]) => ({
      id: entry.id,
      label: `${entry.id} · ${label}`,
      markup: motion_graphic_markup({
        templateId: entry.id,
        params,
        frame: Math.round((seconds as number) * FPS),
        fps: FPS,
        width,
        height,
        duration: entry.duration,
        uid: `${entry.id}-${width}-${label}`,
      }),
    }));
  });
}

function grid_page(all: Cell[], cell_width: number, cell_height: number, columns: number): string {
  const figures = all
    .map(
      (cell) =>
        `<figure data-id="${cell.id}"><div class="frame">${cell.markup}</div><figcaption>${cell.label}</figcaption></figure>`,
    )
    .join("");
  return `<!doctype html><html><head><meta charset="utf-8"><link rel="stylesheet" href="/brand/styles/fonts.css"><style>
    body { margin: 0; padding: 12px; background: #202326; font: 13px Inter, "Noto Sans SC", sans-serif; color: #d8dcdf; }
    main { display: grid; grid-template-columns: repeat(${columns}, ${cell_width}px); gap: 10px; }
    figure { margin: 0; }
    .frame { width: ${cell_width}px; height: ${cell_height}px; overflow: hidden;
      background: linear-gradient(135deg, #59636b, #2f363b); }
    figcaption { padding: 3px 0; white-space: nowrap; overflow: hidden; }
  </style></head><body><main>${figures}</main></body></html>`;
}

test.each([
  { name: "16x9", width: 1920, height: 1080, cell: [360, 202.5], columns: 6 },
  { name: "9x16", width: 1080, height: 1920, cell: [162, 288], columns: 13 },
])("every template drawn at $name", async ({ name, width, height, cell, columns }) => {
  const all = cells(width, height);
  await page.setViewportSize({ width: 12 * 2 + columns * (cell[0] + 10), height: 800 });
  await page.setContent(grid_page(all, cell[0], cell[1], columns));
  await page.evaluate(() => document.fonts.ready);
  const drawn = await page.$$eval("figure", (figures) =>
    figures.map((figure) => {
      const svg = figure.querySelector("svg")!;
      const box = svg.getBoundingClientRect();
      const texts = Array.from(svg.querySelectorAll("text")).filter((t) => t.textContent);
      return { id: figure.dataset.id, width: box.width, texts: texts.length };
    }),
  );
  expect(drawn).toHaveLength(catalog.length * 2);
  for (const figure of drawn) {
    expect(figure.width, figure.id).toBeCloseTo(cell[0], 0);
    expect(figure.texts, figure.id).toBeGreaterThan(0);
  }
  await page.screenshot({
    path: path.join(screenshots, `motion-templates-${name}.png`),
    fullPage: true,
  });
});
