// The assistant panel's effects in one place: the agent calls (a turn, its stop, a permission's
// answer, the status of a turn already running), the "agent-event" subscription, the message
// queue, the one-second timer, the storage of the conversation, the draft and the queue, and the
// thread that keeps its end in view.
// The state is `assistant_model`'s, kept in a store the callbacks read synchronously (a turn's
// reply can arrive before React has drawn the change that started it); the panel draws it.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";

import { clean_error_message } from "../bridge/error_text";
import { translate_ui } from "../i18n/translate";
import { CLOUD_CHANGED, emit_page_event, OPEN_ACCOUNT } from "../project/page_events";
import {
  agent_status,
  cancel_agent,
  has_bridge,
  on_agent_event,
  propose_with_agent,
  respond_permission,
} from "../project/operations";
import { balance_of, is_agent_available, missing_agent_note } from "./agent_config";
import {
  assistant_reducer,
  initial_assistant,
  last_user_message,
  pause_lifts,
  type AssistantAction,
  type AssistantState,
  type Skill,
} from "./assistant_model";
import {
  embedded_reply_error,
  history_for_turn,
  load_chat_history,
  load_draft,
  load_stored_queue,
  save_chat_history,
  save_draft,
  save_stored_queue,
  type ChatMessage,
  type GraphicContext,
  type QueueContext,
} from "./chat_history";
import { create_message_queue } from "./message_queue";
import { SKILL_PICKER_SHOWN } from "./SkillPicker";
import { attach_turn, turn_event } from "./turn_controller";
import { use_agent_settings } from "./use_agent_settings";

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

/** A prepared message that another screen hands to the assistant. */
export type IncomingDraft = {
  id: string;
  projectId: string;
  text: string;
  graphic?: GraphicContext;
  label?: string;
};

type TurnRequest = {
  text: string;
  history: ReturnType<typeof history_for_turn>;
  graphic?: GraphicContext;
  skillId?: string;
  skillName?: string;
};

export type AssistantEnvironment = {
  project: PanelProject | undefined;
  busy: string;
  setBusy: (label: string) => void;
  incomingDraft?: IncomingDraft;
  onDraftConsumed?: () => void;
  showSkillPicker?: boolean;
};

// The jump to a conversation turn waits until the assistant tab is drawn again.
const CONVERSATION_JUMP_MS = 50;
const DEFAULT_GRAPHIC_SECONDS = 5;

function new_request_id(): string {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((byte) => byte.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

function is_record(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function use_assistant_panel(env: AssistantEnvironment) {
  const { project, busy, setBusy, incomingDraft, onDraftConsumed } = env;
  const project_key = project?.id ?? "empty";
  const app_busy = busy !== "";
  const settings = use_agent_settings(project?.id, app_busy);

  // A queue stored by an earlier panel comes back paused.
  const [restored] = useState(() =>
    load_stored_queue(project_key).filter((item) => item.text.trim() !== ""),
  );
  const [state, set_state] = useState<AssistantState>(() =>
    initial_assistant(load_chat_history(project_key), load_draft(project_key), restored.length > 0),
  );
  const store = useRef(state);
  const dispatch = useCallback((action: AssistantAction) => {
    store.current = assistant_reducer(store.current, action);
    set_state(store.current);
  }, []);

  // What the asynchronous callbacks read beside the store: the turn's times and request, and the
  // latest props.
  const open = useRef(true);
  const sending = useRef(false);
  const turn_start = useRef(0);
  const last_event = useRef(0);
  const last_request = useRef<TurnRequest | undefined>(undefined);
  const busy_ref = useRef(busy);
  const ready_ref = useRef(settings.ready);
  const consumed_drafts = useRef(new Set<string>());
  const textarea = useRef<HTMLTextAreaElement>(null);
  busy_ref.current = busy;
  ready_ref.current = settings.ready;

  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);

  useEffect(() => {
    save_chat_history(project_key, state.messages);
  }, [project_key, state.messages]);

  useEffect(() => {
    save_draft(project_key, state.composer);
  }, [project_key, state.composer]);

  const pause = (value: boolean) => dispatch({ type: "paused", paused: value });

  // ----- ending a turn -----

  const end_turn = useCallback(() => {
    sending.current = false;
    dispatch({ type: "turn_ended" });
    queue.hold();
    queue.notifyIdle();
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
      store.current.running ||
      turn.text === "" ||
      !ready_ref.current
    )
      return false;
    const id = new_request_id();
    turn_start.current = last_event.current = Date.now();
    last_request.current = turn;
    sending.current = true;
    let user: ChatMessage | undefined;
    if (!resend) {
      user = { role: "user", text: turn.text };
      if (turn.graphic) user.graphic = turn.graphic;
      if (turn.skillId) user.skillId = turn.skillId;
      if (turn.skillName) user.skillName = turn.skillName;
    }
    dispatch({ type: "turn_started", id, user });
    busy_ref.current = "agent";
    setBusy("agent");
    queue.notifyBusy();

    const fail = (error: string) => {
      queue.hold();
      dispatch({ type: "turn_failed", id, error, seconds: duration_now() });
    };

    propose_with_agent({
      projectId: project.id,
      prompt: turn.text,
      agent: settings.kind,
      history: turn.history,
      requestId: id,
      graphicContext: turn.graphic,
      // A turn carries the skill chosen for it (the per-turn menu is off in this release).
      skillId: (env.showSkillPicker ?? SKILL_PICKER_SHOWN) ? turn.skillId : undefined,
    })
      .then(
        (reply: unknown) => {
          if (!open.current) return;
          const summary =
            is_record(reply) && typeof reply.summary === "string" ? reply.summary : "";
          const embedded = embedded_reply_error({ role: "assistant", text: summary });
          if (embedded !== undefined) fail(embedded);
          else dispatch({ type: "turn_replied", id, summary, seconds: duration_now() });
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
            history: history_for_turn(store.current.messages),
            graphic: item.context.graphic,
            skillId: item.context.skillId,
            skillName: item.context.skillName,
          },
          false,
        ),
      () => {
        const { graphic, skill } = store.current;
        const context: QueueContext = {};
        if (graphic) context.graphic = graphic;
        if (skill) {
          context.skillId = skill.id;
          context.skillName = skill.name;
        }
        dispatch({ type: "queue_took_context" });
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
      dispatch({ type: "queue_changed", items });
      save_stored_queue(
        project_key,
        items.map((item) => ({ text: item.text, context: item.context })),
      );
    };
    update();
    return queue.subscribe(update);
  }, [queue, project_key]);

  useEffect(() => {
    if (pause_lifts(state, queue.adapter.items().length)) pause(false);
  }, [state.paused, state.running, state.queueItems, queue]);

  // The queue is held at every change and released only when it may send.
  useEffect(() => {
    queue.hold();
    if (
      !state.paused &&
      state.editing === undefined &&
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
        if (!open.current || store.current.turn.request || !is_record(status)) return;
        if (status.running !== true || typeof status.requestId !== "string") return;
        turn_start.current = last_event.current = Date.now();
        dispatch({
          type: "turn_attached",
          turn: attach_turn(store.current.turn, status.requestId),
          id: status.requestId,
        });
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
    const step = turn_event(store.current.turn, payload, {
      projectKey: project_key,
      hostedAgent: settings.kind === "rig",
    });
    if (!step.accepted) return;
    last_event.current = Date.now();
    dispatch({ type: "event_arrived", turn: step.state });
    for (const effect of step.effects) {
      if (effect.kind === "config-options") settings.replace_options(settings.kind, effect.options);
      else if (effect.kind === "pause") {
        queue.hold();
        pause(true);
      } else {
        dispatch({ type: "turn_finished", message: effect.message, banner: effect.banner });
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
    if (!state.running) return;
    const timer = setInterval(() => {
      const now = Date.now();
      dispatch({
        type: "ticked",
        elapsed: Math.floor((now - turn_start.current) / 1000),
        idle: Math.floor((now - last_event.current) / 1000),
      });
    }, 1000);
    return () => clearInterval(timer);
  }, [state.running]);

  // ----- permission, stop -----

  const answer = useCallback((option_id: string | null) => {
    const { turn, permissionBusy, stopping } = store.current;
    const pending = turn.permission;
    if (!pending || !has_bridge() || permissionBusy || stopping) return;
    dispatch({ type: "permission_asked" });
    respond_permission(pending.token, option_id).then(
      () => {
        if (open.current) dispatch({ type: "permission_answered", token: pending.token });
        else store.current = { ...store.current, permissionBusy: false };
      },
      () => {
        if (open.current) dispatch({ type: "permission_failed" });
        else store.current = { ...store.current, permissionBusy: false };
      },
    );
  }, []);

  const stop = () => {
    if (!has_bridge() || !project || store.current.stopping) return;
    queue.hold();
    dispatch({ type: "stop_asked" });
    cancel_agent(project.id).catch(() => {
      if (open.current) dispatch({ type: "stop_failed" });
    });
  };

  // ----- composer -----

  const fill_composer = (text: string, graphic?: GraphicContext, skill?: Skill) =>
    dispatch({
      type: "composer_filled",
      text,
      graphic,
      skill,
      label: graphic
        ? (project?.assets?.find((asset) => asset.id === graphic.assetId)?.name ??
          translate_ui("选中的动画"))
        : "",
    });

  useEffect(() => {
    const draft = incomingDraft;
    if (!draft || consumed_drafts.current.has(draft.id) || draft.projectId !== project?.id) return;
    consumed_drafts.current.add(draft.id);
    dispatch({
      type: "draft_arrived",
      text: draft.text,
      graphic: draft.graphic,
      label: draft.label ?? "",
    });
    onDraftConsumed?.();
    requestAnimationFrame(() => textarea.current?.focus());
  }, [incomingDraft, project?.id]);

  // Choosing another agent clears the banner.
  const first_kind = useRef(settings.kind);
  useEffect(() => {
    if (first_kind.current !== settings.kind) dispatch({ type: "banner_cleared" });
    first_kind.current = settings.kind;
  }, [settings.kind]);

  const composer_blank = state.composer.trim() === "";
  const send_disabled =
    !project || (!state.running && app_busy && busy !== "agent") || settings.setting;

  const not_ready = () => {
    if (!project || busy !== "" || state.running || composer_blank || settings.ready) return;
    const account = settings.hosted.account;
    if (settings.kind === "rig" && (account?.connected !== true || balance_of(account) <= 0)) {
      emit_page_event(OPEN_ACCOUNT);
      return;
    }
    dispatch({
      type: "not_ready_noted",
      note:
        settings.kind === "rig"
          ? settings.note
          : !is_agent_available(settings.agents, settings.kind)
            ? missing_agent_note(settings.agents, settings.kind)
            : translate_ui("助手尚未就绪，请选择可用的模型"),
    });
  };

  // The thread keeps its end in view until the user scrolls up from it: after each drawing, and
  // whenever its content or its view changes size without one (a tool group opened, a picture or
  // a font arriving, the panel resized).
  const thread = useRef<HTMLDivElement>(null);
  const thread_content = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  useLayoutEffect(() => {
    const element = thread.current;
    if (element && following.current) element.scrollTop = element.scrollHeight;
  });
  useLayoutEffect(() => {
    const element = thread.current;
    const content = thread_content.current;
    if (!element || !content || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      if (following.current) element.scrollTop = element.scrollHeight;
    });
    observer.observe(element);
    observer.observe(content);
    return () => observer.disconnect();
  }, []);

  return {
    state,
    dispatch,
    thread,
    threadContent: thread_content,
    thread_scrolled() {
      const element = thread.current;
      if (!element) return;
      const bottom = element.scrollHeight - element.scrollTop - element.clientHeight < 24;
      following.current = bottom;
      dispatch({ type: "scrolled", atBottom: bottom });
    },
    thread_to_end() {
      following.current = true;
      dispatch({ type: "scrolled", atBottom: true });
      thread.current?.scrollTo({ top: thread.current.scrollHeight });
    },
    settings,
    queue,
    textarea,
    answer,
    stop,
    fill_composer,
    not_ready,
    composerBlank: composer_blank,
    sendDisabled: send_disabled,
    submit() {
      if (!settings.ready) {
        not_ready();
        return;
      }
      if (send_disabled || composer_blank) return;
      const text = state.composer.trim();
      dispatch({ type: "composer_sent" });
      if (state.running) queue.adapter.steer({ text });
      else queue.adapter.enqueue({ text });
    },
    resend() {
      if (last_request.current) start_turn(last_request.current, true);
    },
    edit_last() {
      const last_user = last_user_message(state.messages);
      if (last_user)
        fill_composer(
          last_user.text,
          last_user.graphic,
          last_user.skillId
            ? { id: last_user.skillId, name: last_user.skillName ?? "" }
            : undefined,
        );
      dispatch({ type: "banner_cleared" });
    },
    show_conversation(request_id: string) {
      dispatch({ type: "conversation_shown" });
      window.setTimeout(() => {
        if (!open.current) return;
        document
          .getElementById(`conversation-${request_id}`)
          ?.scrollIntoView({ behavior: "smooth", block: "center" });
      }, CONVERSATION_JUMP_MS);
    },
    // Creating an animation: the composer's words are kept aside, then the request is put in it
    // for the user to send or change.
    create_animation() {
      dispatch({ type: "composer_put_aside" });
      fill_composer(translate_ui("根据当前项目创建一个 MG 动画，先和我确认内容与样式。"));
    },
    refine_animation(task: { assetIds: readonly string[] }) {
      if (!project) return;
      const asset = task.assetIds
        .map((id) => project.assets?.find((candidate) => candidate.id === id))
        .find((candidate) => candidate?.graphic);
      if (!asset?.graphic) return;
      dispatch({ type: "composer_put_aside" });
      const clip = project.timeline?.clips?.find((candidate) => candidate.assetId === asset.id);
      fill_composer(translate_ui("继续完善动画「{0}」：", [asset.name ?? ""]), {
        projectId: project.id,
        templateId: asset.graphic.templateId ?? "",
        assetId: asset.id,
        at: typeof clip?.at === "number" ? clip.at : 0,
        duration: asset.graphic.duration ?? DEFAULT_GRAPHIC_SECONDS,
        contentPatch: {},
      });
      dispatch({ type: "tasks_open_changed", open: false });
    },
    edit_image(job: unknown) {
      dispatch({
        type: "image_job_edited",
        id: is_record(job) && typeof job.id === "string" ? job.id : null,
      });
    },
  };
}
