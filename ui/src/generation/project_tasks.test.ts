import { expect, test } from "vitest";

import type { Job } from "../project/app_data";
import type { CloudGenerationJob } from "../project/generation_types";
import type { Project } from "../project/project_types";
import { collect_project_tasks } from "./project_tasks";

const PROJECT = {
  id: "p1",
  name: "Demo",
  revision: 3,
  updatedAt: "2026-01-01T00:00:00Z",
  assets: [
    {
      id: "a1",
      kind: "image",
      name: "片头动画",
      path: "/tmp/a1.png",
      duration: 5,
      graphic: { templateId: "t1" },
    },
  ],
} satisfies Project;

const REQUEST = "5f0c8a52-7d0e-4a43-9d2b-1f7e3c2d9a10";

const render = (extra: Partial<Job>): Job => ({
  id: "j1",
  projectId: "p1",
  kind: "graphics",
  status: "running",
  requestId: REQUEST,
  createdAt: "2026-01-02T10:00:00Z",
  ...extra,
});

const generation = (extra: Partial<CloudGenerationJob>): CloudGenerationJob => ({
  id: "gen-1",
  status: "pending",
  prompt: "一只猫",
  createdAt: "2026-01-02T10:00:00Z",
  source: { origin: "agent", requestId: REQUEST, toolCallId: "call-1" },
  ...extra,
});

test("only agent-started renders and generation jobs of the project are tasks", () => {
  const tasks = collect_project_tasks(
    PROJECT,
    [
      render({ id: "agent-render" }),
      render({ id: "editor-render", requestId: undefined }),
      render({ id: "empty-request", requestId: "" }),
      render({ id: "other-project", projectId: "p2" }),
      render({ id: "export", kind: "export" }),
    ],
    [
      generation({ id: "gen-agent" }),
      generation({ id: "gen-manual", source: { origin: "manual" } }),
      generation({ id: "gen-unknown", source: null }),
    ],
  );
  expect(tasks.map((task) => task.id).sort()).toEqual(["agent-render", "gen-agent"]);
  expect(collect_project_tasks(undefined, [render({})], [generation({})])).toEqual([]);
});

test("a render task takes its state, progress, title and results from the job", () => {
  const cases: [string, Partial<Job>, Record<string, unknown>][] = [
    [
      "running past the end",
      { status: "running", progress: 1.4, message: "正在渲染", title: "开场" },
      { state: "running", progress: 1, status: "正在渲染", title: "开场", assetIds: [] },
    ],
    ["running below zero", { status: "running", progress: -0.2 }, { progress: 0 }],
    ["running without progress", { status: "running" }, { progress: undefined }],
    ["running with NaN", { status: "running", progress: Number.NaN }, { progress: undefined }],
    [
      "done without a title",
      { status: "done", progress: 1, title: "", assetId: "a1" },
      { state: "done", title: "片头动画", assetIds: ["a1"], progress: undefined, status: "" },
    ],
    [
      "done for a removed asset",
      { status: "done", assetId: "gone" },
      { title: "", assetIds: ["gone"] },
    ],
    [
      "failed",
      { status: "error", error: "渲染失败", assetId: "a1" },
      { state: "failed", error: "渲染失败", assetIds: [] },
    ],
    ["cancelled", { status: "cancelled" }, { state: "cancelled" }],
  ];
  for (const [name, job, expected] of cases) {
    const [task] = collect_project_tasks(PROJECT, [render(job)], []);
    const shown = Object.fromEntries(
      Object.keys(expected).map((key) => [key, task[key as keyof typeof task]]),
    );
    expect({ name, kind: task.kind, ...shown }).toEqual({ name, kind: "graphics", ...expected });
    expect(task.native?.id).toBe("j1");
  }
});

test("a generation task takes its state from the job's status", () => {
  const cases: [string | undefined, string][] = [
    ["pending", "running"],
    ["processing", "running"],
    ["submitting", "running"],
    ["success", "done"],
    ["failed", "failed"],
    ["expired", "attention"],
    ["submission_unknown", "attention"],
    [undefined, "attention"],
  ];
  for (const [status, state] of cases) {
    const [task] = collect_project_tasks(PROJECT, [], [generation({ status })]);
    expect([status, task.state]).toEqual([status, state]);
  }
  const [done] = collect_project_tasks(
    PROJECT,
    [],
    [generation({ status: "success", mediaType: "video", assetIds: ["a1"], error: "x" })],
  );
  expect(done).toMatchObject({
    id: "gen-1",
    requestId: REQUEST,
    title: "一只猫",
    kind: "video",
    status: "success",
    assetIds: ["a1"],
    error: "x",
  });
  expect(done.image?.id).toBe("gen-1");
  const [plain] = collect_project_tasks(PROJECT, [], [generation({ mediaType: undefined })]);
  expect(plain.kind).toBe("image");
});

test("running tasks come first, then attention, failed, and the finished newest first", () => {
  const tasks = collect_project_tasks(
    PROJECT,
    [
      render({ id: "render-done-old", status: "done", createdAt: "2026-01-01T08:00:00Z" }),
      render({ id: "render-running", status: "running", createdAt: "2026-01-01T07:00:00Z" }),
      render({ id: "render-cancelled", status: "cancelled", createdAt: "2026-01-03T08:00:00Z" }),
    ],
    [
      generation({ id: "gen-failed", status: "failed", createdAt: "2026-01-05T00:00:00Z" }),
      generation({ id: "gen-done-new", status: "success", createdAt: "2026-01-02T08:00:00Z" }),
      generation({ id: "gen-expired", status: "expired", createdAt: "2026-01-01T00:00:00Z" }),
      generation({ id: "gen-pending", status: "pending", createdAt: "2026-01-04T00:00:00Z" }),
    ],
  );
  expect(tasks.map((task) => task.id)).toEqual([
    "gen-pending",
    "render-running",
    "gen-expired",
    "gen-failed",
    "render-cancelled",
    "gen-done-new",
    "render-done-old",
  ]);
});
