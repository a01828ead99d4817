// The export button's states, the floating job card and the notices of failed jobs, driven by the
// job records that the fake core's refresh replies carry, as the frame polls them each second.

import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";

import { test_clip } from "../../src/project/clip_fixture";
import {
  BOOTSTRAP_REPLY,
  calls_of,
  load_page,
  open_browser_page,
  set_reply,
  type Scenario,
} from "./fake_shell";

let browser: Browser;
let page: Page;

beforeAll(async () => {
  ({ browser, page } = await open_browser_page());
});

afterAll(async () => {
  await browser?.close();
});

const ID = "5b7c2a10-93e4-4f1b-8d61-3a2e9f0c4d77";
const OUTPUT = "/home/user/Videos/talk-v3.mp4";

function project(revision: number, renderRevision = revision, clips = 1) {
  return {
    id: ID,
    name: "访谈",
    revision,
    renderRevision,
    updatedAt: "2026-03-14T09:00:00Z",
    assets: [{ id: "vid", kind: "video", name: "talk.mp4", path: "/m/talk.mp4", duration: 4 }],
    timeline: {
      width: 1920,
      height: 1080,
      fps: 30,
      tracks: [{ id: "v1", name: "V1", kind: "video", enabled: true, muted: false }],
      clips: Array.from({ length: clips }, (_, i) =>
        test_clip(`c${i}`, i * 4, 4, { label: "talk" }),
      ),
    },
    history: [],
  };
}

function job(extra: Record<string, unknown>) {
  return {
    id: "job-1",
    projectId: ID,
    kind: "export",
    status: "running",
    progress: 0,
    projectRevision: 3,
    renderRevision: 3,
    createdAt: "2026-03-14T09:01:00Z",
    ...extra,
  };
}

/** The core's state: a project and its jobs, newest first, in bootstrap and every refresh. */
function state(jobs: unknown[], open = project(3)) {
  return { value: { ...BOOTSTRAP_REPLY, projects: [open], jobs } };
}

function scenario(jobs: unknown[], open = project(3), extra: Scenario = {}): Scenario {
  return {
    ...extra,
    replies: {
      bootstrap: state(jobs, open),
      refresh: state(jobs, open),
      prepareAssetPreview: { value: null },
      cancelJob: { value: null },
      reveal: { value: null },
      exportVideo: { value: null },
      ...extra.replies,
    },
  };
}

const actions = () => page.locator(".project-output-actions");
const export_button = () => page.locator(".project-output-actions .export-button");
const toast = () => page.locator(".toast");

describe("export button", () => {
  test("walks through its four states and returns to Export video 8 s after a finished export", async () => {
    await load_page(page, scenario([]));
    await expect.poll(() => export_button().innerText()).toBe("导出视频");
    await export_button().click();
    await expect.poll(() => calls_of(page, "exportVideo")).toEqual([{ id: ID, uiLocale: "zh" }]);

    // The next poll brings the running job.
    await set_reply(page, "refresh", state([job({ progress: 0.424 })]));
    await expect.poll(() => export_button().innerText()).toBe("导出中 v3 · 42%");
    expect(await export_button().getAttribute("title")).toBe("正在导出项目 v3");
    // The fill grows with a short transition; it settles at 42 % of the button.
    const share = () =>
      page.evaluate(() => {
        const fill = document.querySelector(".export-progress") as HTMLElement;
        const button = fill.parentElement as HTMLElement;
        // The fill is laid out inside the button's border.
        return fill.getBoundingClientRect().width / button.clientWidth;
      });
    await expect.poll(async () => Math.round((await share()) * 100) / 100).toBe(0.42);
    // The cancel control cancels, and the click does not reach the button.
    await page.getByRole("button", { name: "取消导出", exact: true }).click();
    await expect.poll(() => calls_of(page, "cancelJob")).toEqual([{ id: "job-1", uiLocale: "zh" }]);
    expect(await calls_of(page, "reveal")).toEqual([]);

    await set_reply(page, "refresh", state([job({ status: "done", progress: 1, output: OUTPUT })]));
    await expect.poll(() => export_button().innerText()).toBe("v3 已导出 · 查看文件");
    expect(await export_button().getAttribute("title")).toBe(OUTPUT);
    await export_button().click();
    await expect.poll(() => calls_of(page, "reveal")).toEqual([{ path: OUTPUT, uiLocale: "zh" }]);
    await expect
      .poll(() => export_button().innerText(), { timeout: 60_000, interval: 500 })
      .toBe("导出视频");
  });

  test("a project edited after the export offers the old file and an export of the current revision", async () => {
    const done = job({ status: "done", progress: 1, output: OUTPUT });
    await load_page(page, scenario([done], project(4, 4)));
    await expect.poll(() => actions().locator(".export-previous").innerText()).toBe("v3 文件");
    const current = export_button();
    expect(await current.innerText()).toBe("导出当前版本");
    expect(await current.getAttribute("title")).toBe("当前项目为 v4，上次导出为 v3");
    await actions().locator(".export-previous").click();
    await expect.poll(() => calls_of(page, "reveal")).toEqual([{ path: OUTPUT, uiLocale: "zh" }]);
    await current.click();
    await expect.poll(() => calls_of(page, "exportVideo")).toHaveLength(1);
  });

  test("an edit that leaves the rendered result alone keeps the finished state", async () => {
    const done = job({ status: "done", progress: 1, output: OUTPUT });
    await load_page(page, scenario([done], project(5, 3)));
    await expect.poll(() => export_button().innerText()).toBe("v3 已导出 · 查看文件");
    await page
      .locator(".project-output-actions")
      .getByRole("button", { name: "关闭", exact: true })
      .click();
    await expect.poll(() => export_button().innerText()).toBe("导出视频");
    expect(await calls_of(page, "reveal")).toEqual([]);
  });

  test("reads in English", async () => {
    await load_page(
      page,
      scenario([job({ progress: 0.424 })], project(3), { storage: { "vantory.locale": "en" } }),
    );
    await expect.poll(() => export_button().innerText()).toBe("Exporting v3 · 42%");
  });

  test("an empty timeline disables the export button", async () => {
    await load_page(page, scenario([], project(3, 3, 0)));
    await expect.poll(() => export_button().innerText()).toBe("导出视频");
    expect(await export_button().isDisabled()).toBe(true);
  });
});

describe("job notices and card", () => {
  test.each([
    ["a failed export", job({ status: "error", error: "编码器退出" }), "导出失败：编码器退出"],
    ["a failed export without a message", job({ status: "error" }), "导出失败：未知错误"],
    ["a cancelled render", job({ kind: "graphics", status: "cancelled" }), "任务已取消"],
    [
      "a transcription that heard nothing",
      job({ kind: "transcribe", status: "error", error: "未检测到语音" }),
      "转录未完成：这次没有识别出语音。请检查所选轨道后重试。",
    ],
    [
      // A stock download is named as one, not as an export.
      "a failed download of an agent",
      job({ kind: "asset-download", status: "error", error: "磁盘已满" }),
      "素材下载失败：磁盘已满",
    ],
  ])("%s from an earlier run is reported once when the project opens", async (_, failed, text) => {
    await load_page(page, scenario([failed]));
    await expect.poll(() => toast().innerText()).toBe(text);
    await toast().getByRole("button", { name: "关闭提示" }).click();
    // Later polls carry the same record; it is not reported again.
    const polls = (await calls_of(page, "refresh")).length;
    await expect
      .poll(async () => (await calls_of(page, "refresh")).length, { timeout: 60_000 })
      .toBeGreaterThan(polls + 2);
    expect(await toast().count()).toBe(0);
    expect(await export_button().innerText()).toBe("导出视频");
  });

  test("a frame-cache render is never shown, even as the newest job", async () => {
    const cache = job({ id: "cache", kind: "graphics-cache", status: "error", error: "x" });
    const transcribe = job({ id: "t", kind: "transcribe", status: "running", progress: 0.5 });
    await load_page(page, scenario([cache, transcribe]));
    await expect.poll(() => page.locator(".job-card").innerText()).toBe("正在转录");
    expect(await toast().count()).toBe(0);
  });

  test.each([
    ["transcribe", "正在转录", "取消任务"],
    ["graphics", "正在渲染动画", "取消动画渲染"],
  ])(
    "a running %s job shows its card with progress and cancels under its label",
    async (kind, text, title) => {
      await load_page(page, scenario([job({ kind, progress: 0.25 })]));
      const card = page.locator(".job-card.running");
      await expect.poll(() => card.innerText()).toBe(text);
      expect(
        await card.locator("progress").evaluate((bar) => (bar as HTMLProgressElement).value),
      ).toBe(0.25);
      await card.getByRole("button", { name: title }).click();
      await expect
        .poll(() => calls_of(page, "cancelJob"))
        .toEqual([{ id: "job-1", uiLocale: "zh" }]);
    },
  );

  test("a running job's own message replaces the default text", async () => {
    await load_page(page, scenario([job({ kind: "transcribe", message: "正在下载识别模型" })]));
    await expect.poll(() => page.locator(".job-card").innerText()).toBe("正在下载识别模型");
  });

  test.each([
    ["of the current revision shows until closed", 3, 1],
    ["of an older revision shows no card", 2, 0],
  ])("a finished transcription %s", async (_, revision, cards) => {
    const done = job({ kind: "transcribe", status: "done", projectRevision: revision });
    await load_page(page, scenario([done]));
    await expect.poll(() => export_button().innerText()).toBe("导出视频");
    await expect.poll(() => page.locator(".job-card").count()).toBe(cards);
    if (cards === 0) return;
    expect(await page.locator(".job-card").innerText()).toBe("文稿已生成");
    await page.locator(".job-card").getByRole("button", { name: "关闭" }).click();
    await expect.poll(() => page.locator(".job-card").count()).toBe(0);
  });
});
