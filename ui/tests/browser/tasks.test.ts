// The project's tasks beside the assistant, in the built page with the fake shell playing the
// core: agent-started renders come with the bootstrap's jobs, generation jobs from the tool
// "list_generation_jobs" that the page's poller asks for once the account is connected.

import { mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";

import {
  BOOTSTRAP_REPLY,
  calls_of,
  load_page,
  open_browser_page,
  release,
  set_reply,
  type Reply,
  type Scenario,
} from "./fake_shell";

const screenshots = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../test-output");
const WAIT = { timeout: 60_000 };

let browser: Browser;
let page: Page;

beforeAll(async () => {
  mkdirSync(screenshots, { recursive: true });
  ({ browser, page } = await open_browser_page());
});

afterAll(async () => {
  await browser?.close();
});

const REQUEST = "0b6f1c3e-5d2a-4c7b-9e1f-2a3b4c5d6e7f";

const PROJECT = {
  id: "p1",
  name: "Demo",
  revision: 3,
  updatedAt: "2026-01-02T00:00:00Z",
  assets: [
    { id: "a1", kind: "image", name: "猫.png", path: "/media/a1.png", duration: 5 },
    {
      id: "a2",
      kind: "image",
      name: "片头动画",
      path: "/media/a2",
      duration: 4,
      graphic: { templateId: "t-title", duration: 4 },
    },
  ],
  timeline: {
    width: 1920,
    height: 1080,
    fps: 30,
    tracks: [{ id: "v1", name: "V1", kind: "video", enabled: true, muted: false }],
    clips: [
      {
        id: "c1",
        assetId: "a2",
        trackId: "v1",
        label: "片头动画",
        at: 2.5,
        in: 0,
        out: 4,
        enabled: true,
        gain: 1,
        x: 0,
        y: 0,
        scale: 1,
      },
    ],
  },
};

const render = (id: string, status: string, extra: Record<string, unknown> = {}) => ({
  id,
  projectId: "p1",
  kind: "graphics",
  status,
  requestId: REQUEST,
  title: `动画 ${id}`,
  createdAt: "2026-01-02T08:00:00Z",
  ...extra,
});

const generation = (id: string, status: string, extra: Record<string, unknown> = {}) => ({
  id,
  status,
  mediaType: "image",
  prompt: `图片 ${id}`,
  modelName: "Flux",
  aspectRatio: "16:9",
  imageCount: 2,
  createdAt: "2026-01-02T09:00:00Z",
  source: { origin: "agent", requestId: REQUEST, toolCallId: "call-1" },
  ...extra,
});

function scenario({
  jobs = [] as unknown[],
  generations = [] as unknown[],
  replies = {} as Record<string, Reply>,
  storage = {} as Record<string, string>,
} = {}) {
  return {
    replies: {
      bootstrap: { value: { ...BOOTSTRAP_REPLY, projects: [PROJECT], jobs } },
      refresh: { value: {} },
      agents: { value: [{ id: "codex", available: true }] },
      agentStatus: { value: { running: false } },
      agentConfigOptions: { value: [] },
      cloudAccount: { value: { connected: true, balance: 10 } },
      cloudAgentModels: { value: { enabled: false } },
      "tool:list_generation_jobs": { value: generations },
      // A running job asked for again comes back as it was.
      "tool:get_generation_job": { value: null },
      proposeWithAgent: { hold: true },
      cancelJob: { value: null },
      ...replies,
    },
    storage: { "vantory.agent": "codex", ...storage },
  } satisfies Scenario;
}

const tasks_button = () => page.getByRole("button", { name: "查看项目任务" });
const drawer = () => page.locator("#project-task-workspace");
const rows = () => drawer().locator(".project-task-row");
const row_titles = () => rows().locator(".project-task-title").allInnerTexts();
const composer = () => page.locator("textarea.composer-input");

/** Loads the page and waits until the poller has delivered the generation list. */
async function open_page(s: Scenario) {
  await load_page(page, s);
  await composer().waitFor();
  await expect.poll(async () => (await calls_of(page, "tool")).length, WAIT).toBeGreaterThan(0);
}

async function open_drawer() {
  await tasks_button().click();
  await drawer().waitFor(WAIT);
}

describe("the tasks button", () => {
  test("counts the running tasks and names them in its title", async () => {
    await open_page(
      scenario({
        jobs: [render("r-done", "done", { assetId: "a2" })],
        generations: [generation("g-run", "processing"), generation("g-done", "success")],
      }),
    );
    const button = tasks_button();
    await expect.poll(() => button.getAttribute("title"), WAIT).toBe("1 进行中");
    expect(await button.innerText()).toContain("任务");
    expect(await button.locator(".creation-badge").innerText()).toBe("1");
    expect(await button.getAttribute("aria-expanded")).toBe("false");
    // Tasks that the user started by hand are not the assistant's.
    await open_drawer();
    expect(await rows().count()).toBe(3);
    expect(await button.getAttribute("aria-expanded")).toBe("true");
  });

  test("with three finished tasks it shows 3 and the title of the list", async () => {
    await open_page(
      scenario({
        jobs: [render("r-done", "done", { assetId: "a2" })],
        generations: [
          generation("g-done", "success"),
          generation("g-failed", "failed"),
          generation("g-manual", "processing", { source: { origin: "manual" } }),
        ],
      }),
    );
    const button = tasks_button();
    await expect.poll(() => button.locator(".creation-badge").innerText(), WAIT).toBe("3");
    expect(await button.getAttribute("title")).toBe("项目任务");
  });
});

describe("the drawer", () => {
  test("filters: pending shows failed tasks but not cancelled ones, finished shows cancelled", async () => {
    await open_page(
      scenario({
        jobs: [
          render("r-running", "running", { progress: 0.2 }),
          render("r-cancelled", "cancelled"),
        ],
        generations: [generation("g-failed", "failed"), generation("g-done", "success")],
      }),
    );
    await open_drawer();
    const filters = drawer().getByRole("group", { name: "任务筛选" });
    await expect.poll(() => rows().count(), WAIT).toBe(4);
    expect(await filters.getByRole("button", { name: "全部" }).getAttribute("aria-pressed")).toBe(
      "true",
    );
    await filters.getByRole("button", { name: "待完成" }).click();
    expect(await row_titles()).toEqual(["动画 r-running", "图片 g-failed"]);
    expect(await filters.getByRole("button", { name: "待完成" }).getAttribute("aria-pressed")).toBe(
      "true",
    );
    await filters.getByRole("button", { name: "已结束" }).click();
    expect(await row_titles()).toEqual(["图片 g-done", "动画 r-cancelled"]);
    await page.screenshot({ path: path.join(screenshots, "tasks-finished.png") });
  });

  test("a blank title shows the kind, an expired job needs attention, progress shows as percent", async () => {
    await open_page(
      scenario({
        jobs: [render("r-running", "running", { progress: 0.456, message: "正在渲染第 3 帧" })],
        generations: [
          generation("g-blank", "success", { prompt: "   " }),
          generation("g-expired", "expired"),
        ],
      }),
    );
    await open_drawer();
    await expect.poll(() => rows().count(), WAIT).toBe(3);
    const blank = rows().filter({ hasText: "已生成" });
    expect(await blank.locator(".project-task-title").innerText()).toBe("图片生成");
    expect(await blank.locator(".project-task-kind").count()).toBe(0);
    const expired = rows().filter({ hasText: "图片 g-expired" });
    expect(await expired.locator(".project-task-state").innerText()).toBe("需要处理");
    expect(await expired.locator(".project-task-kind").innerText()).toBe("图片生成");

    await rows().filter({ hasText: "动画 r-running" }).click();
    const detail = drawer().locator(".project-task-detail");
    await detail.waitFor(WAIT);
    expect(await detail.locator(".project-task-percent").innerText()).toBe("46%");
    expect(await detail.innerText()).toContain("正在渲染第 3 帧");
  });

  test("the back button leaves the detail for the list, and the list for the workspace", async () => {
    await open_page(
      scenario({
        generations: [generation("g-done", "success", { assetIds: ["a1", "gone"] })],
      }),
    );
    await open_drawer();
    await expect.poll(() => rows().count(), WAIT).toBe(1);
    const assistant_tab = page.locator("#creation-panel-assistant");
    expect(await assistant_tab.isVisible()).toBe(false);
    await rows().first().click();
    const detail = drawer().locator(".project-task-detail");
    await detail.waitFor(WAIT);
    expect(await detail.locator("h3").innerText()).toBe("图片 g-done");
    expect(await detail.locator(".project-task-summary").innerText()).toBe("Flux · 16:9 · 2 张");
    // The results: the thumbnail of the asset still in the project, the removed one skipped.
    const results = detail.locator(".project-task-results li");
    expect(await results.count()).toBe(1);
    expect(await results.locator("img").getAttribute("src")).toMatch(/\/p1\/thumbnail\/a1$/);
    expect(await results.getByRole("button", { name: "预览 猫.png" }).isVisible()).toBe(true);
    expect(await detail.getByRole("button", { name: "继续完善" }).isVisible()).toBe(true);
    await page.screenshot({ path: path.join(screenshots, "tasks-detail.png") });

    await drawer().getByRole("button", { name: "返回任务列表" }).click();
    await expect.poll(() => detail.count(), WAIT).toBe(0);
    expect(await rows().count()).toBe(1);
    await drawer().getByRole("button", { name: "返回工作区" }).click();
    await expect.poll(() => drawer().count(), WAIT).toBe(0);
    expect(await assistant_tab.isVisible()).toBe(true);
    expect(await tasks_button().getAttribute("aria-expanded")).toBe("false");
  });

  test("the conversation jump shows the assistant tab and brings that turn into view", async () => {
    const long = Array.from({ length: 12 }, (_, line) => `第 ${line + 1} 行的说明文字。`).join(
      "\n\n",
    );
    const conversation = Array.from({ length: 20 }, (_, turn) => [
      { role: "user", text: `第 ${turn + 1} 个请求` },
      {
        role: "assistant",
        id: turn === 1 ? REQUEST : `reply-${turn}`,
        text: `${turn === 1 ? "生成了一张猫的图片" : `第 ${turn + 1} 个回复`}\n\n${long}`,
      },
    ]).flat();
    // The conversation is too long for the page's address: it is stored, then the page reloads.
    await open_page(scenario({ generations: [generation("g-done", "success")] }));
    await page.evaluate(
      (stored) => localStorage.setItem("vantory.conversations.v1", stored),
      JSON.stringify({ p1: conversation }),
    );
    await page.reload();
    await composer().waitFor();
    const target = page.locator(`#conversation-${REQUEST}`);
    const in_view = () =>
      page.evaluate((id) => {
        const element = document.getElementById(`conversation-${id}`);
        const thread = document.querySelector(".assistant-thread");
        if (!element || !thread || element.offsetParent === null) return false;
        const box = element.getBoundingClientRect();
        const frame = thread.getBoundingClientRect();
        return box.bottom > frame.top && box.top < frame.bottom;
      }, REQUEST);
    await target.waitFor({ state: "attached", ...WAIT });
    // The thread opens at its latest reply, far below that turn.
    await expect.poll(in_view, WAIT).toBe(false);
    await open_drawer();
    await expect.poll(() => rows().count(), WAIT).toBe(1);
    await rows().first().click();
    await drawer().getByRole("button", { name: "查看对应对话" }).click();
    await expect.poll(() => drawer().count(), WAIT).toBe(0);
    expect(await page.locator("#creation-panel-assistant").isVisible()).toBe(true);
    expect(await page.locator("#creation-tab-assistant").getAttribute("aria-selected")).toBe(
      "true",
    );
    await expect.poll(in_view, WAIT).toBe(true);
  });

  test("cancelling a running render calls the core, and a refusal shows the core's message", async () => {
    await open_page(
      scenario({
        jobs: [render("r-running", "running", { progress: 0.3 })],
        replies: { cancelJob: { error: "任务已结束，无法取消" } },
      }),
    );
    await open_drawer();
    await expect.poll(() => rows().count(), WAIT).toBe(1);
    await rows().first().click();
    await drawer().getByRole("button", { name: "取消任务" }).click();
    await expect
      .poll(() => calls_of(page, "cancelJob"), WAIT)
      .toEqual([{ id: "r-running", uiLocale: "zh" }]);
    await expect
      .poll(() => drawer().getByRole("alert").innerText(), WAIT)
      .toBe("任务已结束，无法取消");
    expect(await drawer().getByRole("button", { name: "取消任务" }).isEnabled()).toBe(true);
  });

  test("handing an animation to the assistant fills the composer with its graphic context", async () => {
    await open_page(
      scenario({
        jobs: [
          render("r-kept", "done", { assetId: "a2", createdAt: "2026-01-02T09:00:00Z" }),
          render("r-gone", "done", { assetId: "removed", createdAt: "2026-01-02T08:00:00Z" }),
        ],
        storage: { "vantory.draft.p1": "我自己的草稿" },
      }),
    );
    await open_drawer();
    await expect.poll(() => rows().count(), WAIT).toBe(2);
    // A task whose animation was removed from the project offers nothing to refine.
    await rows().filter({ hasText: "动画 r-gone" }).click();
    const detail = drawer().locator(".project-task-detail");
    await detail.waitFor(WAIT);
    expect(await detail.getByRole("button", { name: "交给助手完善" }).count()).toBe(0);
    expect(await detail.locator(".project-task-results").count()).toBe(0);
    await drawer().getByRole("button", { name: "返回任务列表" }).click();

    await rows().filter({ hasText: "动画 r-kept" }).click();
    await detail.getByRole("button", { name: "交给助手完善" }).click();
    await expect.poll(() => drawer().count(), WAIT).toBe(0);
    expect(await composer().inputValue()).toBe("继续完善动画「片头动画」：");
    expect(await page.locator(".composer-chip").first().innerText()).toBe("编辑动画：片头动画");
    expect(await page.getByRole("button", { name: "恢复原草稿" }).isVisible()).toBe(true);

    await composer().press("End");
    await composer().pressSequentially("字幕再大一点");
    await composer().press("Enter");
    await expect.poll(async () => (await calls_of(page, "proposeWithAgent")).length, WAIT).toBe(1);
    const [sent] = await calls_of(page, "proposeWithAgent");
    expect(sent.prompt).toBe("继续完善动画「片头动画」：字幕再大一点");
    expect(sent.graphicContext).toEqual({
      projectId: "p1",
      templateId: "t-title",
      assetId: "a2",
      at: 2.5,
      duration: 4,
      contentPatch: {},
    });
  });
});

describe("the poller in the frame", () => {
  test("a job that settles announces the credits and hands its project to the frame", async () => {
    await open_page(
      scenario({
        generations: [generation("g-run", "processing")],
        replies: {
          // The first sync finds it still running; the page's next question is held.
          "tool:get_generation_job": {
            until: "tool:get_generation_job",
            count: 2,
            before: { value: generation("g-run", "processing") },
            after: { hold: true },
          },
        },
      }),
    );
    await expect.poll(() => tasks_button().getAttribute("title"), WAIT).toBe("1 进行中");
    await page.evaluate(() => {
      (window as unknown as { __credits: number }).__credits = 0;
      window.addEventListener("vantory-credits-changed", () => {
        (window as unknown as { __credits: number }).__credits += 1;
      });
    });
    const imported = {
      ...PROJECT,
      revision: 4,
      assets: [
        ...PROJECT.assets,
        { id: "a3", kind: "image", name: "橘猫.png", path: "/media/a3.png", duration: 5 },
      ],
    };
    const finished = generation("g-run", "success", { assetIds: ["a3"], project: imported });
    await set_reply(page, "tool:list_generation_jobs", { value: [finished] });
    await expect
      .poll(
        async () =>
          (await calls_of(page, "tool")).filter((call) => call.name === "get_generation_job")
            .length,
        WAIT,
      )
      .toBe(2);
    await release(page, "tool", { value: finished });
    await expect.poll(() => tasks_button().getAttribute("title"), WAIT).toBe("项目任务");
    await expect
      .poll(() => page.evaluate(() => (window as unknown as { __credits: number }).__credits), WAIT)
      .toBe(1);
    await expect
      .poll(() => page.locator(".asset-grid .asset-name").allInnerTexts(), WAIT)
      .toContain("橘猫.png");
  });

  test("a submission lists the jobs again at once", async () => {
    await open_page(scenario({ generations: [] }));
    const lists = async () =>
      (await calls_of(page, "tool")).filter((call) => call.name === "list_generation_jobs").length;
    await expect.poll(lists, WAIT).toBe(1);
    await set_reply(page, "tool:list_generation_jobs", {
      value: [generation("g-new", "pending")],
    });
    await page.evaluate(() => window.dispatchEvent(new Event("vantory-generation-changed")));
    await expect.poll(() => tasks_button().getAttribute("title"), WAIT).toBe("1 进行中");
    expect(await lists()).toBeGreaterThanOrEqual(2);
  });

  test("another account empties the lists at once", async () => {
    await open_page(scenario({ generations: [generation("g-run", "processing")] }));
    await expect.poll(() => tasks_button().getAttribute("title"), WAIT).toBe("1 进行中");
    await set_reply(page, "cloudAccount", { hold: true });
    await page.evaluate(() => window.dispatchEvent(new Event("vantory-cloud-changed")));
    await expect.poll(() => tasks_button().getAttribute("title"), WAIT).toBe("项目任务");
    expect(await tasks_button().locator(".creation-badge").count()).toBe(0);
  });
});
