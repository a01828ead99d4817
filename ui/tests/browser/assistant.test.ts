// The assistant panel in the built page, with the fake shell playing the core: a turn is a held
// "proposeWithAgent" call, and the test sends the turn's "agent-event"s as the core would.

import { mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";

import {
  agent_event as send_agent_event,
  BOOTSTRAP_REPLY,
  calls_of,
  emit,
  load_page,
  open_browser_page,
  release,
  set_reply,
  type_with_input_method,
  type Reply,
  type Scenario,
} from "./fake_shell";

// Screenshots are for the developer to look at; nothing compares their pixels.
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

const PROJECT = { id: "p1", name: "Demo", revision: 3, assets: [] };
// The core writes the data folder out, quoted for the shell.
const AGENTS_FOLDER = "'/home/ada/.local/share/Vantory (work)/agents'";
const CLAUDE_INSTALL = `npm install --prefix ${AGENTS_FOLDER} @zed-industries/claude-agent-acp`;
const CODEX_INSTALL = `npm install --prefix ${AGENTS_FOLDER} @zed-industries/codex-acp @openai/codex`;

function scenario(replies: Record<string, Reply> = {}, storage: Record<string, string> = {}) {
  return {
    replies: {
      bootstrap: { value: { ...BOOTSTRAP_REPLY, projects: [PROJECT] } },
      agents: {
        value: [
          { id: "rig", available: true },
          { id: "codex", available: true, install: [CODEX_INSTALL] },
          { id: "claude", available: false, install: [CLAUDE_INSTALL] },
          { id: "kimi", available: false, install: [] },
        ],
      },
      agentStatus: { value: { running: false } },
      agentConfigOptions: { value: [] },
      cloudAccount: { value: { connected: false } },
      cloudAgentModels: { value: { enabled: false } },
      proposeWithAgent: { hold: true },
      cancelAgent: { value: null },
      respondPermission: { value: null },
      openUrl: { value: null },
      copy: { value: null },
      ...replies,
    },
    storage: { "vantory.agent": "codex", ...storage },
  } satisfies Scenario;
}

const composer = () => page.locator("textarea.composer-input");
const live = () => page.locator("article.chat-message.assistant[data-streaming]");
const stored_assistant = () => page.locator("article.chat-message.assistant:not([data-streaming])");
const run_status = () => page.locator(".run-status-text");

// The panel has asked for what decides readiness and drawn the answers.
async function open_panel(s: Scenario) {
  await load_page(page, s);
  await composer().waitFor();
  for (const operation of ["agents", "cloudAccount", "cloudAgentModels", "agentStatus"])
    await expect
      .poll(async () => (await calls_of(page, operation)).length, WAIT)
      .toBeGreaterThan(0);
  await page.evaluate(
    () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))),
  );
}

async function send(text: string) {
  await composer().fill(text);
  await composer().press("Enter");
}

/** The request id of the n-th turn (from 1) once the page has asked for it. */
async function turn_id(n = 1): Promise<string> {
  await expect
    .poll(async () => (await calls_of(page, "proposeWithAgent")).length, WAIT)
    .toBeGreaterThanOrEqual(n);
  return (await calls_of(page, "proposeWithAgent"))[n - 1].requestId as string;
}

function agent_event(request: string, sequence: number, stage: string, extra: object = {}) {
  return send_agent_event(page, { projectId: "p1", requestId: request }, sequence, stage, extra);
}

async function stored_conversation() {
  return page.evaluate(
    () => JSON.parse(localStorage.getItem("vantory.conversations.v1") ?? "{}").p1 ?? [],
  );
}

const TABLE_REPLY =
  "已剪掉 2 段静音：\n\n| 片段 | 时长 |\n| --- | --- |\n| 开头 | 1.5 秒 |\n| 结尾 | 2 秒 |\n";

const two_frames = () =>
  page.evaluate(
    () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))),
  );

describe("a turn", () => {
  test("a message typed through an input method is kept and sent", async () => {
    await open_panel(scenario());
    await composer().focus();
    await type_with_input_method(page, "nihao", "你好");
    await two_frames();
    expect(await composer().inputValue()).toBe("你好");
    await type_with_input_method(page, "shijie", "世界");
    await two_frames();
    await composer().press("Enter");
    await turn_id();
    expect((await calls_of(page, "proposeWithAgent"))[0].prompt).toBe("你好世界");
    expect(await composer().inputValue()).toBe("");
  });

  test("tool calls, a plan, a permission prompt and a Markdown table render as they arrive", async () => {
    await open_panel(scenario());
    await send("把静音剪掉，再列个表");
    const id = await turn_id();
    const sent = (await calls_of(page, "proposeWithAgent"))[0];
    expect(sent).toMatchObject({
      id: "p1",
      prompt: "把静音剪掉，再列个表",
      agent: "codex",
      history: [],
      uiLocale: "zh",
    });
    expect(sent.requestId).toMatch(
      /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/,
    );
    await expect.poll(() => run_status().innerText(), WAIT).toBe("准备中");

    await agent_event(id, 1, "running", {
      plan: [
        { content: "读取项目", status: "completed" },
        { content: "检测静音并剪掉", status: "in_progress" },
      ],
    });
    await expect.poll(() => run_status().innerText(), WAIT).toBe("检测静音并剪掉");
    await agent_event(id, 2, "running", {
      toolCallId: "c1",
      toolStatus: "in_progress",
      toolTitle: "mcp__vantory__suggest_silence_cuts",
      tool: { toolName: "suggest_silence_cuts" },
    });
    await expect.poll(() => run_status().innerText(), WAIT).toBe("正在检测静音片段");
    await agent_event(id, 3, "running", {
      toolCallId: "c1",
      toolStatus: "completed",
      content: [{ type: "content", content: { type: "text", text: "2 cuts" } }],
    });
    await agent_event(id, 4, "running", {
      toolCallId: "c2",
      toolStatus: "completed",
      toolTitle: "Run",
      tool: {
        toolName: "exec_command",
        rawInput: { command: ["bash", "-lc", "ffmpeg -i a.wav -af loudnorm -f null -"] },
      },
    });
    await agent_event(id, 5, "running", {
      permission: {
        token: "tok1",
        requestId: "perm-1",
        toolCall: {
          title: "mcp__vantory__set_timeline",
          toolName: "mcp__vantory__set_timeline",
          rawInput: { reason: "剪掉静音" },
        },
        options: [
          { optionId: "allow", name: "Allow once", kind: "allow_once" },
          { optionId: "always", name: "Always allow", kind: "allow_always" },
          { optionId: "deny", name: "", kind: "reject_once" },
        ],
      },
    });
    const prompt = live().locator(".permission-prompt");
    await prompt.waitFor(WAIT);
    expect(await prompt.getAttribute("role")).toBe("alert");
    expect(await prompt.locator(".permission-label").innerText()).toBe("调整时间轴");
    expect(await prompt.getByRole("button").allInnerTexts()).toEqual([
      "允许本次",
      "始终允许",
      "拒绝",
      "取消",
    ]);
    await prompt.getByText("查看操作详情").click();
    expect(await prompt.locator("pre").innerText()).toContain('"reason": "剪掉静音"');
    expect(await run_status().innerText()).toBe("等待你确认");
    const record = live().locator(".execution-record");
    expect(await record.locator(".execution-label").innerText()).toBe("检测静音片段、检测音频响度");
    expect(await record.locator(":scope > summary").getAttribute("aria-label")).toBe(
      "检测静音片段、检测音频响度，2 次调用，已完成",
    );
    await page.screenshot({ path: path.join(screenshots, "assistant-permission.png") });

    await prompt.getByRole("button", { name: "允许本次" }).click();
    await expect
      .poll(() => calls_of(page, "respondPermission"), WAIT)
      .toEqual([{ token: "tok1", optionId: "allow", uiLocale: "zh" }]);
    // Cleared at once, before any event says so.
    await expect.poll(() => prompt.count(), WAIT).toBe(0);

    await agent_event(id, 6, "reply", { delta: TABLE_REPLY, preview: TABLE_REPLY });
    await expect.poll(() => live().locator("table").count(), WAIT).toBe(1);
    await agent_event(id, 7, "complete", { stopReason: "end_turn" });
    await release(page, "proposeWithAgent", { value: { kind: "message", summary: TABLE_REPLY } });

    const message = stored_assistant().last();
    await expect
      .poll(() => message.locator("table th").allInnerTexts(), WAIT)
      .toEqual(["片段", "时长"]);
    expect(await message.locator("table td").allInnerTexts()).toEqual([
      "开头",
      "1.5 秒",
      "结尾",
      "2 秒",
    ]);
    expect(await message.innerText()).toContain("本轮用时");
    expect(await live().count()).toBe(0);
    await message.locator(".execution-record > summary").click();
    expect(await message.locator(".tool-call-label").allInnerTexts()).toEqual([
      "检测静音片段",
      "检测音频响度",
    ]);
    await page.screenshot({ path: path.join(screenshots, "assistant-conversation.png") });
    await message.getByRole("button", { name: "复制" }).click();
    await expect
      .poll(() => calls_of(page, "copy"), WAIT)
      .toEqual([{ text: TABLE_REPLY, uiLocale: "zh" }]);
    await expect.poll(() => message.locator(".message-copy").innerText(), WAIT).toBe("已复制");

    const conversation = await stored_conversation();
    expect(conversation.map((m: { role: string }) => m.role)).toEqual(["user", "assistant"]);
    expect(conversation[1]).toMatchObject({ id, text: TABLE_REPLY });
    expect(conversation[1].parts.map((p: { kind: string }) => p.kind)).toEqual([
      "tool",
      "tool",
      "text",
    ]);
    expect(conversation[1].outcome).toBeUndefined();
  });

  test("events of another project, another request or an older sequence change nothing; a preview adds only its extension", async () => {
    await open_panel(scenario());
    await send("你好");
    const id = await turn_id();
    const text = () => live().locator(".markdown").allInnerTexts();
    await agent_event(id, 2, "reply", { preview: "你好" });
    await expect.poll(text, WAIT).toEqual(["你好"]);
    await emit(page, "agent-event", {
      projectId: "other",
      requestId: id,
      sequence: 3,
      stage: "reply",
      preview: "你好，其他项目",
    });
    await agent_event("another-request", 4, "reply", { preview: "你好，其他请求" });
    await agent_event(id, 2, "reply", { preview: "你好，旧序号" });
    await agent_event(id, 1, "reply", { delta: "更旧" });
    // A later event shows that the ones before it were dropped.
    await agent_event(id, 3, "reply", { preview: "你好，世界" });
    await expect.poll(text, WAIT).toEqual(["你好，世界"]);
    // A preview that does not extend what came adds nothing, but becomes the reply text.
    await agent_event(id, 4, "reply", { preview: "完全不同" });
    await agent_event(id, 5, "reply", { delta: "！" });
    await expect.poll(text, WAIT).toEqual(["你好，世界！"]);
    // A thought while a tool runs leaves the status to the tool.
    await agent_event(id, 6, "running", {
      toolCallId: "t",
      toolStatus: "in_progress",
      toolTitle: "grep",
    });
    await agent_event(id, 7, "thought", { delta: "想一想" });
    await expect.poll(() => run_status().innerText(), WAIT).toBe("正在搜索文件内容");
    // The agent's own option updates replace the loaded options of an outside agent.
    await agent_event(id, 8, "running", {
      configOptions: [
        {
          id: "model",
          name: "Model",
          category: "model",
          currentValue: "5.1",
          options: [{ value: "5.1", name: "5.1" }],
        },
      ],
    });
    await expect
      .poll(() => page.getByRole("button", { name: "Agent 与模型" }).innerText(), WAIT)
      .toBe("GPT-5.1");
    await release(page, "proposeWithAgent", { value: { kind: "message", summary: "" } });
    await expect.poll(() => stored_conversation(), WAIT).toHaveLength(2);
    const [, reply] = await stored_conversation();
    expect(reply.text).toBe("你好，世界！");
    expect(reply.reasoning).toBe("想一想");
    // The tool still running at the end is closed as ended.
    expect(reply.parts[1]).toMatchObject({ kind: "tool", status: "ended" });
  });

  test.each([
    ["Error invoking remote method 'native_call': Error: Agent 已停止", "interrupted", true],
    ["turn Cancelled by the user", "interrupted", true],
    ["ACP 进程提前退出：1", "failed", false],
  ])("a failure %j is stored as %s and pauses the queue", async (error, outcome, stopped) => {
    await open_panel(scenario());
    await send("first");
    await turn_id();
    await send("second");
    const queue = page.getByRole("region", { name: "待发送消息" });
    await expect
      .poll(() => queue.locator(".message-queue-heading span").innerText(), WAIT)
      .toBe("1 条待发送");
    expect(await composer().getAttribute("title")).toBe("Enter 加入队列，Shift+Enter 换行");
    if (stopped) {
      await page.getByRole("button", { name: "停止生成" }).click();
      await expect
        .poll(() => calls_of(page, "cancelAgent"), WAIT)
        .toEqual([{ id: "p1", uiLocale: "zh" }]);
      await expect.poll(() => run_status().innerText(), WAIT).toBe("正在停止…");
      expect(await page.getByRole("button", { name: "正在停止" }).isDisabled()).toBe(true);
    }
    await release(page, "proposeWithAgent", { error });
    await expect
      .poll(() => queue.locator(".message-queue-heading span").innerText(), WAIT)
      .toBe("1 条待发送 · 已暂停");
    const [, message] = await stored_conversation();
    expect(message.outcome).toBe(outcome);
    const banner = page.locator(".assistant-banner");
    if (stopped) {
      expect(message.failure).toBeUndefined();
      expect(await stored_assistant().last().innerText()).toContain("已停止，保留本轮内容");
      expect(await banner.getByRole("alert").innerText()).toBe(
        "已停止。已经执行的修改仍保留在项目中。",
      );
    } else {
      expect(message.failure).toBe(error);
      expect(await stored_assistant().last().getByRole("alert").innerText()).toContain(
        "本轮请求失败",
      );
      // The failure is shown in the message; the banner keeps only its buttons.
      expect(await banner.getByRole("alert").count()).toBe(0);
      const copy = stored_assistant().last().locator(".message-copy");
      expect(await copy.getAttribute("title")).toBe("复制错误详情");
      await copy.click();
      await expect
        .poll(() => calls_of(page, "copy"), WAIT)
        .toEqual([{ text: error, uiLocale: "zh" }]);
    }
    expect(await calls_of(page, "proposeWithAgent")).toHaveLength(1);

    await page.getByRole("button", { name: "继续发送" }).click();
    await turn_id(2);
    expect((await calls_of(page, "proposeWithAgent"))[1]).toMatchObject({
      prompt: "second",
      history: [
        { role: "user", text: "first" },
        { role: "assistant", text: "" },
      ],
    });
  });

  test("a resend adds no user message and uses a new request id", async () => {
    await open_panel(scenario());
    await send("做个片头");
    const first = await turn_id();
    await release(page, "proposeWithAgent", { error: "消息为空或过长" });
    await page.getByRole("button", { name: "重新发送" }).click();
    const second = await turn_id(2);
    expect(second).not.toBe(first);
    expect((await calls_of(page, "proposeWithAgent"))[1].prompt).toBe("做个片头");
    await release(page, "proposeWithAgent", { value: { kind: "message", summary: "好了" } });
    await expect.poll(() => stored_conversation(), WAIT).toHaveLength(3);
    expect((await stored_conversation()).map((m: { role: string }) => m.role)).toEqual([
      "user",
      "assistant",
      "assistant",
    ]);
  });
});

describe("opening", () => {
  test("a turn already running is followed from its events and stored at its end", async () => {
    await open_panel(scenario({ agentStatus: { value: { running: true, requestId: "r-old" } } }));
    await expect.poll(() => run_status().innerText(), WAIT).toBe("正在继续");
    await agent_event("r-old", 1, "reply", { delta: "继续的回复" });
    await agent_event("r-old", 2, "complete", { elapsedMs: 65_400, stopReason: "end_turn" });
    await expect.poll(() => live().count(), WAIT).toBe(0);
    const message = stored_assistant().last();
    expect(await message.innerText()).toContain("继续的回复");
    expect(await message.innerText()).toContain("本轮用时 1 分 5 秒");
    const [stored] = await stored_conversation();
    expect(stored).toMatchObject({ id: "r-old", text: "继续的回复", durationSeconds: 65 });
    expect(await calls_of(page, "proposeWithAgent")).toEqual([]);
  });

  test("a stored queue comes back paused and, resumed, goes out one item per turn", async () => {
    await open_panel(
      scenario(
        {},
        {
          "vantory.queue.p1": JSON.stringify([{ text: "one", context: {} }, "two", "  "]),
        },
      ),
    );
    const heading = page.locator(".message-queue-heading span");
    await expect.poll(() => heading.innerText(), WAIT).toBe("2 条待发送 · 已暂停");
    expect(await composer().getAttribute("title")).toBe("Enter 加入队列，Shift+Enter 换行");
    expect(await calls_of(page, "proposeWithAgent")).toEqual([]);
    await page.getByRole("button", { name: "继续发送" }).click();
    await turn_id(1);
    expect((await calls_of(page, "proposeWithAgent"))[0].prompt).toBe("one");
    await release(page, "proposeWithAgent", { value: { kind: "message", summary: "1" } });
    await turn_id(2);
    expect((await calls_of(page, "proposeWithAgent"))[1].prompt).toBe("two");
    expect(
      await page.evaluate(() => JSON.parse(localStorage.getItem("vantory.queue.p1") ?? "null")),
    ).toEqual([]);
  });
});

// Where every message of the thread stands: a message box that its own content overflows, or
// that reaches into the next one, is named; so is a last reply that is not wholly in view.
async function thread_layout(): Promise<{ faults: string[]; lastInView: boolean }> {
  return page.evaluate(() => {
    const thread = document.querySelector(".assistant-thread") as HTMLElement;
    const view = thread.getBoundingClientRect();
    const faults: string[] = [];
    const articles = [...thread.querySelectorAll<HTMLElement>("article.chat-message")];
    // A box holds what it draws: its children, and the rows of an open tool group.
    for (const box of thread.querySelectorAll<HTMLElement>(
      "article.chat-message, .execution-record",
    )) {
      const outer = box.getBoundingClientRect();
      for (const child of box.children) {
        // The rows of a closed group are laid out but not shown; a status line for assistive
        // technology is drawn nowhere.
        if (!child.checkVisibility() || getComputedStyle(child).position === "absolute") continue;
        const inner = child.getBoundingClientRect();
        if (inner.bottom > outer.bottom + 0.5)
          faults.push(
            `${box.className} ${box.id} ${Math.round(outer.height)} px high holds ${Math.round(inner.bottom - outer.top)} px (${child.tagName}.${child.className})`,
          );
      }
    }
    for (let index = 1; index < articles.length; index++) {
      const above = articles[index - 1].getBoundingClientRect();
      const below = articles[index].getBoundingClientRect();
      if (below.top < above.bottom - 0.5)
        faults.push(
          `message ${index} starts ${Math.round(above.bottom - below.top)} px inside ${index - 1}`,
        );
    }
    const last = articles[articles.length - 1]?.getBoundingClientRect();
    // Its end is shown, and all of it when it fits.
    const lastInView =
      last !== undefined &&
      last.bottom <= view.bottom + 0.5 &&
      last.bottom > view.top &&
      (last.top >= view.top - 0.5 || last.height > view.height);
    return { faults, lastInView };
  });
}

function switch_language(language: string) {
  return page.evaluate((language) => {
    localStorage.setItem("vantory.locale", language);
    window.dispatchEvent(
      new StorageEvent("storage", { key: "vantory.locale", newValue: language }),
    );
  }, language);
}

describe("the thread's layout", () => {
  // A long reply, then two short turns, the last one with its own tool group.
  const TEXTS = {
    zh: {
      ime: ["xiegepianduan", "写一篇长的讲解稿"],
      paragraph: (n: number) =>
        `第 ${n} 段：这一段讲解口播的节奏、停顿和重点，说明为什么要保留这一句，以及剪掉哪些重复的部分。`,
      turns: ["导出成竖屏", "好的，已经开始导出竖屏版本。", "再加一段片头", "片头已经加好了。"],
    },
    en: {
      ime: ["write", "Write a long script"],
      paragraph: (n: number) =>
        `Paragraph ${n}: this part explains the pacing, the pauses and the key points of the talk, why this sentence stays and which repetitions go.`,
      turns: [
        "Export it as portrait",
        "Sure, the portrait export has started.",
        "Add an opening",
        "The opening is in.",
      ],
    },
  };
  const TOOLS = ["suggest_silence_cuts", "get_project", "set_timeline"];

  async function tool_calls(id: string, from: number, names: readonly string[]) {
    let sequence = from;
    for (const [index, name] of names.entries()) {
      await agent_event(id, sequence++, "running", {
        toolCallId: `${id}-t${index}`,
        toolStatus: "completed",
        toolTitle: name,
        tool: { toolName: name },
        content: [
          { type: "content", content: { type: "text", text: `${name} 的结果\n`.repeat(4) } },
        ],
      });
    }
    return sequence;
  }

  async function expect_laid_out(what: string, last_in_view = true) {
    await two_frames();
    const layout = await thread_layout();
    expect(layout.faults, what).toEqual([]);
    if (last_in_view) expect(layout.lastInView, `${what}: the last reply is in view`).toBe(true);
  }

  test.each([
    ["zh", "en"],
    ["en", "zh"],
  ] as const)(
    "messages built in %s and shown again in %s never overlap, and the newest reply stays in view",
    async (language, other) => {
      const texts = TEXTS[language];
      await open_panel(scenario({}, { "vantory.locale": language }));
      await composer().focus();
      await type_with_input_method(page, texts.ime[0], texts.ime[1]);
      await composer().press("Enter");
      const first = await turn_id(1);
      const long_reply = Array.from({ length: 40 }, (_, index) => texts.paragraph(index + 1)).join(
        "\n\n",
      );
      let sequence = await tool_calls(first, 1, TOOLS);
      // The reply streams in, ten paragraphs at a time.
      const pieces = long_reply.split("\n\n");
      for (let start = 0; start < pieces.length; start += 10) {
        const delta = (start > 0 ? "\n\n" : "") + pieces.slice(start, start + 10).join("\n\n");
        await agent_event(first, sequence++, "reply", { delta });
        await expect_laid_out(`streaming from paragraph ${start + 1}`);
      }
      await release(page, "proposeWithAgent", { value: { kind: "message", summary: long_reply } });
      await expect.poll(() => stored_assistant().count(), WAIT).toBe(1);

      const [ask_export, exported, ask_opening, opened] = texts.turns;
      await send(ask_export);
      await turn_id(2);
      await release(page, "proposeWithAgent", { value: { kind: "message", summary: exported } });
      await expect.poll(() => stored_assistant().count(), WAIT).toBe(2);
      await send(ask_opening);
      const third = await turn_id(3);
      await tool_calls(third, 1, ["get_project", "create_graphic"]);
      await release(page, "proposeWithAgent", { value: { kind: "message", summary: opened } });
      await expect.poll(() => stored_assistant().count(), WAIT).toBe(3);
      await expect_laid_out("after three turns");
      expect(await stored_assistant().last().innerText()).toContain(opened);

      // The newest turn's tool group opened at the end of the thread: its reply stays in view.
      const last_group = stored_assistant().last().locator(".execution-record > summary");
      await last_group.click();
      await expect_laid_out("the last tool group open");
      await last_group.click();
      await expect_laid_out("the last tool group closed");

      // The first turn's "3 calls" group, opened and closed far above the end.
      const group = stored_assistant().first().locator(".execution-record > summary");
      await group.scrollIntoViewIfNeeded();
      await group.click();
      expect(await stored_assistant().first().locator(".tool-call").count()).toBe(3);
      await expect_laid_out("the first tool group open", false);
      await group.click();
      await expect_laid_out("the first tool group closed", false);

      // The other language changes every label's width while the thread stays open.
      await page
        .getByRole("button", { name: language === "zh" ? "回到最新回复" : "Jump to latest reply" })
        .click();
      await switch_language(other);
      await expect_laid_out(`switched to ${other}`);
      // The duration's label and value stay apart in either language.
      expect(await stored_assistant().last().locator(".message-duration").innerText()).toMatch(
        other === "en" ? /^Turn duration \d+ s$/ : /^本轮用时 \d+ 秒$/,
      );
      await page.screenshot({ path: path.join(screenshots, `assistant-thread-${language}.png`) });

      // Reopened from the stored history, in the other language.
      await page.reload();
      await composer().waitFor();
      await expect.poll(() => stored_assistant().count(), WAIT).toBe(3);
      await expect_laid_out(`reopened in ${other}`);
      await page.locator(".assistant-thread").evaluate((element) => (element.scrollTop = 0));
      await expect_laid_out(`reopened in ${other}, at the top`, false);
      await page.screenshot({
        path: path.join(screenshots, `assistant-thread-reopened-${other}.png`),
      });
    },
  );
});

describe("welcome", () => {
  test("with no project every intent and the send button are disabled", async () => {
    await load_page(page, {
      ...scenario(),
      replies: { ...scenario().replies, bootstrap: { value: BOOTSTRAP_REPLY } },
    });
    await composer().waitFor();
    expect(await composer().getAttribute("placeholder")).toBe("先创建项目");
    expect(await composer().getAttribute("aria-label")).toBe("创作要求");
    const intents = page.locator(".assistant-intent");
    expect(await intents.count()).toBe(7);
    for (const intent of await intents.all()) expect(await intent.isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "发送请求" }).isDisabled()).toBe(true);
  });

  test("an intent fills the composer in the interface language without sending", async () => {
    await open_panel(scenario({}, { "vantory.locale": "en" }));
    await page.getByRole("button", { name: "Cut silent sections" }).click();
    expect(await composer().inputValue()).toBe(
      "Find silent sections on the timeline and cut them for a tighter pace.",
    );
    expect(await calls_of(page, "proposeWithAgent")).toEqual([]);
    // The composer's text is kept as the project's draft, and cleared with it.
    expect(await page.evaluate(() => localStorage.getItem("vantory.draft.p1"))).toBe(
      "Find silent sections on the timeline and cut them for a tighter pace.",
    );
    await composer().press("ControlOrMeta+a");
    await composer().press("Backspace");
    await expect
      .poll(() => page.evaluate(() => localStorage.getItem("vantory.draft.p1")), WAIT)
      .toBeNull();
  });
});

describe("readiness", () => {
  const ACCOUNT = (balance: number, connected = true) => ({
    value: { connected, balance, name: "Ada", email: "ada@example.test" },
  });
  test.each([
    [
      "the built-in agent with no credits opens the account dialog",
      "rig",
      ACCOUNT(0),
      true,
      "account:账户",
    ],
    [
      "the built-in agent signed out opens the account dialog",
      "rig",
      ACCOUNT(5, false),
      true,
      "account:登录 Vantory",
    ],
    [
      "the built-in agent without hosted models explains why",
      "rig",
      ACCOUNT(5),
      false,
      "note:Vantory:内置 Agent 尚未配置服务端模型",
    ],
    ["the built-in agent with credits sends", "rig", ACCOUNT(5), true, "send:rig"],
    [
      "an outside agent that is not installed names the program and how to install it",
      "claude",
      ACCOUNT(5),
      true,
      `note:Claude Code:未找到 claude-agent-acp。在终端运行 ${CLAUDE_INSTALL} 安装，再点击「重新检测本地 Agent」`,
    ],
    ["an outside agent that is installed sends", "codex", ACCOUNT(0, false), false, "send:codex"],
  ])("%s", async (_, kind, account, enabled, expected) => {
    await open_panel(
      scenario(
        { cloudAccount: account, cloudAgentModels: { value: { enabled, models: [] } } },
        { "vantory.agent": kind },
      ),
    );
    await send("剪掉静音");
    const [what, first, ...more] = expected.split(":");
    const rest = [first, more.join(":")];
    if (what === "send") {
      await turn_id();
      expect((await calls_of(page, "proposeWithAgent"))[0].agent).toBe(rest[0]);
      return;
    }
    const dialog = page.getByRole("dialog");
    await expect.poll(() => dialog.count(), WAIT).toBe(1);
    if (what === "account") {
      await expect
        .poll(() => dialog.locator(".preferences-heading h2").innerText(), WAIT)
        .toBe(rest[0]);
    } else {
      expect(await dialog.getByRole("heading").innerText()).toBe(rest[0]);
      expect(await dialog.innerText()).toContain(rest[1]);
    }
    expect(await calls_of(page, "proposeWithAgent")).toEqual([]);
    // The text stays in the composer for later.
    expect(await composer().inputValue()).toBe("剪掉静音");
  });
});

describe("agent menus", () => {
  const CLAUDE_OPTIONS = [
    {
      id: "model",
      name: "Model",
      category: "model",
      currentValue: "opus",
      options: [
        { value: "opus", name: "claude-opus-4-5-20251101" },
        { value: "sonnet", name: "claude_sonnet-4-5" },
      ],
    },
    {
      id: "effort",
      name: "Effort",
      category: "thought_level",
      currentValue: "high",
      options: [{ value: "high", name: "Thinking High" }],
    },
    {
      id: "mode",
      name: "Mode",
      category: "mode",
      type: "select",
      currentValue: "plan",
      options: [
        { value: "plan", name: "Plan" },
        { value: "bypassPermissions", name: "Bypass" },
        { value: "custom", name: "My own mode" },
      ],
    },
  ];

  test("the pill and the mode button show the agent's model, effort and mode", async () => {
    await open_panel(
      scenario(
        {
          agents: { value: [{ id: "claude", available: true }] },
          agentConfigOptions: { value: CLAUDE_OPTIONS },
          setAgentConfigOption: {
            value: [{ ...CLAUDE_OPTIONS[0], currentValue: "sonnet" }, ...CLAUDE_OPTIONS.slice(1)],
          },
        },
        { "vantory.agent": "claude" },
      ),
    );
    const pill = page.getByRole("button", { name: "Agent 与模型" });
    await expect.poll(() => pill.innerText(), WAIT).toBe("Opus 4.5\nHigh");
    expect(await pill.getAttribute("title")).toBe(
      "Claude Code · claude-opus-4-5-20251101 · Thinking High",
    );
    const mode = page.getByRole("button", { name: "执行模式：规划模式" });
    expect(await mode.getAttribute("title")).toBe("只读取和规划，不执行修改。");

    await pill.click();
    const menu = page.getByRole("menu");
    await menu.waitFor(WAIT);
    expect(await menu.getByRole("menuitemradio").allInnerTexts()).toEqual(
      expect.arrayContaining(["Opus 4.5", "Sonnet 4.5"]),
    );
    await menu.getByRole("menuitemradio", { name: "Sonnet 4.5" }).click();
    await expect
      .poll(() => calls_of(page, "setAgentConfigOption"), WAIT)
      .toEqual([
        { id: "p1", agentId: "claude", configId: "model", value: "sonnet", uiLocale: "zh" },
      ]);
    // Choosing keeps the menu open.
    expect(await menu.isVisible()).toBe(true);
    await page.keyboard.press("Escape");
    await expect.poll(() => pill.innerText(), WAIT).toBe("Sonnet 4.5\nHigh");

    await mode.click();
    const modes = page.getByRole("menu");
    await modes.waitFor(WAIT);
    expect(await modes.getByRole("menuitemradio").allInnerTexts()).toEqual([
      "规划模式\n只读取和规划，不执行修改。",
      "完全访问\n跳过工具权限确认，自动允许工具操作。",
      "My own mode",
    ]);
  });

  test.each([
    [
      "zh",
      "codex",
      [
        "安装 Codex",
        "在终端运行（同时安装适配器和它驱动的 Codex 程序）：",
        CODEX_INSTALL,
        "安装后用 Agent 自己的工具登录，再点击「重新检测本地 Agent」。",
      ],
    ],
    [
      "en",
      "codex",
      [
        "Install Codex",
        "Run in a terminal (installs the adapter and the Codex program it drives):",
        CODEX_INSTALL,
        "After installing, sign in with the agent's own tools, then click “Detect local agents again”.",
      ],
    ],
    [
      "en",
      "kimi",
      [
        "Install Kimi",
        "Install Kimi Code CLI as https://github.com/MoonshotAI/kimi-code describes; Vantory starts it with this command:",
        "kimi acp",
        "After installing, sign in with the agent's own tools, then click “Detect local agents again”.",
      ],
    ],
  ])(
    "in %s, %s not installed shows how to install it where the program looks",
    async (locale, kind, shown) => {
      await open_panel(
        scenario(
          {
            agents: {
              value: [
                { id: "rig", available: true },
                { id: "codex", available: false, install: [CODEX_INSTALL] },
                { id: "claude", available: false, install: [CLAUDE_INSTALL] },
                { id: "kimi", available: false, install: [] },
              ],
            },
          },
          { "vantory.agent": kind, "vantory.locale": locale },
        ),
      );
      await page
        .getByRole("button", { name: locale === "en" ? "Agent and model" : "Agent 与模型" })
        .click();
      const menu = page.getByRole("menu");
      await menu.waitFor(WAIT);
      await expect
        .poll(
          async () =>
            (await menu.locator(".agent-install").innerText()).split("\n").filter(Boolean),
          WAIT,
        )
        .toEqual(shown);
    },
  );

  test("codex's boolean fast mode shows as the speed Fast", async () => {
    await open_panel(
      scenario({
        agentConfigOptions: {
          value: [
            {
              id: "model",
              name: "Model",
              category: "model",
              currentValue: "5.1",
              options: [{ value: "5.1", name: "5.1" }],
            },
            { id: "fast-mode", name: "Fast", currentValue: true },
          ],
        },
      }),
    );
    const pill = page.getByRole("button", { name: "Agent 与模型" });
    await expect.poll(() => pill.innerText(), WAIT).toBe("GPT-5.1");
    await pill.click();
    const menu = page.getByRole("menu");
    await menu.waitFor(WAIT);
    expect(await menu.innerText()).toContain("推理强度\n选择模型后显示");
    expect(await menu.getByRole("menuitem", { name: /速度/ }).innerText()).toBe("速度\n快速");
  });
});

describe("account dialog", () => {
  const later = () => new Date(Date.now() + 10 * 60_000).toISOString();

  test("a login waits for the browser's confirmation, polling, then shows the account", async () => {
    await open_panel(
      scenario({
        cloudLogin: {
          value: {
            url: "https://vantory.example/desktop-connect?request=r1",
            code: "AB12",
            expiresAt: later(),
          },
        },
        cloudLoginPoll: { value: { pending: true } },
      }),
    );
    const trigger = page.locator(".cloud-account-button");
    expect(await trigger.innerText()).toBe("登录");
    await trigger.click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("button", { name: "在官网登录" }).click();
    await expect
      .poll(() => dialog.locator(".cloud-login-code strong").innerText(), WAIT)
      .toBe("AB12");
    expect(await calls_of(page, "openUrl")).toEqual([
      { url: "https://vantory.example/desktop-connect?request=r1", uiLocale: "zh" },
    ]);
    // Unconfirmed polls keep it waiting, one after another.
    await expect
      .poll(async () => (await calls_of(page, "cloudLoginPoll")).length, WAIT)
      .toBeGreaterThanOrEqual(2);
    expect(await dialog.innerText()).toContain("等待浏览器确认…");

    await page.evaluate(() => {
      const shell = (
        window as unknown as { __fakeShell: { set_reply(o: string, r: unknown): void } }
      ).__fakeShell;
      shell.set_reply("cloudAccount", {
        value: { connected: true, balance: 1234.567, name: "   ", email: "ada@example.test" },
      });
      shell.set_reply("cloudLoginPoll", { value: { connected: true } });
    });
    await expect
      .poll(() => dialog.locator(".account-identity h2").innerText(), WAIT)
      .toBe("ada@example.test");
    // Started from the dialog itself, so the dialog stays open on the signed-in view.
    expect(await dialog.locator(".account-avatar").innerText()).toBe("A");
    expect(await dialog.locator(".account-identity p").count()).toBe(0);
    expect(await dialog.locator(".account-credit-card").innerText()).toContain("1,234.57");
    expect(await trigger.innerText()).toBe("1,234.57 积分");
  });

  test.each([
    ["zh", "无法打开浏览器，请复制下面的地址到浏览器中打开", "在官网登录", "重新打开登录页面"],
    [
      "en",
      "Could not open the browser. Copy the address below and open it in your browser.",
      "Sign in on website",
      "Reopen sign-in page",
    ],
  ])(
    "in %s, a sign-in whose browser cannot be started shows its address to copy, and still waits",
    async (language, note, sign_in, reopen) => {
      const url = "https://vantory.example/desktop-connect?request=r9&code=EF56";
      await open_panel(
        scenario(
          {
            cloudLogin: { value: { url, code: "EF56", expiresAt: later() } },
            cloudLoginPoll: { value: { pending: true } },
            openUrl: { error: "无法打开浏览器（xdg-open 退出码 4）" },
          },
          { "vantory.locale": language },
        ),
      );
      await page.locator(".cloud-account-button").click();
      const dialog = page.getByRole("dialog");
      await dialog.getByRole("button", { name: sign_in }).click();
      const address = dialog.locator(".cloud-login-address");
      await expect.poll(() => address.innerText(), WAIT).toBe(url);
      await expect.poll(() => dialog.locator(".cloud-login-note").innerText(), WAIT).toBe(note);
      expect(await dialog.innerText()).not.toMatch(/Windows|xdg-open/);
      // The address is the user's to select and copy.
      await address.click({ clickCount: 3 });
      expect(await page.evaluate(() => window.getSelection()?.toString().trim())).toBe(url);
      await page.screenshot({
        path: path.join(screenshots, `account-browser-failed-${language}.png`),
      });
      // The sign-in is still awaited, and the browser is tried again on demand.
      await expect
        .poll(async () => (await calls_of(page, "cloudLoginPoll")).length, WAIT)
        .toBeGreaterThanOrEqual(1);
      await dialog.getByRole("button", { name: reopen }).click();
      await expect.poll(async () => (await calls_of(page, "openUrl")).length, WAIT).toBe(2);
      expect(await dialog.locator(".cloud-login-note").innerText()).toBe(note);
      await set_reply(page, "openUrl", { value: null });
      await dialog.getByRole("button", { name: reopen }).click();
      await expect.poll(() => dialog.locator(".cloud-login-note").count(), WAIT).toBe(0);
      expect(await address.innerText()).toBe(url);
    },
  );

  test("an expired login request fails without asking the core, and sign-in can start again", async () => {
    await open_panel(
      scenario({
        cloudLogin: {
          value: {
            url: "https://vantory.example/desktop-connect?request=r2",
            code: "CD34",
            expiresAt: "2020-01-01T00:00:00Z",
          },
        },
        cloudLoginPoll: { value: { pending: true } },
      }),
    );
    await page.locator(".cloud-account-button").click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("button", { name: "在官网登录" }).click();
    await expect
      .poll(() => dialog.getByRole("alert").innerText(), WAIT)
      .toBe("登录请求已过期，请重新登录");
    expect(await calls_of(page, "cloudLoginPoll")).toEqual([]);
    expect(await dialog.getByRole("button", { name: "在官网登录" }).isEnabled()).toBe(true);
  });

  test("a login started from the agent menu closes the dialog once confirmed; a second start while waiting does nothing", async () => {
    await open_panel(
      scenario({
        cloudLogin: {
          value: {
            url: "https://vantory.example/desktop-connect?request=r3",
            code: "EF56",
            expiresAt: later(),
          },
        },
        cloudLoginPoll: { hold: true },
      }),
    );
    const start = () =>
      page.evaluate(() =>
        window.dispatchEvent(
          new CustomEvent("vantory-start-login", { detail: { source: "agent-picker" } }),
        ),
      );
    await start();
    const dialog = page.getByRole("dialog");
    await expect
      .poll(() => dialog.locator(".cloud-login-code strong").innerText(), WAIT)
      .toBe("EF56");
    await start();
    expect(await calls_of(page, "cloudLogin")).toHaveLength(1);
    await expect.poll(async () => (await calls_of(page, "cloudLoginPoll")).length, WAIT).toBe(1);
    await page.evaluate(() =>
      (
        window as unknown as { __fakeShell: { set_reply(o: string, r: unknown): void } }
      ).__fakeShell.set_reply("cloudAccount", { value: { connected: true, balance: 3 } }),
    );
    await release(page, "cloudLoginPoll", { value: { connected: true } });
    await expect.poll(() => dialog.count(), WAIT).toBe(0);
    expect(await page.locator(".cloud-account-button").innerText()).toBe("3 积分");
  });
});

test.each([
  ["zh", "说出想法，剪好口播"],
  ["en", "Say what you want. Get a clean cut."],
])("the empty thread greets with the slogan of the %s interface", async (language, slogan) => {
  await open_panel(scenario({}, { "vantory.locale": language }));
  expect(await page.locator(".assistant-welcome h2").innerText()).toBe(slogan);
});
