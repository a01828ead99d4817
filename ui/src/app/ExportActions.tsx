// The export button of the top bar and the floating card of a transcription or motion-graphic
// render. Both only draw the newest job record of the open project; the frame owns the actions.

import { ArrowUpRight, Check, Download, LoaderCircle, X } from "lucide-react";
import type { MouseEvent } from "react";

import { translate_ui } from "../i18n/translate";
import type { Project } from "../project/project_types";
import type { Job } from "../project/app_data";
import { export_button_state, job_card_visible } from "./job_view";
import { Button } from "../shared/button";

type ExportActionsProps = {
  job: Job | undefined;
  project: Project | undefined;
  dismissed: ReadonlySet<string>;
  busy: boolean;
  playableDuration: number;
  onExport: () => void;
  onCancel: (job: Job, label: string) => void;
  onReveal: (path: string, label: string) => void;
  onDismiss: (jobId: string) => void;
};

/** A control inside a button whose click does not reach the button. */
function InnerControl({ title, onActivate }: { title: string; onActivate: () => void }) {
  const activate = (event: MouseEvent) => {
    event.stopPropagation();
    onActivate();
  };
  return (
    <span
      className="export-cancel"
      role="button"
      title={title}
      aria-label={title}
      onClick={activate}
    >
      <X size={14} />
    </span>
  );
}

export function ExportActions({
  job,
  project,
  dismissed,
  busy,
  playableDuration,
  onExport,
  onCancel,
  onReveal,
  onDismiss,
}: ExportActionsProps) {
  const state = export_button_state(job, project, dismissed);
  const cannot_export = playableDuration === 0 || busy;

  if (state.kind === "running") {
    const revision = state.job.projectRevision;
    return (
      <div className="project-output-actions">
        <button
          type="button"
          className="export-button exporting"
          title={translate_ui("正在导出项目 v{0}", [revision])}
        >
          <span className="export-progress" style={{ width: `${state.percent}%` }} />
          <LoaderCircle size={16} className="spin" />
          <span>
            {translate_ui("导出中 v")}
            {revision} · {state.percent}%
          </span>
          <InnerControl
            title={translate_ui("取消导出")}
            onActivate={() => onCancel(state.job, "取消导出")}
          />
        </button>
      </div>
    );
  }
  if (state.kind === "stale") {
    const output = state.job.output ?? "";
    return (
      <div className="project-output-actions">
        <div className="export-actions">
          <button
            type="button"
            className="export-previous"
            title={output}
            onClick={() => onReveal(output, "打开旧版文件位置")}
          >
            v{state.job.projectRevision} {translate_ui("文件")}
            <ArrowUpRight size={14} />
          </button>
          <button
            type="button"
            className="export-button"
            title={translate_ui("当前项目为 v{0}，上次导出为 v{1}", [
              project?.revision,
              state.job.projectRevision,
            ])}
            disabled={cannot_export}
            onClick={onExport}
          >
            <Download size={16} />
            {translate_ui("导出当前版本")}
          </button>
        </div>
      </div>
    );
  }
  if (state.kind === "done") {
    const output = state.job.output ?? "";
    return (
      <div className="project-output-actions">
        <button
          type="button"
          className="export-button"
          title={output}
          onClick={() => onReveal(output, "打开文件位置")}
        >
          <Check size={16} />
          <span>
            {" v"}
            {state.job.projectRevision} {translate_ui("已导出 · 查看文件")}
          </span>
          <InnerControl title={translate_ui("关闭")} onActivate={() => onDismiss(state.job.id)} />
        </button>
      </div>
    );
  }
  return (
    <div className="project-output-actions">
      <button type="button" className="export-button" disabled={cannot_export} onClick={onExport}>
        <Download size={16} />
        {translate_ui("导出视频")}
      </button>
    </div>
  );
}

type JobCardProps = {
  job: Job | undefined;
  project: Project | undefined;
  dismissed: ReadonlySet<string>;
  onCancel: (job: Job, label: string) => void;
  onDismiss: (jobId: string) => void;
};

export function JobCard({ job, project, dismissed, onCancel, onDismiss }: JobCardProps) {
  if (!job_card_visible(job, project, dismissed)) return null;
  const graphics = job.kind === "graphics";
  const running = job.status === "running";
  let text: string;
  let button_title: string;
  let action: () => void;
  if (running) {
    text = job.message || translate_ui(graphics ? "正在渲染动画" : "正在转录");
    button_title = translate_ui(graphics ? "取消动画渲染" : "取消任务");
    action = () => onCancel(job, graphics ? "取消动画渲染" : "停止转录");
  } else {
    text = translate_ui(graphics ? "动画渲染完成" : "文稿已生成");
    button_title = translate_ui("关闭");
    action = () => onDismiss(job.id);
  }
  return (
    <div className="job-float">
      <div className={`job-card ${job.status}`} role="status">
        <div className="job-card-row">
          {running ? (
            <LoaderCircle size={16} className="spin job-icon" />
          ) : (
            <Check size={16} className="job-icon" />
          )}
          <span className="job-text">{text}</span>
          <Button variant="icon" label={button_title} onClick={action}>
            <X size={14} />
          </Button>
        </div>
        {running && <progress className="job-progress" value={job.progress ?? 0} max={1} />}
      </div>
    </div>
  );
}
