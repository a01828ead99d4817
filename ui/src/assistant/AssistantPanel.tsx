// The assistant panel: a chat with the agent chosen for the open project. Every message the user
// sends goes through the message queue and becomes one agent turn ("proposeWithAgent"); the
// turn's "agent-event"s draw its live progress, tool calls and permission requests until the
// call answers. A panel that opens while the core already runs a turn for the project follows
// that turn from its events alone. The state and its changes are in `assistant_model`, the agent
// calls, the queue and the subscriptions in `use_assistant_panel`; this component draws them.

import { ArrowDown, ArrowUp, Pencil, Square, Trash2, Upload, X } from "lucide-react";
import { useMemo, type ReactNode } from "react";

import { BRAND } from "../brand/brand";
import { use_language } from "../i18n/language";
import { translate_ui } from "../i18n/translate";
import { AutoGrowTextarea } from "../shared/AutoGrowTextarea";
import { DialogPanel } from "../shared/DialogPanel";
import type { CloudGenerationJob } from "../project/generation_types";
import type { Project } from "../project/project_types";
import { agent_name } from "./agent_config";
import { AgentPill, ExecutionModeButton } from "./AgentMenus";
import { queue_or_paused as queue_or_paused_of, type PanelTab } from "./assistant_model";
import { failure_display_text } from "./chat_history";
import { SKILL_PICKER_SHOWN, SkillChip, SkillPicker } from "./SkillPicker";
import { GenerationCardContext, type GenerationCardContextValue } from "./MediaGenerationCard";
import { AssistantMessageView, UserMessageView } from "./MessageViews";
import { RunContext, type RunContextValue } from "./ToolViews";
import {
  use_assistant_panel,
  type IncomingDraft,
  type PanelAsset,
  type PanelProject,
} from "./use_assistant_panel";

export type { IncomingDraft, PanelAsset, PanelProject, PanelTab };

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

const PROMPT_LIMIT = 12000;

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
  const app_busy = busy !== "";
  const panel = use_assistant_panel({
    project,
    busy,
    setBusy,
    incomingDraft,
    onDraftConsumed,
    showSkillPicker: show_skill_picker,
  });
  const { state, dispatch, settings, queue } = panel;
  const { messages, running, stopping, paused, editing, tab, graphic, skill, banner } = state;
  const { composer, currentId: current_id, savedDraft: saved_draft } = state;
  const graphic_label = state.graphicLabel;
  const not_ready_note = state.notReadyNote;
  const queue_items = state.queueItems;
  const tasks_open = state.tasksOpen;
  const live_parts = state.turn.parts;
  const status_text = state.turn.status.translate
    ? translate_ui(state.turn.status.text)
    : state.turn.status.text;
  const permission = state.turn.permission;
  const { elapsed, idle } = state;
  const permission_busy = state.permissionBusy;
  const choose_tab = (key: PanelTab) => dispatch({ type: "tab_chosen", tab: key });
  const queue_or_paused = queue_or_paused_of(state);
  const composer_blank = panel.composerBlank;
  const send_disabled = panel.sendDisabled;

  const on_key_down = (event: React.KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Enter" || event.shiftKey) return;
    if (event.nativeEvent.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    panel.submit();
  };

  const at_bottom = state.atBottom;

  const run_context: RunContextValue = useMemo(
    () => ({
      statusText: status_text,
      elapsed,
      idle,
      stopping,
      permissionBusy: permission_busy,
      permission,
      liveParts: live_parts,
      answer: panel.answer,
    }),
    [status_text, elapsed, idle, stopping, permission_busy, permission, live_parts, panel.answer],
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
        onTasks: () => dispatch({ type: "tasks_toggled" }),
        agentRunning: running,
      })}
      {renderTasks?.({
        open: tasks_open,
        onOpenChange: (open) => dispatch({ type: "tasks_open_changed", open }),
        onRefine: panel.refine_animation,
        onEditImage: panel.edit_image,
        onConversation: panel.show_conversation,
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
            selectedId: state.selectedImageJob,
            onSelect: (id) => dispatch({ type: "image_job_selected", id }),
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
          {renderGraphics?.({ onCreate: panel.create_animation, onRefine: panel.refine_animation })}
        </div>
      )}
      <div
        role="tabpanel"
        id="creation-panel-assistant"
        aria-label={translate_ui("项目助手")}
        className="assistant-body"
        hidden={tasks_open || tab !== "assistant"}
      >
        <div className="assistant-thread" ref={panel.thread} onScroll={panel.thread_scrolled}>
          <div className="assistant-thread-content" ref={panel.threadContent}>
            {messages.length === 0 && !running ? (
              <div className="assistant-welcome">
                <h2>{translate_ui(BRAND.taglineZh)}</h2>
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
                          ? panel.fill_composer(translate_ui(intent.prompt))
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
        </div>
        {!at_bottom && (
          <button
            type="button"
            className="assistant-scroll-latest"
            title={translate_ui(running ? "查看当前任务" : "回到最新回复")}
            aria-label={translate_ui(running ? "查看当前任务" : "回到最新回复")}
            onClick={panel.thread_to_end}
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
              <button type="button" disabled={app_busy || !settings.ready} onClick={panel.resend}>
                {translate_ui("重新发送")}
              </button>
              <button type="button" onClick={panel.edit_last}>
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
                onClick={() => dispatch({ type: "graphic_cleared" })}
              >
                <X size={12} />
              </button>
            </div>
          )}
          {skill && (
            <SkillChip
              skill={skill}
              onClear={() => dispatch({ type: "skill_chosen", skill: undefined })}
            />
          )}
          {saved_draft && (
            <div className="composer-chip">
              <span>{translate_ui("原草稿已保留")}</span>
              <button type="button" onClick={() => dispatch({ type: "draft_restored" })}>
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
                    onClick={() => dispatch({ type: "paused", paused: false })}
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
                      onChange={(event) =>
                        dispatch({
                          type: "editing_changed",
                          editing: { id: item.id, text: event.target.value },
                        })
                      }
                    />
                    <button
                      type="button"
                      disabled={editing.text.trim() === ""}
                      onClick={() => {
                        queue.adapter.edit(item.id, editing.text.trim());
                        dispatch({ type: "editing_changed", editing: undefined });
                      }}
                    >
                      {translate_ui("保存")}
                    </button>
                    <button
                      type="button"
                      onClick={() => dispatch({ type: "editing_changed", editing: undefined })}
                    >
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
                      onClick={() =>
                        dispatch({
                          type: "editing_changed",
                          editing: { id: item.id, text: item.text },
                        })
                      }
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
            ref={panel.textarea}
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
            onChange={(event) => dispatch({ type: "composer_changed", text: event.target.value })}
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
                  onChoose={(chosen) => dispatch({ type: "skill_chosen", skill: chosen })}
                  disabled={app_busy}
                />
              )}
            </div>
            <div className="composer-actions">
              {running && (
                <button
                  type="button"
                  className="composer-stop"
                  disabled={stopping}
                  onClick={panel.stop}
                >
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
                  onClick={panel.submit}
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
                  onClick={panel.not_ready}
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
          onClose={() => dispatch({ type: "not_ready_noted", note: "" })}
          className="not-ready-dialog"
        />
      )}
    </section>
  );
}
