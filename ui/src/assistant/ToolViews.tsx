// The views of tool calls and of the running turn: a group of calls as an execution record, one
// row per call, the run status line and the permission prompt under the live reply.

import { CircleAlert, Check, LoaderCircle, Square, X } from "lucide-react";
import { createContext, useContext } from "react";

import { translate_message, translate_ui } from "../i18n/translate";
import { use_page } from "../project/page_store";
import { format_turn_duration } from "./chat_history";
import {
  command_of_input,
  execution_summary,
  permission_option_label,
  shown_tool_part,
  tool_call_details,
  tool_call_label,
  tool_item_label,
  tool_part_status_label,
  tool_status_label,
  type MessagePart,
  type ToolPart,
} from "./tool_presentation";

export type PermissionOption = { optionId: string; name?: string; kind?: string };
export type PendingPermission = {
  token: string;
  toolCall?: {
    title?: string;
    toolName?: string;
    name?: string;
    kind?: string;
    rawInput?: unknown;
  };
  options: PermissionOption[];
};

/** What the live message reads of the panel while a turn runs. */
export type RunContextValue = {
  statusText: string;
  elapsed: number;
  idle: number;
  stopping: boolean;
  permissionBusy: boolean;
  permission: PendingPermission | undefined;
  liveParts: readonly MessagePart[];
  answer: (optionId: string | null) => void;
};

export const RunContext = createContext<RunContextValue | undefined>(undefined);

const IDLE_NOTICE_SECONDS = 30;
const SAFETY_REVIEW = "操作安全审核";

export function ToolStatusIcon({ status }: { status: string }) {
  if (status === "completed") return <Check className="tool-status-icon completed" size={14} />;
  if (status === "failed" || status === "partial")
    return <X className="tool-status-icon failed" size={14} />;
  if (status === "in_progress") return <LoaderCircle className="tool-status-icon spin" size={14} />;
  return <Square className="tool-status-icon stopped" size={12} />;
}

export function ToolCallRow({ part }: { part: ToolPart }) {
  const details = tool_call_details(part);
  const head = (
    <>
      <ToolStatusIcon status={part.status} />
      <span className="tool-call-label">{tool_item_label(part)}</span>
      <span className="tool-call-status">{tool_part_status_label(part)}</span>
    </>
  );
  if (!details)
    return (
      <div className="tool-call" data-status={part.status}>
        {head}
      </div>
    );
  return (
    <details className="tool-call" data-status={part.status}>
      <summary>{head}</summary>
      <pre className="tool-call-details">{details}</pre>
    </details>
  );
}

export function ExecutionRecord({ tools: parts }: { tools: readonly ToolPart[] }) {
  // A call is shown with the end of the job it started, which the page's job list follows.
  const jobs = use_page((state) => state.data?.jobs);
  const tools = parts.map((part) => shown_tool_part(part, jobs));
  const summary = execution_summary(tools);
  const status_label =
    tools.length === 1 ? tool_part_status_label(tools[0]) : tool_status_label(summary.status);
  const many = tools.length > 1;
  let counts: React.ReactNode = null;
  if (!many) counts = <span className="execution-status">{status_label}</span>;
  else if (summary.failed > 0)
    counts = (
      <span className="execution-failed">
        {summary.failed} {translate_ui("项失败")}
      </span>
    );
  else if (summary.unfinished > 0)
    counts = (
      <span className="execution-status">
        {summary.unfinished} {translate_ui("项未完成")}
      </span>
    );
  else if (summary.status !== "completed")
    counts = <span className="execution-status">{status_label}</span>;
  const trailing =
    many && summary.active && (summary.failed > 0 || summary.unfinished > 0) ? (
      <span className="execution-status">{tool_status_label(summary.active.status)}</span>
    ) : null;
  return (
    <details className="execution-record" data-active={summary.active ? "" : undefined}>
      <summary
        aria-label={translate_ui("{0}，{1} 次调用，{2}", [
          summary.fullLabel,
          tools.length,
          status_label,
        ])}
      >
        <ToolStatusIcon status={summary.status} />
        <span className="execution-label" title={summary.fullLabel}>
          {summary.label}
        </span>
        {many && (
          <span className="execution-count">
            {tools.length} {translate_ui("次")}
          </span>
        )}
        {counts}
        {trailing}
      </summary>
      <div className="execution-rows">
        {tools.map((part) => (
          <ToolCallRow key={part.id} part={part} />
        ))}
      </div>
    </details>
  );
}

function run_label(run: RunContextValue): string {
  if (run.stopping) return translate_ui("正在停止…");
  if (run.permission) return translate_ui("等待你确认");
  if (run.statusText) return run.statusText;
  const running = [...run.liveParts]
    .reverse()
    .find((part): part is ToolPart => part.kind === "tool" && part.status === "in_progress");
  if (running) {
    const label = tool_item_label(running);
    return label === translate_ui(SAFETY_REVIEW)
      ? translate_ui("正在审核操作")
      : translate_ui("正在{0}", [label]);
  }
  if (run.liveParts.some((part) => part.kind === "text")) return translate_ui("正在回复");
  return translate_ui("正在处理请求");
}

export function RunStatus() {
  const run = useContext(RunContext);
  if (!run) return null;
  const waiting_long = !run.permission && !run.stopping && run.idle >= IDLE_NOTICE_SECONDS;
  const shown = waiting_long ? translate_ui("正在等待回复") : translate_message(run_label(run));
  const animated = run.idle < IDLE_NOTICE_SECONDS && !run.permission && !run.stopping;
  const duration = format_turn_duration(run.elapsed);
  return (
    <div className="run-status" role="group" aria-label={translate_ui("本轮执行状态")}>
      <div className="run-status-line">
        {run.permission ? (
          <CircleAlert size={14} className="run-status-icon attention" />
        ) : run.stopping ? (
          <Square size={12} className="run-status-icon" />
        ) : (
          <LoaderCircle size={14} className="run-status-icon spin" />
        )}
        <span
          className="run-status-text"
          aria-live="polite"
          data-active={animated ? "" : undefined}
        >
          {shown}
        </span>
        <span className="run-status-elapsed" aria-label={translate_ui("已用时 {0}", [duration])}>
          {duration}
        </span>
      </div>
      {waiting_long && (
        <p className="run-status-note">
          {translate_ui("暂未收到新的进度，仍在等待回复。你可以停止本轮。")}
        </p>
      )}
    </div>
  );
}

export function PermissionPrompt() {
  const run = useContext(RunContext);
  const permission = run?.permission;
  if (!run || !permission) return null;
  const call = permission.toolCall ?? {};
  const title = call.title || "执行操作";
  const name = call.toolName || call.name;
  const command = command_of_input(call.rawInput);
  const label = tool_call_label(title, name, call.kind, command);
  const details = tool_call_details({
    kind: "tool",
    id: permission.token,
    title,
    name,
    toolKind: call.kind,
    command,
    status: "pending",
    detail: "",
  });
  const raw = JSON.stringify(call.rawInput ?? {}, null, 2);
  const disabled = run.permissionBusy || run.stopping;
  return (
    <div className="permission-prompt" role="alert">
      <p className="permission-heading">{translate_ui("需要你确认")}</p>
      <p className="permission-label">{label}</p>
      <details className="permission-details">
        <summary>{translate_ui("查看操作详情")}</summary>
        <pre>{details ? `${details}\n${raw}` : raw}</pre>
      </details>
      <div className="permission-actions">
        {permission.options.map((option) => (
          <button
            key={option.optionId}
            type="button"
            className="permission-option"
            disabled={disabled}
            onClick={() => run.answer(option.optionId)}
          >
            {permission_option_label(option)}
          </button>
        ))}
        <button
          type="button"
          className="permission-cancel"
          disabled={disabled}
          onClick={() => run.answer(null)}
        >
          {translate_ui("取消")}
        </button>
      </div>
    </div>
  );
}
