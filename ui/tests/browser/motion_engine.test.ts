// The motion engine's pictures against the page's drawing of the same template and frame: the
// page (Debian's chromium, with the page's own font sheet) and the engine (resvg with the faces
// of dist-motion/fonts) draw one markup; their mean difference is measured inside the texts'
// boxes, where a face or weight that differs shows at once.

import { existsSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, expect, test } from "vitest";
import { inject } from "vitest";

import { open_browser_page } from "./fake_shell";

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const ENGINE = process.env.VANTORY_MOTION_ENGINE ?? path.join(ui, "dist-motion/render.mjs");
const screenshots = path.join(ui, "test-output");
const WIDTH = 1920;
const HEIGHT = 1080;

type Engine = {
  resolve_job(input: unknown): unknown;
  frame_markup(job: unknown, frame: number): string;
  rasterise(svg: string, width: number, font: unknown, outlines?: unknown): Buffer;
  font_options(folder?: string): unknown;
  TextOutlines: new (font: unknown) => unknown;
};

let browser: Browser;
let page: Page;
let engine: Engine;

beforeAll(async () => {
  if (!existsSync(ENGINE))
    throw new Error(`${ENGINE} is missing: run "npm run build:motion" first`);
  engine = (await import(ENGINE)) as Engine;
  ({ browser, page } = await open_browser_page());
  await page.setViewportSize({ width: WIDTH, height: HEIGHT });
});

afterAll(async () => {
  await browser?.close();
});

/** The page's drawing of the markup as a PNG, and the boxes of its texts. */
async function page_drawing(markup: string) {
  // A file of the page's server, so that the font sheet and its faces load from the same origin.
  await page.goto(`${inject("pageUrl")}/brand/styles/fonts.css`);
  await page.evaluate(async (svg) => {
    document.documentElement.innerHTML =
      '<head><link rel="stylesheet" href="/brand/styles/fonts.css"></head>' +
      `<body style="margin:0;background:#000"><div id="picture" style="width:1920px;height:1080px">${svg}</div></body>`;
    const sheet = document.querySelector("link")!;
    if (!(sheet as HTMLLinkElement).sheet)
      await new Promise((resolve) => sheet.addEventListener("load", resolve, { once: true }));
    const faces = [...document.querySelectorAll("text")].map((text) => {
      const style = getComputedStyle(text);
      return `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    });
    await Promise.all(faces.map((face) => document.fonts.load(face, text_of_page())));
    await document.fonts.ready;
    function text_of_page() {
      return document.body.textContent ?? "";
    }
  }, markup);
  const png = await page.locator("#picture").screenshot();
  const boxes = await page.evaluate(() =>
    [...document.querySelectorAll("text")]
      .map((text) => text.getBoundingClientRect())
      .filter((box) => box.width > 0 && box.height > 0)
      .map((box) => ({ x: box.x, y: box.y, width: box.width, height: box.height })),
  );
  return { png, boxes };
}

/** Mean absolute difference (0–255, over the colour channels) of two PNGs laid over black,
 * inside the boxes and over the whole picture. */
function difference(
  a: Buffer,
  b: Buffer,
  boxes: { x: number; y: number; width: number; height: number }[],
) {
  return page.evaluate(
    async ([a, b, boxes]) => {
      const pixels = async (data: string) => {
        const image = new Image();
        image.src = `data:image/png;base64,${data}`;
        await image.decode();
        const canvas = new OffscreenCanvas(1920, 1080);
        const context = canvas.getContext("2d")!;
        context.fillStyle = "#000";
        context.fillRect(0, 0, 1920, 1080);
        context.drawImage(image, 0, 0, 1920, 1080);
        return context.getImageData(0, 0, 1920, 1080).data;
      };
      const [one, two] = await Promise.all([pixels(a), pixels(b)]);
      const inside = new Uint8Array(1920 * 1080);
      for (const box of boxes)
        for (
          let y = Math.max(0, Math.floor(box.y));
          y < Math.min(1080, Math.ceil(box.y + box.height));
          y++
        )
          for (
            let x = Math.max(0, Math.floor(box.x));
            x < Math.min(1920, Math.ceil(box.x + box.width));
            x++
          )
            inside[y * 1920 + x] = 1;
      let text_sum = 0;
      let text_count = 0;
      let all_sum = 0;
      for (let i = 0; i < inside.length; i++) {
        let d = 0;
        for (let c = 0; c < 3; c++) d += Math.abs(one[i * 4 + c] - two[i * 4 + c]);
        all_sum += d / 3;
        if (inside[i]) {
          text_sum += d / 3;
          text_count += 1;
        }
      }
      return { text: text_sum / Math.max(1, text_count), all: all_sum / inside.length };
    },
    [a.toString("base64"), b.toString("base64"), boxes] as const,
  );
}

// Templates whose texts mix weights, with Latin and Chinese texts, at a frame where they rest.
const CASES = [
  {
    name: "lower-third-latin",
    templateId: "lower-third",
    params: { text: "Dr. Mei Lin", subtitle: "Research lead" },
  },
  // Latin after Chinese in one text: a browser takes the Latin from the Latin face.
  {
    name: "lower-third-mixed",
    templateId: "lower-third",
    params: { text: "中文 Dr. Mei Lin", subtitle: "研究 lead 2024" },
  },
  { name: "lower-third", templateId: "lower-third", params: {} },
  { name: "stat-counter", templateId: "stat-counter", params: {} },
  { name: "speaker-card", templateId: "speaker-card", params: {} },
  { name: "bar-chart", templateId: "bar-chart", params: {} },
];

test.each(CASES)(
  "the engine draws $name as the page does",
  async ({ name, templateId, params }) => {
    const job = engine.resolve_job({
      mode: "still",
      templateId,
      params,
      width: WIDTH,
      height: HEIGHT,
      fps: 30,
      duration: 5,
      imageUrl: null,
      imageSources: {},
    });
    const markup = engine.frame_markup(job, 75);
    const drawn = await page_drawing(markup);
    // As a render draws its frames: the texts as the outlines laid out for them.
    const font = engine.font_options(path.join(path.dirname(ENGINE), "fonts"));
    const rendered = engine.rasterise(markup, WIDTH, font, new engine.TextOutlines(font));
    const { writeFileSync, mkdirSync } = await import("node:fs");
    mkdirSync(screenshots, { recursive: true });
    writeFileSync(path.join(screenshots, `motion-${name}-page.png`), drawn.png);
    writeFileSync(path.join(screenshots, `motion-${name}-engine.png`), rendered);
    const { text, all } = await difference(drawn.png, rendered, drawn.boxes);
    console.log(
      `${name}: mean difference in text regions ${text.toFixed(2)}, whole picture ${all.toFixed(2)}`,
    );
    expect(drawn.boxes.length).toBeGreaterThan(0);
    expect(text).toBeLessThan(12);
  },
);
