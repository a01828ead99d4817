// @vitest-environment jsdom
import { beforeEach, describe, expect, test, vi } from "vitest";

import { set_language } from "../i18n/language";
import {
  CONVERSATIONS_KEY,
  close_assistant_message,
  embedded_reply_error,
  failure_display_text,
  format_turn_duration,
  history_for_turn,
  load_chat_history,
  load_draft,
  load_stored_queue,
  message_segments,
  save_chat_history,
  save_draft,
  type ChatMessage,
} from "./chat_history";
import { create_message_queue, type QueueItem } from "./message_queue";
import type { MessagePart, ToolPart } from "./tool_presentation";

beforeEach(() => {
  localStorage.clear();
  set_language("zh");
});

const tool = (id: string, status: string): ToolPart => ({
  kind: "tool",
  id,
  title: "t",
  name: "undo",
  status,
  detail: "",
});
const text = (value: string): MessagePart => ({ kind: "text", text: value });

describe("stored conversation", () => {
  test("45 messages are written back as the last 40; other projects stay as they were", () => {
    localStorage.setItem(
      CONVERSATIONS_KEY,
      JSON.stringify({ other: [{ role: "user", text: "x" }] }),
    );
    const messages: ChatMessage[] = Array.from({ length: 45 }, (_, i) => ({
      role: i % 2 ? "assistant" : "user",
      text: `m${i}`,
    }));
    save_chat_history("p1", messages);
    const stored = JSON.parse(localStorage.getItem(CONVERSATIONS_KEY)!);
    expect(stored.p1).toHaveLength(40);
    expect(stored.p1[0].text).toBe("m5");
    expect(stored.other).toEqual([{ role: "user", text: "x" }]);
  });

  test("loading keeps only entries with a known role and a text", () => {
    localStorage.setItem(
      CONVERSATIONS_KEY,
      JSON.stringify({
        p1: [
          { role: "user", text: "ok" },
          { role: "system", text: "no" },
          { role: "assistant", text: 5 },
          null,
          { role: "assistant", text: "" },
        ],
      }),
    );
    expect(load_chat_history("p1").map((m) => m.text)).toEqual(["ok", ""]);
    localStorage.setItem(CONVERSATIONS_KEY, "{broken");
    expect(load_chat_history("p1")).toEqual([]);
  });

  test("the history sent with a turn is the last 10, with graphics when present", () => {
    const graphic = { projectId: "p", templateId: "t", at: 0, duration: 5, contentPatch: {} };
    const messages: ChatMessage[] = Array.from({ length: 12 }, (_, i) => ({
      role: "user",
      text: `m${i}`,
      skillId: "s",
      ...(i === 11 ? { graphic } : {}),
    }));
    const history = history_for_turn(messages);
    expect(history).toHaveLength(10);
    expect(history[0]).toEqual({ role: "user", text: "m2" });
    expect(history[9]).toEqual({ role: "user", text: "m11", graphic });
  });

  test("the draft is removed when the text is cleared; a queue may hold plain strings", () => {
    save_draft("p1", "hello");
    expect(load_draft("p1")).toBe("hello");
    save_draft("p1", "");
    expect(localStorage.getItem("vantory.draft.p1")).toBeNull();
    localStorage.setItem(
      "vantory.queue.p1",
      JSON.stringify(["plain", { text: "with", context: { skillId: "s" } }, { bad: 1 }]),
    );
    expect(load_stored_queue("p1")).toEqual([
      { text: "plain", context: {} },
      { text: "with", context: { skillId: "s" } },
    ]);
  });
});

describe("segments", () => {
  test.each([
    [
      "text equal to the joined parts shows no final segment",
      { role: "assistant", text: "ab", parts: [text("a"), text("b")] },
      true,
      ["text-0:ab"],
    ],
    [
      "a different final text follows the parts",
      { role: "assistant", text: "summary", parts: [text("a"), tool("t", "completed"), text("b")] },
      true,
      ["text-0:a", "tools-1:1", "text-2:b", "final:summary"],
    ],
    [
      "the last part with other spacing is not repeated",
      { role: "assistant", text: "done", parts: [tool("t", "completed"), text("\ndone\n")] },
      true,
      ["tools-0:1", "text-1:\ndone\n"],
    ],
    [
      "older messages show their stored tools",
      { role: "assistant", text: "x", tools: [tool("t", "completed")] },
      true,
      ["final:x", "legacy-tools:1"],
    ],
    [
      "stored parts that are not text or tool parts are left out",
      {
        role: "assistant",
        text: "ok",
        parts: [null, { kind: "image" }, { kind: "text" }, text("ok")],
      },
      true,
      ["text-0:ok"],
    ],
    [
      "adjacent tools form one group; empty text parts are skipped",
      {
        role: "assistant",
        text: "",
        parts: [tool("a", "completed"), text(""), tool("b", "failed")],
      },
      true,
      ["tools-0:2"],
    ],
  ])("%s", (_, message, running, expected) => {
    const shown = message_segments(message as ChatMessage, running).map((segment) =>
      segment.kind === "text"
        ? `${segment.key}:${segment.text}`
        : `${segment.key}:${segment.tools.length}`,
    );
    expect(shown).toEqual(expected);
  });

  test("open tools of a message that is not running show as ended", () => {
    const message: ChatMessage = { role: "assistant", text: "", parts: [tool("a", "in_progress")] };
    const [running] = message_segments(message, true);
    const [stored] = message_segments(message, false);
    expect(running.kind === "tools" && running.tools[0].status).toBe("in_progress");
    expect(stored.kind === "tools" && stored.tools[0].status).toBe("ended");
  });
});

describe("closing a turn's message", () => {
  test.each([
    ["interrupted", "cancelled"],
    ["failed", "interrupted"],
    [undefined, "ended"],
  ] as const)("outcome %s closes open tools as %s", (outcome, status) => {
    const message = close_assistant_message(
      "r1",
      "",
      [text("so far"), tool("a", "pending"), tool("b", "completed")],
      "",
      outcome,
      outcome === "failed" ? "boom" : undefined,
      7,
    );
    expect(message.parts?.map((part) => part.kind === "tool" && part.status)).toEqual([
      false,
      status,
      "completed",
    ]);
    expect(message.text).toBe("so far");
    expect(message.durationSeconds).toBe(7);
    expect("reasoning" in message).toBe(false);
    expect(message.outcome).toBe(outcome);
  });
});

const PROVIDER_ERROR = JSON.stringify({
  type: "error",
  status: 401,
  error: { message: "Invalid API key" },
});

describe("provider errors inside a reply", () => {
  test.each([
    [
      "after the model warning line",
      `Warning: Model metadata for gpt-x not found\n\n${PROVIDER_ERROR}`,
      "Invalid API key",
    ],
    ["without the warning", PROVIDER_ERROR, undefined],
    [
      "without the warning but naming the Codex account problem",
      JSON.stringify({
        type: "error",
        status: 400,
        error: {
          message: "The 'gpt-x' model is not supported when using Codex with a ChatGPT account.",
        },
      }),
      "The 'gpt-x' model is not supported when using Codex with a ChatGPT account.",
    ],
    [
      "a status under 400",
      `Warning: Model metadata for x\n${JSON.stringify({ type: "error", status: 200, error: { message: "m" } })}`,
      undefined,
    ],
    ["plain text", "Warning: Model metadata for x\nhello", undefined],
  ])("%s", (_, reply, error) => {
    expect(embedded_reply_error({ role: "assistant", text: reply })).toBe(error);
  });

  test("the Codex account problem is explained with the model's name; other texts are translated", () => {
    expect(
      failure_display_text(
        'The "gpt-5.1-codex-max" model is not supported when using Codex with a ChatGPT account',
      ),
    ).toBe(
      "当前 Codex 登录方式不支持模型 gpt-5.1-codex-max。请在输入框的模型菜单中选择可用模型，再重新发送。",
    );
    set_language("en");
    expect(failure_display_text("此项目已有 Agent 正在运行")).toBe(
      "An agent is already running for this project",
    );
  });
});

test.each([
  [0, "0 秒", "0 s"],
  [59, "59 秒", "59 s"],
  [60, "1 分 0 秒", "1 min 0 s"],
  [135, "2 分 15 秒", "2 min 15 s"],
])("a turn of %i seconds reads %s / %s", (seconds, zh, en) => {
  expect(format_turn_duration(seconds)).toBe(zh);
  set_language("en");
  expect(format_turn_duration(seconds)).toBe(en);
});

describe("message queue", () => {
  function queue_with(accept: (item: QueueItem) => boolean) {
    const sent: QueueItem[] = [];
    const send = vi.fn((item: QueueItem) => {
      const ok = accept(item);
      if (ok) sent.push(item);
      return ok;
    });
    const queue = create_message_queue(send, () => ({ skillId: "current" }));
    return { queue, sent, send };
  }

  test("starts held; once released sends one item per turn, in order", () => {
    const { queue, sent } = queue_with(() => true);
    queue.adapter.enqueue({ text: "one" });
    queue.adapter.enqueue({ text: "two", context: { skillId: "own" } });
    expect(sent).toEqual([]);
    queue.release();
    expect(sent.map((item) => item.text)).toEqual(["one"]);
    queue.notifyBusy();
    queue.adapter.steer({ text: "three" });
    expect(sent).toHaveLength(1);
    queue.notifyIdle();
    expect(sent.map((item) => [item.text, item.context.skillId])).toEqual([
      ["one", "current"],
      ["two", "own"],
    ]);
    expect(queue.adapter.items().map((item) => item.text)).toEqual(["three"]);
  });

  test("a refused item goes back to the head and waits for a new item or a turn", () => {
    let accept = false;
    const { queue, send } = queue_with(() => accept);
    queue.release();
    queue.adapter.enqueue({ text: "one" });
    expect(queue.adapter.items().map((item) => item.text)).toEqual(["one"]);
    expect(send).toHaveBeenCalledTimes(1);
    accept = true;
    queue.hold();
    queue.release();
    // Still blocked: releasing again does not retry.
    expect(send).toHaveBeenCalledTimes(1);
    queue.adapter.enqueue({ text: "two" });
    expect(send).toHaveBeenCalledTimes(2);
    expect(send.mock.calls[1][0].text).toBe("one");
  });

  test("editing replaces the text and keeps the context", () => {
    const { queue } = queue_with(() => true);
    const graphic = { projectId: "p", templateId: "t", at: 1, duration: 5, contentPatch: {} };
    queue.adapter.enqueue({ text: "old", context: { graphic } });
    const [item] = queue.adapter.items();
    queue.adapter.edit(item.id, "new");
    expect(queue.getMessage(item.id)).toEqual({ id: item.id, text: "new", context: { graphic } });
    queue.adapter.remove(item.id);
    expect(queue.adapter.items()).toEqual([]);
  });
});
