// The root's effects in one place: the page's start-up and sync, the document's language, the
// notice's timer, the compatible previews prepared in the background, the reports of failed jobs,
// the files dropped on the window, and every change of a project that the screens ask for, run
// one busy action at a time. The root's own state is `desktop_app_model`'s; `DesktopApp` draws it
// with what this returns.

import { useCallback, useEffect, useMemo, useRef } from "react";

import { use_model } from "../shared/use_model";
import { clean_error_message } from "../bridge/error_text";
import { current_language, use_language } from "../i18n/language";
import { translate_template, translate_ui } from "../i18n/translate";
import { new_uuid } from "../shared/uuid";
import {
  append_unused_assets,
  default_timeline,
  normalize_timeline_edit,
  place_asset_on_timeline,
  playable_duration,
  project_timeline_view,
  REASON_ADD_IN_ORDER,
} from "../timeline/timeline_model";
import type { Project, Timeline } from "../project/project_types";
import { current_job, current_project, failure_notice, type Job } from "../project/app_data";
import * as ops from "../project/operations";
import { page_store, start_page_sync, use_page } from "../project/page_store";
import { has_bridge } from "../project/operations";
import { use_stable_callback } from "../shared/stable_callback";
import { use_generation_jobs } from "../generation/use_generation_jobs";
import {
  build_graphic_context,
  resolve_graphic_params,
  template_by_id,
  template_demo_params,
  type MotionTemplate,
} from "../graphics/graphic_params";
import { desktop_reducer, initial_desktop, type AssetDialog } from "./desktop_app_model";
import {
  job_cancelled_text,
  job_failure_label,
  jobs_ended_at_start,
  jobs_to_announce,
  read_announced_jobs,
  remember_announced_job,
} from "./job_view";
import { read_assistant_shown, store_assistant_shown } from "./layout_store";
import {
  is_previewing,
  timeline_time as player_timeline_time,
  type TemplatePreview,
} from "./player_modes";

const NOTICE_MS = 6000;
const FINISHED_EXPORT_MS = 8000;

const NO_PROJECTS: readonly Project[] = [];

type Range = { in: number; out: number };

export function use_desktop_app() {
  const language = use_language();
  const data = use_page((state) => state.data);
  const selected_id = use_page((state) => state.selectedId);
  const busy = use_page((state) => state.busy);
  const notice = use_page((state) => state.notice);
  const notice_stamp = use_page((state) => state.noticeStamp);
  const notice_details = use_page((state) => state.noticeDetails);
  const notice_tone = use_page((state) => state.noticeTone);
  const [state, dispatch] = use_model(desktop_reducer, () =>
    initial_desktop(read_assistant_shown()),
  );
  const { player } = state;
  const preview_jobs = useRef(new Map<string, Promise<unknown>>());
  const notified_jobs = useRef<Set<string> | null>(null);
  const ended_at_start = useRef<Set<string> | null>(null);

  const { set_busy, set_notice, clear_notice, run_busy_action } = page_store;
  // The store holds the busy label outside React's render, so that a second click in the same
  // moment already finds the first action running.
  const busy_now_held = () => page_store.get().busy !== "";

  // Language of the document and of the native menu.
  useEffect(() => {
    document.documentElement.lang = language;
    if (has_bridge())
      ops.set_interface_language(language).catch(() => {
        // The native menu keeps its language; the page has already switched.
      });
  }, [language]);

  // Start-up: bootstrap once, then follow the core through polls and change events.
  useEffect(() => {
    const stop_sync = start_page_sync();
    const stop_about = ops.on_show_about(() => dispatch({ type: "about_shown" }));
    return () => {
      stop_about();
      stop_sync();
    };
  }, []);

  // The notice clears itself 6 s after it was last set.
  useEffect(() => {
    if (!notice) return;
    const timer = window.setTimeout(clear_notice, NOTICE_MS);
    return () => window.clearTimeout(timer);
  }, [notice, notice_stamp]);

  const project = current_project(data, selected_id);
  const { assets, timeline } = useMemo(
    () => (project ? project_timeline_view(project) : { assets: [], timeline: default_timeline() }),
    [project],
  );
  const playable = playable_duration(timeline);
  const previewing = is_previewing(player);
  const timeline_time = player_timeline_time(player);
  const job = current_job(data?.jobs ?? [], project?.id);

  const update_project = page_store.update_project;
  // One poller keeps the generation jobs of every listed project fresh.
  const generation = use_generation_jobs(data?.projects ?? NO_PROJECTS, update_project);
  const panel_jobs = useMemo(
    () => (data?.jobs ?? []).filter((candidate) => candidate.kind !== "graphics-cache"),
    [data?.jobs],
  );

  // The newest project opens at start.
  useEffect(() => {
    if (project && !selected_id) page_store.select_project(project.id);
  }, [project, selected_id]);

  // A change of the open project starts the player and the selection afresh.
  useEffect(() => {
    dispatch({ type: "project_opened" });
  }, [project?.id]);

  // A new revision may have shortened the timeline or removed the previewed asset.
  useEffect(() => {
    dispatch({ type: "revision_followed", assets, playable });
    // Only a new revision triggers this check.
  }, [project?.revision]);

  // Compatible previews of the open project's videos, prepared one after another.
  const video_ids = assets
    .filter((asset) => asset.kind === "video")
    .map((asset) => asset.id)
    .join("\n");
  useEffect(() => {
    const project_id = project?.id;
    if (!has_bridge() || !project_id || !video_ids) return;
    let cancelled = false;
    (async () => {
      for (const asset_id of video_ids.split("\n")) {
        if (cancelled) return;
        const key = `${project_id}:${asset_id}`;
        let preparation = preview_jobs.current.get(key);
        if (!preparation) {
          preparation = ops.prepare_asset_preview(project_id, asset_id);
          preview_jobs.current.set(key, preparation);
        }
        try {
          await preparation;
          if (!cancelled) dispatch({ type: "preview_ready", assetId: asset_id });
        } catch {
          preview_jobs.current.delete(key);
        }
      }
    })();
    return () => {
      cancelled = true;
    };
  }, [project?.id, video_ids]);

  const report_error = useCallback((label: string, failure: unknown) => {
    const { message, details } = failure_notice(label, failure);
    set_notice(message, { details });
  }, []);

  // Player modes.
  const return_to_program = (playable_now = playable) =>
    dispatch({ type: "program_returned", playable: playable_now });
  const seek_program = (seconds: number) => dispatch({ type: "program_seeked", seconds });
  const play_at = (seconds: number) => dispatch({ type: "played_at", seconds });
  const preview_asset = (asset_id: string) => {
    const asset = assets.find((candidate) => candidate.id === asset_id);
    dispatch({ type: "asset_previewed", asset, assetId: asset_id });
  };
  const preview_template = (template: TemplatePreview) =>
    dispatch({ type: "template_previewed", template });
  // The player keeps these two across renders: a new function would restart its media.
  const player_time_change = useCallback(
    (seconds: number) => dispatch({ type: "clock_moved", seconds }),
    [],
  );
  const set_playing = useCallback(
    (playing: boolean) => dispatch({ type: "playing_set", playing }),
    [],
  );
  const toggle_playback = () => dispatch({ type: "playback_toggled", assets, playable });

  // Selection.
  const select_clip = (clip_id: string, seek = true) => {
    const clip = timeline.clips.find((candidate) => candidate.id === clip_id);
    if (!clip) return;
    dispatch({ type: "clip_selected", clipId: clip_id });
    if (seek) seek_program(clip.at);
  };
  const select_many = (clip_ids: string[]) =>
    dispatch({ type: "clips_selected", clipIds: clip_ids });
  const toggle_select = (clip_id: string) => dispatch({ type: "clip_toggled", clipId: clip_id });

  // Changes of the open project.
  const change_timeline = (next: Timeline, reason: string): Promise<boolean> => {
    const held = project;
    if (!held || !has_bridge()) return Promise.resolve(false);
    const held_assets = project_timeline_view(held).assets;
    return run_busy_action(reason, async () => {
      const checked = normalize_timeline_edit(next, held_assets);
      const reply = await ops.set_timeline(held.id, held.revision, checked, reason);
      update_project(reply);
      return_to_program(playable_duration(project_timeline_view(reply).timeline));
    });
  };

  const place_asset = async (asset_id: string, at?: number, track_id?: string) => {
    if (busy_now_held() || !project) return false;
    const asset = assets.find((candidate) => candidate.id === asset_id);
    if (!asset) return false;
    let placement;
    try {
      placement = place_asset_on_timeline(timeline, asset, at ?? timeline_time, track_id);
    } catch (failure) {
      set_notice(clean_error_message(failure));
      return false;
    }
    if (asset.graphic) dispatch({ type: "clip_selected", clipId: placement.clip.id });
    const saved = await change_timeline(placement.timeline, placement.reason);
    if (saved) dispatch({ type: "clip_selected", clipId: placement.clip.id });
    return saved;
  };

  const append_unused = () => {
    if (busy_now_held() || !project) return Promise.resolve(false);
    return change_timeline(append_unused_assets(timeline, assets), REASON_ADD_IN_ORDER);
  };

  const undo = () =>
    run_busy_action("撤销", async () => {
      if (!project || !has_bridge()) return;
      const reply = await ops.undo(project.id, project.revision);
      update_project(reply);
      return_to_program(playable_duration(project_timeline_view(reply).timeline));
    });

  const remove_asset = (asset_id: string) =>
    run_busy_action("移除素材", async () => {
      if (!project || !has_bridge()) return;
      let revision = project.revision;
      try {
        revision = (await ops.listed_revision(project.id)) ?? revision;
      } catch {
        // The revision held by the frame is tried instead.
      }
      update_project(await ops.remove_asset(project.id, revision, asset_id));
    });

  /** The open project, or a new untitled one when none is open. */
  const ensure_project = async (): Promise<Project> => {
    if (!has_bridge()) throw new Error(ops.NO_BRIDGE);
    if (project) return project;
    const created = await ops.create_project(translate_ui("未命名项目"));
    update_project(created);
    page_store.select_project(created.id);
    return created;
  };

  const import_by_dialog = () =>
    run_busy_action("正在导入素材", async () => {
      const target = await ensure_project();
      const reply = await ops.import_assets(target.id, target.revision);
      if (reply) {
        update_project(reply);
        page_store.select_project(reply.id);
      }
    });

  const import_dropped = (paths: string[]) => {
    if (busy_now_held()) return Promise.resolve(false);
    return run_busy_action("正在导入素材", async () => {
      const target = await ensure_project();
      const reply = await ops.import_asset_paths(target.id, target.revision, paths);
      if (reply) update_project(reply);
    });
  };

  const prepare_preview = (asset_id: string) =>
    run_busy_action("生成兼容预览", async () => {
      if (!project) return;
      if (has_bridge()) await ops.prepare_asset_preview(project.id, asset_id);
      dispatch({ type: "preview_ready", assetId: asset_id });
    });

  const reveal_asset = (asset_id: string) => {
    if (!project || !has_bridge()) return;
    ops
      .reveal_asset(project.id, asset_id)
      .catch((failure: unknown) => report_error(translate_ui("在文件管理器中显示"), failure));
  };

  const save_graphic = async (payload: Record<string, unknown>): Promise<boolean> => {
    if (!project || !has_bridge()) return false;
    const project_id = project.id;
    let clip_id: string | undefined;
    const saved = await run_busy_action(payload.assetId ? "修改模板" : "加入模板", async () => {
      const reply = await ops.save_graphic(project_id, payload);
      if (reply?.project) update_project(reply.project);
      clip_id = reply?.clipId;
    });
    if (saved && clip_id) {
      dispatch({ type: "clip_selected", clipId: clip_id });
      seek_program(typeof payload.at === "number" ? payload.at : 0);
    }
    return saved;
  };

  const open_graphic_editor = (template: unknown, asset_id?: string) => {
    dispatch({
      type: "graphic_editor_opened",
      editor: { template, assetId: asset_id, at: timeline_time },
    });
  };

  const send_to_assistant = (text: string, graphic: unknown, label: string) => {
    if (!project || busy_now_held()) return;
    dispatch({
      type: "draft_sent",
      draft: { id: new_uuid(), projectId: project.id, text, graphic, label },
    });
    store_assistant_shown(true);
  };

  const attach_template = (template: MotionTemplate) => {
    if (!project) return;
    const context = build_graphic_context(
      project.id,
      template,
      template_demo_params(template.id, current_language()),
      timeline_time,
      template.duration,
      undefined,
      false,
    );
    send_to_assistant("", context, translate_template(template, "name"));
  };

  const attach_asset = (asset_id: string) => {
    const asset = assets.find((candidate) => candidate.id === asset_id);
    const template_id = asset?.graphic?.templateId;
    if (!project || !asset || !template_id) return;
    let context;
    try {
      const template = template_by_id(template_id);
      context = build_graphic_context(
        project.id,
        template,
        resolve_graphic_params(template.id, asset.graphic?.params ?? {}),
        timeline_time,
        asset.graphic?.duration ?? template.duration,
        asset,
        true,
      );
    } catch (failure) {
      set_notice(clean_error_message(failure));
      return;
    }
    send_to_assistant("", context, asset.name);
  };

  // Export, cancel and reveal of jobs.
  const export_timeline = (range?: Range) => {
    if (!project) return;
    const project_id = project.id;
    void run_busy_action(range ? "导出选区" : "创建导出", () =>
      ops.export_video(project_id, range),
    );
  };
  const cancel_job = (target: Job, label: string) =>
    void run_busy_action(label, () => ops.cancel_job(target.id));
  const reveal = (path: string, label: string) =>
    void run_busy_action(label, () => ops.reveal(path));
  const dismiss_job = (job_id: string) => dispatch({ type: "job_dismissed", jobId: job_id });

  // A finished export's result stays in the button for 8 s.
  useEffect(() => {
    if (!job || job.kind !== "export" || job.status !== "done") return;
    const job_id = job.id;
    const timer = window.setTimeout(() => dismiss_job(job_id), FINISHED_EXPORT_MS);
    return () => window.clearTimeout(timer);
  }, [job?.id, job?.kind, job?.status]);

  // A failed or cancelled job is reported once, not again on the next start, also when a newer
  // job started before this window saw the end (an agent goes on to its next step at once).
  useEffect(() => {
    const jobs = data?.jobs;
    if (!jobs) return;
    ended_at_start.current ??= jobs_ended_at_start(jobs);
    notified_jobs.current ??= read_announced_jobs();
    for (const ended of jobs_to_announce(
      jobs,
      project?.id,
      ended_at_start.current,
      notified_jobs.current,
    )) {
      remember_announced_job(notified_jobs.current, ended.id);
      // A cancel is the user's own choice: told as a plain notice, not as a failure.
      if (ended.status === "cancelled")
        set_notice(translate_ui(job_cancelled_text(ended)), { tone: "neutral" });
      else report_error(job_failure_label(ended), ended.error || translate_ui("未知错误"));
    }
  }, [data?.jobs, project?.id]);

  // Files dropped on the window are imported with the newest version of the import action.
  const import_dropped_ref = useRef(import_dropped);
  import_dropped_ref.current = import_dropped;
  useEffect(() => {
    return ops.on_file_drag((phase, paths) => {
      if (phase === "enter") dispatch({ type: "file_drag_changed", over: true });
      else {
        dispatch({ type: "file_drag_changed", over: false });
        if (phase === "drop" && paths.length > 0) void import_dropped_ref.current(paths);
      }
    });
  }, []);

  const edit_graphic_or_details = (asset_id: string) => {
    const asset = assets.find((candidate) => candidate.id === asset_id);
    if (!asset) return;
    if (asset.graphic) open_graphic_editor(asset.graphic.templateId, asset_id);
    else dispatch({ type: "asset_dialog_opened", dialog: { assetId: asset_id, mode: "details" } });
  };

  // The screens below are memoised, and what they are handed keeps its identity across the
  // renders of this root (one a frame while the player plays), so that each renders only when
  // what it shows changed.
  const on = {
    import_media: use_stable_callback(import_by_dialog),
    append_unused: use_stable_callback(append_unused),
    prepare_preview: use_stable_callback(prepare_preview),
    preview_asset: use_stable_callback(preview_asset),
    place_asset: use_stable_callback(place_asset),
    place_at_playhead: use_stable_callback((asset_id: string) => void place_asset(asset_id)),
    open_asset_dialog: use_stable_callback((assetId: string, mode: AssetDialog["mode"]) =>
      dispatch({ type: "asset_dialog_opened", dialog: { assetId, mode } }),
    ),
    edit_asset: use_stable_callback(edit_graphic_or_details),
    reveal_asset: use_stable_callback(reveal_asset),
    remove_asset: use_stable_callback(remove_asset),
    attach_asset: use_stable_callback(attach_asset),
    seek: use_stable_callback(seek_program),
    preview_template: use_stable_callback(preview_template),
    add_template: use_stable_callback((template: unknown) => {
      if (project && !busy_now_held()) open_graphic_editor(template);
    }),
    attach_template: use_stable_callback(attach_template),
    activate_timeline: use_stable_callback(() => previewing && return_to_program()),
    select_clip: use_stable_callback(select_clip),
    toggle_select: use_stable_callback(toggle_select),
    select_many: use_stable_callback(select_many),
    play_at: use_stable_callback(play_at),
    export_range: use_stable_callback((range: Range) => export_timeline(range)),
    change_timeline: use_stable_callback(change_timeline),
    undo: use_stable_callback(undo),
    drop_asset: use_stable_callback((assetId: string, at: number, trackId: string) =>
      place_asset(assetId, at, trackId),
    ),
    toggle_playback: use_stable_callback(toggle_playback),
    toggle_captions: use_stable_callback(() => dispatch({ type: "captions_toggled" })),
    refresh_tasks: use_stable_callback(() => generation.refresh()),
    draft_consumed: use_stable_callback(() => dispatch({ type: "draft_consumed" })),
    project_update: use_stable_callback((reply: unknown) => update_project(reply as Project)),
  };
  return {
    state,
    dispatch,
    data,
    busy,
    notice,
    notice_details,
    notice_tone,
    project,
    assets,
    timeline,
    playable,
    timeline_time,
    job,
    generation,
    panel_jobs,
    report_error,
    update_project,
    set_busy,
    clear_notice,
    set_playing,
    player_time_change,
    export_timeline,
    cancel_job,
    reveal,
    dismiss_job,
    save_graphic,
    send_to_assistant,
    on,
    toggle_assistant() {
      store_assistant_shown(!state.assistantShown);
      dispatch({ type: "assistant_toggled" });
    },
  };
}
