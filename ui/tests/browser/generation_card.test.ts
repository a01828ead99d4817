// The card on which the user confirms an agent's generation draft, in the built page with the
// fake shell playing the core: the conversation comes from the page's storage with a completed
// `prepare_media_generation` call, the model list, quotes and submissions from the tools.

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

const REQUEST = "5d0c8f2e-1b3a-4e6f-8a9b-0c1d2e3f4a5b";
const CALL = "call-prepare-1";
const CARD_KEY = `vantory.generation.form.p1.${REQUEST}.${CALL}`;

const PROJECT = {
  id: "p1",
  name: "Demo",
  revision: 3,
  assets: [{ id: "a1", kind: "image", name: "猫.png", path: "/media/a1.png", duration: 5 }],
};

const MODELS = {
  enabled: true,
  models: [
    { id: "nano-banana-2", name: "Nano Banana 2", maxReferences: 2 },
    { id: "flux-dev", name: "Flux Dev" },
  ],
};

const QUOTE = { costUnits: 30, costCredits: 3, priceVersion: "pv-1" };
const JOB = {
  id: "gen-1",
  status: "pending",
  modelId: "nano-banana-2",
  createdAt: "2026-01-02T10:00:00Z",
};

/** The stored conversation: one turn whose agent prepared a card for `project_id`. */
function conversation(project_id = "p1", draft: Record<string, unknown> = {}) {
  const form = {
    ui: "vantory.media-generation.v1",
    projectId: project_id,
    mediaType: "image",
    ...draft,
  };
  return JSON.stringify({
    p1: [
      { role: "user", text: "帮我画一张封面" },
      {
        id: REQUEST,
        role: "assistant",
        text: "请确认生成参数。",
        parts: [
          {
            kind: "tool",
            id: CALL,
            title: "选择生成参数",
            name: "prepare_media_generation",
            status: "completed",
            detail: "",
            mediaForm: { prompt: "一只橘猫坐在窗台上", ...form },
          },
          { kind: "text", text: "请确认生成参数。" },
        ],
      },
    ],
  });
}

function scenario({
  replies = {} as Record<string, Reply>,
  storage = {} as Record<string, string>,
  project_id = "p1",
  draft = {} as Record<string, unknown>,
} = {}) {
  return {
    replies: {
      bootstrap: { value: { ...BOOTSTRAP_REPLY, projects: [PROJECT] } },
      refresh: { value: {} },
      agents: { value: [{ id: "codex", available: true }] },
      agentStatus: { value: { running: false } },
      agentConfigOptions: { value: [] },
      cloudAccount: { value: { connected: true, id: "acct-1", balance: 100 } },
      cloudAgentModels: { value: { enabled: false } },
      "tool:list_generation_jobs": { value: [] },
      "tool:get_generation_job": { value: null },
      "tool:list_generation_models": { value: MODELS },
      "tool:quote_image_generation": { value: QUOTE },
      "tool:upload_generation_reference": { value: { id: "ref-1", assetId: "a1" } },
      "tool:generate_image": { value: JOB },
      proposeWithAgent: { hold: true },
      ...replies,
    },
    storage: {
      "vantory.agent": "codex",
      "vantory.conversations.v1": conversation(project_id, draft),
      ...storage,
    },
  } satisfies Scenario;
}

const card = () => page.locator(".media-generation-card");
const submit_button = () => card().locator(".generation-submit");
const prompt_box = () => card().getByRole("textbox", { name: "生成描述" });

async function tool_calls(name: string) {
  return (await calls_of(page, "tool")).filter((call) => call.name === name);
}

/** Loads the page and waits until the card has a quote for its input. */
async function open_card(s: Scenario) {
  await load_page(page, s);
  await page.locator("article.chat-message.assistant").waitFor(WAIT);
  await card().waitFor(WAIT);
}

async function quoted() {
  await expect.poll(() => submit_button().innerText(), WAIT).toBe("生成图片 · 3 积分");
}

/** Counts the account dialog requests from now on. */
async function count_account_requests() {
  await page.evaluate(() => {
    const counter = window as unknown as { __opens: number };
    counter.__opens = 0;
    window.addEventListener("vantory-open-account", () => (counter.__opens += 1));
  });
}
const account_requests = () =>
  page.evaluate(() => (window as unknown as { __opens: number }).__opens);

const stored_card = () =>
  page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? "null"), CARD_KEY);

describe("the card", () => {
  test("a form for another project renders nothing", async () => {
    await load_page(page, scenario({ project_id: "p2" }));
    await page.locator("article.chat-message.assistant").waitFor(WAIT);
    expect(await page.locator("article.chat-message.assistant").innerText()).toContain(
      "请确认生成参数",
    );
    expect(await card().count()).toBe(0);
  });

  test("without an account the button asks to sign in, and pressing it opens the account dialog", async () => {
    await open_card(scenario({ replies: { cloudAccount: { value: { connected: false } } } }));
    await expect.poll(() => submit_button().innerText(), WAIT).toBe("登录并生成");
    await expect.poll(() => submit_button().isEnabled(), WAIT).toBe(true);
    await count_account_requests();
    await submit_button().click();
    expect(await account_requests()).toBe(1);
    expect(await tool_calls("generate_image")).toEqual([]);
  });

  test("the form shows the draft's prompt and the model's options, and sends an image input", async () => {
    await open_card(scenario());
    expect(await prompt_box().inputValue()).toBe("一只橘猫坐在窗台上");
    expect(await card().getByRole("combobox", { name: "生成模型" }).inputValue()).toBe(
      "nano-banana-2",
    );
    await quoted();
    const [quote] = await tool_calls("quote_image_generation");
    expect(quote.arguments).toEqual({
      input: {
        modelId: "nano-banana-2",
        prompt: "一只橘猫坐在窗台上",
        aspectRatio: "16:9",
        imageCount: 1,
      },
    });
    await page.screenshot({ path: path.join(screenshots, "generation-card.png") });
  });

  test("a balance below the quote opens the account dialog and sends nothing", async () => {
    await open_card(
      scenario({
        replies: {
          cloudAccount: { value: { connected: true, id: "acct-1", balance: 10 } },
          "tool:quote_image_generation": { value: { ...QUOTE, costCredits: 12 } },
        },
      }),
    );
    await expect.poll(() => submit_button().innerText(), WAIT).toBe("生成图片 · 12 积分");
    await count_account_requests();
    await submit_button().click();
    expect(await account_requests()).toBe(1);
    expect(await tool_calls("generate_image")).toEqual([]);
  });

  test("a submission whose reply was lost is retried with the same request key", async () => {
    await open_card(scenario({ replies: { "tool:generate_image": { hold: true } } }));
    await quoted();
    await submit_button().click();
    await expect.poll(async () => (await tool_calls("generate_image")).length, WAIT).toBe(1);
    // While the key is pending the options cannot change.
    expect(await prompt_box().isDisabled()).toBe(true);
    await release(page, "tool", { error: "网络连接中断" });
    await expect.poll(() => card().getByRole("alert").innerText(), WAIT).toContain("网络连接中断");
    const pending = (await stored_card()).pending;
    expect(typeof pending.key).toBe("string");

    await submit_button().click();
    await expect.poll(async () => (await tool_calls("generate_image")).length, WAIT).toBe(2);
    const [first, second] = await tool_calls("generate_image");
    expect(second.arguments).toEqual(first.arguments);
    expect(first.arguments).toMatchObject({
      projectId: "p1",
      requestKey: pending.key,
      priceVersion: "pv-1",
      quotedCostUnits: 30,
      source: { requestId: REQUEST, toolCallId: CALL },
    });
  });

  test("a stored pending key made for another input refuses to submit", async () => {
    const other = JSON.stringify({ modelId: "flux-dev", prompt: "另一张图" });
    await open_card(
      scenario({
        storage: {
          [CARD_KEY]: JSON.stringify({
            input: { prompt: "一只橘猫坐在窗台上" },
            pending: { key: "9f8e7d6c-0000-4000-8000-000000000001", input: other },
            scope: "acct-1",
          }),
        },
      }),
    );
    await quoted();
    await submit_button().click();
    await expect
      .poll(() => card().getByRole("alert").innerText(), WAIT)
      .toBe("上次提交结果待核对，请保持参数并重试。");
    expect(await tool_calls("generate_image")).toEqual([]);
  });

  test("a submission queues the agent's message, and after a reload the card shows the job", async () => {
    await open_card(
      scenario({
        replies: {
          "tool:list_generation_jobs": {
            until: "tool:generate_image",
            before: { value: [] },
            after: { value: [{ ...JOB, status: "success", modelName: "Nano Banana 2" }] },
          },
        },
      }),
    );
    await quoted();
    await submit_button().click();
    const status = card().getByRole("status");
    await status.waitFor(WAIT);
    // The message goes to the agent as the next turn.
    await expect.poll(async () => (await calls_of(page, "proposeWithAgent")).length, WAIT).toBe(1);
    expect((await calls_of(page, "proposeWithAgent"))[0].prompt).toBe(
      "已确认并发起生成任务 Nano Banana 2（gen-1）。请继续协调项目；不要重复提交此任务。",
    );
    expect(await stored_card()).toMatchObject({ jobId: "gen-1", scope: "acct-1" });
    expect((await stored_card()).pending).toBeUndefined();
    await expect.poll(() => status.innerText(), WAIT).toBe("已完成，已加入我的素材");

    await page.reload();
    await card().getByRole("status").waitFor(WAIT);
    expect(await card().locator("form").count()).toBe(0);
    expect(await card().locator(".generation-job-id").innerText()).toBe("gen-1");
    await page.screenshot({ path: path.join(screenshots, "generation-card-status.png") });
  });

  test("a stored job awaiting reconciliation tells the user not to generate again", async () => {
    await open_card(
      scenario({
        replies: {
          "tool:list_generation_jobs": { value: [{ ...JOB, status: "submission_unknown" }] },
        },
        storage: {
          [CARD_KEY]: JSON.stringify({ input: { prompt: "x" }, jobId: "gen-1", scope: "acct-1" }),
        },
      }),
    );
    await expect
      .poll(() => card().getByRole("status").innerText(), WAIT)
      .toBe("提交结果待核对，请勿重复生成");
  });

  test("after an account switch a submitted card is a form again, without references", async () => {
    await open_card(
      scenario({
        replies: { cloudAccount: { value: { connected: true, id: "acct-2", balance: 100 } } },
        storage: {
          [CARD_KEY]: JSON.stringify({
            input: { modelId: "nano-banana-2", prompt: "一只橘猫", referenceIds: ["ref-1"] },
            pending: { key: "9f8e7d6c-0000-4000-8000-000000000002", input: "{}" },
            jobId: "gen-1",
            scope: "acct-1",
          }),
        },
      }),
    );
    await prompt_box().waitFor(WAIT);
    await quoted();
    expect(await card().locator(".generation-reference-chip").count()).toBe(0);
    const stored = await stored_card();
    expect(stored.scope).toBe("acct-2");
    expect(stored.jobId).toBeUndefined();
    expect(stored.pending).toBeUndefined();
    expect(stored.input.referenceIds).toBeUndefined();
  });
});

describe("typing through an input method", () => {
  const two_frames = () =>
    page.evaluate(
      () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))),
    );

  test("the committed prompt and lyrics are kept and quoted", async () => {
    const song_models = {
      enabled: true,
      models: [{ id: "song-1", name: "Song", supportsInstrumental: true, supportsLyrics: true }],
    };
    await open_card(
      scenario({
        replies: {
          "tool:list_generation_models": { value: song_models },
          "tool:quote_music_generation": { value: QUOTE },
        },
        draft: { mediaType: "music", prompt: "" },
        storage: {
          [CARD_KEY]: JSON.stringify({
            input: { prompt: "", modelId: "song-1", instrumental: false },
          }),
        },
      }),
    );
    const lyrics_box = card().getByRole("textbox", { name: "歌词" });
    await lyrics_box.waitFor(WAIT);
    await prompt_box().focus();
    await type_with_input_method(page, "gangqin", "钢琴");
    await two_frames();
    await lyrics_box.focus();
    await type_with_input_method(page, "chunfeng", "春风");
    await two_frames();
    expect(await prompt_box().inputValue()).toBe("钢琴");
    expect(await lyrics_box.inputValue()).toBe("春风");
    await expect
      .poll(async () => (await stored_card())?.input, WAIT)
      .toMatchObject({ prompt: "钢琴", lyrics: "春风" });
    await expect
      .poll(async () => {
        const last = (await tool_calls("quote_music_generation")).at(-1);
        return (last?.arguments as { input?: unknown } | undefined)?.input;
      }, WAIT)
      .toMatchObject({ prompt: "钢琴", lyrics: "春风" });
  });
});

// From here on the page runs on a fake clock that moves only when the test moves it.
describe("quotes", () => {
  test("typing drops the quote at once and asks for one 250 ms after the last key", async () => {
    await page.clock.install();
    await open_card(scenario());
    await page.clock.runFor(300);
    await quoted();
    await page.clock.pauseAt(Date.now() + 1000);
    const before = (await tool_calls("quote_image_generation")).length;
    await prompt_box().press("End");
    await prompt_box().press("!");
    expect(await submit_button().innerText()).toBe("正在报价…");
    expect(await submit_button().isDisabled()).toBe(true);
    await page.clock.runFor(200);
    await prompt_box().press("!");
    await page.clock.runFor(249);
    expect((await tool_calls("quote_image_generation")).length).toBe(before);
    await page.clock.runFor(1);
    await expect
      .poll(async () => (await tool_calls("quote_image_generation")).length, WAIT)
      .toBe(before + 1);
    const last = (await tool_calls("quote_image_generation")).at(-1)!;
    expect((last.arguments as { input: { prompt: string } }).input.prompt).toBe(
      "一只橘猫坐在窗台上!!",
    );
    await quoted();
  });
});
