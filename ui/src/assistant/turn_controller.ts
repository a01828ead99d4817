// The state of one assistant turn and how the core's "agent-event"s move it: the request it
// follows (id and the last event number, so that a repeated or late event is dropped), the reply
// and reasoning text so far, the live parts (text and tool calls) drawn while it runs, the status
// line and the pending permission. Pure functions: each step gives the next state and the effects
// the panel carries out (pause the queue, close the turn into a message, replace config options).

import type { ConfigOption } from "./agent_config";
import { close_assistant_message, type ChatMessage, type Outcome } from "./chat_history";
import {
  merge_tool_event,
  tool_content_text,
  type MessagePart,
  type ToolPart,
} from "./tool_presentation";
import type { PendingPermission } from "./ToolViews";

/** The status line: `translate` is false for text the agent wrote itself. */
export type TurnStatus = { text: string; translate: boolean };

export type TurnState = {
  /** The turn being followed; undefined when none runs. */
  request?: { id: string; sequence: number };
  /** The turn was started elsewhere (an earlier panel) and is followed from its events alone. */
  attached: boolean;
  /** A "cancelled" event arrived for it. */
  cancelSeen: boolean;
  reply: string;
  thought: string;
  parts: MessagePart[];
  status: TurnStatus;
  permission?: PendingPermission;
};

export type TurnEffect =
  | { kind: "config-options"; options: ConfigOption[] }
  /** Hold the queue and pause it: the user decides what happens next. */
  | { kind: "pause" }
  /** The followed turn ended: add `message`, show `banner` when set, and end the turn. */
  | { kind: "finish"; message: ChatMessage; banner?: string };

export const STOPPED_BANNER = "已停止。已经执行的修改仍保留在项目中。";

const NO_STATUS: TurnStatus = { text: "", translate: false };

// Stages that only change the status line.
const STATUS_OF_STAGE: Record<string, string> = {
  starting: "准备中",
  reconnecting: "正在继续",
  ready: "正在处理请求",
};

export const IDLE_TURN: TurnState = {
  attached: false,
  cancelSeen: false,
  reply: "",
  thought: "",
  parts: [],
  status: NO_STATUS,
};

function is_record(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A turn this panel sends, under the request id `id`. */
export function begin_turn(state: TurnState, id: string): TurnState {
  return {
    ...state,
    request: { id, sequence: 0 },
    reply: "",
    thought: "",
    cancelSeen: false,
    parts: [],
    status: { text: "准备中", translate: true },
  };
}

/** A turn the core already runs for the project, found when the panel opens. */
export function attach_turn(state: TurnState, id: string): TurnState {
  return {
    ...state,
    request: { id, sequence: 0 },
    attached: true,
    reply: "",
    status: { text: "正在继续", translate: true },
  };
}

/** No turn runs any more. */
export function end_turn(state: TurnState): TurnState {
  return {
    ...state,
    request: undefined,
    attached: false,
    parts: [],
    thought: "",
    status: NO_STATUS,
    permission: undefined,
  };
}

/** The message a turn leaves when it ends by its own reply or failure. */
export function closed_message(
  state: TurnState,
  id: string,
  text: string,
  outcome: Outcome | undefined,
  failure: string | undefined,
  seconds: number,
): ChatMessage {
  return close_assistant_message(id, text, state.parts, state.thought, outcome, failure, seconds);
}

/** One "agent-event" payload. `accepted` is false for an event of another project or request,
 * or one not newer than the last; such an event changes nothing. */
export function turn_event(
  state: TurnState,
  payload: unknown,
  context: { projectKey: string; hostedAgent: boolean },
): { state: TurnState; effects: TurnEffect[]; accepted: boolean } {
  const current = state.request;
  if (
    !is_record(payload) ||
    payload.projectId !== context.projectKey ||
    !current ||
    payload.requestId !== current.id ||
    typeof payload.sequence !== "number" ||
    payload.sequence <= current.sequence
  )
    return { state, effects: [], accepted: false };
  let next: TurnState = { ...state, request: { ...current, sequence: payload.sequence } };
  const effects: TurnEffect[] = [];
  const done = () => ({ state: next, effects, accepted: true });
  const stage = payload.stage;
  if (Array.isArray(payload.configOptions) && !context.hostedAgent)
    effects.push({ kind: "config-options", options: payload.configOptions as ConfigOption[] });
  if (is_record(payload.permission))
    next = { ...next, permission: payload.permission as unknown as PendingPermission };
  if (typeof payload.permissionResolved === "string") next = { ...next, permission: undefined };
  if (stage === "cancelled") {
    next = { ...next, cancelSeen: true };
    effects.push({ kind: "pause" });
  }
  if (next.attached && (stage === "complete" || stage === "error" || stage === "cancelled")) {
    const outcome: Outcome | undefined =
      stage === "cancelled" ? "interrupted" : stage === "error" ? "failed" : undefined;
    const event_message = typeof payload.message === "string" ? payload.message : "";
    const elapsed_ms = typeof payload.elapsedMs === "number" ? payload.elapsedMs : 0;
    const message = closed_message(
      next,
      current.id,
      next.reply,
      outcome,
      outcome === "failed" ? event_message : undefined,
      Math.floor(elapsed_ms / 1000),
    );
    if (outcome) {
      effects.push({ kind: "pause" });
      effects.push({
        kind: "finish",
        message,
        banner: outcome === "interrupted" ? STOPPED_BANNER : event_message,
      });
    } else effects.push({ kind: "finish", message });
    return done();
  }
  const preview = typeof payload.preview === "string" ? payload.preview : undefined;
  const delta = typeof payload.delta === "string" ? payload.delta : undefined;
  if (stage === "thought") {
    const tool_running = next.parts.some(
      (part) => part.kind === "tool" && part.status === "in_progress",
    );
    next = {
      ...next,
      status: tool_running ? NO_STATUS : { text: "正在处理请求", translate: true },
      thought: preview ?? next.thought + (delta ?? ""),
    };
    return done();
  }
  if (stage === "reply") {
    const before = next.reply;
    const piece =
      delta !== undefined
        ? delta
        : preview !== undefined && preview.startsWith(before)
          ? preview.slice(before.length)
          : "";
    next = { ...next, status: NO_STATUS, reply: preview ?? before + piece };
    if (piece !== "") {
      const parts = next.parts;
      const last = parts[parts.length - 1];
      next.parts =
        last?.kind === "text"
          ? [...parts.slice(0, -1), { kind: "text", text: last.text + piece }]
          : [...parts, { kind: "text", text: piece }];
    }
    return done();
  }
  if (typeof payload.toolCallId === "string") {
    const parts = next.parts;
    const index = parts.findIndex((part) => part.kind === "tool" && part.id === payload.toolCallId);
    const previous = index >= 0 ? (parts[index] as ToolPart) : undefined;
    const part = merge_tool_event(payload, previous, tool_content_text(payload.content));
    next = {
      ...next,
      status: NO_STATUS,
      parts: index >= 0 ? parts.map((each, i) => (i === index ? part : each)) : [...parts, part],
    };
    return done();
  }
  if (typeof stage === "string" && stage in STATUS_OF_STAGE) {
    next = { ...next, status: { text: STATUS_OF_STAGE[stage]!, translate: true } };
    return done();
  }
  if (Array.isArray(payload.plan)) {
    const entry = payload.plan.find(
      (item) =>
        is_record(item) &&
        item.status === "in_progress" &&
        typeof item.content === "string" &&
        item.content !== "",
    ) as { content: string } | undefined;
    if (entry) next = { ...next, status: { text: entry.content, translate: false } };
  }
  return done();
}
