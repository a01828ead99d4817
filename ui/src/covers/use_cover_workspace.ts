// The cover workspace's effects in one place: the reducer of `cover_workspace_model`, the native
// calls (templates, frames, pictures, saving, exporting) run one at a time under the page's busy
// flag, and the subscriptions to the project, the tab's activation and the timeline's length.
// The screen draws the state this returns and forwards the user's events to its commands.

import { useEffect, useRef } from "react";

import { use_model } from "../shared/use_model";
import type { Project } from "../project/project_types";
import * as ops from "../project/operations";
import { page_store } from "../project/page_store";
import { default_cover } from "./cover_sizes";
import type { CoverBackground, CoverGroup, CoverProject } from "./cover_types";
import {
  cover_workspace_reducer,
  initial_cover_workspace,
  is_dirty,
  project_group_key,
  type CoverStart,
  type CoverTemplate,
  type CoverWorkspaceState,
} from "./cover_workspace_model";

export type CoverWorkspaceProps = {
  project: Project;
  /** The cover tab is shown. */
  active: boolean;
  /** The playhead in seconds. */
  time: number;
  /** The playable length of the project's timeline, and its frame rate. */
  duration: number;
  frameRate: number;
  busy: string;
  setBusy: (label: string) => void;
  onUpdate: (project: Project) => void;
  onError: (action: string, error: unknown) => void;
  onDirtyChange?: (dirty: boolean) => void;
};

/** The last frame the timeline can show, one frame before its end. */
export function last_frame_of(duration: number, frame_rate: number): number {
  return Math.max(0, duration - frame_step_of(frame_rate));
}

export function frame_step_of(frame_rate: number): number {
  return 1 / (frame_rate > 0 ? frame_rate : 30);
}

export function use_cover_workspace(env: CoverWorkspaceProps) {
  const { project, active, time, duration, frameRate, busy } = env;
  const as_covers = project as Project & CoverProject;
  const [state, dispatch] = use_model(cover_workspace_reducer, () =>
    initial_cover_workspace(project, time),
  );
  const state_ref = useRef<CoverWorkspaceState>(state);
  state_ref.current = state;
  const env_ref = useRef(env);
  env_ref.current = env;
  const running = useRef(false);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const last_frame = last_frame_of(duration, frameRate);
  const dirty = is_dirty(state, as_covers);
  const dirty_ref = useRef(dirty);
  dirty_ref.current = dirty;
  const group_key = project_group_key(as_covers);

  useEffect(() => {
    env.onDirtyChange?.(state.started && dirty);
  }, [state.started, dirty]);
  useEffect(() => () => env_ref.current.onDirtyChange?.(false), []);

  // The project's cover changed from outside.
  useEffect(() => {
    dispatch({ type: "project_changed", project: as_covers });
  }, [group_key]);

  // Becoming active: templates are read again, and a started cover is edited.
  useEffect(() => {
    if (!active) return;
    dispatch({ type: "activated" });
    let live = true;
    ops.cover_templates(project.id).then(
      (list) => {
        if (live) dispatch({ type: "templates_loaded", templates: list as CoverTemplate[] });
      },
      (failure: unknown) => {
        if (live)
          dispatch({
            type: "templates_failed",
            message: failure instanceof Error ? failure.message : String(failure),
          });
      },
    );
    return () => {
      live = false;
    };
  }, [active]);

  useEffect(() => {
    dispatch({ type: "last_frame_changed", lastFrame: last_frame });
  }, [last_frame]);

  /** Runs one action: refused while anything is busy; errors go to `onError` with the label. */
  const run = async (label: string, action: () => Promise<void>) => {
    if (running.current || page_store.get().busy !== "") return;
    running.current = true;
    env_ref.current.setBusy(label);
    try {
      await action();
    } catch (failure) {
      if (alive.current) env_ref.current.onError(label, failure);
    } finally {
      running.current = false;
      env_ref.current.setBusy("");
    }
  };

  const save_group = async (current: CoverGroup) => {
    const { project: latest, onUpdate } = env_ref.current;
    const saved = await ops.save_cover_group(latest.id, latest.revision, current);
    dispatch({ type: "saved", project: saved as Project & CoverProject });
    onUpdate(saved);
  };

  const import_picture = (apply: (background: CoverBackground) => void) =>
    run("导入封面图片", async () => {
      const { project: latest, onUpdate } = env_ref.current;
      const reply = await ops.import_cover_image(latest.id, latest.revision);
      if (!reply) return;
      onUpdate(reply.project);
      apply({ kind: "asset", assetId: reply.asset.id });
    });
  const capture_frame = (seconds: number, apply: (background: CoverBackground) => void) =>
    run("提取封面画面", async () => {
      const latest = env_ref.current.project;
      apply(await ops.capture_cover_frame(latest.id, latest.revision, seconds));
    });
  const every_background = (background: CoverBackground) =>
    dispatch({ type: "every_background_replaced", background });
  const active_background = (background: CoverBackground) =>
    dispatch({ type: "background_replaced", background });

  const busy_now = busy !== "";
  return {
    state,
    dispatch,
    dirty,
    busy: busy_now,
    lastFrame: last_frame,
    start(kind: CoverStart) {
      if (busy_now || state.setupSizes.length === 0) return;
      dispatch({ type: "started", kind, base: default_cover(as_covers) });
      if (kind === "picture") void import_picture(every_background);
      if (kind === "frame") void capture_frame(Math.min(time, last_frame), every_background);
    },
    remove_size(key: string) {
      if (!busy_now) dispatch({ type: "size_removed", key });
    },
    undo_removal() {
      if (!busy_now) dispatch({ type: "removal_undone" });
    },
    capture_active_frame() {
      void capture_frame(Math.min(state.frameTime, last_frame), active_background);
    },
    import_active_picture() {
      void import_picture(active_background);
    },
    save() {
      void run("保存全部尺寸", () => save_group(state_ref.current.group));
    },
    export_active() {
      void run("导出封面", async () => {
        const current = state_ref.current.group;
        if (dirty_ref.current) await save_group(current);
        const reply = await ops.export_cover(
          env_ref.current.project.id,
          current.variants[current.activeSize],
        );
        if (reply && alive.current) dispatch({ type: "exported", path: reply.output, count: 1 });
      });
    },
    export_batch(sizes: string[]) {
      void run("批量导出封面", async () => {
        const current = state_ref.current.group;
        if (dirty_ref.current) await save_group(current);
        const reply = await ops.export_cover_group(env_ref.current.project.id, current, sizes);
        if (!alive.current) return;
        dispatch({
          type: "batch_exported",
          reply: reply ? { path: reply.output, count: reply.outputs?.length ?? 0 } : null,
        });
      });
    },
    close_batch() {
      if (!page_store.get().busy) dispatch({ type: "batch_closed" });
    },
    save_template(name: string) {
      if (!name.trim() || busy_now) return;
      const current = state_ref.current;
      const cover = current.group.variants[current.group.activeSize];
      void run("保存我的模板", async () => {
        const saved = await ops.save_cover_template(env_ref.current.project.id, name.trim(), cover);
        if (alive.current) dispatch({ type: "template_saved", template: saved as CoverTemplate });
      });
    },
    reveal_export(path: string) {
      void ops
        .reveal(path)
        .catch((failure: unknown) => env_ref.current.onError("查看封面", failure));
    },
  };
}

export type CoverWorkspaceController = ReturnType<typeof use_cover_workspace>;
