// The timeline editor under real pointer events in chromium, inside the application frame with the
// fake shell: marquee, move and trim previews, split, ripple delete, marks, the shortcuts dialog,
// and a drag that straddles a revision change.

import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, test } from "vitest";

import { test_clip } from "../../src/project/clip_fixture";
import {
  BOOTSTRAP_REPLY,
  calls_of,
  load_page,
  open_browser_page,
  render_counts,
  set_reply,
} from "./fake_shell";

let browser: Browser;
let page: Page;

beforeAll(async () => {
  ({ browser, page } = await open_browser_page());
});

afterAll(async () => {
  await browser?.close();
});

const ID = "0f6b1c9e-6a43-4c55-9a53-0d0d7b3f1a07";
const VIDEO = { id: "vid", kind: "video", name: "talk.mp4", path: "/m/talk.mp4", duration: 30 };

const clip = (id: string, trackId: string, at: number, length: number) =>
  test_clip(id, at, length, { trackId });

function project(revision: number, name = "剪辑测试") {
  return {
    id: ID,
    name,
    revision,
    renderRevision: revision,
    updatedAt: "2026-03-14T09:00:00Z",
    assets: [VIDEO],
    timeline: {
      width: 1920,
      height: 1080,
      fps: 30,
      tracks: [
        { id: "v1", name: "V1", kind: "video", enabled: true, muted: false },
        { id: "a1", name: "A1", kind: "audio", enabled: true, muted: false },
      ],
      clips: [clip("c1", "v1", 0, 4), clip("c2", "v1", 4, 6)],
      captions: [{ id: "s1", start: 1, end: 2, text: "第一句" }],
    },
    // An undo entry as stored; the page is sent its place alone.
    history: [{ timeline: { tracks: [], clips: [] }, lastAction: "分割" }],
  };
}

async function open_project() {
  const held = project(3);
  await load_page(page, {
    replies: {
      bootstrap: { value: { ...BOOTSTRAP_REPLY, projects: [held] } },
      refresh: { value: { projects: [held], jobs: [] } },
      setTimeline: { value: { ...held, revision: 4 } },
      undo: { value: { ...held, revision: 4 } },
      exportVideo: { value: null },
      prepareAssetPreview: { value: null },
      prepareWaveform: { value: null },
    },
  });
  await page.locator(".timeline-editor .clip").first().waitFor();
}

type Box = { x: number; y: number; width: number; height: number };

async function box(selector: string): Promise<Box> {
  const found = await page.locator(selector).first().boundingBox();
  if (!found) throw new Error(`${selector} has no box`);
  return found;
}

/** Pixels per second, read from the first clip (4 s long). */
async function zoom(): Promise<number> {
  return (await box('[data-clip-id="c1"]')).width / 4;
}

/** The page x of a time on the timeline. */
async function x_of(seconds: number): Promise<number> {
  const first = await box('[data-clip-id="c1"]');
  return first.x + seconds * (await zoom());
}

async function drag(from: { x: number; y: number }, to: { x: number; y: number }, steps = 8) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps });
}

async function set_timeline_calls() {
  return (await calls_of(page, "setTimeline")) as {
    timeline: { clips: { id: string; at: number; in: number; out: number }[] };
    reason: string;
    revision: number;
  }[];
}

async function playhead_time(): Promise<number> {
  const line = await box(".timeline-playhead");
  const first = await box('[data-clip-id="c1"]');
  return (line.x - first.x) / (await zoom());
}

const selected_ids = () =>
  page
    .locator(".timeline-editor .clip.selected")
    .evaluateAll((nodes) => nodes.map((node) => (node as HTMLElement).dataset.clipId));

describe("timeline editor", () => {
  beforeEach(open_project);

  test("a marquee press without moving clears the selection and seeks", async () => {
    const c1 = await box('[data-clip-id="c1"]');
    await page.mouse.click(c1.x + c1.width / 2, c1.y + c1.height / 2);
    await expect.poll(selected_ids).toEqual(["c1"]);
    const lane = await box('[data-track-id="a1"]');
    await page.mouse.click(await x_of(3), lane.y + lane.height / 2);
    await expect.poll(selected_ids).toEqual([]);
    await expect.poll(playhead_time).toBeCloseTo(3, 1);
  });

  test("a moved marquee selects the clips and captions it covers", async () => {
    const caption = await box("[data-caption-id]");
    const lane = await box('[data-track-id="v1"]');
    await drag(
      { x: await x_of(0.5), y: caption.y + 2 },
      { x: await x_of(3), y: lane.y + lane.height - 4 },
    );
    await expect.poll(() => page.locator(".timeline-marquee").count()).toBe(1);
    await page.mouse.up();
    await expect.poll(selected_ids).toEqual(["c1"]);
    await expect.poll(() => page.locator(".caption-block.selected").count()).toBe(1);
  });

  test("a zoom moves and sizes the clip blocks without drawing them again; narrow blocks keep their name in their title", async () => {
    const zoom_in = page.getByRole("button", { name: "放大时间轴" });
    const zoom_out = page.getByRole("button", { name: "缩小时间轴" });
    const labels = () => page.locator(".timeline-editor .clip-label").count();
    const c2_offset = async () => (await box('[data-clip-id="c2"]')).x - (await x_of(0));
    expect(await labels()).toBe(2);
    const before = await zoom();
    const drawn = (await render_counts(page))["clip-block"];
    await zoom_in.click();
    await expect.poll(zoom).toBeCloseTo(before * 1.5, 0);
    // c2 starts at 4 s and lasts 6 s.
    expect(await c2_offset()).toBeCloseTo(4 * (await zoom()), 0);
    expect((await box('[data-clip-id="c2"]')).width).toBeCloseTo(6 * (await zoom()), 0);
    expect(await playhead_time()).toBeCloseTo(0, 1);
    expect((await render_counts(page))["clip-block"]).toBe(drawn);

    // Far out, both blocks are too narrow to read: no text, but the name stays for the pointer
    // and for a screen reader; zooming in again shows the text.
    while ((await zoom()) * 6 >= 40) await zoom_out.click();
    await expect.poll(labels).toBe(0);
    expect(await page.locator(".timeline-editor .clip-length").count()).toBe(0);
    const narrow = page.locator('[data-clip-id="c1"]');
    expect(await narrow.getAttribute("aria-label")).toBe("片段 c1");
    expect(await narrow.getAttribute("title")).toContain("c1 · ");
    expect((await box('[data-clip-id="c2"]')).width).toBeCloseTo(
      Math.max(3, 6 * (await zoom())),
      0,
    );
    while ((await zoom()) * 4 < 40) await zoom_in.click();
    await expect.poll(labels).toBe(2);
  });

  test("moving a clip previews without saving, and the release saves it", async () => {
    const c2 = await box('[data-clip-id="c2"]');
    const start = { x: c2.x + c2.width / 2, y: c2.y + c2.height / 2 };
    const per_second = await zoom();
    await drag(start, { x: start.x + 2 * per_second, y: start.y });
    await expect
      .poll(async () => (await box('[data-clip-id="c2"]')).x)
      .toBeCloseTo(c2.x + 2 * per_second, 0);
    expect(await set_timeline_calls()).toEqual([]);
    await page.mouse.up();
    await expect.poll(async () => (await set_timeline_calls()).length).toBe(1);
    const [call] = await set_timeline_calls();
    expect(call.reason).toBe("移动片段");
    expect(call.revision).toBe(3);
    expect(call.timeline.clips.find((c) => c.id === "c2")?.at).toBeCloseTo(6, 6);
  });

  test("dragging the out edge of a clip that is not selected previews the new length and saves it", async () => {
    const c2 = await box('[data-clip-id="c2"]');
    expect(await page.locator('[data-clip-id="c2"] .trim-out').count()).toBe(0);
    const per_second = await zoom();
    const start = { x: c2.x + c2.width - 3, y: c2.y + c2.height / 2 };
    await drag(start, { x: start.x - 2 * per_second, y: start.y });
    await expect
      .poll(async () => (await box('[data-clip-id="c2"]')).width)
      .toBeCloseTo(c2.width - 2 * per_second, 0);
    await page.mouse.up();
    await expect.poll(async () => (await set_timeline_calls()).length).toBe(1);
    const [call] = await set_timeline_calls();
    expect(call.reason).toBe("拖动裁剪片段");
    expect(call.timeline.clips.find((c) => c.id === "c2")).toMatchObject({ at: 4, in: 0 });
    expect(call.timeline.clips.find((c) => c.id === "c2")?.out).toBeCloseTo(4, 6);
  });

  test("split at the playhead cuts the selected clip in two", async () => {
    const c2 = await box('[data-clip-id="c2"]');
    await page.mouse.click(c2.x + c2.width / 2, c2.y + c2.height / 2);
    const ruler = await box(".ruler-ticks");
    await page.mouse.click(await x_of(7), ruler.y + ruler.height / 2);
    await expect.poll(playhead_time).toBeCloseTo(7, 1);
    await page.getByRole("button", { name: "在播放头分割" }).click();
    await expect.poll(async () => (await set_timeline_calls()).length).toBe(1);
    const [call] = await set_timeline_calls();
    expect(call.reason).toBe("分割片段");
    const parts = call.timeline.clips.filter((c) => c.at >= 4).map((c) => [c.at, c.out - c.in]);
    expect(parts[0][0]).toBeCloseTo(4, 6);
    expect(parts[0][1]).toBeCloseTo(3, 1);
    expect(parts[1][0]).toBeCloseTo(7, 1);
  });

  test("Delete ripples the selected clip away", async () => {
    const c1 = await box('[data-clip-id="c1"]');
    await page.mouse.click(c1.x + c1.width / 2, c1.y + c1.height / 2);
    await page.keyboard.press("Delete");
    await expect.poll(async () => (await set_timeline_calls()).length).toBe(1);
    const [call] = await set_timeline_calls();
    expect(call.reason).toBe("删除 1 个素材");
    expect(call.timeline.clips.map((c) => [c.id, c.at])).toEqual([["c2", 0]]);
  });

  test("marks give a range to export or to keep", async () => {
    const ruler = await box(".ruler-ticks");
    await page.mouse.click(await x_of(2), ruler.y + ruler.height / 2);
    await page.keyboard.press("i");
    // The range bar that appears with the first mark moves the ruler down.
    await page.locator(".timeline-range").waitFor();
    const moved = await box(".ruler-ticks");
    await page.mouse.click(await x_of(8), moved.y + moved.height / 2);
    await page.keyboard.press("o");
    await page.getByRole("button", { name: "导出选区" }).click();
    await expect.poll(async () => (await calls_of(page, "exportVideo")).length).toBe(1);
    const [exported] = (await calls_of(page, "exportVideo")) as {
      range: { in: number; out: number };
    }[];
    expect(exported.range.in).toBeCloseTo(2, 1);
    expect(exported.range.out).toBeCloseTo(8, 1);
    expect(await set_timeline_calls()).toEqual([]);
    await page.getByRole("button", { name: "保留选区" }).click();
    await expect.poll(async () => (await set_timeline_calls()).length).toBe(1);
    const [call] = await set_timeline_calls();
    expect(call.reason).toBe("保留入点至出点");
    const kept = call.timeline.clips.map((c) => [c.id, c.at, c.out - c.in]);
    expect(kept.map(([id]) => id)).toEqual(["c1", "c2"]);
    expect(kept[0][1]).toBeCloseTo(0, 6);
    expect(kept[0][2]).toBeCloseTo(2, 1);
    expect(kept[1][2]).toBeCloseTo(4, 1);
  });

  test("the shortcuts dialog lists the keys; Ctrl+Shift+Z does nothing and Ctrl+Z undoes", async () => {
    await page.getByRole("button", { name: "快捷键说明" }).click();
    const dialog = page.getByRole("dialog", { name: "剪辑快捷键" });
    const rows = await dialog
      .locator("tr")
      .evaluateAll((nodes) =>
        nodes.map((row) => Array.from(row.children).map((cell) => cell.textContent)),
      );
    expect(rows).toEqual([
      ["播放 / 暂停", "Space"],
      ["框选片段和字幕", "空白处拖出矩形"],
      ["Shift 加选 / 取消素材", "Shift + 点击"],
      ["移动所选素材", "拖动任一已选片段或字幕"],
      ["双击视频片段播放 / 动画片段编辑", "双击"],
      ["前 / 后一帧", "← / →"],
      ["前 / 后十帧", "Shift + ← / →"],
      ["回到开头 / 结尾", "Home / End"],
      ["分割所选片段", "⌘ / Ctrl + B"],
      ["删除所选素材", "Delete / Backspace"],
      ["撤销剪辑", "⌘ / Ctrl + Z"],
      ["放大 / 缩小时间轴", "+ / −"],
      ["以鼠标位置缩放", "⌘ / Ctrl + 滚轮"],
      ["适应整个时间轴", "Shift + Z"],
      ["设置选区入点 / 出点", "I / O"],
      ["清除入出点 / 取消拖动", "Esc"],
      ["裁剪片段开头 / 结尾至播放头", "Q / W"],
      ["横向滚动", "Shift + 滚轮 / 触控板横滑"],
      ["拖动平移时间轴", "按住 H 拖动 / 鼠标中键"],
    ]);
    // The dialog's backdrop covers the window, not only the timeline's box.
    expect(await box(".modal-backdrop")).toEqual({ x: 0, y: 0, width: 1280, height: 800 });
    await dialog.getByRole("button", { name: "关闭快捷键说明" }).click();
    const lane = await box('[data-track-id="a1"]');
    await page.mouse.click(await x_of(1), lane.y + lane.height / 2);
    await page.keyboard.press("Control+Shift+Z");
    await page.keyboard.press("Control+Shift+z");
    expect(await calls_of(page, "undo")).toEqual([]);
    await page.keyboard.press("Control+z");
    await expect.poll(async () => (await calls_of(page, "undo")).length).toBe(1);
    expect((await calls_of(page, "undo"))[0]).toMatchObject({ id: ID, revision: 3 });
  });

  test("a drag across a revision change shows the hint and stores nothing", async () => {
    const c2 = await box('[data-clip-id="c2"]');
    const start = { x: c2.x + c2.width / 2, y: c2.y + c2.height / 2 };
    await drag(start, { x: start.x + 2 * (await zoom()), y: start.y });
    // Another writer saves the project meanwhile; the next refresh brings revision 5.
    const newer = project(5, "别处改过");
    await set_reply(page, "refresh", { value: { projects: [newer], jobs: [] } });
    await page.getByText("别处改过").first().waitFor();
    await page.mouse.up();
    await expect
      .poll(() => page.getByRole("status").filter({ hasText: "项目已更新" }).count())
      .toBe(1);
    expect(await page.getByText("项目已更新，本次拖动未保存，请重试").count()).toBe(1);
    expect(await set_timeline_calls()).toEqual([]);
  });
});

describe("a timeline taller than its view", () => {
  // Twelve video tracks of one clip each; the first track's row lies at the bottom.
  const TRACKS = 12;
  async function open_tall_project() {
    const held = project(3);
    const tracks = Array.from({ length: TRACKS }, (_, i) => ({
      id: `v${i + 1}`,
      name: `V${i + 1}`,
      kind: "video",
      enabled: true,
      muted: false,
    }));
    const clips = tracks.map((track, i) => clip(`t${i + 1}`, track.id, i, 4));
    const tall = { ...held, timeline: { ...held.timeline, tracks, clips } };
    await load_page(page, {
      replies: {
        bootstrap: { value: { ...BOOTSTRAP_REPLY, projects: [tall] } },
        refresh: { value: { projects: [tall], jobs: [] } },
        prepareAssetPreview: { value: null },
      },
    });
    await page.locator('.timeline-editor [data-clip-id="t12"]').waitFor();
  }

  const drawn = () =>
    page
      .locator(".timeline-editor .clip")
      .evaluateAll((nodes) => nodes.map((node) => (node as HTMLElement).dataset.clipId));

  test("draws the clips of the rows in view and those a scroll brings in, in their place", async () => {
    await open_tall_project();
    // Every row keeps its height, so the scroll area holds all of them.
    const scroll = page.locator(".timeline-scroll");
    const sizes = await scroll.evaluate((element) => ({
      rows: element.querySelectorAll(".timeline-row").length,
      height: element.clientHeight,
      scrollHeight: element.scrollHeight,
    }));
    expect(sizes.rows).toBe(TRACKS + 1);
    expect(sizes.scrollHeight).toBeGreaterThan(sizes.height + 2 * 80);
    expect(await drawn()).toContain("t12");
    expect(await drawn()).not.toContain("t1");

    await scroll.evaluate((element) => {
      element.scrollTop = element.scrollHeight;
    });
    await expect.poll(drawn).toContain("t1");
    expect(await drawn()).not.toContain("t12");
    // The block lies on its row, at its time: t1 starts at 0 s, t2 at 1 s, both 4 s long.
    const [t1, t2, lane] = await Promise.all([
      box('[data-clip-id="t1"]'),
      box('[data-clip-id="t2"]'),
      box('[data-track-id="v1"]'),
    ]);
    expect(t1.y).toBeGreaterThan(lane.y);
    expect(t1.y + t1.height).toBeLessThan(lane.y + lane.height);
    expect(t2.x - t1.x).toBeCloseTo(t1.width / 4, 0);
  });
});
