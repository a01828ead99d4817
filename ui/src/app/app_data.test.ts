import { afterEach, beforeEach, describe, expect, test } from "vitest";

import { set_language } from "../i18n/language";
import type { Project } from "../project/project_types";
import {
  current_job,
  error_notice,
  failure_notice,
  merge_refresh,
  update_project,
  type AppData,
  type Job,
} from "../project/app_data";
import { export_button_state, job_card_visible } from "./job_view";

const project = (id: string, revision: number, extra: Partial<Project> = {}): Project => ({
  id,
  name: id,
  revision,
  updatedAt: "2026-01-01T00:00:00Z",
  ...extra,
});

const data = (projects: Project[], jobs: Job[] = []): AppData => ({
  appVersion: "1",
  projects,
  jobs,
});

const job = (extra: Partial<Job>): Job => ({
  id: "j",
  projectId: "p",
  kind: "export",
  status: "running",
  projectRevision: 3,
  ...extra,
});

describe("merge_refresh", () => {
  test("keeps a held project of a higher revision, takes the reply's order, jobs and members", () => {
    const old = data([project("a", 8), project("b", 2), project("gone", 1)], [job({})]);
    const merged = merge_refresh(old, {
      projects: [project("b", 3), project("a", 7, { name: "older" })],
      jobs: [],
      appVersion: "2",
    });
    expect(merged?.projects.map((p) => [p.id, p.revision, p.name])).toEqual([
      ["b", 3, "b"],
      ["a", 8, "a"],
    ]);
    expect(merged?.jobs).toEqual([]);
    expect(merged?.appVersion).toBe("2");
  });

  test.each([
    ["nothing changed", {}, { data: true, projects: true, jobs: true }],
    ["a job's progress", { progress: 0.5 }, { data: false, projects: true, jobs: false }],
    [
      "a new revision of one project",
      { revision: 3 },
      { data: false, projects: false, jobs: true },
    ],
  ])("a reply with %s keeps every object it does not change", (_, change, kept) => {
    const old = data([project("a", 2), project("b", 5)], [job({ progress: 0.25 })]);
    const reply = {
      projects: [project("a", "revision" in change ? change.revision : 2), project("b", 5)],
      jobs: [job({ progress: "progress" in change ? change.progress : 0.25 })],
    };
    const merged = merge_refresh(old, reply)!;
    expect(merged === old).toBe(kept.data);
    expect(merged.projects === old.projects).toBe(kept.projects);
    expect(merged.jobs === old.jobs).toBe(kept.jobs);
    // The project that stayed at its revision is the object the frame held.
    expect(merged.projects[1]).toBe(old.projects[1]);
    expect(merged.projects[0].revision).toBe(reply.projects[0].revision);
  });

  test("a reply before the bootstrap is dropped", () => {
    expect(merge_refresh(undefined, { projects: [project("a", 1)], jobs: [] })).toBeUndefined();
  });
});

test.each([
  ["a new project goes to the front", [project("a", 1)], project("b", 1), ["b:1", "a:1"]],
  [
    "a newer revision replaces and moves to the front",
    [project("a", 1), project("b", 4)],
    project("b", 5),
    ["b:5", "a:1"],
  ],
  [
    "an older revision changes nothing",
    [project("a", 1), project("b", 4)],
    project("b", 3),
    ["a:1", "b:4"],
  ],
])("update_project: %s", (_, projects, incoming, expected) => {
  const next = update_project(data(projects), incoming);
  expect(next?.projects.map((p) => `${p.id}:${p.revision}`)).toEqual(expected);
});

test("current_job skips frame-cache renders and other projects", () => {
  const jobs = [
    job({ id: "cache", kind: "graphics-cache" }),
    job({ id: "other", projectId: "q" }),
    job({ id: "mine" }),
    job({ id: "older" }),
  ];
  expect(current_job(jobs, "p")?.id).toBe("mine");
  expect(current_job(jobs, undefined)).toBeUndefined();
});

describe("error_notice", () => {
  beforeEach(() => set_language("zh"));
  afterEach(() => set_language("zh"));

  test.each([
    ["导出", "编码器退出", "导出失败：编码器退出"],
    ["导出", "导出失败：磁盘已满", "导出失败：磁盘已满"],
    [
      "导出",
      new Error("Error invoking remote method 'native_call': Error: 坏了"),
      "导出失败：坏了",
    ],
    ["转录", "未检测到语音", "转录未完成：这次没有识别出语音。请检查所选轨道后重试。"],
    ["动画渲染", "未检测到语音", "动画渲染失败：未检测到语音"],
  ])("%s with %s", (label, error, expected) => {
    expect(error_notice(label, error)).toBe(expected);
  });

  test.each([
    ["转录", "模型文件缺失", "Transcription failed: 模型文件缺失"],
    [
      "自动画重点",
      "项目已被其他操作更新，请刷新后重试",
      "Highlight key phrases failed: Another operation updated the project. Refresh and try again.",
    ],
    ["Reveal in file manager", "坏了", "Reveal in file manager failed: 坏了"],
  ])(
    "in English, %s's prefix and a core message of the catalog are English",
    (label, error, expected) => {
      set_language("en");
      expect(error_notice(label, error)).toBe(expected);
    },
  );

  test.each([
    ["zh", "转录失败：无法连接网络服务，请检查网络连接后重试。"],
    ["en", "Transcription failed: Could not connect. Check your network connection and try again."],
  ] as const)(
    "in %s a network failure reads as its sentence, the raw text kept apart",
    (language, text) => {
      set_language(language);
      const raw = "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server";
      expect(failure_notice("转录", new Error(`Error: ${raw}`))).toEqual({
        message: text,
        details: raw,
      });
    },
  );

  test("the no-speech text follows the interface language", () => {
    set_language("en");
    expect(error_notice("转录", "未检测到语音")).toBe(
      "No speech was recognized. Check the selected tracks and try transcribing again.",
    );
  });
});

describe("export button state", () => {
  const none = new Set<string>();
  test.each<[string, Job | undefined, Project, string]>([
    ["no job", undefined, project("p", 3), "idle"],
    ["a running export", job({ progress: 0.424 }), project("p", 3), "running"],
    [
      "a finished export of this render",
      job({ status: "done", renderRevision: 3 }),
      project("p", 5, { renderRevision: 3 }),
      "done",
    ],
    [
      "a finished export of an older render",
      job({ status: "done", renderRevision: 3 }),
      project("p", 5, { renderRevision: 4 }),
      "stale",
    ],
    [
      "without render revisions the revisions compare",
      job({ status: "done" }),
      project("p", 4),
      "stale",
    ],
    ["a failed export", job({ status: "error" }), project("p", 3), "idle"],
    ["a cancelled export", job({ status: "cancelled" }), project("p", 3), "idle"],
    ["a running transcription", job({ kind: "transcribe" }), project("p", 3), "idle"],
  ])("%s", (_, current, open, expected) => {
    expect(export_button_state(current, open, none).kind).toBe(expected);
  });

  test("a dismissed export no longer controls the button, and the percent is rounded", () => {
    expect(export_button_state(job({}), project("p", 3), new Set(["j"])).kind).toBe("idle");
    expect(export_button_state(job({ progress: 0.425 }), project("p", 3), none)).toMatchObject({
      percent: 43,
    });
  });

  test.each<[string, Partial<Job>, boolean]>([
    ["a running transcription", { kind: "transcribe" }, true],
    ["a finished render of this revision", { kind: "graphics", status: "done" }, true],
    [
      "a finished transcription of an older revision",
      { kind: "transcribe", status: "done", projectRevision: 2 },
      false,
    ],
    ["a failed transcription", { kind: "transcribe", status: "error" }, false],
    ["an export", {}, false],
    ["a frame-cache render", { kind: "graphics-cache" }, false],
  ])("job card: %s", (_, extra, shown) => {
    expect(job_card_visible(job(extra), project("p", 3), none)).toBe(shown);
  });
});
