// The one-second poll with the fake shell: one poll in flight at any time however slowly the
// core answers, and polls that change nothing render none of the editor's screens.

import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, expect, test } from "vitest";

import { test_clip } from "../../src/project/clip_fixture";
import {
  BOOTSTRAP_REPLY,
  calls_in_flight,
  calls_of,
  emit,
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

const ID = "5b0c9a53-41de-4f6e-b2b4-7f0e61c2d3a9";
const SCREENS = ["player", "timeline", "transcript", "asset-bin"];

function project(revision: number) {
  return {
    id: ID,
    name: "刷新测试",
    revision,
    renderRevision: revision,
    updatedAt: "2026-03-14T09:00:00Z",
    assets: [{ id: "vid", kind: "video", name: "talk.mp4", path: "/m/talk.mp4", duration: 30 }],
    timeline: {
      width: 1920,
      height: 1080,
      fps: 30,
      tracks: [{ id: "v1", name: "V1", kind: "video", enabled: true, muted: false }],
      clips: [test_clip("c1", 0, 10)],
      captions: [{ id: "s1", start: 1, end: 2, text: "今天天气很好" }],
    },
    history: [],
  };
}

const refreshes = async () => (await calls_of(page, "refresh")).length;

test("a poll waits for the last one to answer, and a change event asks for one more", async () => {
  const reply = { projects: [project(2)], jobs: [] };
  await load_page(page, {
    replies: {
      bootstrap: { value: { ...BOOTSTRAP_REPLY, projects: [project(2)] } },
      refresh: { delay_ms: 2500, then: { value: reply } },
      prepareAssetPreview: { hold: true },
      prepareWaveform: { value: null },
    },
  });
  await expect
    .poll(() => calls_in_flight(page, "refresh"), { timeout: 60_000 })
    .toEqual({
      now: 1,
      most: 1,
    });
  // Events during the poll start nothing now.
  await emit(page, "project-changed", { projectId: ID });
  await emit(page, "project-changed", { projectId: ID });
  expect(await refreshes()).toBe(1);
  // Once it answered, the one poll the events asked for follows, alone again.
  await expect.poll(refreshes, { timeout: 60_000 }).toBe(2);
  expect(await calls_in_flight(page, "refresh")).toEqual({ now: 1, most: 1 });
});

test("polls that change nothing render no screen; a new revision renders each once", async () => {
  await load_page(page, {
    replies: {
      bootstrap: { value: { ...BOOTSTRAP_REPLY, projects: [project(2)] } },
      refresh: { value: { projects: [project(2)], jobs: [] } },
      prepareAssetPreview: { hold: true },
      prepareWaveform: { value: null },
    },
  });
  await page.locator('[data-clip-id="c1"]').waitFor();
  // The transcript is made when its tab is first opened; the bin keeps it from then on.
  await page.getByRole("button", { name: "文字稿", exact: true }).click();
  await page.locator(".transcript-row").first().waitFor();
  // The screens settle after their first renders: wait for a poll, then count from there.
  await expect.poll(refreshes, { timeout: 60_000 }).toBeGreaterThan(0);
  const settled = await render_counts(page);
  for (const screen of SCREENS) expect(settled[screen], screen).toBeGreaterThan(0);
  const start = await refreshes();
  for (let i = 1; i <= 10; i++) {
    await emit(page, "project-changed", { projectId: ID });
    await expect.poll(refreshes, { timeout: 60_000 }).toBeGreaterThanOrEqual(start + i);
  }
  expect(await render_counts(page)).toEqual(settled);

  await set_reply(page, "refresh", { value: { projects: [project(3)], jobs: [] } });
  const before = await refreshes();
  await expect.poll(refreshes, { timeout: 60_000 }).toBeGreaterThan(before);
  // The screens render once for the new revision. The player may render once more on its
  // own: its clip is a new object, and with media that never loads here (the fake serves none)
  // it asks for the frame again and shows that it is waiting.
  await expect
    .poll(async () => {
      const counts = await render_counts(page);
      return SCREENS.map((screen) => Math.min(counts[screen] - settled[screen], 1));
    })
    .toEqual(SCREENS.map(() => 1));
  const counts = await render_counts(page);
  expect(counts.timeline - settled.timeline).toBe(1);
  expect(counts.transcript - settled.transcript).toBe(1);
  expect(counts["asset-bin"] - settled["asset-bin"]).toBe(1);
  expect(counts.player - settled.player).toBeLessThanOrEqual(2);
});
