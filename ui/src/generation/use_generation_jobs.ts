// The frame's one generation poller: it follows every project of the list, syncs every 3 s, lists
// afresh after a submission, on window focus and when an agent's generation call or turn ends,
// starts over when the cloud account changes, and hands every project document a finished job
// brought back to the frame. Jobs and errors are kept per project id.

import { useCallback, useEffect, useRef, useState } from "react";

import type { CloudGenerationJob } from "../project/generation_types";
import * as ops from "../project/operations";
import {
  CLOUD_CHANGED,
  CREDITS_CHANGED,
  emit_page_event,
  GENERATION_CHANGED,
  on_page_event,
} from "../project/page_events";
import type { Project } from "../project/project_types";
import { GenerationJobPoller, is_record, SYNC_MS, type GenerationApi } from "./job_poller";

export type GenerationJobs = {
  jobs: Readonly<Record<string, CloudGenerationJob[]>>;
  errors: Readonly<Record<string, string>>;
  refresh: () => void;
};

const GENERATION_TOOLS = new Set(["generate_image", "generate_video", "generate_music"]);

/** An agent event after which the lists may have changed: a generation tool call, or the end of
 * a turn. */
export function is_generation_event(payload: unknown): boolean {
  if (!is_record(payload)) return false;
  if (payload.stage === "complete") return true;
  const tool = is_record(payload.tool) ? payload.tool : {};
  const name = tool.toolName || tool.name || payload.toolTitle;
  return typeof name === "string" && GENERATION_TOOLS.has(name);
}

const API: GenerationApi = {
  account: async () => (await ops.cloud_account<{ connected?: unknown }>()) ?? { connected: false },
  tool: async (name, args) => (await ops.project_tool(String(args.projectId), name, args)) ?? [],
};

function keep_only<T>(table: Readonly<Record<string, T>>, ids: ReadonlySet<string>) {
  const kept = Object.entries(table).filter(([id]) => ids.has(id));
  return kept.length === Object.keys(table).length ? table : Object.fromEntries(kept);
}

export function use_generation_jobs(
  projects: readonly Pick<Project, "id">[],
  on_project: (project: Project) => void,
): GenerationJobs {
  const [jobs, set_jobs] = useState<Readonly<Record<string, CloudGenerationJob[]>>>({});
  const [errors, set_errors] = useState<Readonly<Record<string, string>>>({});
  const poller = useRef<GenerationJobPoller | undefined>(undefined);
  const on_project_ref = useRef(on_project);
  on_project_ref.current = on_project;
  const ids = projects.map((project) => project.id);
  const ids_ref = useRef(ids);
  ids_ref.current = ids;

  useEffect(() => {
    if (!ops.has_bridge()) return;
    const created = new GenerationJobPoller(API, {
      jobs: (id, list) => set_jobs((old) => ({ ...old, [id]: list })),
      error: (id, text) =>
        set_errors((old) => ((old[id] ?? "") === text ? old : { ...old, [id]: text })),
      project: (project) => on_project_ref.current(project),
      settled: () => emit_page_event(CREDITS_CHANGED),
    });
    poller.current = created;
    const timer = window.setInterval(() => void created.sync(), SYNC_MS);
    const list_afresh = () => {
      created.invalidate();
      void created.sync();
    };
    const stop_generation = on_page_event(GENERATION_CHANGED, list_afresh);
    window.addEventListener("focus", list_afresh);
    const stop_agent = ops.on_agent_event((payload) => {
      if (is_generation_event(payload)) list_afresh();
    });
    const stop_cloud = on_page_event(CLOUD_CHANGED, () => {
      created.accountChanged();
      void created.sync().then(() => created.sync());
    });
    return () => {
      created.dispose();
      poller.current = undefined;
      window.clearInterval(timer);
      stop_agent();
      stop_generation();
      window.removeEventListener("focus", list_afresh);
      stop_cloud();
    };
  }, []);

  const key = [...ids].sort().join(",");
  useEffect(() => {
    const current = poller.current;
    if (!current) return;
    current.projects(ids_ref.current);
    const kept = new Set(ids_ref.current);
    set_jobs((old) => keep_only(old, kept));
    set_errors((old) => keep_only(old, kept));
    void current.sync();
  }, [key]);

  const refresh = useCallback(() => {
    poller.current?.invalidate();
    void poller.current?.sync();
  }, []);

  return { jobs, errors, refresh };
}
