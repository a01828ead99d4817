// The cover screens in the page built with the covers flag on (the shipped page has them off):
// the properties panel's fields, the size picker and the add-sizes dialog, and the page's cover
// layout against the core's golden layouts, measured with the page's own cover fonts.

import { mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";

import type { Cover } from "../../src/covers/cover_types";
import type { CoverTextLayout } from "../../src/covers/text_layout";
import { bold_cover as shared_bold_cover, saved_group, start_cover_page } from "./cover_page";
import { BOOTSTRAP_REPLY, load_page, open_browser_page, type Scenario } from "./fake_shell";

const here = path.dirname(fileURLToPath(import.meta.url));
const screenshots = path.resolve(here, "../../test-output");
const GOLDEN = path.resolve(here, "../../../tests/fixtures/cover/layouts.golden.json");
const WAIT = { timeout: 60_000 };

let browser: Browser;
let page: Page;
let cover_page: Awaited<ReturnType<typeof start_cover_page>>;

beforeAll(async () => {
  mkdirSync(screenshots, { recursive: true });
  cover_page = await start_cover_page();
  ({ browser, page } = await open_browser_page());
}, 600_000);

afterAll(async () => {
  await browser?.close();
  await cover_page?.close();
});

const PROJECT = {
  id: "p1",
  name: "周末计划",
  revision: 3,
  updatedAt: "2026-01-02T00:00:00Z",
  assets: [],
  // A portrait picture, so that a blank start makes the one 3:4 cover a project starts with.
  timeline: { width: 1080, height: 1440, fps: 30, tracks: [], clips: [] },
};

// The shared bold cover, with a subtitle.
const bold_cover = (fields: Partial<Cover> = {}): Cover =>
  shared_bold_cover({ subtitle: "一次讲清楚", ...fields });

function scenario(project: object = PROJECT): Scenario {
  return {
    replies: {
      bootstrap: { value: { ...BOOTSTRAP_REPLY, projects: [project] } },
      saveCoverGroup: { value: project },
    },
  };
}

async function open_covers(project: object = PROJECT) {
  await load_page(page, scenario(project), cover_page.url);
  await page.getByRole("tab", { name: "封面" }).click(WAIT);
  // A project without a cover starts at the choice of sizes and starts.
  const blank = page.getByRole("button", { name: "从空白开始" });
  const panel = page.getByRole("group", { name: "文字图层" });
  await blank.or(panel).first().waitFor(WAIT);
  if (await blank.isVisible()) await blank.click();
  await panel.waitFor(WAIT);
}

const field = (name: string) => page.getByRole("textbox", { name, exact: true });

async function type_into(name: string, text: string, key = "Enter") {
  await field(name).fill(text);
  await field(name).press(key);
}

describe("the properties panel", () => {
  test("400 typed into the title size stores 360, with the frozen frames", async () => {
    await open_covers();
    const before = await field("标题字号").inputValue();
    expect(Number(before)).toBeGreaterThan(24);
    await type_into("标题字号", "400");
    await expect.poll(() => field("标题字号").inputValue(), WAIT).toBe("360");
    await page.screenshot({ path: path.join(screenshots, "cover-properties.png") });
    const cover = (await saved_group(page)).variants["1080:1440"];
    expect(cover.fontSize).toBe(360);
    expect(cover.title).toBe("周末计划");
    expect(cover.textFrame).toMatchObject({ align: "center" });
    expect(cover.subtitleStyle?.frame).toBeDefined();
  });

  test("the first title change writes the text frame and the rounded size", async () => {
    await open_covers();
    const size = Number(await field("标题字号").inputValue());
    await type_into("标题字距", "10");
    const cover = (await saved_group(page)).variants["1080:1440"];
    expect(Number.isInteger(cover.fontSize)).toBe(true);
    expect(cover.fontSize).toBe(Math.round(size));
    expect(cover.textFrame!.width).toBeGreaterThan(16);
    expect(cover.letterSpacing).toBeCloseTo(10 / size, 10);
  });

  test("a text that is not a number restores the field, and Escape keeps the old value", async () => {
    await open_covers({ ...PROJECT, cover: bold_cover() });
    const before = await field("标题字号").inputValue();
    await type_into("标题字号", "abc");
    expect(await field("标题字号").inputValue()).toBe(before);
    await type_into("标题字号", "200", "Escape");
    expect(await field("标题字号").inputValue()).toBe(before);
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).not.toBe(
      "标题字号",
    );
    await expect
      .poll(() => page.getByRole("button", { name: "保存", exact: true }).isDisabled())
      .toBe(true);
  });

  test.each([
    [48, 0.125, "6"],
    [20, 0.25, "5"],
  ])("the outline switch on a %i px subtitle stores %f", async (size, stored, shown) => {
    const style = {
      fontFamily: "sans",
      fontSize: size,
      color: "#ffffff",
      rotation: 0,
      paper: false,
      gap: 0.3,
      x: 0,
      y: 0,
    };
    await open_covers({ ...PROJECT, cover: bold_cover({ subtitleStyle: style }) });
    await page.getByRole("button", { name: "副标题", exact: true }).click();
    const outline = page.getByRole("switch", { name: "启用描边" });
    expect(await outline.getAttribute("aria-checked")).toBe("false");
    await outline.click();
    await expect.poll(() => field("副标题描边宽度").inputValue(), WAIT).toBe(shown);
    expect(await outline.getAttribute("aria-checked")).toBe("true");
    const cover = (await saved_group(page)).variants["1080:1440"];
    expect(cover.subtitleStyle!.strokeWidth).toBe(stored);
    expect(cover.subtitleStyle!.fontSize).toBe(size);
  });

  test("a hex of three letters restores the colour; six digits are stored in lower case", async () => {
    await open_covers({ ...PROJECT, cover: bold_cover() });
    await type_into("标题填充颜色 HEX", "abc");
    expect(await field("标题填充颜色 HEX").inputValue()).toBe("D4F54A");
    await type_into("标题填充颜色 HEX", "A1B2C3");
    await expect
      .poll(() => page.getByLabel("标题填充颜色", { exact: true }).inputValue(), WAIT)
      .toBe("#a1b2c3");
    expect((await saved_group(page)).variants["1080:1440"].color).toBe("#a1b2c3");
  });

  test("at eight decorations the add buttons are disabled; removing the active one selects the title", async () => {
    const decorations = Array.from({ length: 8 }, (_, index) => ({
      id: `d${index}`,
      kind: index % 2 ? "underline" : "sun",
      x: 0.5,
      y: 0.5,
      width: 0.2,
      rotation: 0,
      visible: true,
    }));
    await open_covers({ ...PROJECT, cover: bold_cover({ decorations }) });
    await expect.poll(() => page.getByRole("button", { name: "添加太阳" }).isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "添加下划线" }).isDisabled()).toBe(true);
    const item = page.locator('li[data-decoration="d3"]');
    await item.getByRole("button", { name: "手绘下划线" }).click();
    expect(
      await item.getByRole("button", { name: "手绘下划线" }).getAttribute("aria-pressed"),
    ).toBe("true");
    // Only the decorations are shown while one is active.
    expect(await field("标题字号").count()).toBe(0);
    await item.getByRole("button", { name: "移除" }).click();
    await expect
      .poll(() =>
        page.getByRole("button", { name: "标题", exact: true }).getAttribute("aria-pressed"),
      )
      .toBe("true");
    expect(await page.getByRole("button", { name: "添加太阳" }).isDisabled()).toBe(false);
    const saved = (await saved_group(page)).variants["1080:1440"].decorations!;
    expect(saved.map((decoration) => decoration.id)).toEqual([
      "d0",
      "d1",
      "d2",
      "d4",
      "d5",
      "d6",
      "d7",
    ]);
  });
});

describe("the size picker and the add-sizes dialog", () => {
  const two_sizes = {
    ...PROJECT,
    coverGroup: {
      activeSize: "1080:1440",
      variants: {
        "1080:1440": bold_cover(),
        "1920:1080": bold_cover({ width: 1920, height: 1080 }),
      },
    },
  };
  const dialog = () => page.getByRole("dialog", { name: "添加尺寸" });
  const card = (label: string) => dialog().getByRole("checkbox", { name: `选择 ${label} 封面` });
  // The checkbox itself is hidden; a user presses its card.
  const press = (label: string) =>
    dialog()
      .locator("label")
      .filter({ has: page.getByRole("checkbox", { name: `选择 ${label} 封面` }) })
      .click();

  test("existing sizes show 已添加, and the picker stops at eight sizes", async () => {
    await open_covers(two_sizes);
    await page.getByRole("button", { name: "添加尺寸" }).click();
    await dialog().waitFor(WAIT);
    for (const label of ["3:4", "16:9"]) {
      expect(await card(label).isChecked()).toBe(true);
      expect(await card(label).isDisabled()).toBe(true);
    }
    expect(await dialog().locator('[data-size="1080:1440"]').textContent()).toContain("已添加");
    expect(await dialog().locator('[data-size="1080:1080"]').textContent()).toContain(
      "1080 × 1080",
    );
    expect(await dialog().textContent()).toContain("还可添加 6 个尺寸");
    for (const label of ["9:16", "1:1", "4:3", "4:5", "2:3"]) await press(label);
    expect(await dialog().textContent()).toContain("已选 5 个 · 还可添加 1 个");
    expect(await dialog().getByRole("button", { name: "添加并编辑（5）" }).isEnabled()).toBe(true);
    await press("21:9");
    expect(await card("21:9").isChecked()).toBe(true);
    expect(await dialog().textContent()).toContain("已选 6 个 · 还可添加 0 个");
    expect(await dialog().getByRole("textbox").count()).toBe(0);
    expect(await dialog().getByRole("spinbutton", { name: "宽（px）" }).isDisabled()).toBe(true);
    await page.screenshot({ path: path.join(screenshots, "cover-add-sizes-full.png") });
    // A chosen card can be let go again, and then another chosen.
    await press("21:9");
    expect(await card("21:9").isChecked()).toBe(false);
    expect(await card("21:9").isDisabled()).toBe(false);
    await dialog().getByRole("button", { name: "取消" }).click();
    expect(await dialog().count()).toBe(0);
  });

  test("a custom size of 2561 is refused; a custom size joins the selection and is added", async () => {
    await open_covers(two_sizes);
    await page.getByRole("button", { name: "添加尺寸" }).click();
    await dialog().waitFor(WAIT);
    const width = dialog().getByRole("spinbutton", { name: "宽（px）" });
    const height = dialog().getByRole("spinbutton", { name: "高（px）" });
    const join = dialog().getByRole("button", { name: "加入选择" });
    expect(await dialog().textContent()).toContain("宽高各 320–2560 px，同一像素尺寸只添加一次。");
    await width.fill("2561");
    await height.fill("800");
    expect(await dialog().getByRole("alert").textContent()).toBe("宽高需为 320–2560 的整数");
    expect(await join.isDisabled()).toBe(true);
    await width.fill("1920");
    await height.fill("1080");
    expect(await dialog().getByRole("alert").textContent()).toBe("此尺寸已添加");
    await width.fill("1200");
    await height.fill("800");
    expect(await join.isEnabled()).toBe(true);
    await join.click();
    expect(await card("1200 × 800").isChecked()).toBe(true);
    expect(await width.inputValue()).toBe("");
    await width.fill("1200");
    await height.fill("800");
    expect(await dialog().getByRole("alert").textContent()).toBe("此尺寸已在选择中");
    // A custom size equal to a preset selects the preset's card.
    await width.fill("1080");
    await height.fill("1080");
    await join.click();
    expect(await card("1:1").isChecked()).toBe(true);
    expect(await dialog().locator('[data-size="1080:1080"]').count()).toBe(1);
    await page.screenshot({ path: path.join(screenshots, "cover-add-sizes-custom.png") });
    await dialog().getByRole("button", { name: "添加并编辑（2）" }).click();
    expect(await dialog().count()).toBe(0);
    const tabs = page.getByRole("navigation", { name: "封面比例" }).locator("[data-size-label]");
    expect(await tabs.allTextContents()).toEqual(["3:4", "16:9", "1200 × 800", "1:1"]);
    expect(
      await page.getByRole("button", { name: "编辑 1200 × 800" }).getAttribute("aria-current"),
    ).toBe("page");
    const group = await saved_group(page);
    expect(Object.keys(group.variants)).toEqual([
      "1080:1440",
      "1920:1080",
      "1200:800",
      "1080:1080",
    ]);
    expect(group.activeSize).toBe("1200:800");
    expect(group.variants["1200:800"]).toMatchObject({ width: 1200, height: 800, fontSize: 160 });
  });
});

type GoldenEntry = { name: string; cover: Cover; layout: Record<string, unknown> };

// The Latin words of a text: a word cut in two at a line's end shows as two shorter words.
const latin_words = (text: string) => text.match(/[A-Za-z0-9'-]+/g) ?? [];

test("the page lays the golden covers out as the core does", async () => {
  const golden: { covers: GoldenEntry[] } = JSON.parse(readFileSync(GOLDEN, "utf8"));
  expect(golden.covers).toHaveLength(23);
  await load_page(page, scenario(), cover_page.url);
  // Given as text, the script reaches the page as written: the test runner would rewrite the
  // import of a function.
  await page.evaluate(
    (covers) => {
      (window as unknown as { __goldenCovers: unknown }).__goldenCovers = covers;
    },
    golden.covers.map((entry) => entry.cover),
  );
  const layouts: CoverTextLayout[] = await page.evaluate(`(async () => {
    const probe = await import("/cover_layout_probe.js");
    await probe.load_cover_fonts();
    const measure = probe.make_text_measurer();
    return window.__goldenCovers.map((cover) => probe.layout_cover_text(cover, measure));
  })()`);
  // The emoji are the page's own face, not one the browser found on the system.
  const emoji_face: string[] = await page.evaluate(() =>
    [...document.fonts].filter((face) => face.family === "VTCoverEmoji").map((face) => face.status),
  );
  expect(emoji_face).toEqual(["loaded"]);
  const close = (name: string, expected: unknown, actual: unknown) =>
    expect(Math.abs(Number(expected) - Number(actual)), name).toBeLessThanOrEqual(0.05);
  golden.covers.forEach((entry, index) => {
    const want = entry.layout as Record<string, never>;
    const got = layouts[index];
    const where = (what: string) => `${entry.name}: ${what}`;
    expect(got.font, where("font")).toBe(want.font);
    expect(got.title, where("title lines")).toEqual(want.title);
    expect(got.subtitles, where("subtitle lines")).toEqual(want.subtitles);
    if (entry.name.startsWith("mixed title")) {
      expect(got.title.length, where("title lines")).toBeGreaterThan(1);
      expect(got.title.flatMap(latin_words), where("title words")).toEqual(
        latin_words(entry.cover.title),
      );
      expect(got.subtitles.flatMap(latin_words), where("subtitle words")).toEqual(
        latin_words(entry.cover.subtitle),
      );
    }
    close(where("size"), want.size, got.size);
    close(where("subSize"), want.subSize, got.subSize);
    close(where("titleW"), want.titleW, got.titleW);
    close(where("subW"), want.subW, got.subW);
    close(where("block"), want.block, got.block);
    close(where("top"), want.top, got.top);
    for (const frame of ["titleFrame", "subtitleFrame"] as const) {
      const expected = want[frame] as { x: number; y: number; width: number; align: string };
      expect(got[frame].align, where(`${frame}.align`)).toBe(expected.align);
      for (const member of ["x", "y", "width"] as const)
        close(where(`${frame}.${member}`), expected[member], got[frame][member]);
    }
  });
});
