// The page itself: its fonts load from the embedded paths, the theme tokens switch with
// data-theme, the top bar tightens under 1280 pixels, and reduced motion stops animations.

import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, expect, test } from "vitest";

import { load_page, open_browser_page } from "./fake_shell";

let browser: Browser;
let page: Page;

beforeAll(async () => {
  ({ browser, page } = await open_browser_page());
  await load_page(page);
  await page.locator("header.topbar").waitFor();
});

afterAll(async () => {
  await browser?.close();
});

test("the three interface faces load", async () => {
  const loaded = await page.evaluate(async () => {
    await document.fonts.ready;
    const faces = ['400 14px "Inter"', '400 14px "Noto Sans SC"', '400 12px "JetBrains Mono"'];
    return Promise.all(faces.map(async (face) => (await document.fonts.load(face, "A中")).length));
  });
  expect(loaded).toEqual([1, 1, 1]);
});

test("the theme tokens follow data-theme; the page is dark", async () => {
  const token = (name: string) =>
    page.evaluate(
      (name) => getComputedStyle(document.documentElement).getPropertyValue(name).trim(),
      name,
    );
  expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe("dark");
  expect(await token("--vt-bg")).toBe("#151515");
  expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe(
    "rgb(21, 21, 21)",
  );
  await page.evaluate(() => (document.documentElement.dataset.theme = "light"));
  expect(await token("--vt-bg")).toBe("#FFFFFF");
  expect(await token("--vt-focus")).toBe("#526800");
  await page.evaluate(() => (document.documentElement.dataset.theme = "dark"));
});

test("a window narrower than 1280 pixels shrinks the top bar's gaps to 12 pixels", async () => {
  const gap = () =>
    page.evaluate(() => getComputedStyle(document.querySelector(".topbar")!).columnGap);
  expect(await gap()).toBe("16px");
  await page.setViewportSize({ width: 1200, height: 800 });
  expect(await gap()).toBe("12px");
  await page.setViewportSize({ width: 1280, height: 800 });
});

test("with reduced motion requested, spinning icons stand still", async () => {
  const animation = await page.evaluate(() => {
    const icon = document.createElement("span");
    icon.className = "spin";
    document.body.append(icon);
    const name = getComputedStyle(icon).animationName;
    icon.remove();
    return name;
  });
  expect(animation).toBe("none");
});
