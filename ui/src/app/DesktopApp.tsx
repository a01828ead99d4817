// The root of the interface. It loads the application data once, keeps it current with a refresh
// every second, chooses the open project, and lays out the window: the top bar, and the workspace
// of resizable panels that hosts the assistant, the asset bin, the player and the timeline. It
// holds the state those screens share (open project, player time and mode, clip selection, busy
// label, notice) and performs the changes of a project on their behalf, one busy action at a
// time, so the screens themselves make no editing calls. Its own state and changes are in
// `desktop_app_model`, the calls and subscriptions in `use_desktop_app`; this component draws.

import {
  ChevronDown,
  CircleExclamationPoint,
  Info,
  LoaderCircle,
  PanelLeft,
  X,
} from "lucide-react";
import { Tooltip } from "radix-ui";
import { useMemo } from "react";

import { AccountDialog } from "../account/AccountDialog";
import { COVERS_ENABLED } from "../covers/cover_flag";
import { CoverWorkspace } from "../covers/CoverWorkspace";
import type { IncomingDraft as PanelIncomingDraft } from "../assistant/AssistantPanel";
import { BRAND } from "../brand/brand";
import { DevFallbackPage } from "../bridge/DevFallbackPage";
import { ProjectHome } from "../home/ProjectHome";
import { translate_message, translate_template, translate_ui } from "../i18n/translate";
import { SettingsDialog } from "../settings/SettingsDialog";
import { ResizableHandle, ResizablePanel } from "../shared/resizable";
import type { Asset } from "../project/project_types";
import type { CloudGenerationJob } from "../project/generation_types";
import type { Job } from "../project/app_data";
import { page_store } from "../project/page_store";
import { has_bridge } from "../project/operations";
import { ExportActions, JobCard } from "./ExportActions";
import { StoredGroup } from "./StoredGroup";
import { WorkspaceTabs } from "./WorkspaceTabs";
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
import { CloseWindowDialog } from "./CloseWindowDialog";
import { UpdateCenter } from "../update/UpdateCenter";
import { DeferredMount } from "../shared/DeferredMount";
import { Button } from "../shared/button";
import { AssistantSide } from "./AssistantSide";
import { GraphicPicture } from "../graphics/GraphicPicture";
import { MotionTemplateLibrary } from "../graphics/MotionTemplateLibrary";
import { MotionTemplateEditor } from "../graphics/MotionTemplateEditor";
import { template_by_id, type MotionTemplate } from "../graphics/graphic_params";
import type { IncomingDraft } from "./desktop_app_model";
import { use_desktop_app } from "./use_desktop_app";

/** The busy label of a running assistant turn: it refuses every frame action and shows no pill. */
export const AGENT_BUSY = "agent";

export type { IncomingDraft };

const NO_GENERATION_JOBS: readonly CloudGenerationJob[] = [];
const NO_JOBS: readonly Job[] = [];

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

/** A percentage of a group whose default sizes add up to `total`, scaled to the whole group. */
const share = (size: number, total: number) => `${(size * 100) / total}%`;
// At the window's least size the timeline still shows its toolbar, the ruler, the caption row, a
// video and an audio track and the horizontal scroll bar whole, and the asset bin keeps its tabs
// on one line in either language.
const TIMELINE_MIN_HEIGHT =
  40 + RULER_HEIGHT + CAPTION_ROW_HEIGHT + VIDEO_ROW_HEIGHT + AUDIO_ROW_HEIGHT + 12;
const BIN_MIN_WIDTH = 312;

export function DesktopApp() {
  const app = use_desktop_app();
  const { state, dispatch, data, busy, notice, notice_details, notice_tone } = app;
  const { project, assets, timeline, playable, timeline_time, job, generation, on } = app;
  const { update_project, report_error, clear_notice, set_playing } = app;
  const { player, assistantShown: assistant_shown, graphicEditor: graphic_editor } = state;
  const { assetDialog: asset_dialog, dismissed } = state;
  const { time, playing, sourceAsset: source_asset, templatePreview: template_preview } = player;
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
  const close_dialog = state.closeAsked && (
    <CloseWindowDialog
      onKeep={() => dispatch({ type: "close_declined" })}
      onClose={app.close_window}
    />
  );
  if (!data)
    return (
      <>
        <LoadingScreen notice={notice} />
        {close_dialog}
      </>
    );

  const busy_now = busy !== "";
  const cover_shown = COVERS_ENABLED && state.workspace === "cover" && project !== undefined;
  const closable = project !== undefined;
  const show_home = !project || state.projectListOpen;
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
            onClick={app.toggle_assistant}
          >
            <PanelLeft size={16} />
          </Button>
          <button
            type="button"
            className="project-navigation"
            title={translate_ui(state.projectListOpen ? "返回剪辑" : "项目列表")}
            disabled={busy_now}
            onClick={() => dispatch({ type: "project_list_toggled" })}
          >
            <span>{project ? project.name : translate_ui("选择项目")}</span>
            <ChevronDown size={14} />
          </button>
          {COVERS_ENABLED && (
            <WorkspaceTabs
              workspace={cover_shown ? "cover" : "edit"}
              hasProject={project !== undefined}
              onChange={(next) => dispatch({ type: "workspace_chosen", workspace: next })}
            />
          )}
          <div className="top-actions">
            <UpdateCenter
              version={data.appVersion}
              updatesOff={data.updatesEnabled === false}
              request={state.updateRequest}
              blocked={busy_now || show_editor || any_job_running || state.coverDirty}
            />
            <SettingsDialog appVersion={data.appVersion} />
            {!cover_shown && (
              <ExportActions
                job={job}
                project={project}
                dismissed={dismissed}
                busy={busy_now}
                playableDuration={playable}
                onExport={() => app.export_timeline()}
                onCancel={app.cancel_job}
                onReveal={app.reveal}
                onDismiss={app.dismiss_job}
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
                    jobs={app.panel_jobs}
                    generationJobs={(project && generation.jobs[project.id]) || NO_GENERATION_JOBS}
                    generationError={(project && generation.errors[project.id]) || ""}
                    onRefreshTasks={on.refresh_tasks}
                    busy={busy}
                    setBusy={app.set_busy}
                    onImport={on.import_media}
                    incomingDraft={state.incomingDraft as PanelIncomingDraft | undefined}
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
                    setBusy={app.set_busy}
                    onUpdate={update_project}
                    onError={report_error}
                    onDirtyChange={(dirty) => dispatch({ type: "cover_dirty_changed", dirty })}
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
                              fileDragOver={state.fileDragOver}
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
                              setTime={app.player_time_change}
                              playing={playing}
                              setPlaying={set_playing}
                              importMedia={on.import_media}
                              addAll={on.append_unused}
                              proxy={state.previewReady}
                              busy={busy_now}
                              showCaptions={state.showCaptions}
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
                            selected={state.selectedClip}
                            selectedIds={state.selectedClips}
                            showCaptions={state.showCaptions}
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
            onCancel={app.cancel_job}
            onDismiss={app.dismiss_job}
          />
          {show_home && (
            <ProjectHome
              projects={data.projects}
              unreadable={data.unreadableProjects}
              currentId={project?.id}
              closable={closable}
              onOpen={(project_id) => {
                page_store.select_project(project_id);
                dispatch({ type: "project_list_closed" });
              }}
              onUpdate={update_project}
              onClose={() => dispatch({ type: "project_list_closed" })}
              onDelete={(project_id) => {
                page_store.remove_project(project_id);
                if (project_id === project?.id) {
                  page_store.select_project("");
                  dispatch({ type: "open_project_deleted" });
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
              onClose={() => dispatch({ type: "asset_dialog_closed" })}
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
              onClose={() => dispatch({ type: "graphic_editor_closed", playable })}
              onSave={app.save_graphic}
              onAgent={(text: string, context: unknown) =>
                app.send_to_assistant(
                  text,
                  context,
                  editor_asset?.name ?? translate_template(editor_template, "name"),
                )
              }
            />
          )}
          {close_dialog}
          {state.aboutOpen && (
            <AboutDialog
              version={data.appVersion}
              updatesOff={data.updatesEnabled === false}
              onClose={() => dispatch({ type: "about_closed" })}
              onCheckUpdate={() => dispatch({ type: "update_requested" })}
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
