// What the top bar's export button and the floating job card show for the open project's newest
// job. Pure, so that the order of the rules is tested apart from the drawing.

import type { Project } from "../project/project_types";
import type { Job } from "../project/app_data";

export type ExportButtonState =
  | { kind: "running"; job: Job; percent: number }
  | { kind: "stale"; job: Job }
  | { kind: "done"; job: Job }
  | { kind: "idle" };

/** Whole percent of a job's progress (0 when it has none). */
export function job_percent(job: Job): number {
  return Math.round((job.progress ?? 0) * 100);
}

export function export_button_state(
  job: Job | undefined,
  project: Project | undefined,
  dismissed: ReadonlySet<string>,
): ExportButtonState {
  if (!job || job.kind !== "export" || dismissed.has(job.id)) return { kind: "idle" };
  if (job.status === "running") return { kind: "running", job, percent: job_percent(job) };
  if (job.status !== "done") return { kind: "idle" };
  const exported = job.renderRevision ?? job.projectRevision;
  const now = project ? (project.renderRevision ?? project.revision) : undefined;
  return exported !== now ? { kind: "stale", job } : { kind: "done", job };
}

/** Whether the floating card shows the job: a running or freshly finished transcription or
 * motion-graphic render of the open project's current revision. */
export function job_card_visible(
  job: Job | undefined,
  project: Project | undefined,
  dismissed: ReadonlySet<string>,
): job is Job {
  if (!job || dismissed.has(job.id)) return false;
  if (job.kind !== "transcribe" && job.kind !== "graphics") return false;
  if (job.status === "running") return true;
  return job.status === "done" && project !== undefined && job.projectRevision === project.revision;
}

/** The label under which a failed job is reported. */
export function job_failure_label(job: Job): string {
  if (job.kind === "transcribe") return "转录";
  if (job.kind === "graphics") return "动画渲染";
  return "导出";
}
