// The asset bin and the asset details dialog in the frame with the fake shell: the tabs, the grid
// and its search, the drag onto a timeline lane, the context menu, waveform regeneration, renaming
// and the details with stock attribution.

import { mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, expect, inject, test } from "vitest";

import { test_clip } from "../../src/project/clip_fixture";
import {
  BOOTSTRAP_REPLY,
  calls_of,
  load_page,
  open_browser_page,
  set_reply,
  type Reply,
} from "./fake_shell";

let browser: Browser;
let page: Page;

beforeAll(async () => {
  ({ browser, page } = await open_browser_page());
});

afterAll(async () => {
  await browser?.close();
});

const ID = "0f6b1c9e-6a43-4c55-9a53-0d0d7b3f1a11";
const VIDEO = {
  id: "vid",
  kind: "video",
  name: "talk.mp4",
  path: "/m/talk.mp4",
  duration: 30,
  width: 1920,
  height: 1080,
  size: 1_572_864,
  hasAudio: true,
};
const MUSIC = {
  id: "mus",
  kind: "audio",
  name: "Theme.wav",
  path: "/m/theme.wav",
  duration: 12,
  size: 2048,
  hasAudio: true,
};
const STOCK = {
  id: "stk",
  kind: "image",
  name: "forest.jpg",
  path: "/m/forest.jpg",
  duration: 0,
  width: 640,
  height: 480,
  size: 10,
  source: {
    provider: "pexels",
    author: "Ana",
    sourcePage: "https://stock.example/photo/1",
    authorPage: "https://stock.example/ana",
    licenseUrl: "https://stock.example/license",
    attributionRequired: true,
  },
};

const GENERATED = {
  id: "gen",
  kind: "image",
  name: "海边的灯塔，黄昏",
  path: "/p/generated/gen-1/0.png",
  duration: 0,
  width: 1024,
  height: 1024,
  size: 2_097_152,
  generation: {
    prompt: "海边的灯塔，黄昏\n胶片质感",
    model: "flux-dev",
    origin: "agent",
    taskId: "gen-1",
  },
};

const screenshots = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../test-output");

function project(revision = 3, assets: unknown[] = [VIDEO, MUSIC, STOCK]) {
  return {
    id: ID,
    name: "素材测试",
    revision,
    renderRevision: revision,
    updatedAt: "2026-03-14T09:00:00Z",
    assets,
    timeline: {
      width: 1920,
      height: 1080,
      fps: 30,
      tracks: [
        { id: "v1", name: "V1", kind: "video", enabled: true, muted: false },
        { id: "a1", name: "A1", kind: "audio", enabled: true, muted: false },
      ],
      clips: [test_clip("c1", 0, 4)],
      captions: [],
    },
    history: [],
  };
}

async function open(
  replies: Record<string, Reply> = {},
  held: unknown = project(),
  ready = ".asset-tile",
  storage: Record<string, string> = {},
) {
  await load_page(page, {
    storage,
    replies: {
      bootstrap: { value: { ...BOOTSTRAP_REPLY, projects: [held] } },
      refresh: { value: { projects: [held], jobs: [] } },
      prepareAssetPreview: { hold: true },
      prepareWaveform: { value: null },
      setTimeline: { value: { ...(held as object), revision: 4 } },
      removeAsset: { value: { ...(held as object), revision: 4 } },
      openUrl: { value: null },
      revealAsset: { value: null },
      ...replies,
    },
  });
  await page.locator(ready).first().waitFor();
}

const tile = (id: string) => page.locator(`.asset-tile[data-asset-id="${id}"]`);

test("the three tabs switch the bin between the grid, the library and the transcript", async () => {
  await open();
  const tabs = page.getByRole("group", { name: "素材、资源库与文字稿" });
  const pressed = () =>
    tabs
      .locator("button")
      .evaluateAll((buttons) =>
        buttons.map((button) => `${button.textContent}:${button.getAttribute("aria-pressed")}`),
      );
  expect(await pressed()).toEqual(["我的素材:true", "资源库:false", "文字稿:false"]);
  await tabs.getByRole("button", { name: "文字稿" }).click();
  await page.getByRole("searchbox", { name: "搜索文稿" }).waitFor();
  expect(await page.locator(".asset-grid").count()).toBe(0);
  await tabs.getByRole("button", { name: "资源库" }).click();
  expect(await pressed()).toEqual(["我的素材:false", "资源库:true", "文字稿:false"]);
  await tabs.getByRole("button", { name: "我的素材" }).click();
  await tile("vid").waitFor();
});

test("the grid marks the used asset, shows the badges and filters by name whatever the case", async () => {
  await open();
  expect(await tile("vid").locator(".asset-used").innerText()).toBe("已使用");
  expect(await tile("mus").locator(".asset-used").count()).toBe(0);
  expect(await tile("vid").locator(".asset-badge").innerText()).toBe("00:30.0");
  expect(await tile("stk").locator(".asset-stock").innerText()).toBe("Pexels · Ana");
  const search = page.getByRole("searchbox", { name: "搜索素材" });
  await search.fill("THEME");
  await expect.poll(() => page.locator(".asset-tile").count()).toBe(1);
  await tile("mus").waitFor();
  await search.fill("nothing like it");
  await page.getByText("没有匹配的素材").waitFor();
});

test("an empty project offers the import button", async () => {
  const empty = project(3, []);
  empty.timeline.clips = [];
  await open({ importAssets: { value: null } }, empty, ".asset-empty");
  const button = page.getByRole("button", { name: "导入视频、音频或图片" });
  await button.click();
  await expect.poll(async () => (await calls_of(page, "importAssets")).length).toBe(1);
});

test("a tile dragged onto the audio lane carries its id, copy only, and lands on that track", async () => {
  await open();
  // What the drag carries, read once the bin's handler has filled it.
  await page.evaluate(() =>
    window.addEventListener("dragstart", (event) => {
      const transfer = event.dataTransfer!;
      (window as unknown as Record<string, unknown>).__carried = {
        types: [...transfer.types],
        id: transfer.getData("application/x-vantory-asset"),
        allowed: transfer.effectAllowed,
      };
    }),
  );
  await tile("mus").dragTo(page.locator('[data-track-id="a1"]'));
  expect(
    await page.evaluate(() => (window as unknown as Record<string, unknown>).__carried),
  ).toEqual({
    types: ["application/x-vantory-asset"],
    id: "mus",
    allowed: "copy",
  });
  await expect.poll(async () => (await calls_of(page, "setTimeline")).length).toBe(1);
  const [call] = (await calls_of(page, "setTimeline")) as {
    timeline: { clips: { assetId: string; trackId: string }[] };
  }[];
  expect(call.timeline.clips.filter((clip) => clip.assetId === "mus")).toMatchObject([
    { trackId: "a1" },
  ]);
});

test("a click previews a tile and a double click adds the asset once at the playhead", async () => {
  await open();
  // A single click previews the asset in the player.
  await tile("mus").locator(".asset-thumb").click();
  await expect.poll(() => tile("mus").getAttribute("class")).toContain("selected");
  expect(await calls_of(page, "setTimeline")).toEqual([]);
  await tile("mus").locator(".asset-thumb").dblclick();
  await expect.poll(async () => (await calls_of(page, "setTimeline")).length).toBe(1);
  await page.getByRole("button", { name: "在播放头处添加 Theme.wav" }).waitFor();
  expect((await calls_of(page, "setTimeline")).length).toBe(1);
});

test("the context menu opened near the bottom right keeps clear of the window's edges", async () => {
  await open();
  // A right click at the corner of the 1280 × 800 window, on the tile.
  await tile("mus").evaluate((element) =>
    element.dispatchEvent(
      new MouseEvent("contextmenu", {
        bubbles: true,
        cancelable: true,
        clientX: 1270,
        clientY: 790,
      }),
    ),
  );
  const menu = page.getByRole("menu");
  await menu.waitFor();
  const box = await menu.boundingBox();
  expect(box && { x: Math.round(box.x), y: Math.round(box.y) }).toEqual({ x: 1080, y: 610 });
  // A press elsewhere closes it, and so does the window losing focus.
  await page.mouse.click(640, 40);
  await expect.poll(() => menu.count()).toBe(0);
  await tile("mus").click({ button: "right" });
  await menu.waitFor();
  await page.evaluate(() => window.dispatchEvent(new Event("blur")));
  await expect.poll(() => menu.count()).toBe(0);
});

test("a motion graphic's menu offers editing and attaching to the chat", async () => {
  const graphic = {
    id: "mg",
    kind: "video",
    name: "片头",
    path: "/m/graphics/intro.json",
    duration: 0,
    graphic: { templateId: "title-card", duration: 4 },
  };
  await open({}, project(3, [VIDEO, graphic]));
  expect(await tile("mg").locator(".asset-badge").getAttribute("title")).toBe("MG 动画 · 00:04.0");
  // The fake media address answers nothing: a refresh may have asked again with a fresh stamp.
  expect(await tile("mg").locator(".asset-thumb img").getAttribute("src")).toMatch(
    new RegExp(
      `^http://127\\.0\\.0\\.1:45123/${ID}/thumbnail/mg\\?graphic=%2Fm%2Fgraphics%2Fintro\\.json(&t=\\d+)?$`,
    ),
  );
  await tile("mg").click({ button: "right" });
  expect(await page.getByRole("menuitem").allInnerTexts()).toEqual([
    "添加到播放头位置",
    "在文件管理器中显示",
    "重命名…",
    "查看详情",
    "编辑动画…",
    "附加到对话",
    "从项目移除",
  ]);
  await tile("vid").click({ button: "right" });
  expect(await page.getByRole("menuitem").allInnerTexts()).not.toContain("编辑动画…");
});

test.each([
  { entry: "从项目移除", operation: "removeAsset", args: { assetId: "stk", revision: 3 } },
  { entry: "在文件管理器中显示", operation: "revealAsset", args: { assetId: "stk" } },
])("the menu entry $entry calls $operation and closes", async ({ entry, operation, args }) => {
  await open();
  await tile("stk").click({ button: "right" });
  await page.getByRole("menuitem", { name: entry }).click();
  await expect.poll(async () => (await calls_of(page, operation)).length).toBe(1);
  expect((await calls_of(page, operation))[0]).toMatchObject({ id: ID, ...args });
  expect(await page.getByRole("menu").count()).toBe(0);
});

test("a missing waveform is generated once and loaded again with a fresh address", async () => {
  // The fake media address answers nothing, so the first image fails.
  await open();
  const waveform = tile("mus").locator("img.asset-waveform");
  await expect.poll(async () => (await calls_of(page, "prepareWaveform")).length).toBe(1);
  await expect.poll(() => waveform.getAttribute("src")).toMatch(/\/waveform\/mus\?t=\d+$/);
  expect((await calls_of(page, "prepareWaveform"))[0]).toMatchObject({ id: ID, assetId: "mus" });
});

// A tiny PNG, as a finished thumbnail file answers.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);

test("a thumbnail that was not there yet is loaded again once a refresh shows its asset", async () => {
  // The media server is the page's own origin here, so that the test answers its requests.
  const media = inject("pageUrl");
  const requests: string[] = [];
  let written = false;
  await page.route(`${media}/${ID}/thumbnail/**`, (route) => {
    requests.push(new URL(route.request().url()).pathname + new URL(route.request().url()).search);
    const ready = written && route.request().url().includes("/thumbnail/vid");
    return ready
      ? route.fulfill({ status: 200, contentType: "image/png", body: PNG })
      : route.fulfill({ status: 404, body: "" });
  });
  try {
    await load_page(page, {
      replies: {
        bootstrap: { value: { ...BOOTSTRAP_REPLY, mediaBaseUrl: media, projects: [project()] } },
        // No refresh gets through until the file is complete.
        refresh: { error: "暂时不可用" },
        prepareWaveform: { value: null },
      },
    });
    const picture = tile("vid").locator(".asset-thumb img");
    const forest = tile("stk").locator(".asset-thumb img");
    // The first load fails: no broken image is shown.
    await expect.poll(() => picture.getAttribute("hidden")).not.toBeNull();
    await expect.poll(() => forest.getAttribute("hidden")).not.toBeNull();
    // The file is complete now; the next refresh loads it with a fresh address.
    written = true;
    await set_reply(page, "refresh", { value: { projects: [project()], jobs: [] } });
    await expect.poll(() => picture.getAttribute("hidden"), { timeout: 60_000 }).toBeNull();
    expect(await picture.getAttribute("src")).toMatch(/\/thumbnail\/vid\?t=\d+$/);
    await expect
      .poll(() => picture.evaluate((image: HTMLImageElement) => image.naturalWidth))
      .toBe(1);
    // A picture that never comes is asked for a few more times, one refresh each, then left.
    await expect
      .poll(() => requests.filter((request) => request.includes("/thumbnail/stk")).length, {
        timeout: 60_000,
      })
      .toBe(4);
    const refreshes = (await calls_of(page, "refresh")).length;
    await expect
      .poll(async () => (await calls_of(page, "refresh")).length, { timeout: 60_000 })
      .toBeGreaterThanOrEqual(refreshes + 2);
    expect(requests.filter((request) => request.includes("/thumbnail/stk"))).toHaveLength(4);
    expect(await forest.getAttribute("hidden")).not.toBeNull();
  } finally {
    await page.unroute(`${media}/${ID}/thumbnail/**`);
  }
});

test("renaming trims the name, refuses an unchanged one and sends the opening revision", async () => {
  await open({ renameAsset: { value: { ...project(4), name: "素材测试" } } });
  await tile("vid").click({ button: "right" });
  await page.getByRole("menuitem", { name: "重命名…" }).click();
  const dialog = page.getByRole("dialog", { name: "重命名素材" });
  const input = dialog.getByRole("textbox", { name: "素材名称" });
  expect(await input.inputValue()).toBe("talk.mp4");
  await input.fill("  talk.mp4  ");
  const save = dialog.getByRole("button", { name: "保存名称" });
  expect(await save.isDisabled()).toBe(true);
  await input.fill("  开场白 ");
  await input.press("Enter");
  await expect.poll(() => dialog.count()).toBe(0);
  expect(await calls_of(page, "renameAsset")).toMatchObject([
    { id: ID, revision: 3, assetId: "vid", name: "开场白" },
  ]);
});

test("a refused rename shows the core's message without the shell's prefix", async () => {
  await open({
    renameAsset: {
      error:
        "Error invoking remote method 'native_call': Error: 项目已被其他操作更新，请刷新后重试",
    },
  });
  await tile("vid").click({ button: "right" });
  await page.getByRole("menuitem", { name: "重命名…" }).click();
  const dialog = page.getByRole("dialog", { name: "重命名素材" });
  await dialog.getByRole("textbox").fill("新名字");
  await dialog.getByRole("button", { name: "保存名称" }).click();
  expect(await dialog.getByRole("alert").innerText()).toBe("项目已被其他操作更新，请刷新后重试");
});

async function details(id: string, item = "查看详情", title = "素材详情") {
  await tile(id).click({ button: "right" });
  await page.getByRole("menuitem", { name: item }).click();
  const dialog = page.getByRole("dialog", { name: title });
  await dialog.waitFor();
  const rows = await dialog
    .locator(".asset-facts > div")
    .evaluateAll((divs) =>
      Object.fromEntries(
        divs.map((div) => [
          div.querySelector("dt")!.textContent,
          div.querySelector("dd")!.textContent,
        ]),
      ),
    );
  return { dialog, rows };
}

test("the details of a video show its resolution, size in megabytes and clip references", async () => {
  await open();
  const { rows } = await details("vid");
  expect(rows).toEqual({
    名称: "talk.mp4",
    类型: "视频",
    时长: "00:30.0",
    分辨率: "1920 × 1080",
    文件大小: "1.5 MB",
    时间轴引用: "1 个片段",
    原始位置: "/m/talk.mp4",
  });
});

test("an audio asset has no resolution line", async () => {
  await open();
  const { rows } = await details("mus");
  expect(Object.keys(rows)).not.toContain("分辨率");
  expect(rows["类型"]).toBe("音频");
});

test("stock media shows its source, the attribution note and opens its pages", async () => {
  await open();
  const { dialog, rows } = await details("stk");
  expect(rows["素材来源"]).toBe("Pexels · Ana");
  expect(rows["署名"]).toBe("请查看来源页面（使用时需按许可署名）");
  expect(rows["时长"]).toBe("静态图片");
  await dialog.getByRole("button", { name: "许可条款" }).click();
  await dialog.getByRole("button", { name: "来源页面" }).click();
  await expect.poll(async () => (await calls_of(page, "openUrl")).length).toBe(2);
  expect((await calls_of(page, "openUrl")).map((call) => call.url)).toEqual([
    "https://stock.example/license",
    "https://stock.example/photo/1",
  ]);
  await dialog.getByRole("button", { name: "关闭" }).last().click();
  await expect.poll(() => dialog.count()).toBe(0);
});

test.each([
  [
    "zh",
    "素材详情",
    {
      名称: "海边的灯塔，黄昏",
      生成描述: "海边的灯塔，黄昏\n胶片质感",
      生成模型: "flux-dev",
      生成来源: "AI 助手在对话中生成",
    },
  ],
  [
    "en",
    "Media details",
    {
      Name: "海边的灯塔，黄昏",
      "Generation description": "海边的灯塔，黄昏\n胶片质感",
      "Generation model": "flux-dev",
      "Generated by": "The AI assistant, in a chat",
    },
  ],
] as const)(
  "a generated picture's details show its prompt, model and origin in %s",
  async (language, title, expected) => {
    await open({}, project(3, [VIDEO, GENERATED]), ".asset-tile", { "vantory.locale": language });
    const { rows } = await details("gen", language === "zh" ? "查看详情" : "View details", title);
    expect(rows).toMatchObject(expected);
    mkdirSync(screenshots, { recursive: true });
    await page.screenshot({ path: path.join(screenshots, `generated-details-${language}.png`) });
  },
);
