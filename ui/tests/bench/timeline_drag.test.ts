// Time per frame while a clip is dragged on the largest timeline the store allows (16 tracks,
// 200 clips, 10 000 captions), in headless chromium with the fake shell. It prints the mean and
// the 95th percentile of the frame intervals during the drag, and the time the page took to
// answer each pointer move.

import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, expect, test } from "vitest";

import { BOOTSTRAP_REPLY, load_page, open_browser_page } from "../browser/fake_shell";

let browser: Browser;
let page: Page;

beforeAll(async () => {
  ({ browser, page } = await open_browser_page());
});

afterAll(async () => {
  await browser?.close();
});

const ID = "0f6b1c9e-6a43-4c55-9a53-0d0d7b3f1a99";

function maximal_project() {
  const tracks = Array.from({ length: 16 }, (_, i) => ({
    id: `t${i}`,
    name: i < 8 ? `V${i + 1}` : `A${i - 7}`,
    kind: i < 8 ? "video" : "audio",
    enabled: true,
    muted: false,
  }));
  const assets = [
    { id: "vid", kind: "video", name: "talk.mp4", path: "/m/talk.mp4", duration: 7200 },
    { id: "aud", kind: "audio", name: "talk.wav", path: "/m/talk.wav", duration: 7200 },
  ];
  // 200 clips of 12 s, spread over the 16 tracks back to back.
  const clips = Array.from({ length: 200 }, (_, i) => {
    const track = i % 16;
    return {
      id: `c${i}`,
      assetId: track < 8 ? "vid" : "aud",
      trackId: `t${track}`,
      label: `片段 ${i}`,
      at: Math.floor(i / 16) * 12,
      in: 0,
      out: 12,
      enabled: true,
      gain: 1,
      x: 0,
      y: 0,
      scale: 1,
    };
  });
  const captions = Array.from({ length: 10000 }, (_, i) => ({
    id: `s${i}`,
    start: i * 0.015,
    end: i * 0.015 + 0.012,
    text: `字幕 ${i}`,
  }));
  return {
    id: ID,
    name: "最大时间轴",
    revision: 1,
    renderRevision: 1,
    updatedAt: "2026-03-14T09:00:00Z",
    assets,
    timeline: { width: 1920, height: 1080, fps: 30, tracks, clips, captions },
    history: [],
  };
}

test("frame time while dragging a clip on the maximal timeline", async () => {
  const project = maximal_project();
  await load_page(page, {
    replies: {
      bootstrap: { value: { ...BOOTSTRAP_REPLY, projects: [project] } },
      refresh: { value: { projects: [project], jobs: [] } },
      prepareAssetPreview: { value: null },
      prepareWaveform: { value: null },
    },
  });
  const target = page.locator('[data-clip-id="c0"]');
  await target.waitFor();
  const found = await target.boundingBox();
  if (!found) throw new Error("the clip has no box");
  const x = found.x + found.width / 2;
  const y = found.y + found.height / 2;

  await page.evaluate(() => {
    const frames: number[] = [];
    const record = (stamp: number) => {
      frames.push(stamp);
      (window as unknown as { __frames: number[] }).__frames = frames;
      requestAnimationFrame(record);
    };
    requestAnimationFrame(record);
  });
  await page.mouse.move(x, y);
  await page.mouse.down();
  const moves: number[] = [];
  const started = await page.evaluate(() => performance.now());
  for (let step = 1; step <= 240; step += 1) {
    const before = Date.now();
    await page.mouse.move(x + step, y);
    moves.push(Date.now() - before);
  }
  const frames = await page.evaluate(
    (since) => (window as unknown as { __frames: number[] }).__frames.filter((t) => t >= since),
    started,
  );
  await page.mouse.up();

  const intervals = frames.slice(1).map((t, i) => t - frames[i]);
  intervals.sort((a, b) => a - b);
  const mean = intervals.reduce((a, b) => a + b, 0) / intervals.length;
  const p95 = intervals[Math.floor(intervals.length * 0.95)];
  const move_mean = moves.reduce((a, b) => a + b, 0) / moves.length;
  console.log(
    `timeline drag, 16 tracks / 200 clips / 10000 captions: ${intervals.length} frames, ` +
      `mean ${mean.toFixed(1)} ms, p95 ${p95.toFixed(1)} ms per frame; ` +
      `${move_mean.toFixed(1)} ms per pointer move`,
  );
  expect(intervals.length).toBeGreaterThan(0);
});
