// @vitest-environment jsdom
import { beforeEach, expect, test } from "vitest";

import { set_language } from "../i18n/language";
import { translate_ui } from "../i18n/translate";
import type { Job } from "../project/app_data";
import {
  job_cancelled_text,
  job_failure_label,
  jobs_ended_at_start,
  jobs_to_announce,
  read_announced_jobs,
  remember_announced_job,
} from "./job_view";

const job = (kind: string) => ({ id: "j", projectId: "p", kind, status: "error" }) as Job;

// Every kind of job the core starts, and one it may start later.
test.each([
  ["export", "导出", "Export"],
  ["transcribe", "转录", "Transcription"],
  ["graphics", "动画渲染", "Animation render"],
  ["graphics-cache", "动画渲染", "Animation render"],
  // A stock download is no export.
  ["asset-download", "素材下载", "Media download"],
  ["something-new", "后台任务", "Background task"],
])("a failed %s job is reported as %s / %s", (kind, label, english) => {
  expect(job_failure_label(job(kind))).toBe(label);
  set_language("en");
  expect(translate_ui(job_failure_label(job(kind)))).toBe(english);
  set_language("zh");
});

test("a cancelled export names the export, any other job the task", () => {
  expect(job_cancelled_text(job("export"))).toBe("导出已取消");
  expect(job_cancelled_text(job("asset-download"))).toBe("任务已取消");
});

beforeEach(() => localStorage.clear());

test("an announced job stays announced for the next window, and bad storage counts as none", () => {
  const first = read_announced_jobs();
  expect(first.size).toBe(0);
  remember_announced_job(first, "j-1");
  expect(read_announced_jobs()).toEqual(new Set(["j-1"]));
  localStorage.setItem("vantory.announcedJobs", "{not json");
  expect(read_announced_jobs().size).toBe(0);
  localStorage.setItem("vantory.announcedJobs", JSON.stringify(["a", 3, null]));
  expect(read_announced_jobs()).toEqual(new Set(["a"]));
});

const listed = (id: string, status: string, extra: Partial<Job> = {}) =>
  ({ id, projectId: "p", kind: "asset-download", status, ...extra }) as Job;

// Lists as the core gives them, newest first.
test.each([
  [
    "an earlier run's ends: only the newest job's, once",
    [listed("b", "error"), listed("a", "error")],
    [listed("b", "error"), listed("a", "error")],
    [],
    ["b"],
  ],
  [
    "a download that failed while the agent had started the next one",
    [listed("a", "running")],
    [listed("b", "running"), listed("a", "error")],
    [],
    ["a"],
  ],
  [
    "two that ended since the start, told oldest first",
    [],
    [listed("c", "done"), listed("b", "cancelled"), listed("a", "error")],
    [],
    ["a", "b"],
  ],
  [
    "already announced, another project's and a frame-cache render",
    [],
    [
      listed("d", "error", { kind: "graphics-cache" }),
      listed("c", "error", { projectId: "q" }),
      listed("b", "error"),
    ],
    ["b"],
    [],
  ],
])("%s", (_, at_start, now, announced, told) => {
  const ended = jobs_ended_at_start(at_start);
  expect(jobs_to_announce(now, "p", ended, new Set(announced)).map((job) => job.id)).toEqual(told);
});
