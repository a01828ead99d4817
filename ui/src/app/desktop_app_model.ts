// The root's own state as one value and every change of it as a named action of one reducer: the
// player (moved by `player_modes`), the clip selection, the assistant's side and the draft handed
// to it, the dialogs and the editor open above the workspace, the previews that are ready, and
// the top bar's choices. What the screens share with the core (projects, busy label, notice) is
// in the page store; the native calls and subscriptions are in `use_desktop_app`.

import { kept_if_same } from "../shared/kept_state";
import type { Asset } from "../project/project_types";
import {
  follow_revision,
  play_at,
  player_time_change,
  PLAYER_START,
  preview_asset,
  preview_template,
  return_to_program,
  seek_program,
  toggle_playback,
  type PlayerState,
  type TemplatePreview,
} from "./player_modes";

/** A prepared message waiting for the assistant's composer. */
export type IncomingDraft = {
  id: string;
  projectId: string;
  text: string;
  graphic: unknown;
  label: string;
};

export type GraphicEditor = { template: unknown; assetId?: string; at: number };
export type AssetDialog = { assetId: string; mode: "details" | "rename" };
export type Workspace = "edit" | "cover";

export type DesktopState = {
  player: PlayerState;
  /** The clip the inspector follows, and every selected clip. */
  selectedClip: string;
  selectedClips: string[];
  assistantShown: boolean;
  incomingDraft: IncomingDraft | undefined;
  showCaptions: boolean;
  aboutOpen: boolean;
  /** Counts the update checks asked for from the about dialog. */
  updateRequest: number;
  /** The jobs whose card the user closed. */
  dismissed: ReadonlySet<string>;
  projectListOpen: boolean;
  assetDialog: AssetDialog | undefined;
  graphicEditor: GraphicEditor | undefined;
  /** The videos whose compatible preview is ready. */
  previewReady: ReadonlySet<string>;
  fileDragOver: boolean;
  /** Which workspace the top bar's tabs show; only the covers flag offers the cover one. */
  workspace: Workspace;
  /** Unsaved cover edits, which must not be lost to an update's restart. */
  coverDirty: boolean;
};

export type DesktopAction =
  | { type: "project_opened" }
  | { type: "open_project_deleted" }
  | { type: "revision_followed"; assets: readonly Asset[]; playable: number }
  | { type: "program_returned"; playable: number }
  | { type: "program_seeked"; seconds: number }
  | { type: "played_at"; seconds: number }
  | { type: "asset_previewed"; asset: Asset | undefined; assetId: string }
  | { type: "template_previewed"; template: TemplatePreview }
  | { type: "clock_moved"; seconds: number }
  | { type: "playing_set"; playing: boolean }
  | { type: "playback_toggled"; assets: readonly Asset[]; playable: number }
  | { type: "clip_selected"; clipId: string }
  | { type: "clips_selected"; clipIds: string[] }
  | { type: "clip_toggled"; clipId: string }
  | { type: "preview_ready"; assetId: string }
  | { type: "asset_dialog_opened"; dialog: AssetDialog }
  | { type: "asset_dialog_closed" }
  | { type: "graphic_editor_opened"; editor: GraphicEditor }
  | { type: "graphic_editor_closed"; playable: number }
  | { type: "draft_sent"; draft: IncomingDraft }
  | { type: "draft_consumed" }
  | { type: "assistant_toggled" }
  | { type: "captions_toggled" }
  | { type: "job_dismissed"; jobId: string }
  | { type: "project_list_toggled" }
  | { type: "project_list_closed" }
  | { type: "about_shown" }
  | { type: "about_closed" }
  | { type: "update_requested" }
  | { type: "file_drag_changed"; over: boolean }
  | { type: "workspace_chosen"; workspace: Workspace }
  | { type: "cover_dirty_changed"; dirty: boolean };

export function initial_desktop(assistant_shown: boolean): DesktopState {
  return {
    player: PLAYER_START,
    selectedClip: "",
    selectedClips: [],
    assistantShown: assistant_shown,
    incomingDraft: undefined,
    showCaptions: true,
    aboutOpen: false,
    updateRequest: 0,
    dismissed: new Set(),
    projectListOpen: false,
    assetDialog: undefined,
    graphicEditor: undefined,
    previewReady: new Set(),
    fileDragOver: false,
    workspace: "edit",
    coverDirty: false,
  };
}

/** The player changed; an unchanged player keeps the state, so that the clock's report of every
 * frame renders nothing when nothing moved. */
function with_player(state: DesktopState, player: PlayerState): DesktopState {
  return player === state.player ? state : { ...state, player };
}

function selecting(state: DesktopState, clip_ids: string[]): DesktopState {
  return { ...state, selectedClips: clip_ids, selectedClip: clip_ids.at(-1) ?? "" };
}

function added(set: ReadonlySet<string>, value: string): ReadonlySet<string> {
  return new Set(set).add(value);
}

export function desktop_reducer(state: DesktopState, action: DesktopAction): DesktopState {
  return kept_if_same(state, step(state, action));
}

function step(state: DesktopState, action: DesktopAction): DesktopState {
  const { player } = state;
  switch (action.type) {
    case "project_opened":
      // Another project starts the player and the selection afresh.
      return {
        ...state,
        player: PLAYER_START,
        selectedClip: "",
        selectedClips: [],
        previewReady: new Set(),
        assetDialog: undefined,
        graphicEditor: undefined,
        incomingDraft: undefined,
      };
    case "open_project_deleted":
      return {
        ...state,
        player: { ...player, playing: false, sourceAsset: undefined },
        selectedClip: "",
        selectedClips: [],
      };
    case "revision_followed":
      return with_player(state, follow_revision(player, action.assets, action.playable));
    case "program_returned":
      return with_player(state, return_to_program(player, action.playable));
    case "program_seeked":
      return with_player(state, seek_program(player, action.seconds));
    case "played_at":
      return with_player(state, play_at(player, action.seconds));
    case "asset_previewed":
      return with_player(state, preview_asset(player, action.asset, action.assetId));
    case "template_previewed":
      return with_player(state, preview_template(player, action.template));
    case "clock_moved":
      return with_player(state, player_time_change(player, action.seconds));
    case "playing_set":
      return player.playing === action.playing
        ? state
        : { ...state, player: { ...player, playing: action.playing } };
    case "playback_toggled":
      return with_player(state, toggle_playback(player, action.assets, action.playable));
    case "clip_selected":
      return { ...state, selectedClip: action.clipId, selectedClips: [action.clipId] };
    case "clips_selected":
      return selecting(state, action.clipIds);
    case "clip_toggled":
      return selecting(
        state,
        state.selectedClips.includes(action.clipId)
          ? state.selectedClips.filter((id) => id !== action.clipId)
          : [...state.selectedClips, action.clipId],
      );
    case "preview_ready":
      return { ...state, previewReady: added(state.previewReady, action.assetId) };
    case "asset_dialog_opened":
      return { ...state, assetDialog: action.dialog };
    case "asset_dialog_closed":
      return { ...state, assetDialog: undefined };
    case "graphic_editor_opened":
      // The editor plays its own preview: the player stops.
      return {
        ...state,
        player: player.playing ? { ...player, playing: false } : player,
        graphicEditor: action.editor,
      };
    case "graphic_editor_closed":
      // Closed without saving: the template's demo the player showed behind the editor gives
      // way to the project's timeline again.
      return {
        ...(player.templatePreview
          ? with_player(state, return_to_program(player, action.playable))
          : state),
        graphicEditor: undefined,
      };
    case "draft_sent":
      return {
        ...state,
        incomingDraft: action.draft,
        assistantShown: true,
        graphicEditor: undefined,
      };
    case "draft_consumed":
      return { ...state, incomingDraft: undefined };
    case "assistant_toggled":
      return { ...state, assistantShown: !state.assistantShown };
    case "captions_toggled":
      return { ...state, showCaptions: !state.showCaptions };
    case "job_dismissed":
      return { ...state, dismissed: added(state.dismissed, action.jobId) };
    case "project_list_toggled":
      return { ...state, projectListOpen: !state.projectListOpen };
    case "project_list_closed":
      return { ...state, projectListOpen: false };
    case "about_shown":
      return { ...state, projectListOpen: false, assetDialog: undefined, aboutOpen: true };
    case "about_closed":
      return { ...state, aboutOpen: false };
    case "update_requested":
      return { ...state, aboutOpen: false, updateRequest: state.updateRequest + 1 };
    case "file_drag_changed":
      return { ...state, fileDragOver: action.over };
    case "workspace_chosen":
      return {
        ...(action.workspace === "cover"
          ? desktop_reducer(state, { type: "playing_set", playing: false })
          : state),
        workspace: action.workspace,
      };
    case "cover_dirty_changed":
      return { ...state, coverDirty: action.dirty };
  }
}
