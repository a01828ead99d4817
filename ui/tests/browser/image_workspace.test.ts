// The image tab beside the assistant, in the built page with the fake shell playing the core:
// the form generates pictures without an agent, the list shows the project's generation jobs,
// and a job opens in its own form to generate a new version.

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
  type_with_input_method,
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

const PROJECT = {
  id: "p1",
  name: "Demo",
  revision: 3,
  assets: [
    { id: "a1", kind: "image", name: "猫.png", path: "/media/a1.png", duration: 5 },
    { id: "a2", kind: "image", name: "狗.png", path: "/media/a2.png", duration: 5 },
  ],
};

const MODELS = {
  enabled: true,
  models: [
    { id: "seedream-4", name: "Seedream 4", maxReferences: 1 },
    {
      id: "nano-banana-2",
      name: "Nano Banana 2",
      maxReferences: 3,
      resolutions: ["1K", "2K"],
      defaultResolution: "1K",
    },
  ],
};

const QUOTE = { costUnits: 20, costCredits: 2, priceVersion: "pv-7" };

const job = (id: string, status: string, extra: Record<string, unknown> = {}) => ({
  id,
  status,
  mediaType: "image",
  modelId: "seedream-4",
  modelName: "Seedream 4",
  prompt: `图片 ${id}`,
  aspectRatio: "1:1",
  imageCount: 2,
  createdAt: "2026-01-02T09:00:00Z",
  source: { origin: "manual" },
  ...extra,
});

function scenario({
  jobs = [] as unknown[],
  replies = {} as Record<string, Reply>,
  storage = {} as Record<string, string>,
} = {}) {
  return {
    replies: {
      bootstrap: { value: { ...BOOTSTRAP_REPLY, projects: [PROJECT] } },
      refresh: { value: {} },
      agents: { value: [{ id: "codex", available: true }] },
      agentStatus: { value: { running: false } },
      agentConfigOptions: { value: [] },
      cloudAccount: {
        value: { connected: true, url: "https://cloud.test", email: "ada@x.test", balance: 50 },
      },
      cloudAgentModels: { value: { enabled: false } },
      "tool:list_generation_jobs": { value: jobs },
      "tool:get_generation_job": { value: null },
      "tool:list_generation_models": { value: MODELS },
      "tool:quote_image_generation": { value: QUOTE },
      "tool:generate_image": {
        value: job("gen-new", "pending", { createdAt: "2026-01-03T00:00:00Z", prompt: "新图" }),
      },
      ...replies,
    },
    storage: { "vantory.agent": "codex", ...storage },
  } satisfies Scenario;
}

const workspace = () => page.locator(".image-workspace");
const new_form = () => workspace().locator("form.image-create-form");
const refine_form = () => workspace().locator("form.image-task-editor:not(.image-create-form)");
const description = (form = new_form()) => form.getByRole("textbox", { name: "图片描述" });
const submit = (form = new_form()) => form.locator(".generation-submit");
const cards = () => workspace().locator(".image-job-card");

async function tool_calls(name: string) {
  return (await calls_of(page, "tool")).filter((call) => call.name === name);
}

/** Loads the page and opens the image tab from the welcome button. */
async function open_workspace(s: Scenario, language: "zh" | "en" = "zh") {
  await load_page(page, s);
  const welcome = page.getByRole("button", {
    name: language === "zh" ? "生成项目图片" : "Generate project image",
  });
  await welcome.waitFor(WAIT);
  await expect.poll(() => welcome.isEnabled(), WAIT).toBe(true);
  await welcome.click();
  await new_form().waitFor(WAIT);
}

async function count_account_requests() {
  await page.evaluate(() => {
    const counter = window as unknown as { __opens: number };
    counter.__opens = 0;
    window.addEventListener("vantory-open-account", () => (counter.__opens += 1));
  });
}
const account_requests = () =>
  page.evaluate(() => (window as unknown as { __opens: number }).__opens);

describe("the form", () => {
  test("a new task starts with nano-banana-2, 16:9 and one image, and quotes what is typed", async () => {
    await open_workspace(scenario());
    const model = new_form().getByRole("combobox", { name: "生图模型" });
    await expect.poll(() => model.inputValue(), WAIT).toBe("nano-banana-2");
    expect(await new_form().getByRole("combobox", { name: "画幅比例" }).inputValue()).toBe("16:9");
    expect(await new_form().getByRole("combobox", { name: "生成张数" }).inputValue()).toBe("1");
    await description().fill("海边的灯塔");
    await expect.poll(() => submit().innerText(), WAIT).toBe("生成图片 · 2 积分");
    const [quote] = await tool_calls("quote_image_generation");
    expect(quote.arguments).toEqual({
      input: {
        modelId: "nano-banana-2",
        prompt: "海边的灯塔",
        aspectRatio: "16:9",
        imageCount: 1,
        resolution: "1K",
      },
    });
    await page.screenshot({ path: path.join(screenshots, "image-workspace.png") });
  });

  test("a description typed through an input method is kept and quoted", async () => {
    await open_workspace(scenario());
    await description().focus();
    await type_with_input_method(page, "dengta", "灯塔");
    await page.evaluate(
      () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))),
    );
    expect(await description().inputValue()).toBe("灯塔");
    await expect.poll(() => submit().innerText(), WAIT).toBe("生成图片 · 2 积分");
    const quote = (await tool_calls("quote_image_generation")).at(-1)!;
    expect((quote.arguments as { input: { prompt: string } }).input.prompt).toBe("灯塔");
  });

  test("an unknown stored model becomes the first model", async () => {
    await open_workspace(
      scenario({
        storage: {
          "vantory.image.task-draft.p1.new": JSON.stringify({ modelId: "gone", prompt: "x" }),
        },
      }),
    );
    await expect
      .poll(() => new_form().getByRole("combobox", { name: "生图模型" }).inputValue(), WAIT)
      .toBe("seedream-4");
  });

  test("more references than the model allows block the submission", async () => {
    await open_workspace(
      scenario({
        storage: {
          "vantory.image.task-draft.p1.new": JSON.stringify({
            modelId: "seedream-4",
            prompt: "两只猫",
            referenceIds: ["ref-1", "ref-2"],
            references: [
              { id: "ref-1", assetId: "a1", name: "猫.png" },
              { id: "ref-2", assetId: "a2", name: "狗.png" },
            ],
          }),
        },
      }),
    );
    const note = new_form().getByText("当前模型不支持这些参考图，请移除或切换模型");
    await note.waitFor(WAIT);
    expect(await new_form().locator(".generation-reference").count()).toBe(2);
    await expect.poll(() => submit().innerText(), WAIT).toBe("生成图片 · 2 积分");
    expect(await submit().isDisabled()).toBe(true);
    // Removing one leaves what the model takes.
    await new_form().getByRole("button", { name: "移除参考图" }).first().click();
    await expect.poll(() => submit().isEnabled(), WAIT).toBe(true);
    expect(await note.count()).toBe(0);
  });

  test("a failed submission keeps its key for the same input, and a changed prompt gets a new one", async () => {
    await open_workspace(scenario({ replies: { "tool:generate_image": { hold: true } } }));
    await description().fill("海边的灯塔");
    await expect.poll(() => submit().innerText(), WAIT).toBe("生成图片 · 2 积分");
    const attempt = async (count: number, failure: string) => {
      await submit().click();
      await expect.poll(async () => (await tool_calls("generate_image")).length, WAIT).toBe(count);
      await release(page, "tool", { error: failure });
      await expect.poll(() => new_form().getByRole("alert").innerText(), WAIT).toBe(failure);
    };
    await attempt(1, "网络连接中断");
    await attempt(2, "网络连接中断了");
    await description().fill("夜晚的灯塔");
    await expect.poll(() => submit().innerText(), WAIT).toBe("生成图片 · 2 积分");
    await attempt(3, "网络连接中断");
    const keys = (await tool_calls("generate_image")).map(
      (call) => (call.arguments as { requestKey: string }).requestKey,
    );
    expect(keys[1]).toBe(keys[0]);
    expect(keys[2]).not.toBe(keys[0]);
    const [first] = await tool_calls("generate_image");
    expect(first.arguments).toMatchObject({
      projectId: "p1",
      priceVersion: "pv-7",
      quotedCostUnits: 20,
    });
    // A manual submission names no agent turn.
    expect("source" in (first.arguments as object)).toBe(false);
  });

  test("without an account the submit button stays enabled and opens the account dialog", async () => {
    await open_workspace(scenario({ replies: { cloudAccount: { value: { connected: false } } } }));
    await description().fill("海边的灯塔");
    await expect.poll(() => submit().isEnabled(), WAIT).toBe(true);
    await count_account_requests();
    await submit().click();
    expect(await account_requests()).toBe(1);
    expect(await page.getByRole("dialog").count()).toBe(1);
    expect(await tool_calls("generate_image")).toEqual([]);
  });
});

describe("the job list", () => {
  test("a just-submitted job is listed first before the next poll brings it", async () => {
    await open_workspace(scenario({ jobs: [job("gen-old", "success")] }));
    await expect.poll(() => cards().count(), WAIT).toBe(1);
    await description().fill("新图");
    await expect.poll(() => submit().innerText(), WAIT).toBe("生成图片 · 2 积分");
    await submit().click();
    await expect.poll(() => cards().count(), WAIT).toBe(2);
    expect(await cards().first().locator(".image-job-prompt").innerText()).toBe("新图");
    expect(await cards().first().locator(".project-task-state").innerText()).toBe("排队中");
    expect(await cards().nth(1).locator(".image-job-summary").innerText()).toBe(
      "Seedream 4 · 1:1 · 2 张",
    );
  });

  test.each([
    ["zh", "flux-dev · 1 张", "已生成"],
    ["en", "flux-dev · 1 image", "Generated"],
  ] as const)(
    "a job that names only its model id shows no empty field (%s)",
    async (language, summary, status) => {
      const bare = job("gen-bare", "success", {
        modelId: "flux-dev",
        modelName: undefined,
        aspectRatio: undefined,
        imageCount: undefined,
        prompt: "a lighthouse at dusk",
      });
      await open_workspace(
        scenario({ jobs: [bare], storage: { "vantory.locale": language } }),
        language,
      );
      await expect.poll(() => cards().count(), WAIT).toBe(1);
      expect(await cards().first().locator(".image-job-summary").innerText()).toBe(summary);
      expect(await cards().first().locator(".project-task-state").innerText()).toBe(status);
      await page.screenshot({ path: path.join(screenshots, `image-job-card-${language}.png`) });
    },
  );

  test.each([
    ["zh", "Nano Banana 2 · 1 张"],
    ["en", "Nano Banana 2 · 1 image"],
  ] as const)(
    "a job that names only a catalog model's id is named as the form names that model (%s)",
    async (language, summary) => {
      const bare = job("gen-named", "success", {
        modelId: "nano-banana-2",
        modelName: undefined,
        aspectRatio: undefined,
        imageCount: undefined,
      });
      await open_workspace(
        scenario({ jobs: [bare], storage: { "vantory.locale": language } }),
        language,
      );
      await expect
        .poll(() => cards().first().locator(".image-job-summary").innerText(), WAIT)
        .toBe(summary);
      expect(await new_form().locator("select option").allTextContents()).toContain(
        "Nano Banana 2",
      );
    },
  );

  test("refining a failed job prefills its own form and stores its own draft", async () => {
    await open_workspace(
      scenario({
        jobs: [job("gen-bad", "failed", { error: "内容不合规", aspectRatio: "9:16" })],
      }),
    );
    const card = cards().first();
    await card.waitFor(WAIT);
    expect(await card.innerText()).toContain("内容不合规");
    await card.getByRole("button", { name: "修改后重试" }).click();
    await refine_form().waitFor(WAIT);
    expect(await refine_form().getAttribute("aria-label")).toBe("调整图片任务");
    expect(await new_form().isVisible()).toBe(false);
    expect(await description(refine_form()).inputValue()).toBe("图片 gen-bad");
    expect(await refine_form().getByRole("combobox", { name: "画幅比例" }).inputValue()).toBe(
      "9:16",
    );
    await expect
      .poll(() => refine_form().getByRole("combobox", { name: "生图模型" }).inputValue(), WAIT)
      .toBe("seedream-4");
    await description(refine_form()).fill("图片 gen-bad，更亮");
    await expect
      .poll(
        () =>
          page.evaluate(() =>
            JSON.parse(localStorage.getItem("vantory.image.task-draft.p1.gen-bad") ?? "{}"),
          ),
        WAIT,
      )
      .toMatchObject({ prompt: "图片 gen-bad，更亮", aspectRatio: "9:16" });
    const fresh = await page.evaluate(() =>
      JSON.parse(localStorage.getItem("vantory.image.task-draft.p1.new") ?? "{}"),
    );
    expect(fresh.prompt).toBe("");
    await expect.poll(() => submit(refine_form()).innerText(), WAIT).toBe("生成新版本 · 2 积分");
    // Cancel returns to the new-task form.
    await refine_form().getByRole("button", { name: "取消" }).click();
    await expect.poll(() => new_form().isVisible(), WAIT).toBe(true);
  });

  test("a job awaiting reconciliation offers no refine and says to refresh first", async () => {
    await open_workspace(scenario({ jobs: [job("gen-unknown", "submission_unknown")] }));
    const card = cards().first();
    await card.waitFor(WAIT);
    expect(await card.innerText()).toContain("提交结果待核对，请刷新状态后再操作。");
    expect(await card.getByRole("button").count()).toBe(0);
  });

  test("the drawer's edit action opens the image tab with that job selected", async () => {
    await load_page(
      page,
      scenario({
        jobs: [
          job("gen-agent", "failed", {
            source: { origin: "agent", requestId: "r-1", toolCallId: "c-1" },
          }),
        ],
      }),
    );
    await page.getByRole("button", { name: "查看项目任务" }).click();
    const drawer = page.locator("#project-task-workspace");
    const row = drawer.locator(".project-task-row");
    await row.first().waitFor(WAIT);
    await row.first().click();
    await drawer.getByRole("button", { name: "修改后重试" }).click();
    await refine_form().waitFor(WAIT);
    expect(await page.locator("#creation-panel-image").isVisible()).toBe(true);
    expect(await description(refine_form()).inputValue()).toBe("图片 gen-agent");
    expect(await workspace().locator("h3").first().innerText()).toBe("调整图片任务");
  });
});

// From here on the page runs on a fake clock that moves only when the test moves it.
describe("quotes", () => {
  test("the form asks for a quote 300 ms after the last change", async () => {
    await page.clock.install();
    await open_workspace(scenario());
    await page.clock.runFor(400);
    await page.clock.pauseAt(Date.now() + 1000);
    await description().fill("灯塔");
    expect(await submit().isDisabled()).toBe(true);
    await page.clock.runFor(299);
    expect(await tool_calls("quote_image_generation")).toEqual([]);
    await page.clock.runFor(1);
    await expect
      .poll(async () => (await tool_calls("quote_image_generation")).length, WAIT)
      .toBe(1);
    await expect.poll(() => submit().innerText(), WAIT).toBe("生成图片 · 2 积分");
  });
});
