import { describe, expect, test } from "vitest";

import {
  assistant_reducer,
  initial_assistant,
  is_stop_text,
  last_user_message,
  pause_lifts,
  queue_or_paused,
  type AssistantAction,
  type AssistantState,
} from "./assistant_model";
import type { GraphicContext } from "./chat_history";
import { begin_turn, IDLE_TURN, STOPPED_BANNER } from "./turn_controller";

const GRAPHIC: GraphicContext = {
  projectId: "p1",
  templateId: "t1",
  assetId: "a1",
  at: 2,
  duration: 5,
  contentPatch: {},
};

const idle = initial_assistant([], "", false);
const running: AssistantState = {
  ...idle,
  turn: { ...begin_turn(IDLE_TURN, "r1"), reply: "已经做了一半" },
  running: true,
  currentId: "r1",
};
const composing: AssistantState = {
  ...idle,
  composer: "我的草稿",
  graphic: GRAPHIC,
  graphicLabel: "片头",
  skill: { id: "s1", name: "剪辑" },
};

type Row = [string, AssistantState, AssistantAction, Partial<AssistantState>];

const rows: Row[] = [
  [
    "a turn starts with the user's message and clears what the composer carried",
    { ...composing, banner: "旧的错误", stopping: true, elapsed: 9 },
    { type: "turn_started", id: "r2", user: { role: "user", text: "剪短一点" } },
    {
      running: true,
      currentId: "r2",
      stopping: false,
      elapsed: 0,
      idle: 0,
      banner: "",
      graphic: undefined,
      graphicLabel: "",
      skill: undefined,
      messages: [{ role: "user", text: "剪短一点" }],
    },
  ],
  [
    "a resent turn adds no message",
    idle,
    { type: "turn_started", id: "r3", user: undefined },
    { running: true, messages: [] },
  ],
  [
    "a turn's end idles the panel",
    { ...running, stopping: true, permissionBusy: true },
    { type: "turn_ended" },
    { running: false, stopping: false, permissionBusy: false, currentId: undefined },
  ],
  [
    "a failure pauses the queue and shows its text",
    running,
    { type: "turn_failed", id: "r1", error: "网络错误", seconds: 3 },
    { paused: true, banner: "网络错误" },
  ],
  [
    "a failure that tells of a stop is an interruption",
    running,
    { type: "turn_failed", id: "r1", error: "Agent 已停止", seconds: 3 },
    { paused: true, banner: STOPPED_BANNER },
  ],
  [
    "a finished turn's banner is shown when it has one",
    running,
    { type: "turn_finished", message: { role: "assistant", text: "好了" }, banner: "注意" },
    { banner: "注意" },
  ],
  [
    "an event resets the idle time",
    { ...running, idle: 7 },
    { type: "event_arrived", turn: running.turn },
    { idle: 0 },
  ],
  ["a stop pauses the queue", running, { type: "stop_asked" }, { paused: true, stopping: true }],
  [
    "a refused stop can be tried again",
    { ...running, stopping: true },
    { type: "stop_failed" },
    { stopping: false, banner: "暂时无法停止，请重试。" },
  ],
  [
    "a refused permission answer asks to try again",
    { ...running, permissionBusy: true },
    { type: "permission_failed" },
    { permissionBusy: false, banner: "授权选择未提交，请重试。" },
  ],
  [
    "a filled composer shows the assistant tab",
    { ...idle, tab: "image" },
    { type: "composer_filled", text: "继续", graphic: GRAPHIC, label: "片头" },
    { tab: "assistant", composer: "继续", graphic: GRAPHIC, graphicLabel: "片头" },
  ],
  [
    "the composer's words are put aside once",
    composing,
    { type: "composer_put_aside" },
    {
      savedDraft: {
        text: "我的草稿",
        graphic: GRAPHIC,
        label: "片头",
        skill: { id: "s1", name: "剪辑" },
      },
    },
  ],
  [
    "an empty composer puts nothing aside",
    idle,
    { type: "composer_put_aside" },
    { savedDraft: undefined },
  ],
  [
    "a draft from another screen replaces the words and keeps them aside",
    composing,
    { type: "draft_arrived", text: "改动画", graphic: GRAPHIC, label: "片尾" },
    {
      composer: "改动画",
      graphicLabel: "片尾",
      skill: undefined,
      savedDraft: {
        text: "我的草稿",
        graphic: GRAPHIC,
        label: "片头",
        skill: { id: "s1", name: "剪辑" },
      },
    },
  ],
  [
    "a draft without text keeps the words and puts nothing aside",
    composing,
    { type: "draft_arrived", text: "", graphic: undefined, label: "" },
    { composer: "我的草稿", graphic: undefined, savedDraft: undefined },
  ],
  [
    "the kept draft comes back",
    { ...idle, savedDraft: { text: "原来的", label: "片头", graphic: GRAPHIC } },
    { type: "draft_restored" },
    { composer: "原来的", graphic: GRAPHIC, graphicLabel: "片头", savedDraft: undefined },
  ],
  [
    "the queue takes the composer's context",
    composing,
    { type: "queue_took_context" },
    { composer: "我的草稿", graphic: undefined, graphicLabel: "", skill: undefined },
  ],
  [
    "a tab closes the tasks drawer",
    { ...idle, tasksOpen: true },
    { type: "tab_chosen", tab: "graphics" },
    { tab: "graphics", tasksOpen: false },
  ],
  [
    "editing an image job shows the image tab",
    { ...idle, tasksOpen: true },
    { type: "image_job_edited", id: "j1" },
    { tab: "image", selectedImageJob: "j1", tasksOpen: false },
  ],
  ["the tasks button toggles the drawer", idle, { type: "tasks_toggled" }, { tasksOpen: true }],
];

test.each(rows)("%s", (_name, before, action, expected) => {
  const frozen = structuredClone(before);
  expect(assistant_reducer(before, action)).toMatchObject(expected);
  expect(before).toEqual(frozen);
});

describe("permission answers", () => {
  const asking: AssistantState = {
    ...running,
    permissionBusy: true,
    turn: { ...running.turn, permission: { token: "t1" } as never },
  };
  test("the answer to the pending request clears it", () => {
    const next = assistant_reducer(asking, { type: "permission_answered", token: "t1" });
    expect(next.turn.permission).toBeUndefined();
    expect(next.permissionBusy).toBe(false);
  });
  test("a late answer to an older request leaves the new one", () => {
    const next = assistant_reducer(asking, { type: "permission_answered", token: "t0" });
    expect(next.turn.permission).toEqual({ token: "t1" });
    expect(next.permissionBusy).toBe(false);
  });
});

test("a stored queue starts paused", () => {
  expect(initial_assistant([], "", true).paused).toBe(true);
  expect(initial_assistant([], "草稿", false)).toMatchObject({ paused: false, composer: "草稿" });
});

test.each([
  ["running", { running: true }, 0, true, false],
  ["paused with items", { paused: true }, 2, true, false],
  ["paused and empty", { paused: true }, 0, false, true],
  ["paused while running", { paused: true, running: true }, 0, true, false],
  ["idle", {}, 0, false, false],
])("%s: sending queues %s, the pause lifts %s", (_name, fields, waiting, queues, lifts) => {
  const state = {
    ...idle,
    ...fields,
    queueItems: Array.from({ length: waiting }, (_, index) => ({
      id: `q${index}`,
      text: "x",
      context: {},
    })),
  };
  expect(queue_or_paused(state)).toBe(queues);
  expect(pause_lifts(state, waiting)).toBe(lifts);
});

test.each([
  ["Agent 已停止", true],
  ["任务已取消", true],
  ["request cancelled by user", true],
  ["Canceled", true],
  ["connection reset", false],
])("%s tells of a stop: %s", (text, expected) => {
  expect(is_stop_text(text)).toBe(expected);
});

test("the last user message is the one to edit", () => {
  expect(
    last_user_message([
      { role: "user", text: "一" },
      { role: "assistant", text: "好" },
      { role: "user", text: "二" },
      { role: "assistant", text: "好" },
    ])?.text,
  ).toBe("二");
  expect(last_user_message([{ role: "assistant", text: "好" }])).toBeUndefined();
});
