// The timeline editor's own state as one value and every change of it as a named action of one
// reducer: the zoom and the view it draws, snapping, the marks, the caption selection, the hint,
// the running drag with its previews, a move waiting for its save, the name being edited, the
// dialogs, the lane an asset is dragged over, and the waveforms redrawn or hidden. The timeline's
// rules are in `timeline_model`, the drawing geometry in `timeline_view`, the gestures in
// `timeline_drag`; the pointer, keyboard, scroll and timer handling stays in the editor.

import type { Clip, Timeline } from "../project/project_types";
import { kept_if_same } from "../shared/kept_state";
import type { Drag, MarqueeView } from "./timeline_drag";
import { clamp_marks, drawn_band, type Band, type Marks } from "./timeline_view";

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
