// The assistant panel: a chat with the agent chosen for the open project. Every message the user
// sends goes through the message queue and becomes one agent turn ("proposeWithAgent"); the
// turn's "agent-event"s draw its live progress, tool calls and permission requests until the
// call answers. A panel that opens while the core already runs a turn for the project follows
// that turn from its events alone.

import { ArrowDown, ArrowUp, Pencil, Square, Trash2, Upload, X } from "lucide-react";
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from "react";

import { BRAND } from "../brand/brand";
import { clean_error_message } from "../bridge/error_text";
import { use_language } from "../i18n/language";
import { translate_ui } from "../i18n/translate";
import { AutoGrowTextarea } from "../shared/AutoGrowTextarea";
import { DialogPanel } from "../shared/DialogPanel";
import type { CloudGenerationJob } from "../project/generation_types";
import type { Project } from "../project/project_types";
import { agent_name, balance_of } from "./agent_config";
import { AgentPill, ExecutionModeButton } from "./AgentMenus";
import { SKILL_PICKER_SHOWN, SkillChip, SkillPicker } from "./SkillPicker";
import {
  embedded_reply_error,
  failure_display_text,
  history_for_turn,
  load_chat_history,
  load_draft,
  load_stored_queue,
  save_chat_history,
  save_draft,
  save_stored_queue,
  type ChatMessage,
  type GraphicContext,
  type Outcome,
  type QueueContext,
} from "./chat_history";
import { create_message_queue, type QueueItem } from "./message_queue";
import { GenerationCardContext, type GenerationCardContextValue } from "./MediaGenerationCard";
import { AssistantMessageView, UserMessageView } from "./MessageViews";
import { RunContext, type PendingPermission, type RunContextValue } from "./ToolViews";
import {
  attach_turn,
  begin_turn,
  closed_message,
  end_turn as end_turn_state,
  IDLE_TURN,
  STOPPED_BANNER,
  turn_event,
  type TurnState,
} from "./turn_controller";
import { use_agent_settings } from "./use_agent_settings";
import { CLOUD_CHANGED, emit_page_event, OPEN_ACCOUNT } from "../project/page_events";
import {
  agent_status,
  cancel_agent,
  has_bridge,
  on_agent_event,
  propose_with_agent,
  respond_permission,
} from "../project/operations";

export type PanelAsset = {
  id: string;
  name?: string;
  graphic?: { templateId?: string; duration?: number } & Record<string, unknown>;
};
export type PanelProject = {
  id: string;
  name?: string;
  assets?: PanelAsset[];
  timeline?: { clips?: { assetId?: string; at?: number }[] };
} & Record<string, unknown>;

/** The panel's tabs; only the assistant tab has a way in from the header in this build. */
export type PanelTab = "assistant" | "image" | "video" | "audio" | "graphics";

/** What the panel gives the header it is composed with. */
export type PanelTabsInput = {
  value: PanelTab;
  onChange: (key: PanelTab) => void;
  tasksOpen: boolean;
  onTasks: () => void;
  agentRunning: boolean;
};

/** What the panel gives the project tasks drawer it is composed with. */
export type PanelTasksInput = {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  /** Hands the animation among the task's assets back to the assistant. */
  onRefine: (task: { assetIds: readonly string[] }) => void;
  /** Shows an image job in the image workspace. */
  onEditImage: (job: unknown) => void;
  /** Shows the conversation turn of an agent request. */
  onConversation: (requestId: string) => void;
};

/** What the panel gives the image workspace it is composed with. */
export type PanelImageInput = {
  selectedId: string | null;
  onSelect: (id: string | null) => void;
};

/** What the panel gives the motion-graphics creation panel it is composed with. */
export type PanelGraphicsInput = {
  /** Hands the assistant the request to create an animation. */
  onCreate: () => void;
  onRefine: (task: { assetIds: readonly string[] }) => void;
};

/** A prepared message that another screen hands to the assistant. */
export type IncomingDraft = {
  id: string;
  projectId: string;
  text: string;
  graphic?: GraphicContext;
  label?: string;
};

export type AssistantPanelProps = {
  project: PanelProject | undefined;
  busy: string;
  setBusy: (label: string) => void;
  onImport?: () => void;
  incomingDraft?: IncomingDraft;
  onDraftConsumed?: () => void;
  /** The open project's generation jobs, their error, and the call that lists them afresh. */
  generationJobs?: readonly unknown[];
  generationError?: string;
  onRefreshTasks?: () => void;
  onPreview?: (assetId: string) => void;
  onAdd?: (assetId: string) => void;
  onProjectUpdate?: (project: unknown) => void;
  /** The header (the creation tabs with the tasks button) and the tasks drawer. */
  renderTabs?: (input: PanelTabsInput) => ReactNode;
  renderTasks?: (input: PanelTasksInput) => ReactNode;
  /** The image workspace of the "image" tab, with the job chosen for refining. */
  renderImage?: (input: PanelImageInput) => ReactNode;
  /** The motion-graphics creation panel of the "graphics" tab. */
  renderGraphics?: (input: PanelGraphicsInput) => ReactNode;
  /** Shows the per-turn skill menu whatever its flag says (a test turns it on this way). */
  showSkillPicker?: boolean;
};

type TurnRequest = {
  text: string;
  history: ReturnType<typeof history_for_turn>;
  graphic?: GraphicContext;
  skillId?: string;
  skillName?: string;
};

type SavedDraft = { text: string; graphic?: GraphicContext; label: string; skill?: Skill };
type Skill = { id: string; name: string };

const PROMPT_LIMIT = 12000;
// The jump to a conversation turn waits until the assistant tab is drawn again.
const CONVERSATION_JUMP_MS = 50;
const DEFAULT_GRAPHIC_SECONDS = 5;

const INTENTS: { label: string; prompt?: string }[] = [
  { label: "生成项目图片" },
  { label: "帮我理顺口播主线", prompt: "保留完整主线，删除重复和跑题，时长由内容决定。" },
  {
    label: "剪掉安静的部分",
    prompt: "检测时间线上的静音片段，剪掉安静的部分，让节奏更紧凑。",
  },
  {
    label: "给口播加讲解动画",
    prompt: "根据这段口播的内容，加一些合适的讲解动画，保持人声和叙事节奏。",
  },
  { label: "配一个背景音乐", prompt: "给这段视频配上背景音乐，音量压到人声之下，结尾淡出。" },
  {
    label: "剪一分钟高光集锦",
    prompt: "把素材剪成 60 秒以内的高光集锦，保留最有信息量的部分。",
  },
  { label: "先留一段开场", prompt: "只保留开头 30 秒作为开场，删除后面的内容。" },
];

function new_request_id(): string {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((byte) => byte.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

function is_stop_text(text: string): boolean {
  return /已停止|已取消/.test(text) || /\b(cancelled|canceled)\b/i.test(text);
}

function is_record(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function AssistantPanel({
  project,
  busy,
  setBusy,
  onImport,
  incomingDraft,
  onDraftConsumed,
  generationJobs,
  onRefreshTasks,
  onProjectUpdate,
  renderTabs,
  renderTasks,
  renderImage,
  renderGraphics,
  showSkillPicker: show_skill_picker,
}: AssistantPanelProps) {
  use_language();
  const project_key = project?.id ?? "empty";
  const app_busy = busy !== "";
  const settings = use_agent_settings(project?.id, app_busy);

  const [messages, set_messages] = useState<ChatMessage[]>(() => load_chat_history(project_key));
  const [running, set_running] = useState(false);
  const [stopping, set_stopping] = useState(false);
  // The running turn: kept in a ref for the callbacks and drawn from React state.
  const turn_state = useRef<TurnState>(IDLE_TURN);
  const [turn_view, set_turn_view] = useState<TurnState>(IDLE_TURN);
  const live_parts = turn_view.parts;
  const status_text = turn_view.status.translate
    ? translate_ui(turn_view.status.text)
    : turn_view.status.text;
  const permission = turn_view.permission;
  const [elapsed, set_elapsed] = useState(0);
  const [idle, set_idle] = useState(0);
  const [permission_busy, set_permission_busy] = useState(false);
  const [banner, set_banner] = useState("");
  const [current_id, set_current_id] = useState<string | undefined>(undefined);
  const [composer, set_composer] = useState(() => load_draft(project_key));
  const [graphic, set_graphic] = useState<GraphicContext | undefined>(undefined);
  const [graphic_label, set_graphic_label] = useState("");
  const [skill, set_skill] = useState<Skill | undefined>(undefined);
  const [saved_draft, set_saved_draft] = useState<SavedDraft | undefined>(undefined);
  const [not_ready_note, set_not_ready_note] = useState("");
  // A queue stored by an earlier panel comes back paused.
  const [restored] = useState(() =>
    load_stored_queue(project_key).filter((item) => item.text.trim() !== ""),
  );
  const [paused, set_paused] = useState(restored.length > 0);
  const [queue_items, set_queue_items] = useState<readonly QueueItem[]>([]);
  const [editing, set_editing] = useState<{ id: string; text: string } | undefined>(undefined);
  const [tab, set_tab] = useState<PanelTab>("assistant");
  const [tasks_open, set_tasks_open] = useState(false);
  const [selected_image_job, set_selected_image_job] = useState<string | null>(null);

  // What the asynchronous callbacks read: the values of the running turn and the latest props.
  const open = useRef(true);
  const sending = useRef(false);
  const running_ref = useRef(false);
  const stopping_ref = useRef(false);
  const turn_start = useRef(0);
  const last_event = useRef(0);
  const last_request = useRef<TurnRequest | undefined>(undefined);
  const messages_ref = useRef(messages);
  const busy_ref = useRef(busy);
  const ready_ref = useRef(settings.ready);
  const paused_ref = useRef(restored.length > 0);
  const permission_busy_ref = useRef(false);
  const context_ref = useRef<{ graphic?: GraphicContext; skill?: Skill }>({});
  const consumed_drafts = useRef(new Set<string>());
  const textarea = useRef<HTMLTextAreaElement>(null);
  const viewport = useRef<HTMLDivElement>(null);
  busy_ref.current = busy;
  ready_ref.current = settings.ready;
  context_ref.current = { graphic, skill };

  const change_turn = (next: TurnState) => {
    turn_state.current = next;
    if (open.current) set_turn_view(next);
  };
  const change_messages = (change: (list: ChatMessage[]) => ChatMessage[]) => {
    messages_ref.current = change(messages_ref.current);
    set_messages(messages_ref.current);
  };
  const pause = (value: boolean) => {
    paused_ref.current = value;
    set_paused(value);
  };
  const set_pending_permission = (value: PendingPermission | undefined) =>
    change_turn({ ...turn_state.current, permission: value });

  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);

  useEffect(() => {
    save_chat_history(project_key, messages);
  }, [project_key, messages]);

  useEffect(() => {
    save_draft(project_key, composer);
  }, [project_key, composer]);

  // ----- ending a turn -----

  const end_turn = useCallback(() => {
    change_turn(end_turn_state(turn_state.current));
    sending.current = false;
    running_ref.current = false;
    stopping_ref.current = false;
    permission_busy_ref.current = false;
    queue.hold();
    queue.notifyIdle();
    if (open.current) {
      set_running(false);
      set_stopping(false);
      set_permission_busy(false);
      set_current_id(undefined);
    }
    busy_ref.current = "";
    setBusy("");
    if (settings.kind === "rig") emit_page_event(CLOUD_CHANGED);
  }, [setBusy, settings.kind]);

  const duration_now = () => Math.floor((Date.now() - turn_start.current) / 1000);

  // ----- sending a turn -----

  const start_turn = (turn: TurnRequest, resend: boolean): boolean => {
    if (
      !has_bridge() ||
      !project ||
      busy_ref.current !== "" ||
      sending.current ||
      running_ref.current ||
      turn.text === "" ||
      !ready_ref.current
    )
      return false;
    const id = new_request_id();
    change_turn(begin_turn(turn_state.current, id));
    turn_start.current = last_event.current = Date.now();
    stopping_ref.current = false;
    set_elapsed(0);
    set_idle(0);
    set_stopping(false);
    last_request.current = turn;
    sending.current = true;
    if (!resend) {
      const user: ChatMessage = { role: "user", text: turn.text };
      if (turn.graphic) user.graphic = turn.graphic;
      if (turn.skillId) user.skillId = turn.skillId;
      if (turn.skillName) user.skillName = turn.skillName;
      change_messages((list) => [...list, user]);
    }
    set_graphic(undefined);
    set_graphic_label("");
    set_skill(undefined);
    set_banner("");
    running_ref.current = true;
    set_running(true);
    set_current_id(id);
    busy_ref.current = "agent";
    setBusy("agent");
    queue.notifyBusy();
    const kind = settings.kind;

    const fail = (error_text: string) => {
      queue.hold();
      pause(true);
      const stopped = turn_state.current.cancelSeen || is_stop_text(error_text);
      const outcome: Outcome = stopped ? "interrupted" : "failed";
      change_messages((list) => [
        ...list,
        closed_message(
          turn_state.current,
          id,
          turn_state.current.reply,
          outcome,
          stopped ? undefined : error_text,
          duration_now(),
        ),
      ]);
      set_banner(stopped ? STOPPED_BANNER : error_text);
    };

    propose_with_agent({
      projectId: project.id,
      prompt: turn.text,
      agent: kind,
      history: turn.history,
      requestId: id,
      graphicContext: turn.graphic,
      // A turn carries the skill chosen for it (the per-turn menu is off in this release).
      skillId: (show_skill_picker ?? SKILL_PICKER_SHOWN) ? turn.skillId : undefined,
    })
      .then(
        (reply: unknown) => {
          if (!open.current) return;
          const summary =
            is_record(reply) && typeof reply.summary === "string" ? reply.summary : "";
          const embedded = embedded_reply_error({ role: "assistant", text: summary });
          if (embedded !== undefined) fail(embedded);
          else
            change_messages((list) => [
              ...list,
              closed_message(turn_state.current, id, summary, undefined, undefined, duration_now()),
            ]);
        },
        (error: unknown) => {
          if (open.current) fail(clean_error_message(error));
        },
      )
      .finally(() => end_turn());
    return true;
  };

  // The queue lives as long as the panel; its send step reads the latest render's values.
  const start_turn_ref = useRef(start_turn);
  start_turn_ref.current = start_turn;
  const [queue] = useState(() => {
    const created = create_message_queue(
      (item) =>
        start_turn_ref.current(
          {
            text: item.text.trim(),
            history: history_for_turn(messages_ref.current),
            graphic: item.context.graphic,
            skillId: item.context.skillId,
            skillName: item.context.skillName,
          },
          false,
        ),
      () => {
        const { graphic: current_graphic, skill: current_skill } = context_ref.current;
        const context: QueueContext = {};
        if (current_graphic) context.graphic = current_graphic;
        if (current_skill) {
          context.skillId = current_skill.id;
          context.skillName = current_skill.name;
        }
        set_graphic(undefined);
        set_graphic_label("");
        set_skill(undefined);
        return context;
      },
    );
    // A stored queue comes back (paused) as the panel's first items.
    for (const item of restored)
      created.adapter.enqueue({ text: item.text, context: item.context });
    return created;
  });

  useEffect(() => {
    const update = () => {
      const items = queue.adapter.items();
      set_queue_items(items);
      save_stored_queue(
        project_key,
        items.map((item) => ({ text: item.text, context: item.context })),
      );
    };
    update();
    return queue.subscribe(update);
  }, [queue, project_key]);

  // The pause lifts by itself when nothing runs and nothing waits.
  useEffect(() => {
    if (paused && !running && queue.adapter.items().length === 0) pause(false);
  }, [paused, running, queue_items, queue]);

  // The queue is held at every change and released only when it may send.
  useEffect(() => {
    queue.hold();
    if (
      !paused &&
      editing === undefined &&
      project !== undefined &&
      settings.ready &&
      (busy === "" || busy === "agent")
    )
      queue.release();
  });

  // ----- opening -----

  useEffect(() => {
    if (!has_bridge() || !project) return;
    agent_status(project.id).then(
      (status: unknown) => {
        if (!open.current || turn_state.current.request || !is_record(status)) return;
        if (status.running !== true || typeof status.requestId !== "string") return;
        change_turn(attach_turn(turn_state.current, status.requestId));
        turn_start.current = last_event.current = Date.now();
        running_ref.current = true;
        set_running(true);
        set_current_id(status.requestId);
        busy_ref.current = "agent";
        setBusy("agent");
        queue.notifyBusy();
      },
      () => {
        // Without the status the panel starts idle; the core's own check refuses a second turn.
      },
    );
  }, []);

  // ----- events -----

  const handle_event = (payload: unknown) => {
    if (!open.current) return;
    const step = turn_event(turn_state.current, payload, {
      projectKey: project_key,
      hostedAgent: settings.kind === "rig",
    });
    if (!step.accepted) return;
    last_event.current = Date.now();
    set_idle(0);
    change_turn(step.state);
    for (const effect of step.effects) {
      if (effect.kind === "config-options") settings.replace_options(settings.kind, effect.options);
      else if (effect.kind === "pause") {
        queue.hold();
        pause(true);
      } else {
        change_messages((list) => [...list, effect.message]);
        if (effect.banner !== undefined) set_banner(effect.banner);
        end_turn();
      }
    }
  };
  const handle_event_ref = useRef(handle_event);
  handle_event_ref.current = handle_event;

  useEffect(() => {
    return on_agent_event((payload) => handle_event_ref.current(payload));
  }, [project_key, settings.kind]);

  // ----- timer -----

  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => {
      const now = Date.now();
      set_elapsed(Math.floor((now - turn_start.current) / 1000));
      set_idle(Math.floor((now - last_event.current) / 1000));
    }, 1000);
    return () => clearInterval(timer);
  }, [running]);

  // ----- permission, stop -----

  const answer = useCallback((option_id: string | null) => {
    const pending = turn_state.current.permission;
    if (!pending || !has_bridge() || permission_busy_ref.current || stopping_ref.current) return;
    permission_busy_ref.current = true;
    set_permission_busy(true);
    respond_permission(pending.token, option_id).then(
      () => {
        permission_busy_ref.current = false;
        if (!open.current) return;
        set_permission_busy(false);
        if (turn_state.current.permission?.token === pending.token)
          set_pending_permission(undefined);
      },
      () => {
        permission_busy_ref.current = false;
        if (!open.current) return;
        set_permission_busy(false);
        set_banner("授权选择未提交，请重试。");
      },
    );
  }, []);

  const stop = () => {
    if (!has_bridge() || !project || stopping_ref.current) return;
    queue.hold();
    pause(true);
    stopping_ref.current = true;
    set_stopping(true);
    cancel_agent(project.id).catch(() => {
      if (!open.current) return;
      stopping_ref.current = false;
      set_stopping(false);
      set_banner("暂时无法停止，请重试。");
    });
  };

  // ----- composer -----

  const fill_composer = (text: string, next_graphic?: GraphicContext, next_skill?: Skill) => {
    set_tab("assistant");
    set_composer(text);
    set_graphic(next_graphic);
    set_skill(next_skill);
    set_graphic_label(
      next_graphic
        ? (project?.assets?.find((asset) => asset.id === next_graphic.assetId)?.name ??
            translate_ui("选中的动画"))
        : "",
    );
  };

  const save_composer_once = () => {
    if (saved_draft) return;
    if (composer !== "" || graphic || skill)
      set_saved_draft({ text: composer, graphic, label: graphic_label, skill });
  };

  useEffect(() => {
    const draft = incomingDraft;
    if (!draft || consumed_drafts.current.has(draft.id) || draft.projectId !== project?.id) return;
    consumed_drafts.current.add(draft.id);
    if (draft.text) {
      save_composer_once();
      set_composer(draft.text);
    }
    set_tab("assistant");
    set_graphic(draft.graphic);
    set_graphic_label(draft.label ?? "");
    set_skill(undefined);
    onDraftConsumed?.();
    requestAnimationFrame(() => textarea.current?.focus());
  }, [incomingDraft, project?.id]);

  // ----- tabs and tasks -----

  const choose_tab = (key: PanelTab) => {
    set_tab(key);
    set_tasks_open(false);
  };

  const show_conversation = (request_id: string) => {
    set_tasks_open(false);
    set_tab("assistant");
    window.setTimeout(() => {
      if (!open.current) return;
      document
        .getElementById(`conversation-${request_id}`)
        ?.scrollIntoView({ behavior: "smooth", block: "center" });
    }, CONVERSATION_JUMP_MS);
  };

  // Creating an animation: the composer's words are kept aside, then the request is put in it
  // for the user to send or change.
  const create_animation = () => {
    save_composer_once();
    fill_composer(translate_ui("根据当前项目创建一个 MG 动画，先和我确认内容与样式。"));
  };

  const refine_animation = (task: { assetIds: readonly string[] }) => {
    if (!project) return;
    const asset = task.assetIds
      .map((id) => project.assets?.find((candidate) => candidate.id === id))
      .find((candidate) => candidate?.graphic);
    if (!asset?.graphic) return;
    save_composer_once();
    const clip = project.timeline?.clips?.find((candidate) => candidate.assetId === asset.id);
    const name = asset.name ?? "";
    fill_composer(translate_ui("继续完善动画「{0}」：", [name]), {
      projectId: project.id,
      templateId: asset.graphic.templateId ?? "",
      assetId: asset.id,
      at: typeof clip?.at === "number" ? clip.at : 0,
      duration: asset.graphic.duration ?? DEFAULT_GRAPHIC_SECONDS,
      contentPatch: {},
    });
    set_tasks_open(false);
  };

  const edit_image = (job: unknown) => {
    set_selected_image_job(is_record(job) && typeof job.id === "string" ? job.id : null);
    set_tab("image");
    set_tasks_open(false);
  };

  const queue_or_paused = running || (paused && queue_items.length > 0);
  const composer_blank = composer.trim() === "";
  const send_disabled = !project || (!running && app_busy && busy !== "agent") || settings.setting;

  const not_ready = () => {
    if (!project || busy !== "" || running || composer_blank || settings.ready) return;
    const account = settings.hosted.account;
    if (settings.kind === "rig" && (account?.connected !== true || balance_of(account) <= 0)) {
      emit_page_event(OPEN_ACCOUNT);
      return;
    }
    set_not_ready_note(
      settings.kind === "rig" ? settings.note : translate_ui("助手尚未就绪，请选择可用的模型"),
    );
  };

  const submit = () => {
    if (!settings.ready) {
      not_ready();
      return;
    }
    if (send_disabled || composer_blank) return;
    const text = composer.trim();
    set_composer("");
    if (running) queue.adapter.steer({ text });
    else queue.adapter.enqueue({ text });
  };

  const on_key_down = (event: React.KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Enter" || event.shiftKey) return;
    if (event.nativeEvent.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    submit();
  };

  const resend = () => {
    if (last_request.current) start_turn(last_request.current, true);
  };

  const edit_last = () => {
    const last_user = [...messages].reverse().find((message) => message.role === "user");
    if (last_user)
      fill_composer(
        last_user.text,
        last_user.graphic,
        last_user.skillId ? { id: last_user.skillId, name: last_user.skillName ?? "" } : undefined,
      );
    set_banner("");
  };

  // Choosing another agent clears the banner.
  const first_kind = useRef(settings.kind);
  useEffect(() => {
    if (first_kind.current !== settings.kind) set_banner("");
    first_kind.current = settings.kind;
  }, [settings.kind]);

  // ----- thread -----

  const following = useRef(true);
  useLayoutEffect(() => {
    const element = viewport.current;
    if (element && following.current) element.scrollTop = element.scrollHeight;
  });
  const [at_bottom, set_at_bottom] = useState(true);
  const on_scroll = () => {
    const element = viewport.current;
    if (!element) return;
    const bottom = element.scrollHeight - element.scrollTop - element.clientHeight < 24;
    following.current = bottom;
    set_at_bottom(bottom);
  };

  const run_context: RunContextValue = useMemo(
    () => ({
      statusText: status_text,
      elapsed,
      idle,
      stopping,
      permissionBusy: permission_busy,
      permission,
      liveParts: live_parts,
      answer,
    }),
    [status_text, elapsed, idle, stopping, permission_busy, permission, live_parts, answer],
  );

  // The cards of the conversation submit paid generations; the agent hears of each one as a
  // queued message, so it goes on coordinating without submitting it a second time.
  const jobs = useMemo(
    () => (generationJobs ?? []) as readonly CloudGenerationJob[],
    [generationJobs],
  );
  const card_context: GenerationCardContextValue = useMemo(
    () => ({
      project: project as Project | undefined,
      jobs,
      onProject: (updated) => onProjectUpdate?.(updated),
      onSubmitted: (job) => {
        onRefreshTasks?.();
        queue.adapter.enqueue({
          text: translate_ui(
            "已确认并发起生成任务 {0}（{1}）。请继续协调项目；不要重复提交此任务。",
            [String(job.modelName ?? job.modelId ?? ""), job.id],
          ),
        });
      },
    }),
    [project, jobs, onProjectUpdate, onRefreshTasks, queue],
  );

  const last_message = messages[messages.length - 1];
  const banner_shows_text = !(last_message?.role === "assistant" && last_message.failure);
  const intent_disabled = !project || app_busy;

  return (
    <section className="assistant">
      {renderTabs?.({
        value: tab,
        onChange: choose_tab,
        tasksOpen: tasks_open,
        onTasks: () => set_tasks_open((shown) => !shown),
        agentRunning: running,
      })}
      {renderTasks?.({
        open: tasks_open,
        onOpenChange: set_tasks_open,
        onRefine: refine_animation,
        onEditImage: edit_image,
        onConversation: show_conversation,
      })}
      {tab === "image" && (
        <div
          role="tabpanel"
          id="creation-panel-image"
          aria-labelledby="creation-tab-image"
          className="creation-panel"
          hidden={tasks_open}
        >
          {renderImage?.({
            selectedId: selected_image_job,
            onSelect: set_selected_image_job,
          })}
        </div>
      )}
      {(tab === "video" || tab === "audio") && (
        <div
          role="tabpanel"
          id={`creation-panel-${tab}`}
          aria-labelledby={`creation-tab-${tab}`}
          className="creation-panel creation-coming"
          hidden={tasks_open}
        >
          <h3>{translate_ui(tab === "video" ? "视频生成" : "生成音频")}</h3>
          <p>{translate_ui(tab === "video" ? "视频生成尚未开放" : "音乐生成尚未开放")}</p>
          <p>{translate_ui("开放后可在这里直接生成，结果自动加入我的素材。")}</p>
        </div>
      )}
      {tab === "graphics" && (
        <div
          role="tabpanel"
          id="creation-panel-graphics"
          aria-labelledby="creation-tab-graphics"
          className="creation-panel"
          hidden={tasks_open}
        >
          {renderGraphics?.({ onCreate: create_animation, onRefine: refine_animation })}
        </div>
      )}
      <div
        role="tabpanel"
        id="creation-panel-assistant"
        aria-label={translate_ui("项目助手")}
        className="assistant-body"
        hidden={tasks_open || tab !== "assistant"}
      >
        <div className="assistant-thread" ref={viewport} onScroll={on_scroll}>
          {messages.length === 0 && !running ? (
            <div className="assistant-welcome">
              <h2>{BRAND.tagline}</h2>
              <p>{translate_ui("把素材放进项目，说说你的想法。")}</p>
              <p>{translate_ui("在右侧查看结果，随时继续调整。")}</p>
              <div className="assistant-intents">
                {INTENTS.map((intent) => (
                  <button
                    key={intent.label}
                    type="button"
                    className="assistant-intent"
                    disabled={intent_disabled}
                    onClick={() =>
                      intent.prompt
                        ? fill_composer(translate_ui(intent.prompt))
                        : choose_tab("image")
                    }
                  >
                    {translate_ui(intent.label)}
                  </button>
                ))}
              </div>
            </div>
          ) : (
            <GenerationCardContext.Provider value={card_context}>
              <RunContext.Provider value={run_context}>
                {messages.map((message, index) =>
                  message.role === "user" ? (
                    <UserMessageView key={`m${index}`} message={message} />
                  ) : (
                    <AssistantMessageView
                      key={message.id ?? `m${index}`}
                      message={message}
                      running={false}
                    />
                  ),
                )}
                {running && (
                  <AssistantMessageView
                    key={current_id ?? "live"}
                    message={{
                      id: current_id ?? "live",
                      role: "assistant",
                      text: "",
                      parts: live_parts,
                    }}
                    running
                  />
                )}
              </RunContext.Provider>
            </GenerationCardContext.Provider>
          )}
        </div>
        {!at_bottom && (
          <button
            type="button"
            className="assistant-scroll-latest"
            title={translate_ui(running ? "查看当前任务" : "回到最新回复")}
            aria-label={translate_ui(running ? "查看当前任务" : "回到最新回复")}
            onClick={() => {
              following.current = true;
              set_at_bottom(true);
              viewport.current?.scrollTo({ top: viewport.current.scrollHeight });
            }}
          >
            <ArrowDown size={14} />
          </button>
        )}
        {banner && (
          <div
            className="assistant-banner"
            data-stop={banner.startsWith("已停止") ? "" : undefined}
          >
            {banner_shows_text && <p role="alert">{failure_display_text(banner)}</p>}
            <div className="assistant-banner-actions">
              <button type="button" disabled={app_busy || !settings.ready} onClick={resend}>
                {translate_ui("重新发送")}
              </button>
              <button type="button" onClick={edit_last}>
                {translate_ui("编辑消息")}
              </button>
            </div>
          </div>
        )}
        <div className="assistant-composer">
          {graphic && (
            <div className="composer-chip">
              <span>
                {translate_ui(graphic.assetId ? "编辑动画：" : "使用模板：")}
                {graphic_label}
              </span>
              <button
                type="button"
                aria-label={translate_ui("移除动画上下文")}
                title={translate_ui("移除动画上下文")}
                onClick={() => {
                  set_graphic(undefined);
                  set_graphic_label("");
                }}
              >
                <X size={12} />
              </button>
            </div>
          )}
          {skill && <SkillChip skill={skill} onClear={() => set_skill(undefined)} />}
          {saved_draft && (
            <div className="composer-chip">
              <span>{translate_ui("原草稿已保留")}</span>
              <button
                type="button"
                onClick={() => {
                  set_composer(saved_draft.text);
                  set_graphic(saved_draft.graphic);
                  set_graphic_label(saved_draft.label);
                  set_skill(saved_draft.skill);
                  set_saved_draft(undefined);
                }}
              >
                {translate_ui("恢复原草稿")}
              </button>
            </div>
          )}
          {queue_items.length > 0 && (
            <div className="message-queue" role="region" aria-label={translate_ui("待发送消息")}>
              <div className="message-queue-heading">
                <span>
                  {queue_items.length} {translate_ui("条待发送")}
                  {paused && translate_ui(" · 已暂停")}
                </span>
                {paused && (
                  <button
                    type="button"
                    disabled={running || app_busy || !settings.ready}
                    onClick={() => pause(false)}
                  >
                    {translate_ui("继续发送")}
                  </button>
                )}
              </div>
              {queue_items.map((item) =>
                editing?.id === item.id ? (
                  <div key={item.id} className="message-queue-edit">
                    <textarea
                      aria-label={translate_ui("编辑待发送消息")}
                      autoFocus
                      maxLength={PROMPT_LIMIT}
                      value={editing.text}
                      onChange={(event) => set_editing({ id: item.id, text: event.target.value })}
                    />
                    <button
                      type="button"
                      disabled={editing.text.trim() === ""}
                      onClick={() => {
                        queue.adapter.edit(item.id, editing.text.trim());
                        set_editing(undefined);
                      }}
                    >
                      {translate_ui("保存")}
                    </button>
                    <button type="button" onClick={() => set_editing(undefined)}>
                      {translate_ui("取消")}
                    </button>
                  </div>
                ) : (
                  <div key={item.id} className="message-queue-row">
                    <span className="message-queue-text">{item.text}</span>
                    <button
                      type="button"
                      aria-label={translate_ui("编辑待发送消息：{0}", [item.text])}
                      title={translate_ui("编辑")}
                      onClick={() => set_editing({ id: item.id, text: item.text })}
                    >
                      <Pencil size={12} />
                    </button>
                    <button
                      type="button"
                      aria-label={translate_ui("移除待发送消息：{0}", [item.text])}
                      title={translate_ui("移除")}
                      onClick={() => queue.adapter.remove(item.id)}
                    >
                      <Trash2 size={12} />
                    </button>
                  </div>
                ),
              )}
            </div>
          )}
          <AutoGrowTextarea
            ref={textarea}
            className="composer-input"
            aria-label={translate_ui("创作要求")}
            maxLength={PROMPT_LIMIT}
            minRows={1}
            maxRows={8}
            value={composer}
            placeholder={translate_ui(project ? "随心输入" : "先创建项目")}
            title={translate_ui(
              queue_or_paused ? "Enter 加入队列，Shift+Enter 换行" : "Enter 发送，Shift+Enter 换行",
            )}
            onChange={(event) => set_composer(event.target.value)}
            onKeyDown={on_key_down}
          />
          <div className="composer-toolbar">
            <div className="composer-settings" role="group" aria-label={translate_ui("发送设置")}>
              <button
                type="button"
                className="composer-import"
                aria-label={translate_ui("导入素材")}
                title={translate_ui("导入素材")}
                disabled={app_busy}
                onClick={() => onImport?.()}
              >
                <Upload size={14} />
              </button>
              <AgentPill settings={settings} app_busy={app_busy} />
              <ExecutionModeButton settings={settings} app_busy={app_busy} />
              {(show_skill_picker ?? SKILL_PICKER_SHOWN) && (
                <SkillPicker
                  kind={settings.kind}
                  projectId={project?.id}
                  chosen={skill}
                  onChoose={set_skill}
                  disabled={app_busy}
                />
              )}
            </div>
            <div className="composer-actions">
              {running && (
                <button type="button" className="composer-stop" disabled={stopping} onClick={stop}>
                  <Square size={12} />
                  {translate_ui(stopping ? "正在停止" : "停止生成")}
                </button>
              )}
              {settings.ready ? (
                <button
                  type="button"
                  className="composer-send"
                  aria-label={translate_ui(queue_or_paused ? "加入待发送队列" : "发送请求")}
                  title={
                    running
                      ? translate_ui("本轮结束后发送")
                      : paused && queue_items.length > 0
                        ? translate_ui("加入队列，等待继续发送")
                        : translate_ui("发送请求")
                  }
                  disabled={send_disabled}
                  onClick={submit}
                >
                  <ArrowUp size={14} />
                </button>
              ) : (
                <button
                  type="button"
                  className="composer-send"
                  aria-label={translate_ui("发送请求")}
                  title={translate_ui("发送请求")}
                  disabled={!project || composer_blank || app_busy || settings.setting}
                  onClick={not_ready}
                >
                  <ArrowUp size={14} />
                </button>
              )}
            </div>
          </div>
        </div>
      </div>
      {not_ready_note !== "" && (
        <DialogPanel
          title={agent_name(settings.kind)}
          description={not_ready_note}
          onClose={() => set_not_ready_note("")}
          className="not-ready-dialog"
        />
      )}
    </section>
  );
}
