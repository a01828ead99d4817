// The program monitor in the frame with the fake shell: captions at the playhead, the transport
// clock, the notice of media that cannot play, and the empty state.

import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";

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

async function seek_ruler(seconds: number, clip_seconds = 10) {
  const clip = await page.locator('[data-clip-id="c1"]').boundingBox();
  const ruler = await page.locator(".ruler-ticks").boundingBox();
  if (!clip || !ruler) throw new Error("no timeline");
  await page.mouse.click(
    clip.x + (seconds * clip.width) / clip_seconds,
    ruler.y + ruler.height / 2,
  );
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
    family: '"Caption Sans", Arial, "PingFang SC", "Microsoft YaHei", sans-serif',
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

// The page's content policy refuses the fake media address outright: the browser never connects
// to it, and the video element fails as soon as it is created. On a slow machine the render that
// creates it yields before it is committed, so the element fails before React handles its
// events; the CPU slowed sixfold makes that happen here.
test.each([
  { machine: "a fast machine", slowdown: 1 },
  { machine: "a slow machine", slowdown: 6 },
])(
  "media that cannot play shows the notice with the compatible preview on $machine",
  async ({ slowdown }) => {
    const notice = page.getByRole("alert").filter({ hasText: "暂时无法预览：" });
    const session = await page.context().newCDPSession(page);
    try {
      await session.send("Emulation.setCPUThrottlingRate", { rate: slowdown });
      await open(project([CLIP]));
      await notice.waitFor();
    } finally {
      await session.send("Emulation.setCPUThrottlingRate", { rate: 1 });
      await session.detach();
    }
    expect(await notice.innerText()).toContain("talk.mp4");
    await notice.getByRole("button", { name: "生成兼容预览" }).click();
    await expect
      .poll(async () => (await calls_of(page, "prepareAssetPreview")).length)
      .toBeGreaterThan(0);
    const calls = (await calls_of(page, "prepareAssetPreview")) as { assetId: string }[];
    expect(calls.map((call) => call.assetId)).toContain("vid");
  },
);

test("a project without clips shows the empty state that adds its media in order", async () => {
  await open(project([]));
  const stage = page.locator(".player-empty");
  await stage.waitFor();
  expect(await stage.innerText()).toContain("将素材加入时间轴，开始剪辑");
  expect(await page.getByRole("button", { name: "播放", exact: true }).isDisabled()).toBe(true);
  await stage.getByRole("button", { name: "顺序加入时间轴" }).click();
  await expect.poll(async () => (await calls_of(page, "setTimeline")).length).toBe(1);
});

// The player's caption against the export's frame of the same caption: the real executable
// exports a short testsrc video (its lower part black, where the caption lies) through ffmpeg,
// and the player draws the same timeline over its black picture, media held back. Their mean
// difference inside the caption's lines shows any face, weight, size, outline or place that
// differs. The executable comes from the build (VANTORY_EXECUTABLE).
const executable = process.env.VANTORY_EXECUTABLE;
const screenshots = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../test-output");

describe.runIf(executable)("the player's caption and the export's", () => {
  let home = "";

  const run = (program: string, args: string[]) => {
    const result = spawnSync(program, args, {
      encoding: "utf8",
      env: { ...process.env, VANTORY_HOME: home },
      timeout: 300_000,
    });
    if (result.error) throw result.error;
    if (result.status !== 0) throw new Error(`${program} ${args[0]}: ${result.stderr}`);
    return result.stdout;
  };
  const tool = (name: string, args: Record<string, unknown>) =>
    JSON.parse(run(executable!, ["tool", name, JSON.stringify(args)]));

  beforeAll(() => {
    home = mkdtempSync(path.join(tmpdir(), "vantory-captions-"));
  });
  afterAll(() => {
    if (home) rmSync(home, { recursive: true, force: true });
  });

  // The bounds: a Chinese caption differs by about 8, a mixed one by about 16, since the export's
  // text layout spaces Latin beside Chinese a little wider than the page; a face, weight, size,
  // outline or line that differs raises either far above its bound.
  test.each([
    { name: "chinese", text: "今天我们聊聊数据", highlights: ["数据"], bound: 11 },
    { name: "mixed", text: "中文 Dr. Mei Lin 讲 2024 数据", highlights: ["Mei Lin"], bound: 20 },
  ])(
    "the $name caption is drawn as the export draws it",
    async ({ name, text, highlights, bound }) => {
      const source = path.join(home, `${name}.mp4`);
      run("ffmpeg", [
        "-hide_banner",
        "-loglevel",
        "error",
        "-f",
        "lavfi",
        "-i",
        "testsrc=size=320x180:rate=30:duration=2,drawbox=y=ih*0.6:h=ih*0.4:color=black:t=fill",
        "-pix_fmt",
        "yuv420p",
        "-y",
        source,
      ]);
      const created = tool("create_project", { name });
      const imported = tool("import_assets", {
        projectId: created.id,
        expectedRevision: 1,
        paths: [source],
      });
      const document = imported.project ?? imported;
      const asset = document.assets[0];
      const timeline = {
        width: 1280,
        height: 720,
        fps: 30,
        tracks: [{ id: "v1", name: "V1", kind: "video", enabled: true, muted: false }],
        clips: [test_clip("c1", 0, 2, { assetId: asset.id, trackId: "v1" })],
        captions: [{ id: "k1", start: 0, end: 2, text, highlights }],
      };
      const stored = tool("set_timeline", {
        projectId: created.id,
        expectedRevision: document.revision,
        timeline,
        reason: "captions",
      });
      const movie = path.join(home, `${name}-export.mp4`);
      tool("start_export", { projectId: created.id, outputPath: movie });
      const exported = path.join(home, `${name}-export.png`);
      run("ffmpeg", [
        "-hide_banner",
        "-loglevel",
        "error",
        "-ss",
        "1",
        "-i",
        movie,
        "-frames:v",
        "1",
        "-y",
        exported,
      ]);

      await page.setViewportSize({ width: 1600, height: 1000 });
      const held = { ...project([]), ...stored, assets: [asset], timeline, history: [] };
      await open(held);
      await page.locator('[data-clip-id="c1"]').waitFor();
      await seek_ruler(1, 2);
      const captions = page.locator(".player-captions");
      await expect.poll(() => captions.innerText()).toBe(text);
      await page.mouse.move(0, 0);
      const picture = page.locator(".player-picture");
      const frame = (await picture.boundingBox())!;
      const drawn = await picture.screenshot();
      const lines = await captions.locator("p").evaluateAll((elements) =>
        elements.map((line) => {
          const box = line.getBoundingClientRect();
          return { x: box.x, y: box.y, width: box.width, height: box.height };
        }),
      );
      mkdirSync(screenshots, { recursive: true });
      writeFileSync(path.join(screenshots, `captions-${name}-player.png`), drawn);
      copyFileSync(exported, path.join(screenshots, `captions-${name}-export.png`));
      const boxes = lines.map((box) => ({ ...box, x: box.x - frame.x, y: box.y - frame.y }));
      const difference = await page.evaluate(
        async ([player, movie_frame, boxes]) => {
          const pixels = async (data: string, width: number, height: number) => {
            const image = new Image();
            image.src = `data:image/png;base64,${data}`;
            await image.decode();
            const canvas = new OffscreenCanvas(width, height);
            const context = canvas.getContext("2d")!;
            context.drawImage(image, 0, 0, width, height);
            return context.getImageData(0, 0, width, height).data;
          };
          const probe = new Image();
          probe.src = `data:image/png;base64,${player}`;
          await probe.decode();
          const [width, height] = [probe.naturalWidth, probe.naturalHeight];
          // The player's screenshot is at the device's scale; the boxes are in page pixels.
          const scale = width / (boxes.frame_width as number);
          const [one, two] = await Promise.all([
            pixels(player, width, height),
            pixels(movie_frame, width, height),
          ]);
          let sum = 0;
          let count = 0;
          for (const box of boxes.lines as {
            x: number;
            y: number;
            width: number;
            height: number;
          }[])
            for (
              let y = Math.floor(box.y * scale);
              y < Math.ceil((box.y + box.height) * scale);
              y++
            )
              for (
                let x = Math.floor(box.x * scale);
                x < Math.ceil((box.x + box.width) * scale);
                x++
              ) {
                if (x < 0 || y < 0 || x >= width || y >= height) continue;
                const i = (y * width + x) * 4;
                for (let c = 0; c < 3; c++) sum += Math.abs(one[i + c] - two[i + c]) / 3;
                count += 1;
              }
          return sum / Math.max(1, count);
        },
        [
          drawn.toString("base64"),
          readFileSync(exported).toString("base64"),
          { lines: boxes, frame_width: frame.width },
        ] as const,
      );
      console.log(`${name} caption: mean difference in its lines ${difference.toFixed(2)}`);
      expect(boxes.length).toBeGreaterThan(0);
      expect(difference).toBeLessThan(bound);
    },
    300_000,
  );
});
