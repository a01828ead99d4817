// @vitest-environment jsdom
import { beforeEach, expect, test } from "vitest";

import { set_language } from "../i18n/language";
import { translate_ui } from "../i18n/translate";
import type { Job } from "../project/app_data";
import {
  job_cancelled_text,
  job_failure_label,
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
