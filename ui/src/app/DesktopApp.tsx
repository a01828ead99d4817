// The root of the interface. It loads the application data once, keeps it current with a refresh
// every second, chooses the open project, and lays out the window: the top bar, and the workspace
// of resizable panels that hosts the assistant, the asset bin, the player and the timeline. It
// holds the state those screens share (open project, player time and mode, clip selection, busy
// label, notice) and performs the changes of a project on their behalf, one busy action at a
// time, so the screens themselves make no editing calls.

import {
  ChevronDown,
  CircleExclamationPoint,
  Info,
  Image as ImageIcon,
  LoaderCircle,
  PanelLeft,
  Scissors,
  X,
} from "lucide-react";
import { Tooltip } from "radix-ui";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { AccountDialog } from "../account/AccountDialog";
import { COVERS_ENABLED } from "../covers/cover_flag";
import { CoverWorkspace } from "../covers/CoverWorkspace";
import type { IncomingDraft as PanelIncomingDraft } from "../assistant/AssistantPanel";
import { BRAND } from "../brand/brand";
import { DevFallbackPage } from "../bridge/DevFallbackPage";
import { clean_error_message } from "../bridge/error_text";
import { ProjectHome } from "../home/ProjectHome";
import { use_language } from "../i18n/language";
import { translate_message, translate_ui } from "../i18n/translate";
import { SettingsDialog } from "../settings/SettingsDialog";
import { ResizableHandle, ResizablePanel, ResizablePanelGroup } from "../shared/resizable";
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
import type { Asset, Project, Timeline } from "../project/project_types";
import type { CloudGenerationJob } from "../project/generation_types";
import { current_job, current_project, failure_notice, type Job } from "../project/app_data";
import * as ops from "../project/operations";
import { page_store, start_page_sync, use_page } from "../project/page_store";
import { has_bridge } from "../project/operations";
import { ExportActions, JobCard } from "./ExportActions";
import {
  job_cancelled_text,
  job_failure_label,
  read_announced_jobs,
  remember_announced_job,
} from "./job_view";
import {
  read_assistant_shown,
  store_assistant_shown,
  stored_layout,
  store_layout,
} from "./layout_store";
import { PreviewPlayer } from "../player/PreviewPlayer";
import { TimelineEditor } from "../timeline/TimelineEditor";
import {
  AUDIO_ROW_HEIGHT,
  CAPTION_ROW_HEIGHT,
  RULER_HEIGHT,
  VIDEO_ROW_HEIGHT,
} from "../timeline/timeline_view";
import { AssetBin } from "../assets/AssetBin";
import { AssetDetailsDialog } from "../assets/AssetDetailsDialog";
import { TranscriptPanel } from "../transcript/TranscriptPanel";
import { AboutDialog } from "../update/AboutDialog";
import { UpdateCenter } from "../update/UpdateCenter";
import {
  follow_revision,
  is_previewing,
  play_at as play_from,
  player_time_change as follow_clock,
  PLAYER_START,
  preview_asset as show_asset,
  preview_template as show_template,
  return_to_program as to_program,
  seek_program as seek_to,
  timeline_time as player_timeline_time,
  toggle_playback as toggle_play,
  type PlayerState,
  type TemplatePreview,
} from "./player_modes";
import { DeferredMount } from "../shared/DeferredMount";
import { Button } from "../shared/button";
import { use_stable_callback } from "../shared/stable_callback";
import { use_generation_jobs } from "../generation/use_generation_jobs";
import { AssistantSide } from "./AssistantSide";
import { GraphicPicture } from "../graphics/GraphicPicture";
import { MotionTemplateLibrary } from "../graphics/MotionTemplateLibrary";
import { MotionTemplateEditor } from "../graphics/MotionTemplateEditor";
import {
  build_graphic_context,
  resolve_graphic_params,
  template_by_id,
  type MotionTemplate,
} from "../graphics/graphic_params";

const NOTICE_MS = 6000;
const FINISHED_EXPORT_MS = 8000;
/** The busy label of a running assistant turn: it refuses every frame action and shows no pill. */
export const AGENT_BUSY = "agent";

/** A prepared message waiting for the assistant's composer. */
export type IncomingDraft = {
  id: string;
  projectId: string;
  text: string;
  graphic: unknown;
  label: string;
};

const NO_PROJECTS: readonly Project[] = [];
const NO_GENERATION_JOBS: readonly CloudGenerationJob[] = [];
const NO_JOBS: readonly Job[] = [];

type GraphicEditor = { template: unknown; assetId?: string; at: number };
type AssetDialog = { assetId: string; mode: "details" | "rename" };
type Range = { in: number; out: number };

/** The template an open-editor record names, by id or as a template; none when unknown. */
function editor_template_of(template: unknown): MotionTemplate | undefined {
  const id = typeof template === "string" ? template : (template as { id?: unknown } | null)?.id;
  if (typeof id !== "string") return undefined;
  try {
    return template_by_id(id);
  } catch {
    return undefined;
  }
}

// A failed bootstrap leaves the page here, showing the core's message as it came.
function LoadingScreen({ notice }: { notice: string }) {
  return (
    <div className="loading">
      <img src={BRAND.wordmark} alt={BRAND.name} />
      <p>{notice || translate_ui("正在打开项目…")}</p>
    </div>
  );
}

/** A resizable group whose sizes are kept in storage under its layout key. */
function StoredGroup({
  layoutKey,
  panels,
  orientation,
  children,
}: {
  layoutKey: string;
  panels: readonly string[];
  orientation: "horizontal" | "vertical";
  children: React.ReactNode;
}) {
  const [initial] = useState(() => stored_layout(layoutKey, panels));
  return (
    <ResizablePanelGroup
      id={layoutKey}
      orientation={orientation}
      defaultLayout={initial}
      onLayoutChanged={(layout) => store_layout(layoutKey, layout)}
    >
      {children}
    </ResizablePanelGroup>
  );
}

/** A percentage of a group whose default sizes add up to `total`, scaled to the whole group. */
const share = (size: number, total: number) => `${(size * 100) / total}%`;
// At the window's least size the timeline still shows its toolbar, the ruler, the caption row, a
// video and an audio track and the horizontal scroll bar whole, and the asset bin keeps its tabs
// on one line in either language.
const TIMELINE_MIN_HEIGHT =
  40 + RULER_HEIGHT + CAPTION_ROW_HEIGHT + VIDEO_ROW_HEIGHT + AUDIO_ROW_HEIGHT + 12;
const BIN_MIN_WIDTH = 312;

export function DesktopApp() {
  const language = use_language();
  const data = use_page((state) => state.data);
  const selected_id = use_page((state) => state.selectedId);
  const busy = use_page((state) => state.busy);
  const notice = use_page((state) => state.notice);
  const notice_stamp = use_page((state) => state.noticeStamp);
  const notice_details = use_page((state) => state.noticeDetails);
  const notice_tone = use_page((state) => state.noticeTone);
  const [assistant_shown, set_assistant_shown] = useState(read_assistant_shown);
  const [incoming_draft, set_incoming_draft] = useState<IncomingDraft | undefined>(undefined);
  const [show_captions, set_show_captions] = useState(true);
  const [player, set_player] = useState<PlayerState>(PLAYER_START);
  const [selected_clip, set_selected_clip] = useState("");
  const [selected_clips, set_selected_clips] = useState<string[]>([]);
  const [about_open, set_about_open] = useState(false);
  const [update_request, set_update_request] = useState(0);
  const [dismissed, set_dismissed] = useState<ReadonlySet<string>>(() => new Set());
  const [project_list_open, set_project_list_open] = useState(false);
  const [asset_dialog, set_asset_dialog] = useState<AssetDialog | undefined>(undefined);
  const [graphic_editor, set_graphic_editor] = useState<GraphicEditor | undefined>(undefined);
  const [preview_ready, set_preview_ready] = useState<ReadonlySet<string>>(() => new Set());
  const [file_drag_over, set_file_drag_over] = useState(false);
  const preview_jobs = useRef(new Map<string, Promise<unknown>>());
  const notified_jobs = useRef<Set<string> | null>(null);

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
    const stop_about = ops.on_show_about(() => {
      set_project_list_open(false);
      set_asset_dialog(undefined);
      set_about_open(true);
    });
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
  const { time, playing, sourceAsset: source_asset, templatePreview: template_preview } = player;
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
    set_player(PLAYER_START);
    set_selected_clip("");
    set_selected_clips([]);
    set_preview_ready(new Set());
    set_asset_dialog(undefined);
    set_graphic_editor(undefined);
    set_incoming_draft(undefined);
  }, [project?.id]);

  // A new revision may have shortened the timeline or removed the previewed asset.
  useEffect(() => {
    set_player((state) => follow_revision(state, assets, playable));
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
          if (!cancelled) set_preview_ready((ready) => new Set(ready).add(asset_id));
        } catch {
          preview_jobs.current.delete(key);
        }
      }
    })();
    return () => {
      cancelled = true;
    };
  }, [project?.id, video_ids]);

  // Which workspace the top bar's tabs show; only the covers flag offers the cover one.
  const [workspace, set_workspace] = useState<"edit" | "cover">("edit");
  // Unsaved cover edits, which must not be lost to an update's restart.
  const [cover_dirty, set_cover_dirty] = useState(false);
  const report_error = useCallback((label: string, failure: unknown) => {
    const { message, details } = failure_notice(label, failure);
    set_notice(message, { details });
  }, []);

  // Player modes.
  const return_to_program = (playable_now = playable) =>
    set_player((state) => to_program(state, playable_now));
  const seek_program = (seconds: number) => set_player((state) => seek_to(state, seconds));
  const play_at = (seconds: number) => set_player((state) => play_from(state, seconds));
  const preview_asset = (asset_id: string) => {
    const asset = assets.find((candidate) => candidate.id === asset_id);
    set_player((state) => show_asset(state, asset, asset_id));
  };
  const preview_template = (template: TemplatePreview) =>
    set_player((state) => show_template(state, template));
  // The player keeps these two across renders: a new function would restart its media.
  const player_time_change = useCallback(
    (seconds: number) => set_player((state) => follow_clock(state, seconds)),
    [],
  );
  const set_playing = useCallback(
    (on: boolean) =>
      set_player((state) => (state.playing === on ? state : { ...state, playing: on })),
    [],
  );
  const toggle_playback = () => set_player((state) => toggle_play(state, assets, playable));

  // Selection.
  const select_clip = (clip_id: string, seek = true) => {
    const clip = timeline.clips.find((candidate) => candidate.id === clip_id);
    if (!clip) return;
    set_selected_clip(clip_id);
    set_selected_clips([clip_id]);
    if (seek) seek_program(clip.at);
  };
  const select_many = (clip_ids: string[]) => {
    set_selected_clips(clip_ids);
    set_selected_clip(clip_ids.at(-1) ?? "");
  };
  const toggle_select = (clip_id: string) => {
    const next = selected_clips.includes(clip_id)
      ? selected_clips.filter((id) => id !== clip_id)
      : [...selected_clips, clip_id];
    select_many(next);
  };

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
    if (asset.graphic) {
      set_selected_clip(placement.clip.id);
      set_selected_clips([placement.clip.id]);
    }
    const saved = await change_timeline(placement.timeline, placement.reason);
    if (saved) {
      set_selected_clip(placement.clip.id);
      set_selected_clips([placement.clip.id]);
    }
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
      set_preview_ready((ready) => new Set(ready).add(asset_id));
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
      set_selected_clip(clip_id);
      set_selected_clips([clip_id]);
      seek_program(typeof payload.at === "number" ? payload.at : 0);
    }
    return saved;
  };

  const open_graphic_editor = (template: unknown, asset_id?: string) => {
    set_playing(false);
    set_graphic_editor({ template, assetId: asset_id, at: timeline_time });
  };

  const send_to_assistant = (text: string, graphic: unknown, label: string) => {
    if (!project || busy_now_held()) return;
    set_incoming_draft({ id: new_uuid(), projectId: project.id, text, graphic, label });
    set_assistant_shown(true);
    store_assistant_shown(true);
    set_graphic_editor(undefined);
  };

  const attach_template = (template: MotionTemplate) => {
    if (!project) return;
    const context = build_graphic_context(
      project.id,
      template,
      resolve_graphic_params(template.id, {}),
      timeline_time,
      template.duration,
      undefined,
      false,
    );
    send_to_assistant("", context, template.name);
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
  const dismiss_job = (job_id: string) => set_dismissed((old) => new Set(old).add(job_id));

  // A finished export's result stays in the button for 8 s.
  useEffect(() => {
    if (!job || job.kind !== "export" || job.status !== "done") return;
    const job_id = job.id;
    const timer = window.setTimeout(() => dismiss_job(job_id), FINISHED_EXPORT_MS);
    return () => window.clearTimeout(timer);
  }, [job?.id, job?.kind, job?.status]);

  // A failed or cancelled job is reported once, not again on the next start.
  useEffect(() => {
    if (!job || (job.status !== "cancelled" && job.status !== "error")) return;
    notified_jobs.current ??= read_announced_jobs();
    if (notified_jobs.current.has(job.id)) return;
    remember_announced_job(notified_jobs.current, job.id);
    // A cancel is the user's own choice: told as a plain notice, not as a failure.
    if (job.status === "cancelled")
      set_notice(translate_ui(job_cancelled_text(job)), { tone: "neutral" });
    else report_error(job_failure_label(job), job.error || translate_ui("未知错误"));
  }, [job?.id, job?.status]);

  // Files dropped on the window are imported with the newest version of the import action.
  const import_dropped_ref = useRef(import_dropped);
  import_dropped_ref.current = import_dropped;
  useEffect(() => {
    return ops.on_file_drag((phase, paths) => {
      if (phase === "enter") set_file_drag_over(true);
      else {
        set_file_drag_over(false);
        if (phase === "drop" && paths.length > 0) void import_dropped_ref.current(paths);
      }
    });
  }, []);

  const edit_graphic_or_details = (asset_id: string) => {
    const asset = assets.find((candidate) => candidate.id === asset_id);
    if (!asset) return;
    if (asset.graphic) open_graphic_editor(asset.graphic.templateId, asset_id);
    else set_asset_dialog({ assetId: asset_id, mode: "details" });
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
      set_asset_dialog({ assetId, mode }),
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
    toggle_captions: use_stable_callback(() => set_show_captions((shown) => !shown)),
    refresh_tasks: use_stable_callback(() => generation.refresh()),
    draft_consumed: use_stable_callback(() => set_incoming_draft(undefined)),
    project_update: use_stable_callback((reply: unknown) => update_project(reply as Project)),
  };
  const busy_held = busy !== "";
  const jobs_held = data?.jobs ?? NO_JOBS;
  const transcript_panel = useMemo(
    () => (
      <TranscriptPanel
        project={project}
        onUpdate={update_project}
        onSeek={on.seek}
        onError={report_error}
        onClearNotice={clear_notice}
        busy={busy_held}
        jobs={jobs_held}
      />
    ),
    // The handlers are stable.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [project, busy_held, jobs_held],
  );
  const template_library = useMemo(
    () => (
      <MotionTemplateLibrary
        busy={busy_held}
        hasProject={project !== undefined}
        selectedId={template_preview?.id}
        onPreview={on.preview_template}
        onAdd={on.add_template}
        onAttach={on.attach_template}
      />
    ),
    // As above.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [busy_held, project !== undefined, template_preview?.id],
  );

  if (!has_bridge()) return <DevFallbackPage />;
  if (!data) return <LoadingScreen notice={notice} />;

  const busy_now = busy !== "";
  const cover_shown = COVERS_ENABLED && workspace === "cover" && project !== undefined;
  const closable = project !== undefined;
  const show_home = !project || project_list_open;
  const any_job_running = data.jobs.some((candidate) => candidate.status === "running");
  const editor_asset = graphic_editor?.assetId
    ? assets.find((asset) => asset.id === graphic_editor.assetId)
    : undefined;
  const show_editor =
    graphic_editor !== undefined &&
    project !== undefined &&
    (graphic_editor.assetId === undefined || editor_asset !== undefined);
  const editor_template = graphic_editor ? editor_template_of(graphic_editor.template) : undefined;
  const dialog_asset = asset_dialog
    ? assets.find((asset) => asset.id === asset_dialog.assetId)
    : undefined;
  const toggle_assistant = () => {
    store_assistant_shown(!assistant_shown);
    set_assistant_shown(!assistant_shown);
  };
  const is_mac = navigator.userAgent.includes("Macintosh");
  const main_key = assistant_shown ? "main" : "main-solo";

  return (
    <Tooltip.Provider delayDuration={0}>
      <div className={`app nle mode-pro${is_mac ? " platform-mac" : ""}`}>
        <header className="topbar" data-window-drag-region="">
          <img
            className="brand"
            src={BRAND.wordmark}
            alt={BRAND.name}
            width={112}
            height={24}
            draggable={false}
          />
          <Button
            variant="icon"
            label={translate_ui("显示 / 隐藏 AI 面板")}
            aria-pressed={assistant_shown}
            onClick={toggle_assistant}
          >
            <PanelLeft size={16} />
          </Button>
          <button
            type="button"
            className="project-navigation"
            title={translate_ui(project_list_open ? "返回剪辑" : "项目列表")}
            disabled={busy_now}
            onClick={() => set_project_list_open((open) => !open)}
          >
            <span>{project ? project.name : translate_ui("选择项目")}</span>
            <ChevronDown size={14} />
          </button>
          {COVERS_ENABLED && (
            <WorkspaceTabs
              workspace={cover_shown ? "cover" : "edit"}
              hasProject={project !== undefined}
              onChange={(next) => {
                if (next === "cover") set_playing(false);
                set_workspace(next);
              }}
            />
          )}
          <div className="top-actions">
            <UpdateCenter
              version={data.appVersion}
              request={update_request}
              blocked={busy_now || show_editor || any_job_running || cover_dirty}
            />
            <SettingsDialog appVersion={data.appVersion} />
            {!cover_shown && (
              <ExportActions
                job={job}
                project={project}
                dismissed={dismissed}
                busy={busy_now}
                playableDuration={playable}
                onExport={() => export_timeline()}
                onCancel={cancel_job}
                onReveal={reveal}
                onDismiss={dismiss_job}
              />
            )}
            <div className="app-global-actions">
              <AccountDialog />
            </div>
          </div>
        </header>
        <main className="workspace">
          <StoredGroup
            key={main_key}
            layoutKey={main_key}
            panels={assistant_shown ? ["assistant", "edit"] : ["edit"]}
            orientation="horizontal"
          >
            {assistant_shown && (
              <>
                <ResizablePanel
                  id="assistant"
                  defaultSize="26%"
                  minSize={240}
                  maxSize="45%"
                  className="assistant-panel"
                  style={{ overflow: "hidden" }}
                >
                  <AssistantSide
                    key={project?.id ?? ""}
                    project={project}
                    jobs={panel_jobs}
                    generationJobs={(project && generation.jobs[project.id]) || NO_GENERATION_JOBS}
                    generationError={(project && generation.errors[project.id]) || ""}
                    onRefreshTasks={on.refresh_tasks}
                    busy={busy}
                    setBusy={set_busy}
                    onImport={on.import_media}
                    incomingDraft={incoming_draft as PanelIncomingDraft | undefined}
                    onDraftConsumed={on.draft_consumed}
                    onPreview={on.preview_asset}
                    onAdd={on.place_at_playhead}
                    onProjectUpdate={on.project_update}
                  />
                </ResizablePanel>
                <ResizableHandle />
              </>
            )}
            <ResizablePanel id="edit" defaultSize={assistant_shown ? "74%" : "100%"} minSize="35%">
              {COVERS_ENABLED && project && (
                <div className="h-full" hidden={!cover_shown}>
                  <CoverWorkspace
                    key={project.id}
                    project={project}
                    active={cover_shown}
                    time={timeline_time}
                    duration={playable}
                    frameRate={timeline.fps}
                    busy={busy}
                    setBusy={set_busy}
                    onUpdate={update_project}
                    onError={report_error}
                    onDirtyChange={set_cover_dirty}
                  />
                </div>
              )}
              {/* Without a project the home covers the editor: it is mounted only once there is a
                    project to edit, so that the first screen costs only the home. */}
              {project && (
                <div id="edit-workspace" hidden={cover_shown}>
                  {/* The bin and the player are rendered in slices after the frame that shows
                      the top bar and the assistant, and the timeline after them, so that no
                      one frame of the start holds all three. */}
                  <DeferredMount>
                    <StoredGroup
                      layoutKey="edit"
                      panels={["upper", "timeline"]}
                      orientation="vertical"
                    >
                      <ResizablePanel id="upper" defaultSize="65%" minSize="30%">
                        <StoredGroup
                          layoutKey="bin-v2"
                          panels={["bin", "player"]}
                          orientation="horizontal"
                        >
                          <ResizablePanel
                            id="bin"
                            defaultSize={share(30, 92)}
                            minSize={BIN_MIN_WIDTH}
                            maxSize="60%"
                          >
                            <AssetBin
                              key={project?.id ?? ""}
                              project={project}
                              busy={busy_now}
                              sourceAsset={source_asset}
                              fileDragOver={file_drag_over}
                              onImportMedia={on.import_media}
                              onPreviewAsset={on.preview_asset}
                              onPlaceAsset={on.place_asset}
                              onOpenAssetDialog={on.open_asset_dialog}
                              onEditAsset={on.edit_asset}
                              onRevealAsset={on.reveal_asset}
                              onRemoveAsset={on.remove_asset}
                              transcript={transcript_panel}
                              templateLibrary={template_library}
                              onAttachAsset={on.attach_asset}
                            />
                          </ResizablePanel>
                          <ResizableHandle />
                          <ResizablePanel id="player" defaultSize={share(62, 92)} minSize="30%">
                            <PreviewPlayer
                              projectId={project?.id}
                              assets={assets}
                              timeline={timeline}
                              sourceId={source_asset}
                              templatePreview={template_preview}
                              time={time}
                              setTime={player_time_change}
                              playing={playing}
                              setPlaying={set_playing}
                              importMedia={on.import_media}
                              addAll={on.append_unused}
                              proxy={preview_ready}
                              busy={busy_now}
                              showCaptions={show_captions}
                              preparePreview={on.prepare_preview}
                              GraphicPicture={GraphicPicture}
                            />
                          </ResizablePanel>
                        </StoredGroup>
                      </ResizablePanel>
                      <ResizableHandle />
                      <ResizablePanel id="timeline" defaultSize="35%" minSize={TIMELINE_MIN_HEIGHT}>
                        {/* A long timeline is rendered in slices, after the rest is drawn. */}
                        <DeferredMount>
                          <TimelineEditor
                            projectId={project?.id}
                            revision={project?.revision ?? 0}
                            timeline={timeline}
                            assets={assets}
                            time={timeline_time}
                            mode="pro"
                            busy={busy_now}
                            selected={selected_clip}
                            selectedIds={selected_clips}
                            showCaptions={show_captions}
                            canUndo={(project?.history?.length ?? 0) > 0}
                            onActivate={on.activate_timeline}
                            onSelect={on.select_clip}
                            onToggleSelect={on.toggle_select}
                            onSelectMany={on.select_many}
                            onSeek={on.seek}
                            onPlayAt={on.play_at}
                            onExportRange={on.export_range}
                            onChange={on.change_timeline}
                            onUndo={on.undo}
                            onDropAsset={on.drop_asset}
                            onEditGraphic={on.edit_asset}
                            onTogglePlayback={on.toggle_playback}
                            onToggleCaptions={on.toggle_captions}
                          />
                        </DeferredMount>
                      </ResizablePanel>
                    </StoredGroup>
                  </DeferredMount>
                </div>
              )}
            </ResizablePanel>
          </StoredGroup>
          <JobCard
            job={job}
            project={project}
            dismissed={dismissed}
            onCancel={cancel_job}
            onDismiss={dismiss_job}
          />
          {show_home && (
            <ProjectHome
              projects={data.projects}
              currentId={project?.id}
              closable={closable}
              onOpen={(project_id) => {
                page_store.select_project(project_id);
                set_project_list_open(false);
              }}
              onUpdate={update_project}
              onClose={() => set_project_list_open(false)}
              onDelete={(project_id) => {
                page_store.remove_project(project_id);
                if (project_id === project?.id) {
                  page_store.select_project("");
                  set_player((state) => ({ ...state, playing: false, sourceAsset: undefined }));
                  set_selected_clip("");
                  set_selected_clips([]);
                }
              }}
            />
          )}
          {asset_dialog && project && dialog_asset && (
            <AssetDetailsDialog
              key={`${project.id}:${asset_dialog.assetId}:${asset_dialog.mode}`}
              mode={asset_dialog.mode}
              project={project}
              asset={dialog_asset as Asset}
              onProjectUpdate={update_project}
              onClose={() => set_asset_dialog(undefined)}
            />
          )}
          {show_editor && project && editor_template && (
            <MotionTemplateEditor
              key={`${project.id}:${editor_template.id}:${graphic_editor?.assetId}`}
              template={editor_template}
              project={project}
              asset={editor_asset}
              at={graphic_editor?.at ?? 0}
              busy={busy_now}
              onClose={() => set_graphic_editor(undefined)}
              onSave={save_graphic}
              onAgent={(text: string, context: unknown) =>
                send_to_assistant(text, context, editor_asset?.name ?? editor_template.name)
              }
            />
          )}
          {about_open && (
            <AboutDialog
              version={data.appVersion}
              onClose={() => set_about_open(false)}
              onCheckUpdate={() => {
                set_about_open(false);
                set_update_request((count) => count + 1);
              }}
            />
          )}
          {notice && (
            <div
              className={notice_tone === "neutral" ? "toast neutral" : "toast"}
              role={notice_tone === "neutral" ? "status" : "alert"}
            >
              {notice_tone === "neutral" ? (
                <Info size={16} />
              ) : (
                <CircleExclamationPoint size={16} />
              )}
              <div className="toast-body">
                <span className="toast-text">{translate_message(notice)}</span>
                {notice_details && (
                  <details className="failure-details">
                    <summary>{translate_ui("错误信息")}</summary>
                    <pre>{notice_details}</pre>
                  </details>
                )}
              </div>
              <Button variant="icon" label={translate_ui("关闭提示")} onClick={clear_notice}>
                <X size={14} />
              </Button>
            </div>
          )}
          {busy_now && busy !== AGENT_BUSY && (
            <div className="busy-pill" role="status">
              <LoaderCircle size={16} className="spin" />
              <span>{translate_ui(busy)}…</span>
            </div>
          )}
        </main>
      </div>
    </Tooltip.Provider>
  );
}

/** The top bar's choice between the edit and the cover workspace (only with the covers flag);
 * the arrow keys move between the tabs. */
function WorkspaceTabs({
  workspace,
  hasProject,
  onChange,
}: {
  workspace: "edit" | "cover";
  hasProject: boolean;
  onChange: (workspace: "edit" | "cover") => void;
}) {
  const tabs = [
    { id: "edit-tab", value: "edit", label: translate_ui("剪辑"), icon: <Scissors size={14} /> },
    { id: "cover-tab", value: "cover", label: translate_ui("封面"), icon: <ImageIcon size={14} /> },
  ] as const;
  return (
    <div
      role="tablist"
      aria-label={translate_ui("项目工作区")}
      className="workspace-tabs flex gap-1"
      onKeyDown={(event) => {
        if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
        const next = workspace === "edit" ? "cover" : "edit";
        if (next === "cover" && !hasProject) return;
        event.preventDefault();
        onChange(next);
        document.getElementById(next === "edit" ? "edit-tab" : "cover-tab")?.focus();
      }}
    >
      {tabs.map((tab) => (
        <button
          key={tab.id}
          id={tab.id}
          type="button"
          role="tab"
          aria-selected={workspace === tab.value}
          tabIndex={workspace === tab.value ? 0 : -1}
          disabled={tab.value === "cover" && !hasProject}
          onClick={() => onChange(tab.value)}
        >
          {tab.icon}
          {tab.label}
        </button>
      ))}
    </div>
  );
}
