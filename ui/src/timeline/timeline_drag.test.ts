import { describe, expect, test } from "vitest";

import { test_clip } from "../project/clip_fixture";
import {
  end_drag,
  evaluate_drag,
  move_drag,
  start_drag,
  type DragSeed,
  type DragView,
} from "./timeline_drag";
import type { Asset, Timeline } from "./timeline_model";
import { HEAD_WIDTH } from "./timeline_view";

// Rows from the top: V2 (0–80), V1 (80–160), A1 (160–224). At 10 px per second a time t sits at
// x = HEAD_WIDTH + 10 t on a view that is not scrolled.
const ZOOM = 10;
const x_at = (seconds: number) => HEAD_WIDTH + seconds * ZOOM;
const V2_Y = 20;
const V1_Y = 100;

const ASSETS: Asset[] = [{ id: "vid", kind: "video", name: "vid", path: "/v.mp4", duration: 100 }];

function timeline(): Timeline {
  return {
    width: 1920,
    height: 1080,
    fps: 30,
    tracks: [
      { id: "v1", name: "V1", kind: "video", enabled: true, muted: false },
      { id: "v2", name: "V2", kind: "video", enabled: true, muted: false },
      { id: "a1", name: "A1", kind: "audio", enabled: true, muted: false },
    ],
    clips: [test_clip("c1", 0, 4), test_clip("c2", 10, 4, { in: 2, out: 6 })],
    captions: [{ id: "t1", start: 2, end: 3, text: "hello" }],
  };
}

function view(extra: Partial<DragView> = {}): DragView {
  return {
    left: 0,
    scrollLeft: 0,
    rowsTop: 0,
    zoom: ZOOM,
    snapping: true,
    playhead: 5,
    captionRow: false,
    ...extra,
  };
}

const seed = (extra: Partial<DragSeed> & Pick<DragSeed, "kind">): DragSeed => ({
  clipIds: [],
  captionIds: [],
  startTop: 0,
  ...extra,
});

/** Presses at `from`, moves to `to` and evaluates there, as the editor does on each move. */
function dragged(
  start: DragSeed,
  from: [number, number],
  to: [number, number],
  at: DragView = view(),
  tl: Timeline = timeline(),
) {
  const first = evaluate_drag(
    start_drag(start, { pointerId: 1, x: from[0], y: from[1] }, at.scrollLeft, 7),
    tl,
    ASSETS,
    at,
  ).drag;
  return evaluate_drag(move_drag(first, to[0], to[1]), tl, ASSETS, at);
}

describe("move previews", () => {
  test.each([
    ["follows the pointer away from snap points", "c1", 30, V1_Y, view(), [3, "v1"]],
    ["snaps to the playhead within 6 px", "c1", 45, V1_Y, view(), [5, "v1"]],
    [
      "stays on the frame grid without snapping",
      "c1",
      45,
      V1_Y,
      view({ snapping: false }),
      [4.5, "v1"],
    ],
    ["snaps to another clip's end", "c2", -58, V1_Y, view({ playhead: 50 }), [4, "v1"]],
    ["moves to the track of its kind under the pointer", "c1", 0, V2_Y, view(), [0, "v2"]],
    ["never goes before the start", "c1", -80, V1_Y, view(), null],
    ["counts a scroll during the drag", "c1", 0, V1_Y, view({ scrollLeft: 30 }), [3, "v1"]],
  ] as const)("a clip %s", (_name, clip_id, dx, y, at, expected) => {
    const press = seed({ kind: "move", clipId: clip_id, clipIds: [clip_id] });
    const first = start_drag(press, { pointerId: 1, x: x_at(1), y: V1_Y }, 0, 7);
    const { effect } = evaluate_drag(move_drag(first, x_at(1) + dx, y), timeline(), ASSETS, at);
    expect(effect.kind).toBe("move");
    const preview = effect.kind === "move" ? effect.preview : undefined;
    if (expected === null) {
      expect(preview).toBeNull();
      return;
    }
    const clip = preview!.clips.find((candidate) => candidate.id === clip_id)!;
    expect([clip.at, clip.trackId]).toEqual(expected);
  });

  test("a selection of a clip and a caption moves as one", () => {
    const press = seed({ kind: "move", clipId: "c1", clipIds: ["c1"], captionIds: ["t1"] });
    const { effect } = dragged(press, [x_at(1), V1_Y], [x_at(1) + 30, V1_Y]);
    const preview = effect.kind === "move" ? effect.preview! : undefined;
    expect(preview!.clips[0]!.at).toBe(3);
    expect(preview!.captions![0]).toMatchObject({ start: 5, end: 6 });
  });
});

describe("trim previews", () => {
  test.each([
    ["an end pulled near the playhead snaps to it", "out", "c1", x_at(4), 8, view(), [0, 0, 5]],
    [
      "an end without snapping stays on the frame grid",
      "out",
      "c1",
      x_at(4),
      8,
      view({ snapping: false }),
      [0, 0, 4.8],
    ],
    [
      "a start pulled earlier opens the source's head",
      "in",
      "c2",
      x_at(10),
      -20,
      view(),
      [8, 0, 6],
    ],
    [
      "a start cannot open more than the source holds",
      "in",
      "c2",
      x_at(10),
      -60,
      view(),
      [8, 0, 6],
    ],
  ] as const)("%s", (_name, kind, clip_id, x, dx, at, [clip_at, clip_in, clip_out]) => {
    const press = seed({ kind, clipId: clip_id, clipIds: [clip_id] });
    const { effect } = dragged(press, [x, V1_Y], [x + dx, V1_Y], at);
    expect(effect.kind).toBe("trim");
    const trim = effect.kind === "trim" ? effect.preview! : undefined;
    expect([trim!.at, trim!.in, trim!.out]).toEqual([clip_at, clip_in, clip_out]);
  });
});

describe("other drags", () => {
  test("a marquee selects the clips of the rows and times it covers", () => {
    const press = seed({ kind: "marquee", startTop: V2_Y });
    const { effect } = dragged(press, [x_at(1), V2_Y], [x_at(12), V1_Y + 20]);
    expect(effect).toEqual({
      kind: "marquee",
      box: { from: 1, to: 12, top: V2_Y, bottom: V1_Y + 20, clipIds: ["c1", "c2"], captionIds: [] },
    });
  });

  test("a marquee over the caption row also takes the captions it crosses", () => {
    const press = seed({ kind: "marquee", startTop: 0 });
    const at = view({ captionRow: true });
    const { effect } = dragged(press, [x_at(2.5), 0], [x_at(3.5), 30], at);
    expect(effect.kind === "marquee" && effect.box.captionIds).toEqual(["t1"]);
    expect(effect.kind === "marquee" && effect.box.clipIds).toEqual([]);
  });

  test.each([
    [
      "a pan scrolls against the pointer",
      "pan",
      300,
      250,
      view({ scrollLeft: 50 }),
      { kind: "scroll", scrollLeft: 100 },
    ],
    [
      "a seek follows the pointer on the frame grid",
      "seek",
      x_at(1),
      x_at(3.34),
      view(),
      { kind: "seek", time: 100 / 30 },
    ],
    [
      "a seek stops at the timeline's end",
      "seek",
      x_at(1),
      x_at(30),
      view(),
      { kind: "seek", time: 14 },
    ],
  ] as const)("%s", (_name, kind, from, to, at, effect) => {
    const first = start_drag(seed({ kind }), { pointerId: 1, x: from, y: V1_Y }, at.scrollLeft, 7);
    const next = evaluate_drag(move_drag(first, to, V1_Y), timeline(), ASSETS, at);
    expect(next.effect).toEqual(effect);
  });
});

describe("drag ends", () => {
  const cases = [
    [
      "a move across a revision change is dropped",
      seed({ kind: "move", clipId: "c1", clipIds: ["c1"] }),
      30,
      8,
      { kind: "stale" },
    ],
    [
      "a moved clip is committed",
      seed({ kind: "move", clipId: "c1", clipIds: ["c1"] }),
      30,
      7,
      { kind: "commit-move", reason: "移动片段" },
    ],
    [
      "a moved selection is committed under its own reason",
      seed({ kind: "move", clipId: "c1", clipIds: ["c1", "c2"] }),
      30,
      7,
      { kind: "commit-move", reason: "移动所选素材" },
    ],
    [
      "a moved caption is committed",
      seed({ kind: "move-caption", captionId: "t1", captionIds: ["t1"] }),
      30,
      7,
      { kind: "commit-move", reason: "移动字幕" },
    ],
    [
      "a press on a clip without moving is a click",
      seed({ kind: "move", clipId: "c1", clipIds: ["c1"] }),
      2,
      7,
      { kind: "click-clip" },
    ],
    [
      "a press on a caption without moving seeks to it",
      seed({ kind: "move-caption", captionId: "t1", captionIds: ["t1"] }),
      2,
      7,
      { kind: "click-caption", time: 2 },
    ],
    [
      "a trimmed end is committed",
      seed({ kind: "out", clipId: "c1", clipIds: ["c1"] }),
      8,
      7,
      { kind: "commit-trim", reason: "拖动裁剪片段" },
    ],
    [
      "a trim that comes back to where it was saves nothing",
      seed({ kind: "out", clipId: "c1", clipIds: ["c1"] }),
      0,
      7,
      { kind: "none" },
    ],
    [
      "a press on empty rows without moving seeks under the pointer",
      seed({ kind: "marquee" }),
      2,
      7,
      { kind: "click-empty", time: 1.2 },
    ],
    [
      "a marquee selects what it covers",
      seed({ kind: "marquee", startTop: V1_Y - 10 }),
      40,
      7,
      { kind: "select", clipIds: ["c1"], captionIds: [] },
    ],
  ] as const;
  test.each(cases)("%s", (_name, press, dx, revision, outcome) => {
    const x = x_at(1);
    const at = view();
    const first = start_drag(press, { pointerId: 1, x, y: V1_Y }, 0, 7);
    let drag = evaluate_drag(first, timeline(), ASSETS, at).drag;
    // A trim that comes back passes the threshold on the way.
    if (dx === 0) drag = evaluate_drag(move_drag(drag, x + 30, V1_Y), timeline(), ASSETS, at).drag;
    drag = evaluate_drag(move_drag(drag, x + dx, V1_Y), timeline(), ASSETS, at).drag;
    expect(end_drag(drag, timeline(), revision, at)).toMatchObject(outcome);
  });
});
