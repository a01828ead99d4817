import { expect, test } from "vitest";

import type { Clip, Timeline } from "../project/project_types";
import {
  initial_timeline_editor,
  timeline_editor_reducer,
  type TimelineEditorAction,
  type TimelineEditorState,
} from "./timeline_editor_model";
import type { Drag, MarqueeView } from "./timeline_drag";

const preview = { fps: 30, tracks: [], clips: [] } as unknown as Timeline;
const trimmed = { id: "c1" } as Clip;
const drag = { kind: "move", pointerId: 1 } as Drag;
const box = { from: 0, to: 1, top: 0, bottom: 10, clipIds: [], captionIds: [] } as MarqueeView;

const start = initial_timeline_editor(80);
const dragging: TimelineEditorState = {
  ...start,
  drag,
  trimPreview: trimmed,
  movePreview: preview,
  marquee: box,
};
const waiting: TimelineEditorState = {
  ...start,
  movePreview: preview,
  pendingMove: { revision: 4, token: 1 },
  deleteTrackId: "t2",
};

type Row = [string, TimelineEditorState, TimelineEditorAction, Partial<TimelineEditorState>];

const rows: Row[] = [
  [
    "another project drops the drag, its previews, the marks and the hint",
    {
      ...dragging,
      pendingMove: { revision: 1, token: 1 },
      marks: { in: 1 },
      captionSelection: ["k1"],
      nameEdit: { target: "t1", value: "x" },
      hint: "提示",
    },
    { type: "project_opened" },
    {
      drag: null,
      trimPreview: null,
      movePreview: null,
      marquee: null,
      pendingMove: null,
      marks: {},
      captionSelection: [],
      nameEdit: null,
      hint: "",
    },
  ],
  [
    "a new revision ends a move made at another one",
    waiting,
    { type: "revision_changed", revision: 5 },
    { pendingMove: null, movePreview: null, deleteTrackId: null },
  ],
  [
    "the move's own revision keeps it waiting",
    waiting,
    { type: "revision_changed", revision: 4 },
    { pendingMove: { revision: 4, token: 1 }, movePreview: preview, deleteTrackId: null },
  ],
  [
    "a shorter timeline pulls the marks in",
    { ...start, marks: { in: 2, out: 9 } },
    { type: "duration_changed", duration: 5 },
    { marks: { in: 2, out: 5 } },
  ],
  [
    "a finished drag drops its previews",
    dragging,
    { type: "drag_finished", keepPendingMove: false },
    { drag: null, trimPreview: null, marquee: null, movePreview: null },
  ],
  [
    "a drag handed over as a move keeps its preview",
    dragging,
    { type: "drag_finished", keepPendingMove: true },
    { drag: null, movePreview: preview },
  ],
  [
    "a lost window drops a drag's move preview",
    dragging,
    { type: "drag_lost" },
    { drag: null, movePreview: null },
  ],
  [
    "a lost window keeps the preview of a move waiting for its save",
    { ...dragging, pendingMove: { revision: 1, token: 2 } },
    { type: "drag_lost" },
    { drag: null, movePreview: preview },
  ],
  [
    "a refused move drops its preview",
    waiting,
    { type: "move_refused" },
    { pendingMove: null, movePreview: null },
  ],
  [
    "a caption is toggled into the selection",
    { ...start, captionSelection: ["k1"] },
    { type: "caption_toggled", id: "k2" },
    { captionSelection: ["k1", "k2"] },
  ],
  [
    "a caption is toggled out of the selection",
    { ...start, captionSelection: ["k1", "k2"] },
    { type: "caption_toggled", id: "k1" },
    { captionSelection: ["k2"] },
  ],
  [
    "a redrawn waveform is shown again with its new stamp",
    { ...start, hiddenWaveforms: { a1: true } },
    { type: "waveform_redrawn", assetId: "a1", stamp: 7 },
    { hiddenWaveforms: { a1: false }, waveformStamps: { a1: 7 } },
  ],
  ["snapping toggles", start, { type: "snapping_toggled" }, { snapping: false }],
];

test.each(rows)("%s", (_name, before, action, expected) => {
  expect(timeline_editor_reducer(before, action)).toMatchObject(expected);
});

// An action that changes nothing keeps the state, so that the timeline does not draw again.
test.each([
  ["clearing an empty caption selection", start, { type: "captions_cleared" }],
  [
    "marks inside the timeline",
    { ...start, marks: { in: 1 } },
    { type: "duration_changed", duration: 9 },
  ],
  ["the revision the editor has, with no move", start, { type: "revision_changed", revision: 3 }],
  ["the same zoom", start, { type: "zoomed", zoom: 80 }],
  ["the same drop lane", start, { type: "drop_track_changed", trackId: null }],
] as [string, TimelineEditorState, TimelineEditorAction][])(
  "%s keeps the state",
  (_name, state, action) => {
    expect(timeline_editor_reducer(state, action)).toBe(state);
  },
);

test("clearing a caption selection that holds captions empties it", () => {
  const state = { ...start, captionSelection: ["k1"] };
  expect(timeline_editor_reducer(state, { type: "captions_cleared" }).captionSelection).toEqual([]);
});
