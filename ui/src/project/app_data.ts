// The application data the frame holds (the bootstrap reply, kept current by refreshes) and the
// pure rules that change it. A refresh and an action may race; whichever carries the higher
// revision of a project wins, so a slow poll never undoes what an action just stored.

import { clean_error_message, describe_failure, type FailureText } from "../bridge/error_text";
import { translate_ui } from "../i18n/translate";
import { is_unreadable_project, type Project, type UnreadableProject } from "./project_types";

export type JobStatus = "running" | "done" | "error" | "cancelled";

/** A background job record of the core, as every refresh reply lists them. */
export type Job = {
  id: string;
  projectId: string;
  kind: string;
  status: JobStatus;
  progress?: number;
  message?: string;
  output?: string;
  error?: string;
  projectRevision?: number;
  renderRevision?: number;
  createdAt?: string;
  /** The agent request that started a render, when an agent did. */
  requestId?: string;
  /** A render's title and the asset it renders. */
  title?: string;
  assetId?: string;
};

export type AppData = {
  mediaBaseUrl?: string | null;
  appVersion?: string;
  /** False in a build without a release key: it cannot update itself. */
  updatesEnabled?: boolean;
  /** The projects that could be read: the only ones the screens open or change. */
  projects: Project[];
  /** The projects whose file the core cannot read, shown on the project list as such. */
  unreadableProjects?: UnreadableProject[];
  jobs: Job[];
  [member: string]: unknown;
};

/** A listing of the core split into the projects and the entries of unreadable ones. */
export function split_listing(listed: readonly unknown[]): {
  projects: Project[];
  unreadable: UnreadableProject[];
} {
  const projects: Project[] = [];
  const unreadable: UnreadableProject[] = [];
  for (const entry of listed) {
    if (is_unreadable_project(entry)) unreadable.push(entry);
    else if (entry !== null && typeof entry === "object") projects.push(entry as Project);
  }
  return { projects, unreadable };
}

/** The data after a refresh reply: the reply's members over the old ones, except that a project
 * the frame holds with the same or a higher revision is kept as it is held. A reply before the
 * bootstrap is dropped. A reply that changes nothing gives back `old` itself, and an unchanged
 * list or job record keeps its object, so that nothing that reads them renders again. */
export function merge_refresh(
  old: AppData | undefined,
  reply: Partial<AppData> | null | undefined,
): AppData | undefined {
  if (!old) return undefined;
  if (!reply || typeof reply !== "object") return old;
  let changed = false;
  const merged: AppData = { ...old };
  for (const [key, value] of Object.entries(reply)) {
    if (key === "projects" || key === "jobs" || key === "unreadableProjects") continue;
    if (!same_value(old[key], value)) {
      merged[key] = value;
      changed = true;
    }
  }
  if (Array.isArray(reply.projects)) {
    const listed = split_listing(reply.projects);
    const unreadable = listed.unreadable;
    if (!same_value(old.unreadableProjects ?? [], unreadable)) {
      merged.unreadableProjects = unreadable;
      changed = true;
    }
    const held = new Map(old.projects.map((project) => [project.id, project]));
    const projects = listed.projects.map((project) => {
      const kept = held.get(project.id);
      return kept && kept.revision >= project.revision ? kept : project;
    });
    if (!same_items(old.projects, projects, (a, b) => a === b)) {
      merged.projects = projects;
      changed = true;
    }
  }
  if (Array.isArray(reply.jobs)) {
    const jobs = reply.jobs.map((job, index) =>
      old.jobs[index] && same_value(old.jobs[index], job) ? old.jobs[index] : job,
    );
    if (!same_items(old.jobs, jobs, (a, b) => a === b)) {
      merged.jobs = jobs;
      changed = true;
    }
  }
  return changed ? merged : old;
}

function same_items<T>(a: readonly T[], b: readonly T[], same: (x: T, y: T) => boolean) {
  return a.length === b.length && a.every((item, index) => same(item, b[index]));
}

/** Equality of JSON values as a reply carries them (job records and small members). */
export function same_value(a: unknown, b: unknown): boolean {
  return a === b || JSON.stringify(a) === JSON.stringify(b);
}

function is_job(value: unknown): value is Job {
  if (value === null || typeof value !== "object") return false;
  const job = value as Record<string, unknown>;
  return typeof job.id === "string" && typeof job.projectId === "string";
}

/** The data after a "job-progress" event: the job record replaces the held one of its id, or
 * comes first when it is new. Anything that is not a job record changes nothing. */
export function merge_job_progress(
  data: AppData | undefined,
  payload: unknown,
): AppData | undefined {
  if (!data || !is_job(payload)) return data;
  const held = data.jobs.findIndex((job) => job.id === payload.id);
  const jobs =
    held < 0 ? [payload, ...data.jobs] : data.jobs.map((job, i) => (i === held ? payload : job));
  return { ...data, jobs };
}

/** The data with `project` at the front of the list, unless the list holds a newer revision. */
export function update_project(data: AppData | undefined, project: Project): AppData | undefined {
  if (!data) return data;
  const held = data.projects.find((candidate) => candidate.id === project.id);
  if (held && held.revision > project.revision) return data;
  return {
    ...data,
    projects: [project, ...data.projects.filter((candidate) => candidate.id !== project.id)],
  };
}

export function remove_project(data: AppData | undefined, projectId: string) {
  if (!data) return data;
  return { ...data, projects: data.projects.filter((project) => project.id !== projectId) };
}

/** The project with the selected id, else the first of the list. */
export function current_project(data: AppData | undefined, selectedId: string) {
  const projects = data?.projects ?? [];
  return projects.find((project) => project.id === selectedId) ?? projects[0];
}

/** The open project's newest job that the frame shows; frame-cache renders never count. */
export function current_job(jobs: readonly Job[], projectId: string | undefined): Job | undefined {
  if (!projectId) return undefined;
  return jobs.find((job) => job.projectId === projectId && job.kind !== "graphics-cache");
}

const NO_SPEECH = "未检测到语音";

/** The notice for a failure reported under `label`, with the raw text behind a network
 * failure's sentence as its details: the message, with "<label>失败：" in front unless it already
 * starts that way; a transcription that heard no speech gets its own text. */
export function failure_notice(label: string, error: unknown): FailureText {
  const message = clean_error_message(error);
  if (label === "转录" && message.includes(NO_SPEECH))
    return {
      message: translate_ui("转录未完成：这次没有识别出语音。请检查所选轨道后重试。"),
      details: "",
    };
  const failure = describe_failure(message);
  if (!failure.details && message.startsWith(`${label}失败`)) return failure;
  // The prefix is the page's own text, the message the core's: each through the catalog.
  return {
    ...failure,
    message: translate_ui("{0}失败：", [translate_ui(label)]) + failure.message,
  };
}

/** The text of `failure_notice`. */
export function error_notice(label: string, error: unknown): string {
  return failure_notice(label, error).message;
}
