// The timeline editor's own state as one value and every change of it as a named action of one
// reducer: the zoom and the view it draws, snapping, the marks, the caption selection, the hint,
// the running drag with its previews, a move waiting for its save, the name being edited, the
// dialogs, the lane an asset is dragged over, and the waveforms redrawn or hidden; and, as pure
// functions, what a press, a click, a rename, a track deletion or a playhead key asks for. The
// timeline's rules are in `timeline_model`, the drawing geometry in `timeline_view`, the gestures
// in `timeline_drag`; the pointer, keyboard, scroll and timer handling is in `use_timeline_editor`.

import type { Clip, Timeline, Track } from "../project/project_types";
import { kept_if_same } from "../shared/kept_state";
import type { Drag, DragSeed, MarqueeView } from "./timeline_drag";
import type { KeyAction } from "./timeline_keys";
import { remove_track } from "./timeline_model";
import {
  AUTO_SCROLL_STEP,
  DOUBLE_CLICK_MS,
  HEAD_WIDTH,
  NAME_LIMIT,
  clamp_marks,
  drawn_band,
  type Band,
  type Marks,
} from "./timeline_view";

export type NameEdit = { target: string; value: string };
/** The horizontal view, and the band of rows whose clips are drawn. */
export type TimelineView = { left: number; width: number; band: Band };
/** A move handed to the host, made at `revision`; `token` tells it from a later one. */
export type PendingMove = { revision: number; token: number };

export type TimelineEditorState = {
  zoom: number;
  snapping: boolean;
  marks: Marks;
  captionSelection: string[];
  hint: string;
  /** The drag as it started (its kind and pointer); its moves are followed outside React. */
  drag: Drag | null;
  trimPreview: Clip | null;
  movePreview: Timeline | null;
  marquee: MarqueeView | null;
  pendingMove: PendingMove | null;
  nameEdit: NameEdit | null;
  deleteTrackId: string | null;
  shortcutsOpen: boolean;
  dropTrack: string | null;
  view: TimelineView;
  /** The viewport was measured and the view fitted; the lanes draw nothing before. */
  measured: boolean;
  hiddenWaveforms: Record<string, boolean>;
  waveformStamps: Record<string, number>;
};

export type TimelineEditorAction =
  | { type: "project_opened" }
  | { type: "revision_changed"; revision: number }
  | { type: "duration_changed"; duration: number }
  | { type: "zoomed"; zoom: number }
  | { type: "view_moved"; view: TimelineView }
  | { type: "measured" }
  | { type: "snapping_toggled" }
  | { type: "marks_set"; marks: Marks }
  | { type: "captions_selected"; ids: string[] }
  | { type: "captions_cleared" }
  | { type: "caption_toggled"; id: string }
  | { type: "hint_shown"; text: string }
  | { type: "drag_started"; drag: Drag }
  | { type: "drag_finished"; keepPendingMove: boolean }
  | { type: "drag_lost" }
  | { type: "marquee_drawn"; box: MarqueeView }
  | { type: "move_previewed"; preview: Timeline | null }
  | { type: "trim_previewed"; preview: Clip | null }
  | { type: "move_pending"; move: PendingMove }
  | { type: "move_refused" }
  | { type: "name_edit_changed"; edit: NameEdit | null }
  | { type: "track_deletion_asked"; trackId: string | null }
  | { type: "shortcuts_shown"; open: boolean }
  | { type: "drop_track_changed"; trackId: string | null }
  | { type: "waveform_hidden"; assetId: string }
  | { type: "waveform_redrawn"; assetId: string; stamp: number };

export function initial_timeline_editor(zoom: number): TimelineEditorState {
  return {
    zoom,
    snapping: true,
    marks: {},
    captionSelection: [],
    hint: "",
    drag: null,
    trimPreview: null,
    movePreview: null,
    marquee: null,
    pendingMove: null,
    nameEdit: null,
    deleteTrackId: null,
    shortcutsOpen: false,
    dropTrack: null,
    // Until the first measure, which comes before the first paint, only the top rows are drawn.
    view: { left: 0, width: 0, band: drawn_band(0, 0) },
    measured: false,
    hiddenWaveforms: {},
    waveformStamps: {},
  };
}

/** No caption selected; an empty selection keeps the list it has, so that selecting a clip does
 * not draw the caption lane again. */
function captions_cleared(state: TimelineEditorState): TimelineEditorState {
  return state.captionSelection.length === 0 ? state : { ...state, captionSelection: [] };
}

/** The drag ends; its move preview stays while the move waits for its save. */
function drag_ended(state: TimelineEditorState, keep_move: boolean): TimelineEditorState {
  return {
    ...state,
    drag: null,
    trimPreview: null,
    marquee: null,
    movePreview: keep_move ? state.movePreview : null,
  };
}

export function timeline_editor_reducer(
  state: TimelineEditorState,
  action: TimelineEditorAction,
): TimelineEditorState {
  return kept_if_same(state, step(state, action));
}

function step(state: TimelineEditorState, action: TimelineEditorAction): TimelineEditorState {
  switch (action.type) {
    case "project_opened":
      return {
        ...captions_cleared(drag_ended(state, false)),
        pendingMove: null,
        marks: {},
        nameEdit: null,
        hint: "",
      };
    case "revision_changed": {
      // A new revision ends a pending move made at another one, and closes the track dialog.
      const stale = state.pendingMove !== null && state.pendingMove.revision !== action.revision;
      return {
        ...state,
        deleteTrackId: null,
        ...(stale ? { pendingMove: null, movePreview: null } : {}),
      };
    }
    case "duration_changed": {
      const clamped = clamp_marks(state.marks, action.duration);
      return clamped.in === state.marks.in && clamped.out === state.marks.out
        ? state
        : { ...state, marks: clamped };
    }
    case "zoomed":
      return { ...state, zoom: action.zoom };
    case "view_moved":
      return { ...state, view: action.view };
    case "measured":
      return { ...state, measured: true };
    case "snapping_toggled":
      return { ...state, snapping: !state.snapping };
    case "marks_set":
      return { ...state, marks: action.marks };
    case "captions_selected":
      return { ...state, captionSelection: action.ids };
    case "captions_cleared":
      return captions_cleared(state);
    case "caption_toggled":
      return {
        ...state,
        captionSelection: state.captionSelection.includes(action.id)
          ? state.captionSelection.filter((id) => id !== action.id)
          : [...state.captionSelection, action.id],
      };
    case "hint_shown":
      return { ...state, hint: action.text };
    case "drag_started":
      return { ...state, drag: action.drag };
    case "drag_finished":
      return drag_ended(state, action.keepPendingMove);
    case "drag_lost":
      // The window lost the pointer: a move already handed over keeps its preview.
      return drag_ended(state, state.pendingMove !== null);
    case "marquee_drawn":
      return { ...state, marquee: action.box };
    case "move_previewed":
      return { ...state, movePreview: action.preview };
    case "trim_previewed":
      return { ...state, trimPreview: action.preview };
    case "move_pending":
      return { ...state, pendingMove: action.move };
    case "move_refused":
      return { ...state, pendingMove: null, movePreview: null };
    case "name_edit_changed":
      return { ...state, nameEdit: action.edit };
    case "track_deletion_asked":
      return { ...state, deleteTrackId: action.trackId };
    case "shortcuts_shown":
      return { ...state, shortcutsOpen: action.open };
    case "drop_track_changed":
      return { ...state, dropTrack: action.trackId };
    case "waveform_hidden":
      return { ...state, hiddenWaveforms: { ...state.hiddenWaveforms, [action.assetId]: true } };
    case "waveform_redrawn":
      return {
        ...state,
        waveformStamps: { ...state.waveformStamps, [action.assetId]: action.stamp },
        hiddenWaveforms: { ...state.hiddenWaveforms, [action.assetId]: false },
      };
  }
}

// --- What the editor's inputs ask for -----------------------------------------------------------

/** The selections a press reads: the host's clips and the editor's captions. */
export type PressSelection = {
  selected: string;
  selectedIds: string[];
  captionSelection: string[];
};

/** A press on the scroll area, as the editor found it on the page. */
export type Press = {
  button: number;
  shift: boolean;
  /** H is held, which turns any press into a pan. */
  holdPan: boolean;
  /** The clip or caption under the press, when it is one of the timeline's. */
  clipId?: string;
  captionId?: string;
  /** The trim edge under the press, from its handle or the block's edges. */
  trimEdge?: string;
  /** The press is on the ruler or the playhead, which seek. */
  onSeek: boolean;
  /** The press is inside the rows, where a marquee starts. */
  inRows: boolean;
  /** Its height inside the rows, and theirs. */
  rowsY: number;
  rowsHeight: number;
};

/** What a press does, in order: the host's clip selection, then the captions', then a drag. */
export type PressPlan =
  | { kind: "none" }
  | { kind: "toggle-clip"; clipId: string }
  | { kind: "toggle-caption"; captionId: string }
  | {
      kind: "drag";
      seed: DragSeed;
      select?: { one: string } | { many: string[] };
      captions?: "clear" | string[];
    };

export function press_plan(press: Press, selection: PressSelection): PressPlan {
  const { clipId, captionId } = press;
  const { selected, selectedIds, captionSelection } = selection;
  const base = { clipIds: [] as string[], captionIds: [] as string[], startTop: 0 };
  if (press.button === 0 && press.shift && (clipId || captionId)) {
    if (clipId) return { kind: "toggle-clip", clipId };
    return { kind: "toggle-caption", captionId: captionId! };
  }
  if (press.button === 1 || press.holdPan) return { kind: "drag", seed: { ...base, kind: "pan" } };
  const edge = press.trimEdge;
  if (clipId && (edge === "in" || edge === "out")) {
    return {
      kind: "drag",
      seed: { ...base, kind: edge, clipId, clipIds: [clipId] },
      select: { one: clipId },
      captions: "clear",
    };
  }
  if (clipId) {
    const is_selected = selectedIds.length > 0 ? selectedIds.includes(clipId) : selected === clipId;
    if (!is_selected) {
      return {
        kind: "drag",
        seed: { ...base, kind: "move", clipId, clipIds: [clipId] },
        select: { one: clipId },
        captions: "clear",
      };
    }
    // The pressed clip becomes the primary one of the selection it moves.
    const reorder = selectedIds.length > 0 && selected !== clipId;
    return {
      kind: "drag",
      seed: {
        ...base,
        kind: "move",
        clipId,
        clipIds: selectedIds.length > 0 ? selectedIds : [clipId],
        captionIds: captionSelection,
      },
      ...(reorder
        ? { select: { many: [...selectedIds.filter((id) => id !== clipId), clipId] } }
        : {}),
    };
  }
  if (captionId) {
    if (captionSelection.includes(captionId)) {
      return {
        kind: "drag",
        seed: {
          ...base,
          kind: "move-caption",
          captionId,
          clipIds: selectedIds,
          captionIds: captionSelection,
        },
      };
    }
    return {
      kind: "drag",
      seed: { ...base, kind: "move-caption", captionId, captionIds: [captionId] },
      select: { many: [] },
      captions: [captionId],
    };
  }
  if (press.onSeek) return { kind: "drag", seed: { ...base, kind: "seek" }, captions: "clear" };
  if (press.inRows) {
    const startTop = Math.min(press.rowsHeight, Math.max(0, press.rowsY));
    return { kind: "drag", seed: { ...base, kind: "marquee", startTop } };
  }
  return { kind: "none" };
}

export type LastClick = { clipId: string; at: number } | null;

/** A click on a clip, at `now` in milliseconds: the second on the same clip soon after the first
 * is a double click, which starts the count again. */
export function clip_click(
  last: LastClick,
  clipId: string,
  now: number,
): { double: boolean; last: LastClick } {
  if (last && last.clipId === clipId && now - last.at < DOUBLE_CLICK_MS)
    return { double: true, last: null };
  return { double: false, last: { clipId, at: now } };
}

/** The clips of one track. */
export function track_clip_count(timeline: Timeline, trackId: string): number {
  return timeline.clips.filter((clip) => clip.trackId === trackId).length;
}

export function track_changed(
  timeline: Timeline,
  trackId: string,
  change: Partial<Track>,
): Timeline {
  return {
    ...timeline,
    tracks: timeline.tracks.map((other) =>
      other.id === trackId ? { ...other, ...change } : other,
    ),
  };
}

/** Deleting a track: an empty one goes at once, one with clips asks first. */
export function track_deletion(
  timeline: Timeline,
  trackId: string,
): { kind: "remove"; timeline: Timeline } | { kind: "ask" } {
  if (track_clip_count(timeline, trackId) > 0) return { kind: "ask" };
  return { kind: "remove", timeline: remove_track(timeline, trackId) };
}

/** The change a finished name edit makes: the name trimmed and cut to its limit, for the caption
 * row or a track; none for an empty or unchanged name, or a track's while the page is busy. */
export function renamed_timeline(
  timeline: Timeline,
  edit: NameEdit,
  busy: boolean,
): { timeline: Timeline; reason: string } | null {
  const name = edit.value.trim().slice(0, NAME_LIMIT);
  if (!name) return null;
  if (edit.target === "captions") {
    if (name === (timeline.captionTrackName ?? "")) return null;
    return { timeline: { ...timeline, captionTrackName: name }, reason: "重命名字幕轨道" };
  }
  const track = timeline.tracks.find((candidate) => candidate.id === edit.target);
  if (busy || !track || name === track.name) return null;
  return { timeline: track_changed(timeline, track.id, { name }), reason: "重命名轨道" };
}

/** Where a playhead key moves the playhead, before it is put on the timeline's frames. */
export function key_seek(
  action: KeyAction,
  time: number,
  fps: number,
  duration: number,
): number | undefined {
  const frame = 1 / fps;
  switch (action) {
    case "step-back":
      return time - frame;
    case "step-forward":
      return time + frame;
    case "jump-back":
      return time - 10 * frame;
    case "jump-forward":
      return time + 10 * frame;
    case "go-start":
      return 0;
    case "go-end":
      return duration;
    default:
      return undefined;
  }
}

/** The scroll that brings a playhead at `position` (pixels from the content's left) into view,
 * or null when it is in view already. */
export function playhead_scroll(
  position: number,
  scrollLeft: number,
  width: number,
): number | null {
  if (position < scrollLeft + HEAD_WIDTH || position > scrollLeft + width - 24)
    return Math.max(0, position - HEAD_WIDTH - 24);
  return null;
}

/** How far a drag near the view's edges scrolls it in a frame: sideways for every drag, and up
 * or down for a marquee that has moved. */
export function auto_scroll(
  drag: Pick<Drag, "kind" | "moved" | "x" | "y">,
  box: { left: number; right: number; top: number; bottom: number },
): { left: number; top: number } {
  let left = 0;
  let top = 0;
  if (drag.x - box.left < HEAD_WIDTH + 18) left = -AUTO_SCROLL_STEP;
  else if (box.right - drag.x < 24) left = AUTO_SCROLL_STEP;
  if (drag.kind === "marquee" && drag.moved) {
    if (drag.y - box.top < 52) top = -AUTO_SCROLL_STEP;
    else if (box.bottom - drag.y < 24) top = AUTO_SCROLL_STEP;
  }
  return { left, top };
}

/** A clip is drawn selected while a marquee covers it, else when the host selected it. */
export function clip_drawn_selected(
  clipId: string,
  marquee: MarqueeView | null,
  selection: Pick<PressSelection, "selected" | "selectedIds">,
): boolean {
  if (marquee) return marquee.clipIds.includes(clipId);
  if (selection.selectedIds.length > 0) return selection.selectedIds.includes(clipId);
  return selection.selected === clipId;
}
