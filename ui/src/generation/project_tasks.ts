// The project's task list: motion-graphics renders that an agent request started and cloud
// generation jobs that an agent started, merged into one list, running ones first and the newest
// first within each state.

import type { Job } from "../project/app_data";
import type {
  CloudGenerationJob,
  ProjectTask,
  ProjectTaskState,
} from "../project/generation_types";
import type { Project } from "../project/project_types";

const RANK: Record<ProjectTaskState, number> = {
  running: 0,
  attention: 1,
  failed: 2,
  done: 3,
  cancelled: 3,
};

function render_state(status: string): ProjectTaskState {
  if (status === "running") return "running";
  if (status === "error") return "failed";
  if (status === "cancelled") return "cancelled";
  return "done";
}

function generation_state(status: unknown): ProjectTaskState {
  if (status === "pending" || status === "processing" || status === "submitting") return "running";
  if (status === "success") return "done";
  if (status === "failed") return "failed";
  return "attention";
}

const text_of = (value: unknown) => (typeof value === "string" ? value : "");

function render_task(project: Project, job: Job): ProjectTask {
  const asset_name = project.assets?.find((asset) => asset.id === job.assetId)?.name;
  const task: ProjectTask = {
    id: job.id,
    requestId: job.requestId,
    title: job.title || asset_name || "",
    kind: "graphics",
    state: render_state(job.status),
    status: text_of(job.message),
    createdAt: text_of(job.createdAt),
    assetIds: job.status === "done" && job.assetId ? [job.assetId] : [],
    native: job,
  };
  if (job.status === "running" && typeof job.progress === "number" && Number.isFinite(job.progress))
    task.progress = Math.min(1, Math.max(0, job.progress));
  if (job.error !== undefined) task.error = job.error;
  return task;
}

function generation_task(job: CloudGenerationJob): ProjectTask {
  const task: ProjectTask = {
    id: job.id,
    requestId: job.source?.requestId,
    title: text_of(job.prompt),
    kind: job.mediaType || "image",
    state: generation_state(job.status),
    status: text_of(job.status),
    createdAt: text_of(job.createdAt),
    assetIds: Array.isArray(job.assetIds) ? job.assetIds : [],
    image: job,
  };
  if (job.error !== undefined) task.error = job.error;
  return task;
}

/** The tasks of `project`: from the job records of the last refresh and the project's generation
 * jobs; none without a project. */
export function collect_project_tasks(
  project: Project | undefined,
  jobs: readonly Job[],
  generation_jobs: readonly CloudGenerationJob[],
): ProjectTask[] {
  if (!project) return [];
  const tasks = [
    ...jobs
      .filter((job) => job.projectId === project.id && job.kind === "graphics" && job.requestId)
      .map((job) => render_task(project, job)),
    ...generation_jobs
      .filter((job) => job.source?.origin === "agent")
      .map((job) => generation_task(job)),
  ];
  return tasks.sort(
    (a, b) =>
      RANK[a.state] - RANK[b.state] ||
      (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0),
  );
}
