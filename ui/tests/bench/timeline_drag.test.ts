// Time per frame while a clip is dragged on the largest timeline the store allows (16 tracks,
// 200 clips, 10 000 captions), against a small one as the baseline, in headless chromium with the
// fake shell. It prints the mean and
// the 95th percentile of the frame intervals during the drag, and the time the page took to
// answer each pointer move.

import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, expect, test } from "vitest";

import { test_clip } from "../../src/project/clip_fixture";
import {
  BOOTSTRAP_REPLY,
  load_page,
  open_browser_page,
  release,
  set_reply,
} from "../browser/fake_shell";

let browser: Browser;
let page: Page;

beforeAll(async () => {
  ({ browser, page } = await open_browser_page());
});

afterAll(async () => {
  await browser?.close();
});

const ID = "0f6b1c9e-6a43-4c55-9a53-0d0d7b3f1a99";

function project_of(track_count: number, clip_count: number, caption_count: number) {
  const tracks = Array.from({ length: track_count }, (_, i) => ({
    id: `t${i}`,
    name: i < track_count / 2 ? `V${i + 1}` : `A${i + 1}`,
    kind: i < track_count / 2 ? "video" : "audio",
    enabled: true,
    muted: false,
  }));
  const assets = [
    { id: "vid", kind: "video", name: "talk.mp4", path: "/m/talk.mp4", duration: 7200 },
    { id: "aud", kind: "audio", name: "talk.wav", path: "/m/talk.wav", duration: 7200 },
  ];
  // Clips of 12 s, spread over the tracks back to back.
  const clips = Array.from({ length: clip_count }, (_, i) => {
    const track = i % track_count;
    return test_clip(`c${i}`, Math.floor(i / track_count) * 12, 12, {
      assetId: track < track_count / 2 ? "vid" : "aud",
      trackId: `t${track}`,
      label: `片段 ${i}`,
    });
  });
  const captions = Array.from({ length: caption_count }, (_, i) => ({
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

test.each([
  { tracks: 2, clips: 2, captions: 1 },
  { tracks: 16, clips: 200, captions: 10000 },
])(
  "frame time while dragging a clip: $tracks tracks, $clips clips, $captions captions",
  async (size) => {
    const project = project_of(size.tracks, size.clips, size.captions);
    // The project is too large for the page address that carries a scenario, so the bootstrap is
    // held and answered from here.
    await load_page(page, {
      replies: {
        bootstrap: { hold: true },
        prepareAssetPreview: { value: null },
        prepareWaveform: { value: null },
      },
    });
    await set_reply(page, "refresh", { value: { projects: [project], jobs: [] } });
    await expect.poll(() => page.evaluate(() => document.readyState)).toBe("complete");
    await release(page, "bootstrap", { value: { ...BOOTSTRAP_REPLY, projects: [project] } });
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
      `timeline drag, ${size.tracks} tracks / ${size.clips} clips / ${size.captions} captions: ` +
        `${intervals.length} frames, ` +
        `mean ${mean.toFixed(1)} ms, p95 ${p95.toFixed(1)} ms per frame; ` +
        `${move_mean.toFixed(1)} ms per pointer move`,
    );
    expect(intervals.length).toBeGreaterThan(0);
  },
);
