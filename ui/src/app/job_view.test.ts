// @vitest-environment jsdom
import { beforeEach, expect, test } from "vitest";

import type { Job } from "../project/app_data";
import {
  job_cancelled_text,
  job_failure_label,
  read_announced_jobs,
  remember_announced_job,
} from "./job_view";

const job = (kind: string) => ({ id: "j", projectId: "p", kind, status: "error" }) as Job;

test.each([
  ["export", "导出"],
  ["transcribe", "转录"],
  ["graphics", "动画渲染"],
  ["graphics-cache", "动画渲染"],
  // A stock download is no export.
  ["asset-download", "素材下载"],
  ["something-new", "后台任务"],
])("a failed %s job is reported as %s", (kind, label) => {
  expect(job_failure_label(job(kind))).toBe(label);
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
