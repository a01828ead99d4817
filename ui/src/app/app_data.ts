// The application data the frame holds (the bootstrap reply, kept current by refreshes) and the
// pure rules that change it. A refresh and an action may race; whichever carries the higher
// revision of a project wins, so a slow poll never undoes what an action just stored.

import { clean_error_message } from "../bridge/error_text";
import { translate_message, translate_ui } from "../i18n/translate";
import type { Project } from "../timeline/timeline_types";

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
};

export type AppData = {
  mediaBaseUrl?: string | null;
  appVersion?: string;
  projects: Project[];
  jobs: Job[];
  [member: string]: unknown;
};

/** The data after a refresh reply: the reply's members over the old ones, except that a project
 * the frame holds with a higher revision is kept. A reply before the bootstrap is dropped. */
export function merge_refresh(
  old: AppData | undefined,
  reply: Partial<AppData> | null | undefined,
): AppData | undefined {
  if (!old) return undefined;
  if (!reply || typeof reply !== "object") return old;
  const held = new Map(old.projects.map((project) => [project.id, project]));
  const merged: AppData = { ...old, ...reply } as AppData;
  if (Array.isArray(reply.projects)) {
    merged.projects = reply.projects.map((project) => {
      const kept = held.get(project.id);
      return kept && kept.revision > project.revision ? kept : project;
    });
  } else merged.projects = old.projects;
  if (!Array.isArray(reply.jobs)) merged.jobs = old.jobs;
  return merged;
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

/** The notice for a failure reported under `label`: the message, with "<label>失败：" in front
 * unless it already starts that way; a transcription that heard no speech gets its own text. */
export function error_notice(label: string, error: unknown): string {
  const message = clean_error_message(error);
  if (label === "转录" && message.includes(NO_SPEECH))
    return translate_ui("转录未完成：这次没有识别出语音。请检查所选轨道后重试。");
  if (message.startsWith(`${label}失败`)) return translate_message(message);
  // The prefix is the page's own text, the message the core's: each through the catalog.
  return translate_ui("{0}失败：", [translate_ui(label)]) + translate_message(message);
}
