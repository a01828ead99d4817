// The assistant side's header: the tab strip between the assistant chat and the generation
// workspaces, and the button of the project's task list.

import { ListTodo, LoaderCircle } from "lucide-react";
import { useRef, type KeyboardEvent } from "react";

import { translate_ui } from "../i18n/translate";

export type CreationTabKey = "assistant" | "image" | "video" | "audio" | "graphics";
export type TaskSummary = { state?: string };

const TABS: readonly { key: CreationTabKey; label: string }[] = [
  { key: "assistant", label: "AI" },
  { key: "image", label: "图片" },
  { key: "video", label: "视频" },
  { key: "audio", label: "音频" },
  { key: "graphics", label: "MG" },
];

/** The tasks button's count and title: running tasks first, then those needing attention, else
 * every task. */
export function task_badge(tasks: readonly TaskSummary[]): { count: number; title: string } {
  const running = tasks.filter((task) => task.state === "running").length;
  const attention = tasks.filter((task) => task.state === "attention").length;
  const count = running || attention || tasks.length;
  if (running > 0) return { count, title: translate_ui("{0} 进行中", [running]) };
  if (attention > 0) return { count, title: translate_ui("{0} 需要处理", [attention]) };
  return { count, title: translate_ui("项目任务") };
}

export function CreationTabs({
  value,
  onChange,
  tasks,
  tasksOpen,
  onTasks,
  agentRunning,
  showGenerationTabs = false,
}: {
  value: CreationTabKey;
  onChange: (key: CreationTabKey) => void;
  tasks: readonly TaskSummary[];
  tasksOpen: boolean;
  onTasks: () => void;
  agentRunning: boolean;
  showGenerationTabs?: boolean;
}) {
  const shown = showGenerationTabs ? TABS : TABS.slice(0, 1);
  const buttons = useRef(new Map<CreationTabKey, HTMLButtonElement>());
  const badge = task_badge(tasks);

  const on_key_down = (event: KeyboardEvent) => {
    const index = Math.max(
      0,
      shown.findIndex((tab) => tab.key === value),
    );
    let next: number | undefined;
    if (event.key === "ArrowLeft") next = (index - 1 + shown.length) % shown.length;
    else if (event.key === "ArrowRight") next = (index + 1) % shown.length;
    else if (event.key === "Home") next = 0;
    else if (event.key === "End") next = shown.length - 1;
    if (next === undefined) return;
    event.preventDefault();
    const key = shown[next].key;
    onChange(key);
    buttons.current.get(key)?.focus();
  };

  return (
    <div className="creation-tabs">
      <div role="tablist" aria-label={translate_ui("创作工作区")} onKeyDown={on_key_down}>
        {shown.map((tab) => {
          const selected = !tasksOpen && tab.key === value;
          return (
            <button
              key={tab.key}
              ref={(element) => {
                if (element) buttons.current.set(tab.key, element);
                else buttons.current.delete(tab.key);
              }}
              type="button"
              role="tab"
              id={`creation-tab-${tab.key}`}
              aria-selected={selected}
              aria-controls={`creation-panel-${tab.key}`}
              tabIndex={selected ? 0 : -1}
              onClick={() => onChange(tab.key)}
            >
              {tab.key === "assistant" || tab.key === "graphics"
                ? tab.label
                : translate_ui(tab.label)}
              {tab.key === "assistant" && agentRunning && (
                <LoaderCircle
                  size={12}
                  className="spin"
                  role="img"
                  aria-label={translate_ui("助手正在处理请求")}
                />
              )}
            </button>
          );
        })}
      </div>
      <button
        type="button"
        className={tasksOpen ? "creation-tasks selected" : "creation-tasks"}
        aria-label={translate_ui("查看项目任务")}
        aria-expanded={tasksOpen}
        aria-controls="project-task-workspace"
        title={badge.title}
        onClick={onTasks}
      >
        <ListTodo size={14} />
        {translate_ui("任务")}
        {badge.count > 0 && <span className="creation-badge">{badge.count}</span>}
      </button>
    </div>
  );
}
