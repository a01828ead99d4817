import { describe, expect, test } from "vitest";

import {
  attach_turn,
  begin_turn,
  end_turn,
  IDLE_TURN,
  STOPPED_BANNER,
  turn_event,
  type TurnEffect,
  type TurnState,
} from "./turn_controller";

const CONTEXT = { projectKey: "p", hostedAgent: false };

/** Feeds events of request "r" (numbered from 1 unless they carry their own) to `state`. */
function run(state: TurnState, events: Record<string, unknown>[]) {
  const effects: TurnEffect[] = [];
  let accepted = 0;
  events.forEach((event, i) => {
    const step = turn_event(
      state,
      { projectId: "p", requestId: "r", sequence: i + 1, ...event },
      CONTEXT,
    );
    state = step.state;
    effects.push(...step.effects);
    if (step.accepted) accepted += 1;
  });
  return { state, effects, accepted };
}

const started = () => begin_turn(IDLE_TURN, "r");

describe("live parts and text", () => {
  test.each([
    [
      "reply deltas join into one text part",
      [
        { stage: "reply", delta: "Hel" },
        { stage: "reply", delta: "lo" },
      ],
      "Hello",
      [{ kind: "text", text: "Hello" }],
    ],
    [
      "a growing preview adds only what is new",
      [
        { stage: "reply", preview: "Hel" },
        { stage: "reply", preview: "Hello" },
      ],
      "Hello",
      [{ kind: "text", text: "Hello" }],
    ],
    [
      "a tool call between replies splits the text",
      [
        { stage: "reply", delta: "a" },
        { toolCallId: "t", title: "cut", toolStatus: "in_progress" },
        { stage: "reply", delta: "b" },
      ],
      "ab",
      [{ kind: "text" }, { kind: "tool", id: "t" }, { kind: "text", text: "b" }],
    ],
  ])("%s", (_name, events, reply, parts) => {
    const { state } = run(started(), events);
    expect(state.reply).toBe(reply);
    expect(state.parts).toMatchObject(parts);
  });

  test("an update of a known tool call replaces its part in place", () => {
    const { state } = run(started(), [
      { toolCallId: "t", title: "cut", toolStatus: "in_progress" },
      { toolCallId: "t", toolStatus: "completed" },
    ]);
    expect(state.parts).toHaveLength(1);
    expect(state.parts[0]).toMatchObject({ kind: "tool", id: "t", status: "completed" });
  });
});

describe("which events count", () => {
  test.each([
    ["another project", { projectId: "q" }],
    ["another request", { requestId: "x" }],
    ["no number", { sequence: "2" }],
  ])("an event of %s is dropped", (_name, extra) => {
    const { state, accepted } = run(started(), [{ stage: "reply", delta: "x", ...extra }]);
    expect(accepted).toBe(0);
    expect(state.reply).toBe("");
  });

  test("a repeated or older event is dropped", () => {
    const { state, accepted } = run(started(), [
      { stage: "reply", delta: "a", sequence: 2 },
      { stage: "reply", delta: "b", sequence: 2 },
      { stage: "reply", delta: "c", sequence: 1 },
    ]);
    expect([accepted, state.reply]).toEqual([1, "a"]);
  });

  test("without a turn nothing is followed", () => {
    expect(run(IDLE_TURN, [{ stage: "reply", delta: "a" }]).accepted).toBe(0);
  });
});

describe("status, permission and the end", () => {
  test.each([
    ["a known stage", [{ stage: "reconnecting" }], { text: "正在继续", translate: true }],
    ["reasoning", [{ stage: "thought", delta: "hm" }], { text: "正在处理请求", translate: true }],
    [
      "reasoning while a tool runs",
      [
        { toolCallId: "t", toolStatus: "in_progress" },
        { stage: "thought", delta: "hm" },
      ],
      { text: "", translate: false },
    ],
    [
      "the plan's running entry, as the agent wrote it",
      [
        {
          plan: [
            { status: "done", content: "a" },
            { status: "in_progress", content: "Cutting" },
          ],
        },
      ],
      { text: "Cutting", translate: false },
    ],
  ])("the status line follows %s", (_name, events, status) => {
    expect(run(started(), events).state.status).toEqual(status);
  });

  test("a permission request waits until it is resolved", () => {
    const asked = run(started(), [{ permission: { token: "k", options: [] } }]).state;
    expect(asked.permission).toMatchObject({ token: "k" });
    const resolved = turn_event(
      asked,
      { projectId: "p", requestId: "r", sequence: 5, permissionResolved: "k" },
      CONTEXT,
    ).state;
    expect(resolved.permission).toBeUndefined();
  });

  test("config options are handed on, except for the hosted agent", () => {
    const event = { configOptions: [{ id: "model" }] };
    expect(run(started(), [event]).effects).toEqual([
      { kind: "config-options", options: [{ id: "model" }] },
    ]);
    const hosted = turn_event(
      started(),
      { projectId: "p", requestId: "r", sequence: 1, ...event },
      { ...CONTEXT, hostedAgent: true },
    );
    expect(hosted.effects).toEqual([]);
  });

  test("a cancel of a sent turn pauses the queue and is remembered for its reply", () => {
    const { state, effects } = run(started(), [{ stage: "cancelled" }]);
    expect(state.cancelSeen).toBe(true);
    expect(effects).toEqual([{ kind: "pause" }]);
  });

  test.each([
    ["complete", {}, undefined, false],
    ["error", { message: "额度不足" }, "额度不足", true],
    ["cancelled", {}, STOPPED_BANNER, true],
  ] as const)(
    "an attached turn that ends by %s closes into a message",
    (stage, extra, banner, paused) => {
      const attached = attach_turn(IDLE_TURN, "r");
      const { effects } = run(attached, [
        { stage: "reply", delta: "done" },
        { stage, elapsedMs: 4200, ...extra },
      ]);
      const finish = effects.find((effect) => effect.kind === "finish");
      expect(finish).toMatchObject({ kind: "finish", message: { id: "r", text: "done" } });
      expect(finish && finish.kind === "finish" && finish.banner).toBe(banner);
      expect(effects.some((effect) => effect.kind === "pause")).toBe(paused);
    },
  );

  test("ending clears what was live and keeps nothing of the request", () => {
    const { state } = run(started(), [
      { stage: "reply", delta: "x" },
      { permission: { token: "k" } },
    ]);
    expect(end_turn(state)).toMatchObject({
      request: undefined,
      attached: false,
      parts: [],
      permission: undefined,
      status: { text: "" },
    });
  });
});
