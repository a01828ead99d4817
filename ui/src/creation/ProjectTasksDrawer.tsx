// The project's tasks in place of the assistant's tab content: the list with its filters, and a
// detail view per task with its progress, errors, results and the actions it allows (jump to the
// conversation that started it, cancel a running render, refine an image, hand an animation back
// to the assistant).

import {
  ArrowLeft,
  Check,
  ChevronRight,
  Film,
  Image,
  LoaderCircle,
  Music,
  RefreshCw,
  Sparkles,
  X,
} from "lucide-react";
import { useState } from "react";

import { clean_error_message } from "../bridge/error_text";
import { use_language } from "../i18n/language";
import { translate_message, translate_ui } from "../i18n/translate";
import type { Job } from "../project/app_data";
import type {
  CloudGenerationJob,
  ProjectTask,
  ProjectTaskState,
} from "../project/generation_types";
import { cancel_job } from "../project/operations";
import type { Asset } from "../project/project_types";
import { Button } from "../shared/button";
import { AssetResultList } from "./AssetResultList";
import { GENERATION_STATUS_NAMES, generation_summary } from "./generation_summary";

export type TaskFilter = "all" | "active" | "done";

export type ProjectTasksDrawerProps = {
  project: { id: string; assets?: Asset[] } | undefined;
  tasks: readonly ProjectTask[];
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onPreview: (assetId: string) => void;
  onAdd: (assetId: string) => void;
  onRefine: (task: ProjectTask) => void;
  onEditImage: (job: CloudGenerationJob) => void;
  onRefresh: () => void;
  onConversation: (requestId: string) => void;
  busy: boolean;
  /** The project's generation error. */
  error?: string;
};

const KIND_NAMES: Record<string, string> = {
  image: "图片生成",
  video: "视频生成",
  music: "音乐生成",
  graphics: "MG 动画",
};

const STATE_NAMES: Record<ProjectTaskState, string> = {
  running: "进行中",
  attention: "需要处理",
  done: "已完成",
  failed: "失败",
  cancelled: "已停止",
};

const FILTERS: readonly { key: TaskFilter; label: string }[] = [
  { key: "all", label: "全部" },
  { key: "active", label: "待完成" },
  { key: "done", label: "已结束" },
];

const ACTIVE_STATES = new Set<ProjectTaskState>(["running", "attention", "failed"]);

/** The tasks a filter keeps, in the order given. */
export function filter_tasks(tasks: readonly ProjectTask[], filter: TaskFilter): ProjectTask[] {
  if (filter === "active") return tasks.filter((task) => ACTIVE_STATES.has(task.state));
  if (filter === "done")
    return tasks.filter((task) => task.state === "done" || task.state === "cancelled");
  return [...tasks];
}

const kind_name = (kind: string) => translate_ui(KIND_NAMES[kind] ?? KIND_NAMES.image);

/** The task's own title, else the name of its kind. */
export function task_title(task: ProjectTask): string {
  return task.title.trim() || kind_name(task.kind);
}

/** The status a task shows: a generation job's status name, else the name of its state. */
export function task_status_text(task: ProjectTask): string {
  const generation = task.image ? GENERATION_STATUS_NAMES[task.status] : undefined;
  return translate_ui(generation ?? STATE_NAMES[task.state]);
}

function task_time(created_at: string, language: string): string {
  const time = Date.parse(created_at);
  if (!created_at || Number.isNaN(time)) return "";
  return new Intl.DateTimeFormat(language === "en" ? "en-US" : "zh-CN", {
    month: "numeric",
    day: "numeric",
    hour: "2-digit",
    minute: "2-digit",
    second: "2-digit",
    hour12: false,
  }).format(new Date(time));
}

function KindIcon({ kind }: { kind: string }) {
  if (kind === "graphics") return <Sparkles size={16} aria-hidden="true" />;
  if (kind === "video") return <Film size={16} aria-hidden="true" />;
  if (kind === "music") return <Music size={16} aria-hidden="true" />;
  return <Image size={16} aria-hidden="true" />;
}

function StateBadge({ task }: { task: ProjectTask }) {
  return (
    <span className={`project-task-state ${task.state}`}>
      {task.state === "running" && <LoaderCircle size={12} className="spin" aria-hidden="true" />}
      {task.state === "done" && <Check size={12} aria-hidden="true" />}
      {task.state === "failed" && <X size={12} aria-hidden="true" />}
      {task_status_text(task)}
    </span>
  );
}

function Progress({ value }: { value: number }) {
  return <progress className="project-task-progress" max={1} value={value} />;
}

export function ProjectTasksDrawer({
  project,
  tasks,
  open,
  onOpenChange,
  onPreview,
  onAdd,
  onRefine,
  onEditImage,
  onRefresh,
  onConversation,
  busy,
  error,
}: ProjectTasksDrawerProps) {
  const language = use_language();
  const [selected_id, set_selected_id] = useState<string | undefined>(undefined);
  const [filter, set_filter] = useState<TaskFilter>("all");
  const [action_error, set_action_error] = useState("");
  const [cancelling, set_cancelling] = useState<string | undefined>(undefined);
  if (!open) return null;

  const selected = selected_id ? tasks.find((task) => task.id === selected_id) : undefined;
  const assets = project?.assets ?? [];
  const results = (task: ProjectTask) =>
    task.assetIds.flatMap((id) => assets.filter((asset) => asset.id === id));
  const shown_error = action_error || error || "";

  const cancel = async (task: ProjectTask) => {
    set_cancelling(task.id);
    set_action_error("");
    try {
      await cancel_job(task.id);
    } catch (failure) {
      set_action_error(clean_error_message(failure));
    } finally {
      set_cancelling(undefined);
    }
  };

  const back = () => {
    if (selected) set_selected_id(undefined);
    else onOpenChange(false);
  };

  return (
    <section
      id="project-task-workspace"
      className="project-task-workspace"
      aria-label={translate_ui("项目任务")}
    >
      <div className="project-task-navigation">
        <Button variant="ghost" size="sm" onClick={back}>
          <ArrowLeft size={14} />
          {translate_ui(selected ? "返回任务列表" : "返回工作区")}
        </Button>
        <Button variant="icon" label={translate_ui("刷新任务")} onClick={onRefresh}>
          <RefreshCw size={14} />
        </Button>
      </div>
      {shown_error !== "" && (
        <p className="project-task-error" role="alert">
          {translate_message(shown_error)}
        </p>
      )}
      {selected ? (
        <TaskDetail
          task={selected}
          project={project}
          results={results(selected)}
          time={task_time(selected.createdAt, language)}
          busy={busy}
          cancelling={cancelling === selected.id}
          onCancel={() => void cancel(selected)}
          onPreview={onPreview}
          onAdd={onAdd}
          onRefine={onRefine}
          onEditImage={onEditImage}
          onConversation={onConversation}
        />
      ) : (
        <>
          <div className="project-task-filters" role="group" aria-label={translate_ui("任务筛选")}>
            {FILTERS.map((choice) => (
              <Button
                key={choice.key}
                variant="ghost"
                size="xs"
                aria-pressed={filter === choice.key}
                onClick={() => set_filter(choice.key)}
              >
                {translate_ui(choice.label)}
              </Button>
            ))}
          </div>
          {filter_tasks(tasks, filter).length === 0 ? (
            <div className="project-task-empty">
              <p>{translate_ui("暂无任务")}</p>
              <p>{translate_ui("对话中发起的图片、视频、音乐和 MG 生成任务会显示在这里。")}</p>
            </div>
          ) : (
            <ul className="project-task-list">
              {filter_tasks(tasks, filter).map((task) => (
                <li key={task.id}>
                  <button
                    type="button"
                    className="project-task-row"
                    onClick={() => {
                      set_selected_id(task.id);
                      set_action_error("");
                    }}
                  >
                    <KindIcon kind={task.kind} />
                    <span className="project-task-row-text">
                      <strong className="project-task-title">{task_title(task)}</strong>
                      <span className="project-task-meta">
                        {task.title.trim() !== "" && (
                          <span className="project-task-kind">{kind_name(task.kind)}</span>
                        )}
                        <StateBadge task={task} />
                        <span className="project-task-time">
                          {task_time(task.createdAt, language)}
                        </span>
                      </span>
                      {task.progress !== undefined && <Progress value={task.progress} />}
                    </span>
                    <ChevronRight size={14} aria-hidden="true" />
                  </button>
                </li>
              ))}
            </ul>
          )}
        </>
      )}
    </section>
  );
}

function TaskDetail({
  task,
  project,
  results,
  time,
  busy,
  cancelling,
  onCancel,
  onPreview,
  onAdd,
  onRefine,
  onEditImage,
  onConversation,
}: {
  task: ProjectTask;
  project: ProjectTasksDrawerProps["project"];
  results: Asset[];
  time: string;
  busy: boolean;
  cancelling: boolean;
  onCancel: () => void;
  onPreview: (assetId: string) => void;
  onAdd: (assetId: string) => void;
  onRefine: (task: ProjectTask) => void;
  onEditImage: (job: CloudGenerationJob) => void;
  onConversation: (requestId: string) => void;
}) {
  const job = task.image;
  const render: Job | undefined = task.native;
  const running_render = render !== undefined && task.state === "running";
  const can_edit_image =
    job !== undefined &&
    task.kind === "image" &&
    task.state !== "running" &&
    task.state !== "attention";
  const can_refine = task.kind === "graphics" && task.state === "done" && results.length > 0;
  return (
    <div className="project-task-detail">
      <div className="project-task-detail-heading">
        <span className="project-task-kind">{kind_name(task.kind)}</span>
        <StateBadge task={task} />
      </div>
      <h3>{task_title(task)}</h3>
      {time !== "" && <p className="project-task-time">{time}</p>}
      {job && generation_summary(job, task.kind === "image") !== "" && (
        <p className="project-task-summary">{generation_summary(job, task.kind === "image")}</p>
      )}
      {task.progress !== undefined && (
        <p className="project-task-percent">
          <Progress value={task.progress} />
          <span>{Math.round(task.progress * 100)}%</span>
        </p>
      )}
      {running_render && render.message && (
        <p className="project-task-message">{translate_message(render.message)}</p>
      )}
      {task.error && <p className="project-task-error">{translate_message(task.error)}</p>}
      {task.state === "attention" && (
        <p className="project-task-note">{translate_ui("提交结果待核对，请刷新状态后再操作。")}</p>
      )}
      {project && results.length > 0 && (
        <div className="project-task-results">
          <AssetResultList
            project={project}
            ids={results.map((asset) => asset.id)}
            onPreview={onPreview}
            onAdd={onAdd}
            busy={busy}
          />
        </div>
      )}
      <div className="project-task-actions">
        {task.requestId && (
          <Button variant="outline" size="sm" onClick={() => onConversation(task.requestId!)}>
            {translate_ui("查看对应对话")}
          </Button>
        )}
        {running_render && (
          <Button variant="outline" size="sm" disabled={cancelling} onClick={onCancel}>
            {translate_ui("取消任务")}
          </Button>
        )}
        {can_edit_image && (
          <Button variant="outline" size="sm" onClick={() => onEditImage(job)}>
            {translate_ui(task.state === "failed" ? "修改后重试" : "继续完善")}
          </Button>
        )}
        {can_refine && (
          <Button variant="outline" size="sm" onClick={() => onRefine(task)}>
            {translate_ui("交给助手完善")}
          </Button>
        )}
      </div>
    </div>
  );
}
