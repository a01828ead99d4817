// What the top bar's export button and the floating job card show for the open project's newest
// job. Pure, so that the order of the rules is tested apart from the drawing.

import type { Project } from "../project/project_types";
import { current_job, type Job } from "../project/app_data";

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

const FAILURE_LABELS: Readonly<Record<string, string>> = {
  export: "导出",
  transcribe: "转录",
  graphics: "动画渲染",
  "graphics-cache": "动画渲染",
  "asset-download": "素材下载",
};

/** The label under which a failed job is reported: its kind's name, "后台任务" for a kind this
 * page does not know. */
export function job_failure_label(job: Job): string {
  return FAILURE_LABELS[job.kind] ?? "后台任务";
}

/** The notice of a cancelled job. */
export function job_cancelled_text(job: Job): string {
  return job.kind === "export" ? "导出已取消" : "任务已取消";
}

const ended = (job: Job) => job.status === "error" || job.status === "cancelled";

/** The ids of the jobs that had ended already in the first list a window sees. */
export function jobs_ended_at_start(jobs: readonly Job[]): Set<string> {
  return new Set(jobs.filter(ended).map((job) => job.id));
}

/** The failed or cancelled jobs of the open project to announce now, oldest first: its newest job
 * (an end from an earlier run is told once when the project opens), and every job that ended
 * since the window started, although a newer one has started since (an agent that goes on to
 * its next import). Frame-cache renders and jobs already announced never count. */
export function jobs_to_announce(
  jobs: readonly Job[],
  project_id: string | undefined,
  ended_at_start: ReadonlySet<string>,
  announced: ReadonlySet<string>,
): Job[] {
  const newest = current_job(jobs, project_id);
  return jobs
    .filter(
      (job) =>
        job.projectId === project_id &&
        job.kind !== "graphics-cache" &&
        ended(job) &&
        !announced.has(job.id) &&
        (job === newest || !ended_at_start.has(job.id)),
    )
    .reverse();
}

const ANNOUNCED_KEY = "vantory.announcedJobs";
// Enough for every job a project list keeps; the oldest ids go first.
const ANNOUNCED_LIMIT = 200;

/** The ids of the jobs whose end was already announced, by this window or an earlier one: the
 * jobs of the bootstrap's list come back on every start, and their end is told once. */
export function read_announced_jobs(): Set<string> {
  try {
    const stored: unknown = JSON.parse(localStorage.getItem(ANNOUNCED_KEY) ?? "[]");
    return new Set(
      Array.isArray(stored) ? stored.filter((id): id is string => typeof id === "string") : [],
    );
  } catch {
    return new Set();
  }
}

/** Adds a job to the announced ones, in memory and in storage. */
export function remember_announced_job(announced: Set<string>, job_id: string): void {
  announced.add(job_id);
  try {
    localStorage.setItem(ANNOUNCED_KEY, JSON.stringify([...announced].slice(-ANNOUNCED_LIMIT)));
  } catch {
    // The set in memory still keeps this window from saying it twice.
  }
}
