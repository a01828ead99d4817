// The program monitor in the frame with the fake shell: captions at the playhead, the transport
// clock, the notice of media that cannot play, and the empty state.

import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, expect, test } from "vitest";

import { test_clip } from "../../src/project/clip_fixture";
import { BOOTSTRAP_REPLY, calls_of, load_page, open_browser_page } from "./fake_shell";

let browser: Browser;
let page: Page;

beforeAll(async () => {
  ({ browser, page } = await open_browser_page());
});

afterAll(async () => {
  await browser?.close();
});

const ID = "0f6b1c9e-6a43-4c55-9a53-0d0d7b3f1a08";
const VIDEO = { id: "vid", kind: "video", name: "talk.mp4", path: "/m/talk.mp4", duration: 30 };

function project(clips: unknown[], assets: unknown[] = [VIDEO]) {
  return {
    id: ID,
    name: "播放测试",
    revision: 2,
    renderRevision: 2,
    updatedAt: "2026-03-14T09:00:00Z",
    assets,
    timeline: {
      width: 1920,
      height: 1080,
      fps: 30,
      tracks: [{ id: "v1", name: "V1", kind: "video", enabled: true, muted: false }],
      clips,
      captions: [
        { id: "s1", start: 1, end: 2, text: "今天天气很好", highlights: ["天气"] },
        { id: "s2", start: 2, end: 3, text: "第二句" },
      ],
    },
    history: [],
  };
}

const CLIP = test_clip("c1", 0, 10);

async function open(held: unknown) {
  await load_page(page, {
    replies: {
      bootstrap: { value: { ...BOOTSTRAP_REPLY, projects: [held] } },
      refresh: { value: { projects: [held], jobs: [] } },
      prepareAssetPreview: { hold: true },
      prepareWaveform: { value: null },
    },
  });
}

async function seek_ruler(seconds: number) {
  const clip = await page.locator('[data-clip-id="c1"]').boundingBox();
  const ruler = await page.locator(".ruler-ticks").boundingBox();
  if (!clip || !ruler) throw new Error("no timeline");
  await page.mouse.click(clip.x + (seconds * clip.width) / 10, ruler.y + ruler.height / 2);
}

test("the caption at the playhead is drawn with its highlight; one ending there is not", async () => {
  await open(project([CLIP]));
  await page.locator('[data-clip-id="c1"]').waitFor();
  await seek_ruler(1.5);
  const captions = page.locator(".player-captions");
  await expect.poll(() => captions.innerText()).toBe("今天天气很好");
  expect(await captions.locator("mark").allInnerTexts()).toEqual(["天气"]);
  await expect.poll(() => page.locator(".player-clock").innerText()).toBe("00:01.5 / 00:10.0");
  // Drawn as the export draws it: Arial's regular weight, white over a #151515 outline of 0.08 of
  // the font size under the fill, no shadow, the highlight in the export's accent.
  const look = await captions
    .locator("p")
    .first()
    .evaluate((line) => {
      const style = getComputedStyle(line);
      const mark = getComputedStyle(line.querySelector("mark")!);
      return {
        family: style.fontFamily,
        weight: style.fontWeight,
        color: style.color,
        shadow: style.textShadow,
        stroke: style.webkitTextStrokeColor,
        stroke_of_size:
          Number.parseFloat(style.webkitTextStrokeWidth) / Number.parseFloat(style.fontSize),
        order: style.paintOrder,
        highlight: mark.color,
      };
    });
  expect(look).toMatchObject({
    family: 'Arial, "PingFang SC", "Microsoft YaHei", sans-serif',
    weight: "400",
    color: "rgb(255, 255, 255)",
    shadow: "none",
    stroke: "rgb(21, 21, 21)",
    order: "stroke",
    highlight: "rgb(212, 245, 74)",
  });
  expect(look.stroke_of_size).toBeCloseTo(0.08, 2);
  await seek_ruler(2);
  await expect.poll(() => captions.innerText()).toBe("第二句");
});

test("media that cannot play shows the notice with the compatible preview", async () => {
  // The fake media address answers nothing, so the video element fails to load.
  await open(project([CLIP]));
  const notice = page.getByRole("alert").filter({ hasText: "暂时无法预览：" });
  await notice.waitFor();
  expect(await notice.innerText()).toContain("talk.mp4");
  await notice.getByRole("button", { name: "生成兼容预览" }).click();
  await expect
    .poll(async () => (await calls_of(page, "prepareAssetPreview")).length)
    .toBeGreaterThan(0);
  const calls = (await calls_of(page, "prepareAssetPreview")) as { assetId: string }[];
  expect(calls.map((call) => call.assetId)).toContain("vid");
});

test("a project without clips shows the empty state that adds its media in order", async () => {
  await open(project([]));
  const stage = page.locator(".player-empty");
  await stage.waitFor();
  expect(await stage.innerText()).toContain("将素材加入时间轴，开始剪辑");
  expect(await page.getByRole("button", { name: "播放", exact: true }).isDisabled()).toBe(true);
  await stage.getByRole("button", { name: "顺序加入时间轴" }).click();
  await expect.poll(async () => (await calls_of(page, "setTimeline")).length).toBe(1);
});
