// The records of the project's background work as the assistant side reads them: a cloud
// generation job as the generation tools answer it, and one entry of the project's task list,
// which merges motion-graphics renders and generation jobs that agents started.

import type { Job } from "./app_data";
import type { Project } from "./project_types";

/** Who asked for a paid request: origin "agent" (an agent turn, with its request id) or
 * "manual" (the user by hand). */
export type GenerationSource = { origin?: string; requestId?: string; toolCallId?: string };

/** A cloud generation job; members the page does not name pass through untouched. */
export type CloudGenerationJob = {
  id: string;
  status?: string;
  /** Absent means "image". */
  mediaType?: string;
  modelId?: string;
  modelName?: string;
  prompt?: string;
  aspectRatio?: string;
  imageCount?: number;
  duration?: number;
  createdAt?: string;
  error?: string;
  /** Set by the page's poller to the project it listed the job for. */
  projectId?: string;
  source?: GenerationSource | null;
  /** The assets a finished job imported. */
  assetIds?: string[];
  /** The project document after the import of a finished job's results. */
  project?: Project;
  [member: string]: unknown;
};

export type ProjectTaskKind = "graphics" | "image" | "video" | "music" | (string & {});
export type ProjectTaskState = "running" | "attention" | "failed" | "done" | "cancelled";

/** One task of the project, as the tasks list shows it. */
export type ProjectTask = {
  /** The job's id (the asset id for a refine request built from an asset). */
  id: string;
  /** The agent request that started it, when known. */
  requestId?: string;
  title: string;
  kind: ProjectTaskKind;
  state: ProjectTaskState;
  /** The job's own status text. */
  status: string;
  createdAt: string;
  /** A fraction from 0 to 1, while it is known. */
  progress?: number;
  assetIds: string[];
  error?: string;
  /** The render's job record, for motion-graphics tasks. */
  native?: Job;
  /** The generation job, for generation tasks. */
  image?: CloudGenerationJob;
};
