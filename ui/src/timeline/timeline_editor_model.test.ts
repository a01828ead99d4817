import { expect, test } from "vitest";

import { test_clip } from "../project/clip_fixture";
import type { Clip, Timeline, Track } from "../project/project_types";
import {
  auto_scroll,
  clip_click,
  clip_drawn_selected,
  initial_timeline_editor,
  key_seek,
  playhead_scroll,
  press_plan,
  renamed_timeline,
  timeline_editor_reducer,
  track_deletion,
  type NameEdit,
  type Press,
  type PressPlan,
  type PressSelection,
  type TimelineEditorAction,
  type TimelineEditorState,
} from "./timeline_editor_model";
import type { KeyAction } from "./timeline_keys";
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

// --- What the inputs ask for ---------------------------------------------------------------------

const press: Press = {
  button: 0,
  shift: false,
  holdPan: false,
  onSeek: false,
  inRows: false,
  rowsY: 0,
  rowsHeight: 200,
};
const none_chosen: PressSelection = { selected: "", selectedIds: [], captionSelection: [] };
const no_ids = { clipIds: [], captionIds: [], startTop: 0 };

test.each<[string, Partial<Press>, PressSelection, PressPlan]>([
  [
    "shift on a clip toggles it and starts nothing",
    { shift: true, clipId: "c1", captionId: "k1" },
    none_chosen,
    { kind: "toggle-clip", clipId: "c1" },
  ],
  [
    "shift on a caption toggles it",
    { shift: true, captionId: "k1" },
    none_chosen,
    { kind: "toggle-caption", captionId: "k1" },
  ],
  [
    "shift on empty rows draws a marquee",
    { shift: true, inRows: true, rowsY: 30 },
    none_chosen,
    { kind: "drag", seed: { ...no_ids, kind: "marquee", startTop: 30 } },
  ],
  [
    "the middle button pans, even on a clip",
    { button: 1, clipId: "c1" },
    none_chosen,
    { kind: "drag", seed: { ...no_ids, kind: "pan" } },
  ],
  [
    "a held H pans",
    { holdPan: true, inRows: true },
    none_chosen,
    { kind: "drag", seed: { ...no_ids, kind: "pan" } },
  ],
  [
    "an edge of a clip selects it alone and trims it",
    { clipId: "c1", trimEdge: "out" },
    { selected: "c2", selectedIds: ["c2", "c3"], captionSelection: ["k1"] },
    {
      kind: "drag",
      seed: { ...no_ids, kind: "out", clipId: "c1", clipIds: ["c1"] },
      select: { one: "c1" },
      captions: "clear",
    },
  ],
  [
    "a clip not selected is selected alone and moved",
    { clipId: "c1" },
    { selected: "c2", selectedIds: [], captionSelection: ["k1"] },
    {
      kind: "drag",
      seed: { ...no_ids, kind: "move", clipId: "c1", clipIds: ["c1"] },
      select: { one: "c1" },
      captions: "clear",
    },
  ],
  [
    "the selected clip moves with the selected captions",
    { clipId: "c1" },
    { selected: "c1", selectedIds: [], captionSelection: ["k1"] },
    {
      kind: "drag",
      seed: { ...no_ids, kind: "move", clipId: "c1", clipIds: ["c1"], captionIds: ["k1"] },
    },
  ],
  [
    "a clip of a selection becomes its primary one and moves them all",
    { clipId: "c1" },
    { selected: "c3", selectedIds: ["c1", "c3"], captionSelection: [] },
    {
      kind: "drag",
      seed: { ...no_ids, kind: "move", clipId: "c1", clipIds: ["c1", "c3"] },
      select: { many: ["c3", "c1"] },
    },
  ],
  [
    "a selected caption moves with the selected clips",
    { captionId: "k1" },
    { selected: "c1", selectedIds: ["c1"], captionSelection: ["k1", "k2"] },
    {
      kind: "drag",
      seed: {
        ...no_ids,
        kind: "move-caption",
        captionId: "k1",
        clipIds: ["c1"],
        captionIds: ["k1", "k2"],
      },
    },
  ],
  [
    "a caption not selected is selected alone and moved",
    { captionId: "k3" },
    { selected: "c1", selectedIds: ["c1"], captionSelection: ["k1"] },
    {
      kind: "drag",
      seed: { ...no_ids, kind: "move-caption", captionId: "k3", captionIds: ["k3"] },
      select: { many: [] },
      captions: ["k3"],
    },
  ],
  [
    "the ruler seeks and drops the caption selection",
    { onSeek: true, inRows: true },
    none_chosen,
    { kind: "drag", seed: { ...no_ids, kind: "seek" }, captions: "clear" },
  ],
  [
    "a marquee starts inside the rows",
    { inRows: true, rowsY: 260 },
    none_chosen,
    { kind: "drag", seed: { ...no_ids, kind: "marquee", startTop: 200 } },
  ],
  ["a press elsewhere does nothing", {}, none_chosen, { kind: "none" }],
])("%s", (_name, given, selection, plan) => {
  expect(press_plan({ ...press, ...given }, selection)).toEqual(plan);
});

test.each<[string, Parameters<typeof clip_click>, ReturnType<typeof clip_click>]>([
  ["a first click", [null, "c1", 1000], { double: false, last: { clipId: "c1", at: 1000 } }],
  [
    "a second click on the clip soon after",
    [{ clipId: "c1", at: 1000 }, "c1", 1300],
    { double: true, last: null },
  ],
  [
    "a second click too late",
    [{ clipId: "c1", at: 1000 }, "c1", 1400],
    { double: false, last: { clipId: "c1", at: 1400 } },
  ],
  [
    "a click on another clip",
    [{ clipId: "c1", at: 1000 }, "c2", 1100],
    { double: false, last: { clipId: "c2", at: 1100 } },
  ],
])("%s", (_name, args, expected) => {
  expect(clip_click(...args)).toEqual(expected);
});

const v1: Track = { id: "v1", kind: "video", name: "视频 1", enabled: true, muted: false };
const a1: Track = { id: "a1", kind: "audio", name: "音频 1", enabled: true, muted: false };
const two_tracks = {
  fps: 30,
  tracks: [v1, a1],
  clips: [test_clip("c1", 0, 4)],
  captions: [],
  captionTrackName: "字幕",
} as unknown as Timeline;

test.each<[string, NameEdit, boolean, { name: string; reason: string } | null]>([
  [
    "a track's new name is trimmed",
    { target: "v1", value: "  讲解  " },
    false,
    { name: "讲解", reason: "重命名轨道" },
  ],
  [
    "a long name is cut to 80 characters",
    { target: "v1", value: "长".repeat(90) },
    false,
    { name: "长".repeat(80), reason: "重命名轨道" },
  ],
  ["an empty name changes nothing", { target: "v1", value: "   " }, false, null],
  ["the same name changes nothing", { target: "v1", value: "视频 1" }, false, null],
  ["a track is not renamed while busy", { target: "v1", value: "讲解" }, true, null],
  ["a missing track is not renamed", { target: "gone", value: "讲解" }, false, null],
  [
    "the caption row is renamed, even while busy",
    { target: "captions", value: "台词" },
    true,
    { name: "台词", reason: "重命名字幕轨道" },
  ],
  [
    "the caption row's same name changes nothing",
    { target: "captions", value: "字幕" },
    false,
    null,
  ],
])("%s", (_name, edit, busy, expected) => {
  const change = renamed_timeline(two_tracks, edit, busy);
  if (!expected) return expect(change).toBeNull();
  expect(change?.reason).toBe(expected.reason);
  const renamed = change!.timeline;
  if (edit.target === "captions") expect(renamed.captionTrackName).toBe(expected.name);
  else {
    expect(renamed.tracks.find((track) => track.id === edit.target)?.name).toBe(expected.name);
    expect(renamed.tracks.filter((track) => track.id !== edit.target)).toEqual([a1]);
  }
});

test("a track with clips asks before it goes, an empty one goes at once", () => {
  expect(track_deletion(two_tracks, "v1")).toEqual({ kind: "ask" });
  const removal = track_deletion(two_tracks, "a1");
  expect(removal.kind).toBe("remove");
  if (removal.kind === "remove") expect(removal.timeline.tracks).toEqual([v1]);
});

test.each<[KeyAction, number | undefined]>([
  ["step-back", 2 - 1 / 25],
  ["step-forward", 2 + 1 / 25],
  ["jump-back", 2 - 10 / 25],
  ["jump-forward", 2 + 10 / 25],
  ["go-start", 0],
  ["go-end", 9],
  ["split", undefined],
])("%s moves the playhead to %s", (action, target) => {
  expect(key_seek(action, 2, 25, 9)).toBe(target);
});

test.each<[string, number, number | null]>([
  ["a playhead in view keeps the scroll", 400, null],
  ["a playhead under the track heads scrolls back", 250, 138],
  ["a playhead past the right edge scrolls on", 1190, 1078],
  ["the scroll stops at the start", 100, 0],
])("%s", (_name, position, scroll) => {
  // The view shows 300 to 1100 pixels of the content (88 of them under the heads).
  expect(playhead_scroll(position, 300, 800)).toBe(scroll);
});

const edges = { left: 0, right: 1000, top: 0, bottom: 400 };
test.each<[string, Partial<Drag>, { left: number; top: number }]>([
  ["a move inside the view scrolls nothing", { kind: "move", x: 500, y: 10 }, { left: 0, top: 0 }],
  ["a move near the heads scrolls left", { kind: "move", x: 100, y: 200 }, { left: -12, top: 0 }],
  [
    "a move near the right edge scrolls right",
    { kind: "move", x: 990, y: 200 },
    { left: 12, top: 0 },
  ],
  ["a move near the top does not scroll up", { kind: "move", x: 500, y: 10 }, { left: 0, top: 0 }],
  [
    "a moved marquee near the top scrolls up",
    { kind: "marquee", moved: true, x: 500, y: 10 },
    { left: 0, top: -12 },
  ],
  [
    "a moved marquee near the bottom scrolls down",
    { kind: "marquee", moved: true, x: 990, y: 390 },
    { left: 12, top: 12 },
  ],
  [
    "a marquee not yet moved stays",
    { kind: "marquee", moved: false, x: 500, y: 390 },
    { left: 0, top: 0 },
  ],
])("%s", (_name, drag, delta) => {
  expect(auto_scroll({ kind: "move", moved: false, x: 0, y: 0, ...drag }, edges)).toEqual(delta);
});

test.each<[string, MarqueeView | null, PressSelection, boolean]>([
  [
    "a marquee draws what it covers",
    { ...box, clipIds: ["c1"] },
    { ...none_chosen, selected: "c2" },
    true,
  ],
  ["a marquee hides the host's selection", box, { ...none_chosen, selected: "c1" }, false],
  [
    "a selection of several",
    null,
    { ...none_chosen, selected: "c2", selectedIds: ["c1", "c2"] },
    true,
  ],
  [
    "the selection of several holds the selection",
    null,
    { ...none_chosen, selected: "c1", selectedIds: ["c2"] },
    false,
  ],
  ["the primary clip alone", null, { ...none_chosen, selected: "c1" }, true],
])("%s", (_name, marquee, selection, drawn) => {
  expect(clip_drawn_selected("c1", marquee, selection)).toBe(drawn);
});
