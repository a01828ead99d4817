// What the assistant keeps of a project's conversation: the chat message record, its storage per
// project (the last 40 messages), the segments a message is drawn in, the closing of a turn's
// assistant message, provider errors hidden inside a reply, and the stored queue and draft.

import { describe_failure } from "../bridge/error_text";
import { translate_ui } from "../i18n/translate";
import type { MessagePart, ToolPart } from "./tool_presentation";

/** The animation a message refers to. */
export type GraphicContext = {
  projectId: string;
  templateId: string;
  assetId?: string;
  at: number;
  duration: number;
  contentPatch: Record<string, unknown>;
};

export type Outcome = "interrupted" | "failed";

export type ChatMessage = {
  id?: string;
  role: "user" | "assistant";
  text: string;
  parts?: MessagePart[];
  reasoning?: string;
  outcome?: Outcome;
  failure?: string;
  durationSeconds?: number;
  graphic?: GraphicContext;
  skillId?: string;
  skillName?: string;
  /** Older stored assistant messages carried their tools here. */
  tools?: ToolPart[];
};

/** The panel's context of a queued message. */
export type QueueContext = { graphic?: GraphicContext; skillId?: string; skillName?: string };
export type StoredQueueItem = { text: string; context: QueueContext };

export const CONVERSATIONS_KEY = "vantory.conversations.v1";
export const STORED_MESSAGES = 40;
export const HISTORY_SENT = 10;
export const queue_key = (project: string) => `vantory.queue.${project}`;
export const draft_key = (project: string) => `vantory.draft.${project}`;

function read_json(key: string): unknown {
  try {
    const text = localStorage.getItem(key);
    return text === null ? undefined : JSON.parse(text);
  } catch {
    return undefined;
  }
}

function write(key: string, value: string | undefined): void {
  try {
    if (value === undefined) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    // The page goes on with what it holds in memory.
  }
}

function is_record(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The stored conversation of a project: entries of a known role with a text, the last 40. */
export function load_chat_history(project: string): ChatMessage[] {
  const all = read_json(CONVERSATIONS_KEY);
  const list = is_record(all) ? all[project] : undefined;
  if (!Array.isArray(list)) return [];
  return list
    .filter(
      (entry): entry is ChatMessage =>
        is_record(entry) &&
        (entry.role === "user" || entry.role === "assistant") &&
        typeof entry.text === "string",
    )
    .slice(-STORED_MESSAGES);
}

/** Replaces the project's stored conversation with its last 40 messages; other projects stay. */
export function save_chat_history(project: string, messages: readonly ChatMessage[]): void {
  const all = read_json(CONVERSATIONS_KEY);
  const next = is_record(all) ? { ...all } : {};
  next[project] = messages.slice(-STORED_MESSAGES);
  write(CONVERSATIONS_KEY, JSON.stringify(next));
}

/** The stored queue of a project; a plain string is a text without context. */
export function load_stored_queue(project: string): StoredQueueItem[] {
  const list = read_json(queue_key(project));
  if (!Array.isArray(list)) return [];
  return list.flatMap((entry): StoredQueueItem[] => {
    if (typeof entry === "string") return [{ text: entry, context: {} }];
    if (is_record(entry) && typeof entry.text === "string")
      return [{ text: entry.text, context: is_record(entry.context) ? entry.context : {} }];
    return [];
  });
}

export function save_stored_queue(project: string, items: readonly StoredQueueItem[]): void {
  write(queue_key(project), JSON.stringify(items));
}

export function load_draft(project: string): string {
  try {
    return localStorage.getItem(draft_key(project)) ?? "";
  } catch {
    return "";
  }
}

export function save_draft(project: string, text: string): void {
  write(draft_key(project), text === "" ? undefined : text);
}

// ----- segments -----

export type Segment =
  { key: string; kind: "text"; text: string } | { key: string; kind: "tools"; tools: ToolPart[] };

// Stored messages come from the page's storage, which any earlier version may have written: a
// part that is not a text or tool part is left out instead of breaking the conversation.
function parts_of(message: ChatMessage): MessagePart[] {
  if (!Array.isArray(message.parts)) return [];
  return message.parts.filter(
    (part) =>
      is_record(part) &&
      ((part.kind === "text" && typeof part.text === "string") ||
        (part.kind === "tool" && typeof part.id === "string" && typeof part.status === "string")),
  );
}

function text_parts_joined(message: ChatMessage): string {
  return parts_of(message)
    .filter((part): part is { kind: "text"; text: string } => part.kind === "text")
    .map((part) => part.text)
    .join("");
}

/** The message as drawn: runs of text and runs of tools in the order they arrived. */
export function message_segments(message: ChatMessage, running: boolean): Segment[] {
  const segments: Segment[] = [];
  parts_of(message).forEach((part, index) => {
    const last = segments[segments.length - 1];
    if (part.kind === "text") {
      if (part.text === "") return;
      if (last?.kind === "text") last.text += part.text;
      else segments.push({ key: `text-${index}`, kind: "text", text: part.text });
      return;
    }
    const shown: ToolPart =
      !running && (part.status === "in_progress" || part.status === "pending")
        ? { ...part, status: "ended" }
        : part;
    if (last?.kind === "tools") last.tools.push(shown);
    else segments.push({ key: `tools-${index}`, kind: "tools", tools: [shown] });
  });
  const last_text = [...segments].reverse().find((segment) => segment.kind === "text");
  if (
    message.text !== "" &&
    message.text !== text_parts_joined(message) &&
    message.text.trim() !== (last_text?.kind === "text" ? last_text.text.trim() : undefined)
  )
    segments.push({ key: "final", kind: "text", text: message.text });
  const has_tool_part = parts_of(message).some((part) => part.kind === "tool");
  if (!has_tool_part && Array.isArray(message.tools) && message.tools.length > 0)
    segments.push({ key: "legacy-tools", kind: "tools", tools: message.tools });
  return segments;
}

export function message_plain_text(message: ChatMessage): string {
  return message_segments(message, false)
    .flatMap((segment) => (segment.kind === "text" ? [segment.text] : []))
    .join("\n");
}

/** The assistant message that a turn leaves behind. */
export function close_assistant_message(
  id: string,
  text: string,
  parts: readonly MessagePart[],
  reasoning: string,
  outcome: Outcome | undefined,
  failure: string | undefined,
  durationSeconds: number,
): ChatMessage {
  const open_status =
    outcome === "interrupted" ? "cancelled" : outcome === "failed" ? "interrupted" : "ended";
  const closed = parts.map((part) =>
    part.kind === "tool" && (part.status === "in_progress" || part.status === "pending")
      ? { ...part, status: open_status }
      : part,
  );
  const message: ChatMessage = {
    id,
    role: "assistant",
    text: text !== "" ? text : text_parts_joined({ role: "assistant", text: "", parts: closed }),
    durationSeconds,
  };
  if (closed.length > 0) message.parts = closed;
  if (reasoning) message.reasoning = reasoning;
  if (outcome) message.outcome = outcome;
  if (failure) message.failure = failure;
  return message;
}

// ----- errors -----

const MODEL_WARNING = "Warning: Model metadata for ";
const CODEX_ACCOUNT = "model is not supported when using codex with a chatgpt account";

/** The provider's error message when a reply is nothing but a provider error in JSON. */
export function embedded_reply_error(message: ChatMessage): string | undefined {
  let text = message_plain_text(message).trim();
  let warned = false;
  if (text.startsWith(MODEL_WARNING)) {
    warned = true;
    const end = text.search(/[\r\n]/);
    text = (end < 0 ? "" : text.slice(end).replace(/^[\r\n]+/, "")).trim();
  }
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (
    !is_record(value) ||
    value.type !== "error" ||
    !is_record(value.error) ||
    typeof value.error.message !== "string" ||
    typeof value.status !== "number" ||
    value.status < 400
  )
    return undefined;
  if (!warned && !text.toLowerCase().includes(CODEX_ACCOUNT)) return undefined;
  return value.error.message;
}

const UNSUPPORTED_MODEL =
  /The\s+(?:'([^']+)'|"([^"]+)")\s+model is not supported when using Codex with a ChatGPT account/i;

/** The text shown for a failure. */
export function failure_display_text(text: string): string {
  const shown = embedded_reply_error({ role: "assistant", text }) ?? text;
  const match = UNSUPPORTED_MODEL.exec(shown);
  if (match)
    return translate_ui(
      "当前 Codex 登录方式不支持模型 {0}。请在输入框的模型菜单中选择可用模型，再重新发送。",
      [match[1] ?? match[2]],
    );
  // A network failure reads as the one sentence of its kind; the details keep the raw text.
  return describe_failure(shown).message;
}

export function format_turn_duration(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  if (whole < 60) return translate_ui("{0} 秒", [whole]);
  return translate_ui("{0} 分 {1} 秒", [Math.floor(whole / 60), whole % 60]);
}

/** The history sent with a turn: the last 10 messages, each its role and text, and its graphic
 * when it had one. */
export function history_for_turn(messages: readonly ChatMessage[]) {
  return messages
    .slice(-HISTORY_SENT)
    .map((message) =>
      message.graphic
        ? { role: message.role, text: message.text, graphic: message.graphic }
        : { role: message.role, text: message.text },
    );
}
