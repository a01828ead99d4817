// The cover canvas and the cover workspace in the page built with the covers flag on, against
// the fake shell: dragging, scaling and rotating layers, editing text in place, the background
// picture cache, the setup, sizes, templates, saving and exporting, the root's cover tab; and the
// shipped page, which has none of it.

import { mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";

import type { CoverGroup } from "../../src/covers/cover_types";
import type { CoverTextLayout } from "../../src/covers/text_layout";
import { bold_cover, saved_group, start_cover_page } from "./cover_page";
import {
  BOOTSTRAP_REPLY,
  calls_of,
  load_page,
  open_browser_page,
  set_reply,
  shell_calls,
  type Reply,
} from "./fake_shell";

const WAIT = { timeout: 60_000 };
const screenshots = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../test-output");
// A 1 × 1 PNG: the canvas takes the picture's size from the reply, not from the pixels.
const TINY_PNG =
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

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

type TestProject = Record<string, unknown> & { id: string; revision: number };

function project_of(fields: Record<string, unknown> = {}): TestProject {
  return {
    id: "p1",
    name: "周末计划",
    revision: 3,
    updatedAt: "2026-01-02T00:00:00Z",
    assets: [],
    timeline: { width: 1080, height: 1440, fps: 30, tracks: [], clips: [] },
    ...fields,
  };
}

const picture = (width: number, height: number) => ({
  value: { mimeType: "image/png", data: TINY_PNG, width, height },
});

async function open_workspace(project: TestProject, replies: Record<string, Reply> = {}) {
  await load_page(
    page,
    {
      replies: {
        bootstrap: { value: { ...BOOTSTRAP_REPLY, projects: [project] } },
        saveCoverGroup: { value: { ...project, revision: project.revision + 1 } },
        coverTemplates: { value: [] },
        coverBackground: picture(1080, 1440),
        ...replies,
      },
    },
    cover_page.url,
  );
  await page.getByRole("tab", { name: "封面" }).click(WAIT);
}

const editor = () => page.getByRole("application", { name: "封面画布" });
const status = () => page.locator("[data-cover-status]");
const button = (name: string) => page.getByRole("button", { name, exact: true });

async function ready_editor() {
  await editor().waitFor(WAIT);
  await expect.poll(() => editor().getAttribute("data-fonts"), WAIT).toBe("ready");
  const box = await editor().boundingBox();
  if (!box) throw new Error("the canvas is not drawn");
  return box;
}

const saved_cover = async () => {
  const group = await saved_group(page);
  return group.variants[group.activeSize];
};

async function centre_of(selector: string) {
  const box = await editor().locator(selector).first().boundingBox();
  if (!box) throw new Error(`${selector} is not drawn`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

async function drag(from: { x: number; y: number }, to: { x: number; y: number }) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps: 6 });
  await page.mouse.up();
}

function decoration(fields: Record<string, unknown> = {}) {
  return {
    id: "d1",
    kind: "sun",
    x: 0.5,
    y: 0.5,
    width: 0.3,
    rotation: 0,
    visible: true,
    ...fields,
  };
}

describe("the cover canvas", () => {
  test("a still preview has no handles and ignores the pointer", async () => {
    await open_workspace(project_of({ cover: bold_cover() }));
    await ready_editor();
    expect(await editor().locator("[data-handle]").count()).toBe(2);
    const still = page.locator("[data-size-tab] .cover-canvas").first();
    expect(await still.getAttribute("aria-hidden")).toBe("true");
    expect(await still.locator("[data-handle], [data-layer]").count()).toBe(0);
    const box = (await still.boundingBox())!;
    await drag({ x: box.x + 5, y: box.y + 5 }, { x: box.x + box.width - 5, y: box.y + 20 });
    expect(await status().innerText()).toBe("已保存");
    expect(await still.locator("[data-handle]").count()).toBe(0);
  });

  test("dragging a title without a frame writes the frame and the rounded size", async () => {
    // Two long lines shrink the title to a size that is not whole.
    const cover = bold_cover({ title: "一二三四五六七八九十一二三四\n第二行" });
    await open_workspace(project_of({ cover }));
    const box = await ready_editor();
    await page.evaluate((value) => {
      (window as unknown as { __cover: unknown }).__cover = value;
    }, cover);
    const layout: CoverTextLayout = await page.evaluate(`(async () => {
      const probe = await import("/cover_layout_probe.js");
      await probe.load_cover_fonts();
      return probe.layout_cover_text(window.__cover, probe.make_text_measurer());
    })()`);
    expect(Number.isInteger(layout.size)).toBe(false);
    const from = await centre_of('[data-layer="title"] text');
    await drag(from, { x: from.x + 40, y: from.y + 30 });
    const saved = await saved_cover();
    expect(saved.fontSize).toBe(Math.round(layout.size));
    const moved_x = layout.titleFrame.x + (40 / box.width) * 1080;
    const moved_y = layout.titleFrame.y + (30 / box.height) * 1440;
    expect(Math.abs(saved.textFrame!.x - moved_x)).toBeLessThan(1080 / box.width);
    expect(Math.abs(saved.textFrame!.y - moved_y)).toBeLessThan(1440 / box.height);
    expect(saved.textFrame!.width).toBeCloseTo(layout.titleFrame.width + 0.5, 3);
    expect(saved.subtitleStyle?.frame).toBeDefined();
  });

  test.each([
    ["170° turned 20° further stops at 180°", 170, 20, 180],
    ["a sweep of 350° counts as −10°", -85, -10, -95],
  ])("%s", async (_name, rotation, turn, expected) => {
    await open_workspace(
      project_of({
        cover: bold_cover({ position: "top", decorations: [decoration({ rotation })] }),
      }),
    );
    const box = await ready_editor();
    const centre = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    await page.mouse.click(centre.x, centre.y);
    const handle = await centre_of('[data-handle="rotate"]');
    const radius = Math.hypot(handle.x - centre.x, handle.y - centre.y);
    const start = Math.atan2(handle.y - centre.y, handle.x - centre.x);
    await page.mouse.move(handle.x, handle.y);
    await page.mouse.down();
    for (let step = 1; step <= 5; step += 1) {
      const angle = start + (((turn * step) / 5) * Math.PI) / 180;
      await page.mouse.move(
        centre.x + radius * Math.cos(angle),
        centre.y + radius * Math.sin(angle),
      );
    }
    await page.mouse.up();
    expect((await saved_cover()).decorations![0].rotation).toBe(expected);
  });

  test("a decoration scales down to 0.04 of the width and moves no further than the edges", async () => {
    await open_workspace(
      project_of({ cover: bold_cover({ position: "top", decorations: [decoration()] }) }),
    );
    const box = await ready_editor();
    const centre = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    await page.mouse.click(centre.x, centre.y);
    await drag(await centre_of('[data-handle="scale"]'), { x: box.x + 1, y: box.y + 1 });
    await drag(centre, { x: box.x + box.width + 100, y: box.y - 50 });
    expect((await saved_cover()).decorations![0]).toMatchObject({ width: 0.04, x: 1, y: 0 });
  });

  test("a background that exactly fits the width keeps offsetX when dragged", async () => {
    const cover = bold_cover({ background: { kind: "asset", assetId: "a1" }, offsetX: 0.25 });
    await open_workspace(project_of({ cover }), { coverBackground: picture(1080, 2000) });
    const box = await ready_editor();
    await editor().locator('image[href^="data:"]').waitFor(WAIT);
    const from = { x: box.x + box.width * 0.06, y: box.y + box.height * 0.95 };
    await drag(from, { x: from.x + 60, y: from.y - 30 });
    const saved = await saved_cover();
    expect(saved.offsetX).toBe(0.25);
    expect(saved.offsetY).toBeCloseTo(((-30 / box.height) * 1440 * 2) / (2000 - 1440), 2);
  });

  test.each([
    ["two presses start editing", false, 1],
    ["a press, a drag and a press do not", true, 0],
  ])("%s", async (_name, dragged, editors) => {
    await open_workspace(project_of({ cover: bold_cover() }));
    await ready_editor();
    const title = await centre_of('[data-layer="title"] text');
    if (dragged) {
      await drag(title, { x: title.x + 20, y: title.y });
      await page.mouse.click(title.x + 20, title.y);
    } else {
      await page.mouse.click(title.x, title.y);
      await page.mouse.click(title.x, title.y);
    }
    await expect
      .poll(() => page.getByRole("textbox", { name: "编辑标题" }).count(), WAIT)
      .toBe(editors);
  });

  test("Escape restores the text that was there when editing began", async () => {
    await open_workspace(project_of({ cover: bold_cover() }));
    await ready_editor();
    await button("编辑标题").click();
    const area = page.getByRole("textbox", { name: "编辑标题" });
    await expect
      .poll(() => area.evaluate((node) => node === document.activeElement), WAIT)
      .toBe(true);
    await page.keyboard.type("新的标题");
    await expect.poll(() => status().innerText()).toBe("未保存");
    expect(await editor().locator('[data-layer="title"]').count()).toBe(0);
    await page.keyboard.press("Escape");
    expect(await area.count()).toBe(0);
    await expect.poll(() => status().innerText()).toBe("已保存");
    expect(await editor().locator('[data-layer="title"] text').first().textContent()).toBe(
      "三个方法",
    );
  });

  test("the thirteenth background fetched drops the first from the cache", async () => {
    const assets = Array.from({ length: 13 }, (_, index) => ({
      id: `a${index + 1}`,
      kind: "image",
      name: `图${index + 1}`,
      path: `/media/p${index + 1}.png`,
      duration: 0,
    }));
    await open_workspace(project_of({ assets, cover: bold_cover() }));
    await ready_editor();
    await page.getByRole("tab", { name: "画面" }).click();
    const fetched = async () => (await calls_of(page, "coverBackground")).length;
    const choose = (n: number) =>
      page.getByRole("button", { name: `选用图片：图${n}`, exact: true }).click();
    for (let n = 1; n <= 13; n += 1) {
      await choose(n);
      await expect.poll(fetched, WAIT).toBe(n);
    }
    await choose(1);
    await expect.poll(fetched, WAIT).toBe(14);
    // 13 and 12 are still held; 2 went when 1 came back.
    await choose(13);
    await choose(12);
    await choose(2);
    await expect.poll(fetched, WAIT).toBe(15);
    const last = (await calls_of(page, "coverBackground")).at(-1)!;
    expect(last.background).toEqual({ kind: "asset", assetId: "a2" });
  });
});

describe("the cover workspace", () => {
  test.each([
    [1920, 1080, "16:9"],
    [1080, 1350, "4:5"],
  ])("a %i × %i project starts setup with %s", async (width, height, label) => {
    await open_workspace(
      project_of({ timeline: { width, height, fps: 30, tracks: [], clips: [] } }),
    );
    await page.getByRole("heading", { name: "这次要做哪些封面？" }).waitFor(WAIT);
    const checked = await page
      .getByRole("checkbox")
      .evaluateAll((boxes) =>
        boxes
          .filter((box) => (box as HTMLInputElement).checked)
          .map((box) => box.getAttribute("aria-label")),
      );
    expect(checked).toEqual([`选择 ${label} 封面`]);
  });

  test("removing the active of three sizes activates the one at its place; 撤销 puts it back", async () => {
    const coverGroup = {
      activeSize: "1080:1440",
      variants: {
        "1920:1080": bold_cover({ width: 1920, height: 1080 }),
        "1080:1440": bold_cover({ title: "竖版" }),
        "1080:1080": bold_cover({ width: 1080, height: 1080 }),
      },
    };
    await open_workspace(project_of({ coverGroup, cover: coverGroup.variants["1080:1440"] }));
    await ready_editor();
    const labels = () =>
      page
        .getByRole("navigation", { name: "封面比例" })
        .locator("[data-size-label]")
        .allTextContents();
    const current = () =>
      page.locator('[data-size-tab] button[aria-current="page"] [data-size-label]').textContent();
    await page.getByRole("button", { name: "3:4 尺寸操作" }).click();
    await page.getByRole("menuitem", { name: "删除此尺寸" }).click();
    await expect.poll(labels).toEqual(["16:9", "1:1"]);
    expect(await current()).toBe("1:1");
    expect(await page.getByText("已删除 3:4").count()).toBe(1);
    await button("撤销").click();
    await expect.poll(labels).toEqual(["16:9", "3:4", "1:1"]);
    expect(await current()).toBe("3:4");
    // The restored group equals the project's: there is nothing to save.
    expect(await status().innerText()).toBe("已保存");
    expect(await button("保存").isDisabled()).toBe(true);
  });

  test.each([
    ["edits are kept until 加载项目封面", true],
    ["an unchanged group follows silently", false],
  ])("an agent's cover change: %s", async (_name, edit) => {
    const project = project_of({ cover: bold_cover() });
    await open_workspace(project, { refresh: { value: { projects: [project], jobs: [] } } });
    await ready_editor();
    const title = () => editor().locator('[data-layer="title"] text').first().textContent();
    if (edit) {
      await page.getByRole("tab", { name: "画面" }).click();
      await page.getByRole("slider", { name: /压暗背景/ }).focus();
      await page.keyboard.press("ArrowRight");
      await expect.poll(() => status().innerText()).toBe("未保存");
    }
    const changed = { ...project, revision: 4, cover: bold_cover({ title: "代理改的标题" }) };
    await set_reply(page, "refresh", { value: { projects: [changed], jobs: [] } });
    if (edit) {
      await expect.poll(() => status().innerText(), WAIT).toBe("封面已更新");
      expect(await title()).toBe("三个方法");
      await button("加载项目封面").click();
    }
    await expect.poll(title, WAIT).toBe("代理改的标题");
    expect(await status().innerText()).toBe("已保存");
    expect(await button("加载项目封面").count()).toBe(0);
  });

  test("exporting with unsaved edits saves first; a cancelled dialog leaves no notice", async () => {
    await open_workspace(project_of({ cover: bold_cover() }), { exportCover: { value: null } });
    await ready_editor();
    await page.getByRole("tab", { name: "画面" }).click();
    await page.getByRole("slider", { name: /压暗背景/ }).focus();
    await page.keyboard.press("ArrowRight");
    await button("导出 3:4").click();
    await expect.poll(async () => (await calls_of(page, "exportCover")).length, WAIT).toBe(1);
    const order = (await shell_calls(page))
      .map((call) => call.payload.operation)
      .filter((operation) => operation === "saveCoverGroup" || operation === "exportCover");
    expect(order).toEqual(["saveCoverGroup", "exportCover"]);
    const [save] = await calls_of(page, "saveCoverGroup");
    expect((save.group as CoverGroup).variants["1080:1440"].shade).toBeCloseTo(0.41, 5);
    expect(await page.getByText("封面已导出").count()).toBe(0);
  });

  test.each([
    ["keeps the title, subtitle and picture", true],
    ["takes them from the template", false],
  ])("applying a template with 保留当前图片和文案 %s", async (_name, keep) => {
    const template_cover = bold_cover({
      title: "模板标题",
      subtitle: "模板副标题",
      template: "neon",
      color: "#ffb7e8",
      position: "top",
      background: { kind: "builtin", id: "lifestyle" },
    });
    const own = bold_cover({
      subtitle: "我的副标题",
      background: { kind: "asset", assetId: "a1" },
      offsetX: 0.5,
    });
    await open_workspace(project_of({ cover: own }), {
      coverTemplates: {
        value: [
          {
            id: "neon",
            name: "霓虹标题",
            kind: "builtin",
            category: "产品推广",
            cover: template_cover,
          },
        ],
      },
    });
    await ready_editor();
    await page.getByRole("tab", { name: "模板" }).click();
    await button("浏览完整模板库").click();
    const keep_box = page.getByRole("checkbox", { name: "保留当前图片和文案" });
    expect(await keep_box.isChecked()).toBe(true);
    if (!keep) await keep_box.uncheck();
    await button("应用到 3:4").click();
    await ready_editor();
    expect(await page.getByText("当前版式 · 霓虹标题").count()).toBe(1);
    await page.screenshot({ path: path.join(screenshots, `cover-workspace-${keep}.png`) });
    const saved = await saved_cover();
    expect(saved).toMatchObject({ template: "neon", color: "#ffb7e8", position: "top" });
    const kept = keep ? own : template_cover;
    expect({ title: saved.title, subtitle: saved.subtitle, background: saved.background }).toEqual({
      title: kept.title,
      subtitle: kept.subtitle,
      background: kept.background,
    });
  });

  test("存为我的模板 then 查看我的模板 lists it under 我的模板", async () => {
    const mine = {
      id: "m1",
      name: "周末计划 · 3:4",
      kind: "mine",
      category: "我的模板",
      cover: bold_cover(),
    };
    await open_workspace(project_of({ cover: bold_cover() }), {
      saveCoverTemplate: { value: mine },
    });
    await ready_editor();
    await button("存为我的模板").click();
    const form = page.getByRole("dialog", { name: "模板名称" });
    expect(await form.getByRole("textbox", { name: "模板名称" }).inputValue()).toBe(
      "周末计划 · 3:4",
    );
    await form.getByRole("button", { name: "保存模板" }).click();
    await page.getByText("已保存到我的模板，下次可以换图、改字继续使用").waitFor(WAIT);
    const [call] = await calls_of(page, "saveCoverTemplate");
    expect(call).toMatchObject({ id: "p1", name: "周末计划 · 3:4", cover: bold_cover() });
    await button("查看我的模板").click();
    expect(
      await page.getByRole("button", { name: "我的模板 1" }).getAttribute("aria-pressed"),
    ).toBe("true");
    const cards = page.getByRole("list", { name: "封面模板" }).locator("[data-template]");
    expect(await cards.count()).toBe(1);
    expect(await cards.first().innerText()).toContain("可换图、改字重复使用");
  });

  test.each([
    ["one size", "封面已导出", "/tmp/covers/周末计划-封面-1080x1440.png"],
    ["a batch", "已导出 2 个尺寸", "/tmp/covers/周末计划-封面-1a2b3c4d"],
  ])("查看文件 after exporting %s reveals the exported path", async (kind, notice, output) => {
    await open_workspace(project_of({ cover: bold_cover() }), {
      exportCover: { value: { output } },
      exportCoverGroup: { value: { output, outputs: [`${output}/a.png`, `${output}/b.png`] } },
      reveal: { value: null },
    });
    await ready_editor();
    if (kind === "one size") await button("导出 3:4").click();
    else {
      await page.getByRole("button", { name: "更多导出选项" }).click();
      await page.getByRole("menuitem", { name: "选择尺寸批量导出…" }).click();
      const dialog = page.getByRole("dialog", { name: "导出哪些尺寸？" });
      await dialog.getByRole("button", { name: "导出所选尺寸（1）" }).click();
      await expect.poll(() => dialog.count(), WAIT).toBe(0);
      expect((await calls_of(page, "exportCoverGroup"))[0].sizes).toEqual(["1080:1440"]);
    }
    await page.getByText(notice).waitFor(WAIT);
    await button("查看文件").click();
    await expect
      .poll(() => calls_of(page, "reveal"), WAIT)
      .toEqual([expect.objectContaining({ path: output })]);
    expect(await calls_of(page, "saveCoverGroup")).toEqual([]);
  });
});

describe("the root's cover tab", () => {
  test("is disabled without a project", async () => {
    await load_page(page, {}, cover_page.url);
    const tab = page.locator("#cover-tab");
    await tab.waitFor(WAIT);
    expect(await tab.isDisabled()).toBe(true);
  });

  test("arrow keys switch tabs; covers hide the editing and its export; a dirty cover blocks the update", async () => {
    await open_workspace(project_of(), {
      refresh: { value: { projects: [project_of()], jobs: [] } },
      updateStatus: { value: { phase: "idle", downloaded: 0 } },
      checkUpdate: {
        value: {
          phase: "ready",
          version: "0.10.11",
          notes: null,
          downloaded: 100,
          total: 100,
          error: null,
        },
      },
    });
    await button("从空白开始").click(WAIT);
    await ready_editor();
    expect(await page.locator("#edit-workspace").isHidden()).toBe(true);
    expect(await page.getByRole("button", { name: "导出视频" }).count()).toBe(0);
    // A project without a cover is unsaved as soon as one is started.
    expect(await status().innerText()).toBe("未保存");
    expect(await button("保存").isEnabled()).toBe(true);

    await page.locator("#cover-tab").press("ArrowLeft");
    await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe("edit-tab");
    expect(await page.locator("#edit-workspace").isVisible()).toBe(true);
    expect(await editor().isVisible()).toBe(false);
    await page.locator("button.update-entry").click();
    const dialog = page.getByRole("dialog", { name: "软件更新" });
    await expect
      .poll(() => dialog.locator(".update-note").innerText(), WAIT)
      .toBe("请先保存编辑内容，并等待当前任务完成后安装。");
    await page.keyboard.press("Escape");

    await page.locator("#edit-tab").press("ArrowRight");
    await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe("cover-tab");
    // The workspace kept its cover while the edit tab was shown.
    expect(await status().innerText()).toBe("未保存");
  });
});

test("the shipped page has no cover tab and no cover workspace", async () => {
  await load_page(page, {
    replies: { bootstrap: { value: { ...BOOTSTRAP_REPLY, projects: [project_of()] } } },
  });
  await page.locator("header.topbar").waitFor(WAIT);
  await page.getByText("周末计划").first().waitFor(WAIT);
  expect(await page.locator("#cover-tab, #edit-tab, .cover-workspace").count()).toBe(0);
  expect(await page.getByRole("tablist", { name: "项目工作区" }).count()).toBe(0);
});
