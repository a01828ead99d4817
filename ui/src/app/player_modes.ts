// The player's mode as the frame holds it: the program (the timeline) at a time, or one asset or
// one template shown alone while the timeline's playhead is remembered. Pure transitions, so that
// every caller (timeline, bin, assistant, player) moves between the modes the same way.

import type { Asset } from "../project/project_types";

/** A built-in motion-graphic template the player can show alone. */
export type TemplatePreview = {
  id: string;
  name: string;
  duration: number;
  [member: string]: unknown;
};

export type PlayerState = {
  time: number;
  playing: boolean;
  sourceAsset?: string;
  templatePreview?: TemplatePreview;
  /** The timeline playhead, remembered while an asset or a template is shown alone. */
  programTime: number;
};

export const PLAYER_START: PlayerState = { time: 0, playing: false, programTime: 0 };

export const is_previewing = (state: PlayerState) =>
  state.sourceAsset !== undefined || state.templatePreview !== undefined;

/** The playhead as the timeline sees it. */
export const timeline_time = (state: PlayerState) =>
  is_previewing(state) ? state.programTime : state.time;

export function return_to_program(state: PlayerState, playable: number): PlayerState {
  return {
    ...state,
    playing: false,
    templatePreview: undefined,
    sourceAsset: undefined,
    time: Math.min(state.programTime, playable),
  };
}

export function seek_program(state: PlayerState, time: number): PlayerState {
  return {
    ...state,
    playing: false,
    templatePreview: undefined,
    sourceAsset: undefined,
    programTime: time,
    time,
  };
}

export function play_at(state: PlayerState, time: number): PlayerState {
  return {
    ...state,
    playing: true,
    templatePreview: undefined,
    sourceAsset: undefined,
    programTime: time,
    time,
  };
}

/** Shows one asset alone from its start; a still image without a graphic does not play. */
export function preview_asset(
  state: PlayerState,
  asset: Asset | undefined,
  assetId: string,
): PlayerState {
  return {
    ...state,
    programTime: is_previewing(state) ? state.programTime : state.time,
    templatePreview: undefined,
    sourceAsset: assetId,
    time: 0,
    playing: !(asset?.kind === "image" && !asset.graphic),
  };
}

export function preview_template(state: PlayerState, template: TemplatePreview): PlayerState {
  return {
    ...state,
    programTime: is_previewing(state) ? state.programTime : state.time,
    sourceAsset: undefined,
    templatePreview: template,
    time: 0,
    playing: true,
  };
}

/** The player's own clock moved; the program playhead follows unless something is shown alone. */
export function player_time_change(state: PlayerState, time: number): PlayerState {
  const programTime = is_previewing(state) ? state.programTime : time;
  // The player reports its clock every frame; an unchanged clock keeps the state, so that the
  // frame does not render (and restart the media of) everything below it.
  if (state.time === time && state.programTime === programTime) return state;
  return { ...state, time, programTime };
}

/** Play or pause what is shown; from the start when the end was reached; nothing without length. */
export function toggle_playback(
  state: PlayerState,
  assets: readonly Asset[],
  playable: number,
): PlayerState {
  const length = state.templatePreview
    ? state.templatePreview.duration
    : state.sourceAsset !== undefined
      ? (assets.find((asset) => asset.id === state.sourceAsset)?.duration ?? 0)
      : playable;
  if (length === 0) return state;
  return { ...state, time: state.time >= length ? 0 : state.time, playing: !state.playing };
}

/** After a new revision: the program playhead stays inside the timeline, and an asset shown alone
 * that is gone from the project gives way to the program at 0. */
export function follow_revision(
  state: PlayerState,
  assets: readonly Asset[],
  playable: number,
): PlayerState {
  let next = state;
  if (!is_previewing(next) && next.time > playable)
    next = { ...next, time: playable, playing: false };
  if (next.sourceAsset !== undefined && !assets.some((asset) => asset.id === next.sourceAsset))
    next = { ...next, sourceAsset: undefined, time: 0 };
  return next;
}
