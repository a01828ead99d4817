// The motion-template library, the template editor and the program monitor's drawing of motion
// graphics in the frame, with the fake shell playing the core: the saves and the assistant's
// turns are recorded calls.

import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, expect, test } from "vitest";

import {
  build_graphic_context,
  MOTION_TEMPLATES,
  resolve_graphic_params,
  template_by_id,
} from "../../src/graphics/graphic_params";
import { test_clip } from "../../src/project/clip_fixture";
import {
  BOOTSTRAP_REPLY,
  calls_of,
  load_page,
  open_browser_page,
  render_counts,
  scroll_to_template,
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

const ID = "5b0c3f1e-2f44-4d7a-9a51-6c2e8e1d7a10";
const VIDEO = { id: "vid", kind: "video", name: "talk.mp4", path: "/m/talk.mp4", duration: 30 };
const NAMEPLATE = {
  id: "mg1",
  kind: "image",
  name: "姓名条",
  path: "/m/graphics/mg1.json",
  duration: 0,
  width: 1920,
  height: 1080,
  graphic: { templateId: "lower-third", params: {}, duration: 7, engine: "remotion", fps: 30 },
};
const VIDEO_TRACK = { id: "v1", name: "V1", kind: "video", enabled: true, muted: false };
const MG_TRACK = {
  id: "g1",
  name: "MG 1",
  kind: "video",
  role: "graphics",
  enabled: true,
  muted: true,
};

function project(revision: number, assets: unknown[], tracks: unknown[], clips: unknown[]) {
  return {
    id: ID,
    name: "动画测试",
    revision,
    renderRevision: revision,
    updatedAt: "2026-03-14T09:00:00Z",
    assets,
    timeline: { width: 1920, height: 1080, fps: 30, tracks, clips, captions: [] },
    history: [],
  };
}

const PLAIN = project(4, [VIDEO], [VIDEO_TRACK], [test_clip("c1", 0, 10)]);

async function open(held: unknown = PLAIN, replies: Record<string, Reply> = {}) {
  await load_page(page, {
    replies: {
      bootstrap: { value: { ...BOOTSTRAP_REPLY, projects: [held] } },
      refresh: { value: { projects: [held], jobs: [] } },
      prepareAssetPreview: { hold: true },
      prepareWaveform: { value: null },
      "tool:save_graphic": { value: { project: held } },
      agents: { value: [{ id: "codex", available: true }] },
      agentStatus: { value: { running: false } },
      agentConfigOptions: { value: [] },
      cloudAccount: { value: { connected: false } },
      cloudAgentModels: { value: { enabled: false } },
      proposeWithAgent: { hold: true },
      ...replies,
    },
    storage: { "vantory.agent": "codex" },
  });
}

async function open_library(held?: unknown, replies?: Record<string, Reply>) {
  await open(held, replies);
  await page.getByRole("button", { name: "资源库", exact: true }).click();
  await page.locator(".motion-card").first().waitFor();
}

const card = (name: string) =>
  page.locator(".motion-card").filter({
    has: page.getByRole("button", { name: `预览 ${name}`, exact: true }),
  });
const frame_of = async (name: string) =>
  Number(await card(name).locator(".motion-card-preview").getAttribute("data-frame"));
const shown_names = () => page.locator(".motion-card-text strong").allInnerTexts();
const editor = () => page.getByRole("dialog");

async function open_editor(name: string) {
  await scroll_to_template(page, MOTION_TEMPLATES.find((entry) => entry.name === name)!.id);
  await page.getByRole("button", { name: `调整并添加 ${name}`, exact: true }).click();
  await editor().waitFor();
}

async function saved_requests(): Promise<Record<string, unknown>[]> {
  return ((await calls_of(page, "tool")) as { name: string; arguments: Record<string, unknown> }[])
    .filter((call) => call.name === "save_graphic")
    .map((call) => call.arguments);
}

async function seek_ruler(seconds: number, length = 10) {
  const ruler = await page.locator(".ruler-ticks").boundingBox();
  const clip = await page.locator("[data-clip-id]").first().boundingBox();
  if (!ruler || !clip) throw new Error("no timeline");
  const per_second = clip.width / length;
  await page.mouse.click(clip.x + seconds * per_second, ruler.y + ruler.height / 2);
}

const matching = (category: string, search: string) =>
  MOTION_TEMPLATES.filter(
    (entry) =>
      (category === "全部" || entry.category === category) &&
      `${entry.name}${entry.description}${entry.effect}`.includes(search),
  ).map((entry) => entry.name);

test("search and category filter together while the heading counts the whole catalog", async () => {
  await open_library();
  const count = page.locator(".motion-library-count");
  const search = page.getByRole("searchbox", { name: "搜索 MG 模板" });
  const categories = page.getByRole("group", { name: "模板分类" });
  expect(await count.innerText()).toBe("39 个模板");
  // No name, description or effect says "图表": the category's own name does not count.
  await search.fill("图表");
  await categories.getByRole("button", { name: "信息图表" }).click();
  await page.getByText("没有匹配的模板").waitFor();
  expect(await shown_names()).toEqual([]);
  expect(await count.innerText()).toBe("39 个模板");
  await search.fill("节点");
  expect(matching("信息图表", "节点").length).toBeLessThan(matching("全部", "节点").length);
  await expect.poll(names_scrolled_through).toEqual(matching("信息图表", "节点"));
  await categories.getByRole("button", { name: "全部" }).click();
  // The tab shows only the rows near its view: the results are read scrolling through.
  await expect.poll(names_scrolled_through).toEqual(matching("全部", "节点"));
  expect(await count.innerText()).toBe("39 个模板");
});

/** The tab's scrolling, and the cards made, each with its place in the whole list and its top
 * below the grid's. */
async function library_view() {
  return page.locator(".asset-resources").evaluate((tab) => {
    const grid = tab.querySelector(".motion-grid") ?? tab;
    const top = grid.getBoundingClientRect().top;
    const view = tab.getBoundingClientRect();
    const cards = [...grid.querySelectorAll<HTMLElement>(".motion-card")].map((card) => {
      const box = card.getBoundingClientRect();
      return {
        name: card.querySelector(".motion-card-text strong")!.textContent!,
        position: Number(card.getAttribute("aria-posinset")),
        size: Number(card.getAttribute("aria-setsize")),
        top: box.top - top,
        in_view: box.bottom > view.top && box.top < view.bottom,
      };
    });
    const columns = getComputedStyle(grid).gridTemplateColumns.split(" ").length;
    return {
      cards,
      columns,
      scroll_top: tab.scrollTop,
      scroll_height: tab.scrollHeight,
      at_end: tab.scrollTop + tab.clientHeight >= tab.scrollHeight - 1,
    };
  });
}

/** Scrolls the tab by half its height, and waits until the cards in view are made. */
async function scroll_half_a_view() {
  await page.locator(".asset-resources").evaluate((tab) => (tab.scrollTop += tab.clientHeight / 2));
  await expect
    .poll(async () => (await library_view()).cards.filter((card) => card.in_view).length)
    .toBeGreaterThan(0);
}

/** Every card's row is where the whole list would put it: the rows not made keep their room. */
function expect_rows_in_place(view: Awaited<ReturnType<typeof library_view>>) {
  const [first, ...others] = view.cards;
  const stride = others.find((card) => card.top > first.top)!.top - first.top;
  const row = (card: { position: number }) => Math.floor((card.position - 1) / view.columns);
  for (const card of view.cards) expect(card.top).toBeCloseTo(row(card) * stride, 0);
}

type LibraryView = Awaited<ReturnType<typeof library_view>>;

/** The names of the cards shown, in order, the tab scrolled from its top to its end; `each` sees
 * every view on the way. */
async function names_scrolled_through(each: (view: LibraryView) => void = () => {}) {
  await page.locator(".asset-resources").evaluate((tab) => (tab.scrollTop = 0));
  await expect.poll(async () => (await library_view()).cards[0]?.position ?? 1).toBe(1);
  const names: string[] = [];
  for (let view = await library_view(); ; view = await library_view()) {
    each(view);
    for (const card of view.cards) if (!names.includes(card.name)) names.push(card.name);
    if (view.at_end) return names;
    await scroll_half_a_view();
  }
}

test("scrolling the library reaches every card, in order, with only those near the view made", async () => {
  await open_library();
  const height = (await library_view()).scroll_height;
  const names = await names_scrolled_through((view) => {
    // Only the rows in view and one on either side are made.
    expect(view.cards.length).toBeLessThan(MOTION_TEMPLATES.length);
    expect(view.cards.every((card) => card.size === MOTION_TEMPLATES.length)).toBe(true);
    expect_rows_in_place(view);
    expect(view.scroll_height).toBe(height);
  });
  expect(names).toEqual(MOTION_TEMPLATES.map((entry) => entry.name));
});

test("a search made far down the library shows its cards, and clearing it shows the whole list again", async () => {
  await open_library();
  const search = page.getByRole("searchbox", { name: "搜索 MG 模板" });
  await page.locator(".asset-resources").evaluate((tab) => (tab.scrollTop = tab.scrollHeight));
  await expect.poll(async () => (await library_view()).at_end).toBe(true);
  await expect.poll(shown_names).toContain(MOTION_TEMPLATES.at(-1)!.name);
  // The first template, out of view and not made down here.
  const first = MOTION_TEMPLATES[0].name;
  expect(await shown_names()).not.toContain(first);
  await search.fill(first);
  // Its one card is made where the tab stands, though the list shrank under a tab scrolled down.
  expect(matching("全部", first)).toEqual([first]);
  await expect.poll(shown_names).toEqual([first]);
  await search.fill("");
  await expect
    .poll(async () => (await library_view()).cards.filter((card) => card.in_view).length)
    .toBeGreaterThan(0);
  expect_rows_in_place(await library_view());
  expect(await names_scrolled_through()).toEqual(MOTION_TEMPLATES.map((entry) => entry.name));
});

test("the keyboard's focus moves through every card's buttons and back", async () => {
  await open_library();
  const labels = MOTION_TEMPLATES.flatMap((entry) => [
    `预览 ${entry.name}`,
    `调整并添加 ${entry.name}`,
    `附加 ${entry.name} 到对话`,
  ]);
  const focused = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label"));
  await page.getByRole("button", { name: labels[0], exact: true }).focus();
  const forward = [await focused()];
  for (let i = 1; i < labels.length; i++) {
    await page.keyboard.press("Tab");
    forward.push(await focused());
  }
  expect(forward).toEqual(labels);
  // The focused card is in view, the tab scrolled down to it.
  const view = await library_view();
  expect(view.cards.find((card) => card.name === MOTION_TEMPLATES.at(-1)!.name)?.in_view).toBe(
    true,
  );
  const backward = [await focused()];
  for (let i = 1; i < labels.length; i++) {
    await page.keyboard.press("Shift+Tab");
    backward.push(await focused());
  }
  expect(backward).toEqual([...labels].reverse());
});

test("a parent update re-draws none of the cards", async () => {
  await open_library();
  // Let the cards settle (they learn once that they are on screen).
  await page.evaluate(
    () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))),
  );
  const before = await render_counts(page);
  expect(before["motion-card"]).toBeGreaterThan(0);
  const newer = project(5, [VIDEO], [VIDEO_TRACK], [test_clip("c2", 0, 10)]);
  await set_reply(page, "refresh", { value: { projects: [newer], jobs: [] } });
  // The new record has reached the page once the timeline shows its clip; the library shows
  // nothing of the project's record, so neither it nor its cards draw again.
  await page.locator('[data-clip-id="c2"]').waitFor({ timeout: 60_000 });
  const after = await render_counts(page);
  expect(after["motion-library"]).toBe(before["motion-library"]);
  expect(after["motion-card"]).toBe(before["motion-card"]);
});

test("an emptied chart value leaves no preview and no save", async () => {
  await open_library();
  await open_editor("柱状比较");
  expect(await editor().getAttribute("aria-label")).toBe("调整 柱状比较");
  const save = editor().getByRole("button", { name: "加入时间线" });
  expect(await save.isDisabled()).toBe(false);
  expect(await editor().locator("svg[role=img]").count()).toBe(1);
  await editor().getByRole("spinbutton", { name: "项目 1 数值" }).fill("");
  await editor().getByText("请补全有效内容").waitFor();
  expect(await save.isDisabled()).toBe(true);
  expect(await editor().getByRole("alert").innerText()).toBe("请检查文字、数据或参数。");
  await editor().getByRole("spinbutton", { name: "项目 1 数值" }).fill("40");
  await expect.poll(() => save.isDisabled()).toBe(false);
});

test("typed decimals raise the number's decimals and never lower them", async () => {
  await open_library();
  await open_editor("数字说明");
  const number = editor().getByRole("spinbutton", { name: "数字" });
  await number.fill("12.345");
  await number.fill("12.3");
  await editor().getByRole("button", { name: "加入时间线" }).click();
  await expect.poll(async () => (await saved_requests()).length).toBe(1);
  const [request] = await saved_requests();
  expect(request).toMatchObject({
    projectId: ID,
    template: "stat-counter",
    expectedRevision: 4,
    deferRender: true,
    insert: true,
    at: 0,
    params: { value: 12.3, decimals: 3 },
  });
  expect(request).not.toHaveProperty("assetId");
  await expect.poll(() => editor().count()).toBe(0);
});

test("a new graphic kept in the assets only is saved with at and without insert", async () => {
  await open_library();
  await open_editor("人物姓名条");
  await editor().getByRole("combobox", { name: "保存位置" }).selectOption({
    label: "仅保存到我的素材",
  });
  await editor().getByText("保存为独立素材，稍后可加入时间线。").waitFor();
  await editor().getByRole("button", { name: "保存到我的素材" }).click();
  await expect.poll(async () => (await saved_requests()).length).toBe(1);
  const [request] = await saved_requests();
  expect(request).toMatchObject({ template: "lower-third", insert: false, at: 0, duration: 5 });
  expect(request).not.toHaveProperty("assetId");
});

test("editing an asset keeps its clips covered and saves by asset id", async () => {
  const held = project(
    6,
    [VIDEO, NAMEPLATE],
    [VIDEO_TRACK, MG_TRACK],
    [
      test_clip("c1", 0, 10),
      { ...test_clip("g", 1, 6.2), assetId: "mg1", trackId: "g1", label: "姓名条" },
    ],
  );
  await open(held);
  await page.locator('.asset-tile[data-asset-id="mg1"]').click({ button: "right" });
  await page.getByRole("menuitem", { name: "编辑动画…" }).click();
  await editor().waitFor();
  expect(await editor().getAttribute("aria-label")).toBe("编辑 人物姓名条");
  await editor().getByText("修改会同步到引用此素材的所有片段，保留位置和裁剪，可撤销。").waitFor();
  const length = editor().getByRole("spinbutton", { name: "动画时长（秒）" });
  expect(await length.inputValue()).toBe("7");
  await length.fill("6");
  await editor().getByText("动画时长需在 6.2–60 秒之间，并覆盖已有片段。").waitFor();
  const save = editor().getByRole("button", { name: "保存修改" });
  expect(await save.isDisabled()).toBe(true);
  await length.fill("6.5");
  await expect.poll(() => save.isDisabled()).toBe(false);
  await save.click();
  await expect.poll(async () => (await saved_requests()).length).toBe(1);
  const [request] = await saved_requests();
  expect(request).toMatchObject({
    assetId: "mg1",
    insert: false,
    duration: 6.5,
    expectedRevision: 6,
  });
  expect(request).not.toHaveProperty("at");
});

test("a save refused by the core keeps the dialog open with its message", async () => {
  await open_library(PLAIN, {
    "tool:save_graphic": { error: "项目已被其他操作更新，请刷新后重试" },
  });
  await open_editor("人物姓名条");
  await editor().getByRole("textbox", { name: "姓名" }).fill("王五");
  await editor().getByRole("button", { name: "加入时间线" }).click();
  await page.getByRole("alert").filter({ hasText: "项目已被其他操作更新" }).waitFor();
  expect(await editor().count()).toBe(1);
  expect(await editor().getByRole("textbox", { name: "姓名" }).inputValue()).toBe("王五");
});

test("chat bubbles take at most five items", async () => {
  await open_library();
  await open_editor("对话气泡");
  const add = editor().getByRole("button", { name: "添加项目" });
  const count = () =>
    editor()
      .getByRole("textbox", { name: /^项目 \d 名称$/ })
      .count();
  expect(await count()).toBe(3);
  await add.click();
  await add.click();
  await expect.poll(count).toBe(5);
  expect(await add.isDisabled()).toBe(true);
});

test("attaching from the editor hands the assistant the graphic context", async () => {
  await open_library();
  await open_editor("人物姓名条");
  await editor().getByRole("textbox", { name: "身份 / 职位" }).fill("主持人");
  await editor().getByRole("button", { name: "附加到对话" }).click();
  await expect.poll(() => editor().count()).toBe(0);
  const composer = page.locator("textarea.composer-input");
  await composer.waitFor();
  await composer.fill("换个颜色");
  await composer.press("Enter");
  await expect.poll(async () => (await calls_of(page, "proposeWithAgent")).length).toBe(1);
  const [turn] = await calls_of(page, "proposeWithAgent");
  const template = template_by_id("lower-third");
  const params = { ...resolve_graphic_params("lower-third", {}), subtitle: "主持人" };
  expect(turn.graphicContext).toEqual(
    build_graphic_context(ID, template, params, 0, template.duration, undefined, true),
  );
});

test("attaching an MG asset from the bin hands its stored graphic to the assistant", async () => {
  const held = project(3, [VIDEO, NAMEPLATE], [VIDEO_TRACK], [test_clip("c1", 0, 10)]);
  await open(held);
  await page.locator('.asset-tile[data-asset-id="mg1"]').click({ button: "right" });
  await page.getByRole("menuitem", { name: "附加到对话" }).click();
  const composer = page.locator("textarea.composer-input");
  await composer.waitFor();
  await composer.fill("改短一点");
  await composer.press("Enter");
  await expect.poll(async () => (await calls_of(page, "proposeWithAgent")).length).toBe(1);
  const [turn] = await calls_of(page, "proposeWithAgent");
  expect(turn.graphicContext).toEqual({
    projectId: ID,
    templateId: "lower-third",
    assetId: "mg1",
    at: 0,
    duration: 7,
    insert: true,
    contentPatch: {},
  });
});

test("the player draws a graphic clip frame by frame", async () => {
  const held = project(
    3,
    [VIDEO, NAMEPLATE],
    [VIDEO_TRACK, MG_TRACK],
    [test_clip("c1", 0, 10), { ...test_clip("g", 0, 7), assetId: "mg1", trackId: "g1" }],
  );
  await open(held);
  const picture = page.locator(".player-picture").getByRole("img", { name: "许桐 · 动画预览" });
  await seek_ruler(0.3);
  await picture.waitFor();
  const early = await picture.evaluate((svg) => svg.outerHTML);
  await seek_ruler(3);
  await expect.poll(() => page.locator(".player-clock").innerText()).toMatch(/^00:0[23]\.\d \//);
  await expect.poll(() => picture.evaluate((svg) => svg.outerHTML)).not.toBe(early);
});

// The tests from here on run on a fake clock that moves only when the test moves it.
let clock_installed = false;
async function use_fake_clock() {
  if (!clock_installed) await page.clock.install();
  clock_installed = true;
}

// Pauses the page's clock a second after the page's own time. The page's time, not the test's:
// an earlier test may have run the paused clock ahead of the real one, and pausing at a time
// already passed is refused.
async function pause_a_second_ahead() {
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
}

test("cards rest as stills; hovering one plays it live from the start; reduced motion keeps it still", async () => {
  await use_fake_clock();
  await page.emulateMedia({ reducedMotion: "no-preference" });
  const still_of = (name: string) =>
    card(name).locator(".motion-card-preview").getAttribute("data-still");
  // The page's clock stands and the stills are made after the page's frames: each look moves the
  // clock on by a frame.
  const still_after_a_frame = async (name: string) => {
    await page.clock.runFor(20);
    return still_of(name);
  };
  const live_drawings = () => page.locator(".motion-grid svg[role=img]").count();
  try {
    await open_library();
    await pause_a_second_ahead();
    await page.clock.runFor(100);
    const name = "人物姓名条";
    await scroll_to_template(page, "lower-third");
    await page.clock.runFor(100);
    await expect.poll(() => still_after_a_frame(name), { timeout: 30_000 }).toBe("shown");
    const still_image = card(name).locator(".motion-card-still");
    expect(await still_image.getAttribute("role")).toBe("img");
    expect(await still_image.getAttribute("aria-label")).toBe("人物姓名条 · 动画预览");
    // A bitmap, which repainting the window copies instead of drawing the vector picture again,
    // at an address the page's content policy lets it show, drawn as the picture's background.
    const address = await still_image.evaluate(
      (element) => /^url\("(.*)"\)$/.exec(getComputedStyle(element).backgroundImage)?.[1] ?? "",
    );
    expect(address).toMatch(/^data:image\/png;base64,/);
    expect(
      await page.evaluate(async (source) => {
        const image = new Image();
        image.src = source;
        await image.decode();
        return image.naturalWidth;
      }, address),
    ).toBe(480);
    // What the window shows there is the picture, not the empty checkerboard under it.
    // (The page's clock stands, so the element's own screenshot would wait for frames forever.)
    const clip = (await still_image.boundingBox())!;
    const shown = await page.screenshot({ clip });
    await still_image.evaluate((element) => (element.style.visibility = "hidden"));
    const bare = await page.screenshot({ clip });
    await still_image.evaluate((element) => (element.style.visibility = ""));
    expect(shown.equals(bare)).toBe(false);
    // No card draws live at rest, and those never in view draw nothing at all.
    expect(await live_drawings()).toBe(0);
    const last = page.locator(".motion-card").last().locator(".motion-card-preview");
    expect(await last.getAttribute("data-still")).toBe("waiting");
    await card(name).hover();
    await expect.poll(() => frame_of(name)).toBe(0);
    expect(await live_drawings()).toBe(1);
    await page.clock.runFor(500);
    expect(await frame_of(name)).toBeGreaterThan(0);
    await page.mouse.move(0, 0);
    await expect.poll(() => still_after_a_frame(name), { timeout: 30_000 }).toBe("shown");
    expect(await live_drawings()).toBe(0);

    await page.emulateMedia({ reducedMotion: "reduce" });
    await open_library();
    await page.clock.runFor(100);
    await scroll_to_template(page, "lower-third");
    await card(name).hover();
    await page.clock.runFor(500);
    await expect.poll(() => still_after_a_frame(name), { timeout: 30_000 }).toBe("shown");
    expect(await live_drawings()).toBe(0);
  } finally {
    await page.emulateMedia({ reducedMotion: "reduce" });
  }
});

// The playhead at 4 s on the timeline, then the name strip's template shown alone in the player;
// the player's clock.
async function preview_template_from_the_playhead() {
  await use_fake_clock();
  await open_library();
  await pause_a_second_ahead();
  await seek_ruler(4);
  const clock = page.locator(".player-clock");
  await expect.poll(() => clock.innerText()).toBe("00:04.0 / 00:10.0");
  await scroll_to_template(page, "lower-third");
  await page.getByRole("button", { name: "预览 人物姓名条", exact: true }).click();
  return clock;
}

test("a template preview plays from the start and gives the playhead back", async () => {
  const clock = await preview_template_from_the_playhead();
  await page
    .locator(".player-label")
    .filter({ hasText: "人物姓名条 · 透明叠加 · 演示内容" })
    .waitFor();
  await expect.poll(() => clock.innerText()).toBe("00:00.0 / 00:05.0");
  await page.getByRole("button", { name: "暂停", exact: true }).waitFor();
  const picture = page.locator(".player-picture").getByRole("img", { name: "许桐 · 动画预览" });
  const first = await picture.evaluate((svg) => svg.outerHTML);
  await page.clock.runFor(1000);
  await expect.poll(() => clock.innerText()).not.toBe("00:00.0 / 00:05.0");
  expect(await picture.evaluate((svg) => svg.outerHTML)).not.toBe(first);
  expect(
    await page
      .getByRole("button", { name: "预览 人物姓名条", exact: true })
      .getAttribute("aria-pressed"),
  ).toBe("true");
  await page.locator("section.timeline-editor").focus();
  await expect.poll(() => clock.innerText()).toBe("00:04.0 / 00:10.0");
});

test("an editor cancelled over a template's preview gives the player back to the timeline", async () => {
  const clock = await preview_template_from_the_playhead();
  const demo = page.locator(".player-label").filter({ hasText: "演示内容" });
  await demo.waitFor();
  // The card is in view already: its button opens the editor.
  await page.getByRole("button", { name: "调整并添加 人物姓名条", exact: true }).click();
  await editor().waitFor();
  await editor().getByRole("button", { name: "取消", exact: true }).click();
  await expect.poll(() => editor().count()).toBe(0);
  await expect.poll(() => demo.count()).toBe(0);
  await expect.poll(() => clock.innerText()).toBe("00:04.0 / 00:10.0");
  expect(await saved_requests()).toEqual([]);
});
