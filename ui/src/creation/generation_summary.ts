// The one-line summary under a generation job: its model, picture shape and amount, as far as
// the job names them, and the names of a job's states. Shared by the image tab's job cards and
// the project tasks list.

import { translate_ui } from "../i18n/translate";
import type { CloudGenerationJob } from "../project/generation_types";

/** A generation job's state as the page names it, untranslated. */
export const GENERATION_STATUS_NAMES: Record<string, string> = {
  pending: "排队中",
  processing: "生成中",
  submitting: "正在提交",
  success: "已生成",
  failed: "生成失败",
  submission_unknown: "提交状态待核对",
};

/** The job's model (by its name, else by the name the model catalog `models` gives its id, else
 * by its id), aspect ratio and, for a picture job, "{0} 张" with its count (`default_count` when it
 * has none), else "{0} 秒" with its duration, joined by " · ". A member the job leaves blank adds
 * no empty field between the dots. */
export function generation_summary(
  job: CloudGenerationJob,
  pictures: boolean,
  default_count?: number,
  models: readonly { id: string; name?: string }[] = [],
): string {
  const text = (part: unknown) => (typeof part === "string" ? part.trim() : "");
  const id = text(job.modelId);
  const listed = id === "" ? "" : text(models.find((model) => model.id === id)?.name);
  const shown = [text(job.modelName) || listed || id, text(job.aspectRatio)];
  const count = job.imageCount ?? default_count;
  if (pictures) {
    // English counts one picture in the singular.
    if (count !== undefined) shown.push(translate_ui(count === 1 ? "1 张" : "{0} 张", [count]));
  } else if (job.duration !== undefined) shown.push(translate_ui("{0} 秒", [job.duration]));
  return shown.filter((part) => part !== "").join(" · ");
}
