// The assistant panel's state as one value and every change of it as a named action of one
// reducer: the conversation, the running turn (moved by `turn_controller`) with its timers and
// stop and permission flags, the composer with the animation and skill it carries and the draft
// it kept aside, the queue as drawn, the tab and the tasks drawer. The agent calls, the event
// subscription, the queue and the timer live in `use_assistant_panel`, which dispatches here.

import { kept_if_same } from "../shared/kept_state";
import type { ChatMessage, GraphicContext, Outcome } from "./chat_history";
import type { QueueItem } from "./message_queue";
import { begin_turn, closed_message, end_turn, IDLE_TURN, STOPPED_BANNER } from "./turn_controller";
import type { TurnState } from "./turn_controller";

/** The panel's tabs; only the assistant tab has a way in from the header in this build. */
export type PanelTab = "assistant" | "image" | "video" | "audio" | "graphics";

export type Skill = { id: string; name: string };
/** The composer's words, put aside while a request from elsewhere fills the composer. */
export type SavedDraft = { text: string; graphic?: GraphicContext; label: string; skill?: Skill };

export type AssistantState = {
  messages: ChatMessage[];
  /** The turn being followed, as `turn_controller` moves it. */
  turn: TurnState;
  running: boolean;
  stopping: boolean;
  permissionBusy: boolean;
  /** Seconds since the turn started, and since its last event. */
  elapsed: number;
  idle: number;
  banner: string;
  currentId: string | undefined;
  composer: string;
  graphic: GraphicContext | undefined;
  graphicLabel: string;
  skill: Skill | undefined;
  savedDraft: SavedDraft | undefined;
  notReadyNote: string;
  /** The queue sends nothing until the user goes on. */
  paused: boolean;
  queueItems: readonly QueueItem[];
  editing: { id: string; text: string } | undefined;
  tab: PanelTab;
  tasksOpen: boolean;
  selectedImageJob: string | null;
  /** The thread is scrolled to its end and follows new text. */
  atBottom: boolean;
};

export type AssistantAction =
  | { type: "turn_started"; id: string; user: ChatMessage | undefined }
  | { type: "turn_attached"; turn: TurnState; id: string }
  | { type: "turn_replied"; id: string; summary: string; seconds: number }
  | { type: "turn_failed"; id: string; error: string; seconds: number }
  | { type: "turn_finished"; message: ChatMessage; banner?: string }
  | { type: "turn_ended" }
  | { type: "event_arrived"; turn: TurnState }
  | { type: "ticked"; elapsed: number; idle: number }
  | { type: "stop_asked" }
  | { type: "stop_failed" }
  | { type: "permission_asked" }
  | { type: "permission_answered"; token: string }
  | { type: "permission_failed" }
  | { type: "paused"; paused: boolean }
  | { type: "queue_changed"; items: readonly QueueItem[] }
  | { type: "queue_took_context" }
  | { type: "composer_changed"; text: string }
  | {
      type: "composer_filled";
      text: string;
      graphic?: GraphicContext;
      label: string;
      skill?: Skill;
    }
  | { type: "composer_sent" }
  | { type: "composer_put_aside" }
  | { type: "draft_restored" }
  | { type: "draft_arrived"; text: string; graphic?: GraphicContext; label: string }
  | { type: "graphic_cleared" }
  | { type: "skill_chosen"; skill: Skill | undefined }
  | { type: "editing_changed"; editing: { id: string; text: string } | undefined }
  | { type: "tab_chosen"; tab: PanelTab }
  | { type: "tasks_toggled" }
  | { type: "tasks_open_changed"; open: boolean }
  | { type: "conversation_shown" }
  | { type: "image_job_edited"; id: string | null }
  | { type: "image_job_selected"; id: string | null }
  | { type: "not_ready_noted"; note: string }
  | { type: "banner_cleared" }
  | { type: "scrolled"; atBottom: boolean };

export function initial_assistant(
  messages: ChatMessage[],
  composer: string,
  restored: boolean,
): AssistantState {
  return {
    messages,
    turn: IDLE_TURN,
    running: false,
    stopping: false,
    permissionBusy: false,
    elapsed: 0,
    idle: 0,
    banner: "",
    currentId: undefined,
    composer,
    graphic: undefined,
    graphicLabel: "",
    skill: undefined,
    savedDraft: undefined,
    notReadyNote: "",
    // A queue stored by an earlier panel comes back paused.
    paused: restored,
    queueItems: [],
    editing: undefined,
    tab: "assistant",
    tasksOpen: false,
    selectedImageJob: null,
    atBottom: true,
  };
}

/** A failure text that tells of a stop rather than a fault. */
export function is_stop_text(text: string): boolean {
  return /已停止|已取消/.test(text) || /\b(cancelled|canceled)\b/i.test(text);
}

const NO_CONTEXT = { graphic: undefined, graphicLabel: "", skill: undefined };

/** The composer's words are kept aside once, when there is anything to keep. */
function put_aside(state: AssistantState): AssistantState {
  if (state.savedDraft) return state;
  const { composer, graphic, graphicLabel, skill } = state;
  if (composer === "" && !graphic && !skill) return state;
  return { ...state, savedDraft: { text: composer, graphic, label: graphicLabel, skill } };
}

function with_message(state: AssistantState, message: ChatMessage): AssistantState {
  return { ...state, messages: [...state.messages, message] };
}

export function assistant_reducer(state: AssistantState, action: AssistantAction): AssistantState {
  return kept_if_same(state, step(state, action));
}

function step(state: AssistantState, action: AssistantAction): AssistantState {
  switch (action.type) {
    case "turn_started": {
      const next = {
        ...state,
        ...NO_CONTEXT,
        turn: begin_turn(state.turn, action.id),
        elapsed: 0,
        idle: 0,
        stopping: false,
        banner: "",
        running: true,
        currentId: action.id,
      };
      return action.user ? with_message(next, action.user) : next;
    }
    case "turn_attached":
      return { ...state, turn: action.turn, running: true, currentId: action.id };
    case "turn_replied":
      return with_message(
        state,
        closed_message(state.turn, action.id, action.summary, undefined, undefined, action.seconds),
      );
    case "turn_failed": {
      // A failure after a stop, or one that tells of it, is an interruption, not a fault.
      const stopped = state.turn.cancelSeen || is_stop_text(action.error);
      const outcome: Outcome = stopped ? "interrupted" : "failed";
      const message = closed_message(
        state.turn,
        action.id,
        state.turn.reply,
        outcome,
        stopped ? undefined : action.error,
        action.seconds,
      );
      return {
        ...with_message(state, message),
        paused: true,
        banner: stopped ? STOPPED_BANNER : action.error,
      };
    }
    case "turn_finished": {
      const next = with_message(state, action.message);
      return action.banner !== undefined ? { ...next, banner: action.banner } : next;
    }
    case "turn_ended":
      return {
        ...state,
        turn: end_turn(state.turn),
        running: false,
        stopping: false,
        permissionBusy: false,
        currentId: undefined,
      };
    case "event_arrived":
      return { ...state, turn: action.turn, idle: 0 };
    case "ticked":
      return { ...state, elapsed: action.elapsed, idle: action.idle };
    case "stop_asked":
      return { ...state, paused: true, stopping: true };
    case "stop_failed":
      return { ...state, stopping: false, banner: "暂时无法停止，请重试。" };
    case "permission_asked":
      return { ...state, permissionBusy: true };
    case "permission_answered":
      return {
        ...state,
        permissionBusy: false,
        turn:
          state.turn.permission?.token === action.token
            ? { ...state.turn, permission: undefined }
            : state.turn,
      };
    case "permission_failed":
      return { ...state, permissionBusy: false, banner: "授权选择未提交，请重试。" };
    case "paused":
      return { ...state, paused: action.paused };
    case "queue_changed":
      return { ...state, queueItems: action.items };
    case "queue_took_context":
      return { ...state, ...NO_CONTEXT };
    case "composer_changed":
      return { ...state, composer: action.text };
    case "composer_filled":
      return {
        ...state,
        tab: "assistant",
        composer: action.text,
        graphic: action.graphic,
        skill: action.skill,
        graphicLabel: action.label,
      };
    case "composer_sent":
      return { ...state, composer: "" };
    case "composer_put_aside":
      return put_aside(state);
    case "draft_restored": {
      const saved = state.savedDraft;
      if (!saved) return state;
      return {
        ...state,
        composer: saved.text,
        graphic: saved.graphic,
        graphicLabel: saved.label,
        skill: saved.skill,
        savedDraft: undefined,
      };
    }
    case "draft_arrived": {
      const next = action.text ? { ...put_aside(state), composer: action.text } : state;
      return {
        ...next,
        tab: "assistant",
        graphic: action.graphic,
        graphicLabel: action.label,
        skill: undefined,
      };
    }
    case "graphic_cleared":
      return { ...state, graphic: undefined, graphicLabel: "" };
    case "skill_chosen":
      return { ...state, skill: action.skill };
    case "editing_changed":
      return { ...state, editing: action.editing };
    case "tab_chosen":
      return { ...state, tab: action.tab, tasksOpen: false };
    case "tasks_toggled":
      return { ...state, tasksOpen: !state.tasksOpen };
    case "tasks_open_changed":
      return { ...state, tasksOpen: action.open };
    case "conversation_shown":
      return { ...state, tasksOpen: false, tab: "assistant" };
    case "image_job_edited":
      return { ...state, selectedImageJob: action.id, tab: "image", tasksOpen: false };
    case "image_job_selected":
      return { ...state, selectedImageJob: action.id };
    case "not_ready_noted":
      return { ...state, notReadyNote: action.note };
    case "banner_cleared":
      return { ...state, banner: "" };
    case "scrolled":
      return { ...state, atBottom: action.atBottom };
  }
}

/** The last message the user sent, to edit and send again. */
export function last_user_message(messages: readonly ChatMessage[]): ChatMessage | undefined {
  return [...messages].reverse().find((message) => message.role === "user");
}

/** Sending joins the queue while a turn runs or a paused queue waits. */
export function queue_or_paused(state: AssistantState): boolean {
  return state.running || (state.paused && state.queueItems.length > 0);
}

/** The pause lifts by itself when nothing runs and nothing waits. */
export function pause_lifts(state: AssistantState, waiting: number): boolean {
  return state.paused && !state.running && waiting === 0;
}
