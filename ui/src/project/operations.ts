// The core's operations as the screens call them: one typed function per operation, over the
// bridge. A failure rejects with an Error whose message is the core's message; without the shell
// (a plain browser) every call rejects and every subscription is a no-op. The bridge object is
// looked up on each call, so a page that gets it later (or a test that puts one in) is served.

import type { Disposer, FileDragPhase, PelmoraBridge } from "../bridge/native_bridge";
import type { AppData } from "./app_data";
import type { Project, Timeline } from "./project_types";

/** The message of a call made without the shell. */
export const NO_BRIDGE = "no bridge";

/** A "refresh" reply: the members of the application data that changed hands. */
export type RefreshReply = Partial<AppData> | null;
/** The reply of "save_graphic": the saved project and the clip that shows the graphic. */
export type SaveGraphicReply = { project?: Project; clipId?: string } | null;
/** The analytics switch; a save that had to set an unreadable settings file aside says so once,
 * in its "notice". */
export type AnalyticsPreference = { enabled?: boolean; notice?: string } | null;
export type AgentStatus = { running?: boolean; requestId?: unknown } & Record<string, unknown>;
/** A device login the account screen shows: the page to open and the code to confirm there. */
export type CloudLogin = { url: string; code: string; expiresAt: string };
export type CloudLoginPoll = { connected?: boolean } | null;
export type ExportRange = { in: number; out: number };
export type UpdatePhase =
  "idle" | "checking" | "current" | "available" | "downloading" | "ready" | "installing" | "error";
/** The core's update status, as every update operation answers and "update-status" carries it;
 * the page starts from a status with only the phase and the byte count. */
export type UpdateStatus = {
  phase: UpdatePhase;
  version?: string | null;
  notes?: string | null;
  downloaded: number;
  total?: number | null;
  error?: string | null;
};

function bridge(): PelmoraBridge {
  const found = window.pelmora;
  if (!found) throw new Error(NO_BRIDGE);
  return found;
}

/** True when the page runs inside the shell and can reach the core. */
export function has_bridge(): boolean {
  return window.pelmora !== undefined;
}

/** Calls one bridge method; the reply's shape is the operation's, named by the caller's type. */
async function call<Reply>(run: (shell: PelmoraBridge) => Promise<unknown>): Promise<Reply> {
  return (await run(bridge())) as Reply;
}

function subscribe(listen: (shell: PelmoraBridge) => Disposer): Disposer {
  const found = window.pelmora;
  return found ? listen(found) : () => {};
}

// ----- application data -----

export const bootstrap = () => call<AppData | null>((b) => b.bootstrap());
export const refresh = () => call<RefreshReply>((b) => b.refresh());

/** The project's revision in a fresh "refresh" reply, or none when it is not listed there. */
export async function listed_revision(project_id: string): Promise<number | undefined> {
  const reply = await refresh();
  return reply?.projects?.find((project) => project.id === project_id)?.revision;
}

export const set_interface_language = (language: string) =>
  call<unknown>((b) => b.setInterfaceLanguage(language));

// ----- projects -----

export const create_project = (name: string) => call<Project>((b) => b.createProject(name));
export const rename_project = (id: string, revision: number, name: string) =>
  call<Project>((b) => b.renameProject(id, revision, name));
export const delete_project = (id: string, revision: number) =>
  call<unknown>((b) => b.deleteProject(id, revision));
export const set_timeline = (id: string, revision: number, timeline: Timeline, reason: string) =>
  call<Project>((b) => b.setTimeline(id, revision, timeline, reason));
export const undo = (id: string, revision: number) => call<Project>((b) => b.undo(id, revision));
export const highlight_captions = (id: string, revision: number, agent: string) =>
  call<Project>((b) => b.highlightCaptions(id, revision, agent));

// ----- assets -----

/** Imports the files the user picks in the system's dialog; null when the dialog was cancelled. */
export const import_assets = (id: string, revision: number) =>
  call<Project | null>((b) => b.importAssets(id, revision));
export const import_asset_paths = (id: string, revision: number, paths: readonly string[]) =>
  call<Project | null>((b) => b.importAssetPaths(id, revision, paths));
export const rename_asset = (id: string, revision: number, asset_id: string, name: string) =>
  call<Project>((b) => b.renameAsset(id, revision, asset_id, name));
export const remove_asset = (id: string, revision: number, asset_id: string) =>
  call<Project>((b) => b.removeAsset(id, revision, asset_id));
export const prepare_asset_preview = (id: string, asset_id: string) =>
  call<unknown>((b) => b.prepareAssetPreview(id, asset_id));
export const prepare_waveform = (id: string, asset_id: string) =>
  call<unknown>((b) => b.prepareWaveform(id, asset_id));
export const reveal_asset = (id: string, asset_id: string) =>
  call<unknown>((b) => b.revealAsset(id, asset_id));

// ----- jobs and files -----

export const export_video = (id: string, range?: ExportRange) =>
  call<unknown>((b) => b.exportVideo(id, range));
export const cancel_job = (id: string) => call<unknown>((b) => b.cancelJob(id));
export const reveal = (path: string) => call<unknown>((b) => b.reveal(path));
export const open_url = (url: string) => call<unknown>((b) => b.openUrl(url));
export const copy_text = (text: string) => call<unknown>((b) => b.copy(text));

/** Runs one of the core's tools with the project id added to its arguments. */
export const project_tool = <Reply = unknown>(
  project_id: string,
  name: string,
  args: Record<string, unknown>,
) => call<Reply>((b) => b.tool(name, { ...args, projectId: project_id }));
/** Runs one of the core's tools with exactly the arguments given (the model list and the quotes
 * belong to no project). */
export const run_tool = <Reply = unknown>(name: string, args: Record<string, unknown>) =>
  call<Reply>((b) => b.tool(name, args));
export const save_graphic = (project_id: string, payload: Record<string, unknown>) =>
  project_tool<SaveGraphicReply>(project_id, "save_graphic", payload);

// ----- settings and account -----

export const analytics_preference = () => call<AnalyticsPreference>((b) => b.analyticsPreference());
export const set_analytics_preference = (enabled: boolean) =>
  call<AnalyticsPreference>((b) => b.setAnalyticsPreference(enabled));
export const cloud_account = <Account>() => call<Account | null>((b) => b.cloudAccount());
export const cloud_agent_models = <Models>() => call<Models>((b) => b.cloudAgentModels());
export const cloud_login = () => call<CloudLogin>((b) => b.cloudLogin());
export const cloud_login_poll = () => call<CloudLoginPoll>((b) => b.cloudLoginPoll());
export const cloud_disconnect = () => call<unknown>((b) => b.cloudDisconnect());

// ----- updates -----

/** True when the bridge can check for updates; without that the page offers no updates. */
export function can_check_update(): boolean {
  return typeof window.pelmora?.checkUpdate === "function";
}

export const update_status = () => call<UpdateStatus>((b) => b.updateStatus());
export const check_update = () => call<UpdateStatus>((b) => b.checkUpdate());
export const download_update = () => call<UpdateStatus>((b) => b.downloadUpdate());
export const cancel_update_download = () => call<UpdateStatus>((b) => b.cancelUpdateDownload());
export const install_update = () => call<UpdateStatus>((b) => b.installUpdate());

// ----- assistant -----

export const agents = () => call<unknown>((b) => b.agents());
export const agent_config_options = (id: string, agent_id: string) =>
  call<unknown>((b) => b.agentConfigOptions(id, agent_id));
export const set_agent_config_option = (
  id: string,
  agent_id: string,
  config_id: string,
  value: unknown,
) => call<unknown>((b) => b.setAgentConfigOption(id, agent_id, config_id, value));
export const agent_status = (id: string) => call<AgentStatus | null>((b) => b.agentStatus(id));
export type AgentTurn = {
  projectId: string;
  prompt: string;
  agent: string;
  history: unknown;
  requestId: string;
  graphicContext?: unknown;
  skillId?: string;
};
export const propose_with_agent = (turn: AgentTurn) =>
  call<unknown>((b) =>
    b.proposeWithAgent(
      turn.projectId,
      turn.prompt,
      turn.agent,
      turn.history,
      turn.requestId,
      turn.graphicContext,
      turn.skillId,
    ),
  );
export const cancel_agent = (id: string) => call<unknown>((b) => b.cancelAgent(id));
/** Answers a permission request; a null option declines it. */
export const respond_permission = (token: string, option_id: string | null) =>
  call<unknown>((b) => b.respondPermission(token, option_id));

// ----- events of the core -----

export const on_project_changed = (handler: (payload: unknown) => void) =>
  subscribe((b) => b.onProjectChanged(handler));
export const on_job_progress = (handler: (payload: unknown) => void) =>
  subscribe((b) => b.onJobProgress(handler));
export const on_show_about = (handler: () => void) => subscribe((b) => b.onShowAbout(handler));
export const on_update_status = (handler: (payload: unknown) => void) =>
  subscribe((b) => b.onUpdateStatus(handler));
export const on_check_update = (handler: () => void) => subscribe((b) => b.onCheckUpdate(handler));
export const on_agent_event = (handler: (payload: unknown) => void) =>
  subscribe((b) => b.onAgentEvent(handler));
export const on_file_drag = (handler: (phase: FileDragPhase, paths: string[]) => void) =>
  subscribe((b) => b.onFileDrag(handler));

// ----- covers -----

/** A cover background's picture: base64 `data` of `mimeType`, and its pixel size. */
export type CoverPicture = { mimeType: string; data: string; width: number; height: number };
/** A frame of the cut stored for a cover ({kind "frame", id, seconds, revision}). */
export type CoverFrame = { kind: "frame"; id: string; seconds: number; revision: number };
/** A cover template: built in ("builtin") or the user's own ("mine"). */
export type CoverTemplateEntry = {
  id: string;
  name: string;
  kind: string;
  category: string;
  cover: unknown;
};
/** A cover export's file (one size), or its folder and files (several). */
export type CoverExportReply = { output: string; outputs?: string[] } | null;
export type CoverImageReply = { project: Project; asset: { id: string } & Record<string, unknown> };

/** Stores the project's cover group ({activeSize, variants}); the reply is the saved project. */
export const save_cover_group = (id: string, revision: number, group: unknown) =>
  call<Project>((b) => b.saveCoverGroup(id, revision, group));
export const cover_background = (id: string, background: unknown) =>
  call<CoverPicture>((b) => b.coverBackground(id, background));
export const cover_templates = (id: string) =>
  call<CoverTemplateEntry[]>((b) => b.coverTemplates(id));
/** Saves the cover as a personal template; the reply is the stored template. */
export const save_cover_template = (id: string, name: string, cover: unknown) =>
  call<CoverTemplateEntry>((b) => b.saveCoverTemplate(id, name, cover));
/** Writes one cover as a PNG where the user chooses; null when the dialog was cancelled. */
export const export_cover = (id: string, cover: unknown) =>
  call<CoverExportReply>((b) => b.exportCover(id, cover));
/** Writes the chosen sizes of a group into a new folder; null when the dialog was cancelled. */
export const export_cover_group = (id: string, group: unknown, sizes: readonly string[]) =>
  call<CoverExportReply>((b) => b.exportCoverGroup(id, group, sizes));
/** Imports a picture the user picks as an asset; null when the dialog was cancelled. */
export const import_cover_image = (id: string, revision: number) =>
  call<CoverImageReply | null>((b) => b.importCoverImage(id, revision));
/** Stores the cut's picture at `seconds` for a cover. */
export const capture_cover_frame = (id: string, revision: number, seconds: number) =>
  call<CoverFrame>((b) => b.captureCoverFrame(id, revision, seconds));
