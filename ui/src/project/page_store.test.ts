// @vitest-environment jsdom
import { afterEach, describe, expect, test, vi } from "vitest";

import type { PelmoraBridge } from "../bridge/native_bridge";
import { merge_job_progress, merge_refresh, type AppData, type Job } from "./app_data";
import { CLOUD_CHANGED, CREDITS_CHANGED, emit_page_event, on_page_event } from "./page_events";
import { create_page_store, POLL_MS, start_page_sync } from "./page_store";
import type { Project } from "./project_types";

const project = (id: string, revision: number): Project => ({
  id,
  name: id,
  revision,
  updatedAt: "2026-01-01T00:00:00Z",
});
const job = (id: string, progress: number): Job => ({
  id,
  projectId: "p",
  kind: "export",
  status: "running",
  progress,
});

afterEach(() => {
  delete window.pelmora;
  vi.useRealTimers();
});

describe("merge_job_progress", () => {
  const data: AppData = { projects: [], jobs: [job("a", 0.1), job("b", 0.2)] };
  test.each([
    ["a held job is replaced in place", job("b", 0.9), ["a:0.1", "b:0.9"]],
    ["a new job comes first", job("c", 0), ["c:0", "a:0.1", "b:0.2"]],
    ["a payload without ids changes nothing", { id: "a" }, ["a:0.1", "b:0.2"]],
    ["a payload that is no object changes nothing", "a", ["a:0.1", "b:0.2"]],
  ])("%s", (_name, payload, jobs) => {
    const merged = merge_job_progress(data, payload)!;
    expect(merged.jobs.map((held) => `${held.id}:${held.progress}`)).toEqual(jobs);
  });

  test("before the bootstrap there is nothing to merge into", () => {
    expect(merge_job_progress(undefined, job("a", 1))).toBeUndefined();
  });
});

describe("unreadable projects", () => {
  const unreadable = (id: string, error: string) => ({ id, unreadable: true, error });

  test.each([
    [
      "the bootstrap keeps them apart from the projects",
      [project("a", 1), unreadable("b", "项目文件无效：revision")],
      ["a"],
      [unreadable("b", "项目文件无效：revision")],
    ],
    [
      "a listing of only unreadable ones opens nothing",
      [unreadable("b", "x")],
      [],
      [unreadable("b", "x")],
    ],
  ])("%s", (_name, listed, projects, unreadable_entries) => {
    const store = create_page_store();
    store.apply_bootstrap({ projects: listed as never, jobs: [] });
    expect(store.get().data!.projects.map((held) => held.id)).toEqual(projects);
    expect(store.get().data!.unreadableProjects).toEqual(unreadable_entries);
  });

  test("a refresh splits them off, and a listing that says the same changes nothing", () => {
    const old: AppData = { projects: [project("a", 1)], unreadableProjects: [], jobs: [] };
    const listed = [project("a", 1), unreadable("b", "项目文件已损坏，无法读取")];
    const merged = merge_refresh(old, { projects: listed as never, jobs: [] })!;
    expect(merged.projects).toBe(old.projects);
    expect(merged.unreadableProjects).toEqual([unreadable("b", "项目文件已损坏，无法读取")]);
    expect(merge_refresh(merged, { projects: listed as never, jobs: [] })).toBe(merged);
    // Readable again: it leaves the unreadable list and joins the projects.
    const mended = merge_refresh(merged, {
      projects: [project("a", 1), project("b", 2)],
      jobs: [],
    })!;
    expect(mended.projects.map((held) => held.id)).toEqual(["a", "b"]);
    expect(mended.unreadableProjects).toEqual([]);
  });
});

describe("busy actions", () => {
  test("a second action is refused while the first runs, and a failure becomes the notice", async () => {
    const store = create_page_store();
    let finish = () => {};
    const first = store.run_busy_action("导出", () => new Promise<void>((r) => (finish = r)));
    expect(store.get().busy).toBe("导出");
    const second = vi.fn(() => Promise.resolve());
    expect(await store.run_busy_action("撤销", second)).toBe(false);
    expect(second).not.toHaveBeenCalled();
    finish();
    expect(await first).toBe(true);
    expect(store.get().busy).toBe("");

    const failed = await store.run_busy_action("撤销", () =>
      Promise.reject(new Error("Error invoking remote method 'x': 版本冲突")),
    );
    expect(failed).toBe(false);
    expect(store.get()).toMatchObject({ busy: "", notice: "版本冲突" });
  });

  test("the same notice set again restarts its stamp; a project change only ever moves forward", () => {
    const store = create_page_store();
    store.set_notice("x");
    store.set_notice("x");
    expect(store.get().noticeStamp).toBe(2);
    store.apply_bootstrap({ projects: [project("p", 3)], jobs: [] });
    store.update_project(project("p", 2));
    expect(store.get().data!.projects[0]!.revision).toBe(3);
    store.update_project(project("p", 4));
    expect(store.get().data!.projects[0]!.revision).toBe(4);
  });
});

describe("start_page_sync", () => {
  test("bootstraps, polls every second, and follows project changes and job progress", async () => {
    vi.useFakeTimers();
    const events: Record<string, (payload: unknown) => void> = {};
    const refresh = vi.fn(() => Promise.resolve({ projects: [project("p", 2)] }));
    window.pelmora = {
      bootstrap: () => Promise.resolve({ projects: [project("p", 1)], jobs: [] }),
      refresh,
      onProjectChanged: (handler: (payload: unknown) => void) => {
        events.changed = handler;
        return () => delete events.changed;
      },
      onJobProgress: (handler: (payload: unknown) => void) => {
        events.progress = handler;
        return () => delete events.progress;
      },
    } as unknown as PelmoraBridge;
    const store = create_page_store();
    const stop = start_page_sync(store);
    await vi.advanceTimersByTimeAsync(0);
    expect(store.get().data!.projects[0]!.revision).toBe(1);

    events.progress!(job("j", 0.5));
    expect(store.get().data!.jobs.map((held) => held.id)).toEqual(["j"]);

    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(store.get().data!.projects[0]!.revision).toBe(2);
    events.changed!({ projectId: "p" });
    expect(refresh).toHaveBeenCalledTimes(2);

    stop();
    expect(events).toEqual({});
    await vi.advanceTimersByTimeAsync(POLL_MS * 3);
    expect(refresh).toHaveBeenCalledTimes(2);
  });

  test("a failed bootstrap shows the core's message as it came", async () => {
    window.pelmora = {
      bootstrap: () => Promise.reject(new Error("数据目录不可写")),
      refresh: () => Promise.resolve(null),
      onProjectChanged: () => () => {},
      onJobProgress: () => () => {},
    } as unknown as PelmoraBridge;
    const store = create_page_store();
    const stop = start_page_sync(store);
    await Promise.resolve();
    await Promise.resolve();
    expect(store.get()).toMatchObject({ data: undefined, notice: "数据目录不可写" });
    stop();
  });
});

describe("page events", () => {
  test.each([
    ["with a source", { source: "agent-picker" }, { source: "agent-picker" }],
    ["without detail", undefined, undefined],
  ])("a cloud change %s reaches its listener with that detail", (_name, sent, received) => {
    const handler = vi.fn();
    const other = vi.fn();
    const stop = on_page_event(CLOUD_CHANGED, handler);
    const stop_other = on_page_event(CREDITS_CHANGED, other);
    emit_page_event(CLOUD_CHANGED, sent);
    expect(handler).toHaveBeenCalledExactlyOnceWith(received);
    expect(other).not.toHaveBeenCalled();
    stop();
    stop_other();
    emit_page_event(CLOUD_CHANGED);
    expect(handler).toHaveBeenCalledTimes(1);
  });
});
