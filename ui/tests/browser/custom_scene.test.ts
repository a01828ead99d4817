// The custom scene drawing in chromium: stroke reveals measured without pathLength agree with
// the browser's own path lengths, and a fixture scene drawn at five moments, as a picture for
// the developer to look at.

import { mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import type { Browser, Page } from "playwright-core";
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { afterAll, beforeAll, expect, test } from "vitest";

import { FIXTURE_IMAGES, FIXTURE_SCENE } from "../../src/graphics/custom_scene_fixture";
import { CustomSceneRenderer } from "../../src/graphics/CustomSceneRenderer";
import { path_length } from "../../src/graphics/path_length";
import { validate_scene, type AnimationScene } from "../../src/graphics/scene_schema";
import { open_browser_page } from "./fake_shell";

// Screenshots are for the developer to look at; nothing compares their pixels.
const screenshots = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../test-output");

let browser: Browser;
let page: Page;

beforeAll(async () => {
  mkdirSync(screenshots, { recursive: true });
  ({ browser, page } = await open_browser_page());
});

afterAll(async () => {
  await browser?.close();
});

function scene_markup(scene: AnimationScene, seconds: number, width: number, height: number) {
  return renderToStaticMarkup(
    createElement(CustomSceneRenderer, {
      scene,
      frame: Math.round(seconds * 30),
      fps: 30,
      width,
      height,
      uid: `t${Math.round(seconds * 30)}`,
      imageSources: FIXTURE_IMAGES,
    }),
  );
}

// Path data of every command form: curves, smooth curves, circular and elliptical arcs (rotated,
// large, with flags run together), relative forms, implicit repeats and closed subpaths.
const PATHS = [
  "M10 80 C40 10 65 10 95 80 S150 150 180 80",
  "M10 80 Q52.5 10 95 80 T180 80",
  "M20 20 A60 60 0 0 1 140 20",
  "M20 80 A80 30 30 1 0 160 60",
  "m10 10 a40 20 -45 1 1 50 50 l20 0 h10 v-30 z m5 5 c10 0 20 10 20 20 s-10 20 -20 20",
  "M0 0 L50 0 60 40 100 40 Z M10 10 a25 25 0 0150 0",
  "M5 50 q20 -40 40 0 t40 0 t40 0 t40 0",
];

test("a half-revealed path's dash is half the browser's length of the path", async () => {
  const scene = validate_scene({
    name: "路径",
    width: 400,
    height: 400,
    elements: PATHS.map((d, index) => ({
      id: `p${index}`,
      type: "path",
      d,
      width: 200,
      height: 200,
      fill: "none",
      stroke: "#ffffff",
      strokeWidth: 2,
      reveal: 0.5,
    })),
  });
  const markup = scene_markup(scene, 0, 400, 400);
  expect(markup.toLowerCase()).not.toContain("pathlength");
  await page.setContent(`<!doctype html><body style="margin:0">${markup}</body>`);
  const measured = await page.evaluate(() =>
    [...document.querySelectorAll<SVGPathElement>("[data-element-id] path")].map((element) => ({
      d: element.getAttribute("d") ?? "",
      total: element.getTotalLength(),
      dash: Number((element.getAttribute("stroke-dasharray") ?? "").split(" ")[0]),
      offset: Number(element.getAttribute("stroke-dashoffset")),
    })),
  );
  expect(measured.map((path) => path.d)).toEqual(PATHS);
  for (const { d, total, dash, offset } of measured) {
    expect(Math.abs(path_length(d) / total - 1), d).toBeLessThan(0.005);
    // What the dash shows: the dash less the part the offset pushes before the start.
    expect(Math.abs((dash - offset) / (total / 2) - 1), d).toBeLessThan(0.005);
  }
});

const MOMENTS = [0.5, 1.5, 2.5, 4, 6];

test("the fixture scene drawn at five moments", async () => {
  const scene = validate_scene(FIXTURE_SCENE);
  const cells = MOMENTS.map(
    (seconds) =>
      `<figure data-moment="${seconds}"><div class="frame">${scene_markup(scene, seconds, 480, 270)}</div>` +
      `<figcaption>${seconds} s</figcaption></figure>`,
  ).join("");
  await page.setViewportSize({ width: 1500, height: 640 });
  await page.setContent(
    `<!doctype html><html><head><style>
      body { margin: 0; padding: 12px; background: #2a2f36; font: 14px sans-serif; color: #e7ebe9; }
      main { display: grid; grid-template-columns: repeat(3, 480px); gap: 12px; }
      figure { margin: 0; } .frame { width: 480px; height: 270px; }
      figcaption { padding-top: 4px; }
    </style></head><body><main>${cells}</main></body></html>`,
  );
  // Wait for the picture in every frame, so the screenshot shows it.
  await page.waitForFunction(() =>
    [...document.querySelectorAll("image")].every((image) => {
      const probe = new Image();
      probe.src = image.getAttribute("href") ?? "";
      return probe.complete;
    }),
  );
  const present = await page.evaluate(() =>
    [...document.querySelectorAll("figure")].map((figure) =>
      [...figure.querySelectorAll("[data-element-id]")].map((e) =>
        e.getAttribute("data-element-id"),
      ),
    ),
  );
  // The arrow leaves at 4 s; everything else stays to the end.
  expect(present[2]).toContain("pointer");
  expect(present[3]).not.toContain("pointer");
  for (const ids of present)
    expect(ids).toEqual(expect.arrayContaining(["title", "photo", "shares"]));
  // Every frame's picture is drawn at its cell's size.
  const sizes = await page.evaluate(() =>
    [...document.querySelectorAll(".frame > svg")].map((svg) => {
      const box = svg.getBoundingClientRect();
      return [box.width, box.height];
    }),
  );
  expect(sizes).toEqual(MOMENTS.map(() => [480, 270]));
  await page.screenshot({ path: path.join(screenshots, "custom-scene-grid.png"), fullPage: true });
});
