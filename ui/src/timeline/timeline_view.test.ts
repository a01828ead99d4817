import { describe, expect, test } from "vitest";

import { test_clip } from "../project/clip_fixture";
import { timeline_key_action, type KeyContext, type KeyPress } from "./timeline_keys";
import type { Timeline } from "../project/project_types";
import {
  anchored_scroll,
  caption_blocks,
  covered_seconds,
  drawn_band,
  fit_zoom,
  format_ruler_frame,
  format_ruler_time,
  marquee_hits,
  parse_stored_zoom,
  range_is_valid,
  row_in_band,
  ROW_OVERSCAN,
  RULER_HEIGHT,
  ruler_ticks,
  set_mark,
  slider_to_zoom,
  snap_points,
  snap_time,
  timeline_rows,
  visible_ticks,
  zoom_to_slider,
} from "./timeline_view";
import { format_clock } from "../shared/clock";

function timeline(): Timeline {
  const clip = (id: string, trackId: string, at: number, length: number) =>
    test_clip(id, at, length, { trackId, assetId: "a" });

  return {
    width: 1920,
    height: 1080,
    fps: 30,
    tracks: [
      { id: "v1", name: "V1", kind: "video", enabled: true, muted: false },
      { id: "v2", name: "V2", kind: "video", enabled: true, muted: false },
      { id: "a1", name: "A1", kind: "audio", enabled: true, muted: false },
    ],
    clips: [
      clip("c1", "v1", 0, 4),
      clip("c2", "v1", 4, 6),
      clip("c3", "v2", 2, 2),
      clip("c4", "a1", 0, 10),
    ],
    captions: [
      { id: "s1", start: 1, end: 2, text: "one" },
      { id: "s2", start: 5, end: 6, text: "two" },
      { id: "s3", start: 12, end: 13, text: "after the end" },
    ],
  };
}

describe("ruler_ticks", () => {
  test.each([
    // 12 px/s at 30 fps is 0.4 px a frame: seconds, and 10 s is the first major of 80 px or more.
    { zoom: 12, fps: 30, frameMode: false, major: 10, minor: 2, perMajor: 5 },
    // 400 px/s at 25 fps is 16 px a frame: frames, five of them make 80 px.
    { zoom: 400, fps: 25, frameMode: true, major: 5, minor: 1, perMajor: 5 },
    { zoom: 2400, fps: 30, frameMode: true, major: 1, minor: 1, perMajor: 1 },
    { zoom: 360, fps: 30, frameMode: true, major: 10, minor: 2, perMajor: 5 },
    { zoom: 160, fps: 30, frameMode: false, major: 0.5, minor: 0.1, perMajor: 5 },
    { zoom: 100, fps: 30, frameMode: false, major: 1, minor: 0.2, perMajor: 5 },
    { zoom: 0.1, fps: 30, frameMode: false, major: 900, minor: 300, perMajor: 3 },
    { zoom: 0.01, fps: 30, frameMode: false, major: 3600, minor: 600, perMajor: 6 },
  ])("$zoom px/s at $fps fps", ({ zoom, fps, frameMode, major, minor, perMajor }) => {
    const spacing = ruler_ticks(zoom, fps);
    expect(spacing).toMatchObject({ frameMode, major, minor, ticksPerMajor: perMajor });
  });

  test("only the ticks in view exist, labelled on majors", () => {
    const spacing = ruler_ticks(12, 30);
    const ticks = visible_ticks(spacing, 12, 30, 3600, 88 + 12 * 100, 800);
    expect(ticks[0].index).toBe(50);
    expect(ticks.length).toBeLessThan(40);
    expect(ticks.filter((tick) => tick.label).map((tick) => tick.label)).toContain("01:40");
    const start = visible_ticks(spacing, 12, 30, 60, 0, 800);
    expect(start[0]).toMatchObject({ index: 0, origin: true, major: true, label: "00:00" });
    expect(start[start.length - 1].index).toBe(30);
  });

  test.each([
    [0, 25, "00:00"],
    [5, 25, "05f"],
    [25, 25, "00:01"],
    [1500, 25, "01:00"],
    [1513, 25, "13f"],
  ])("frame label of frame %d at %d fps is %s", (frame, fps, label) => {
    expect(format_ruler_frame(frame, fps)).toBe(label);
  });

  test.each([
    [65, 5, "01:05"],
    [1.5, 0.5, "00:01.5"],
    [2, 0.5, "00:02.0"],
    [3599, 60, "59:59"],
  ])("second label of %d s with major %d is %s", (seconds, major, label) => {
    expect(format_ruler_time(seconds, major)).toBe(label);
  });
});

describe("zoom", () => {
  test.each([
    [0.1, 0],
    [2400, 100],
    [12, 47],
    [0.01, 0],
    [99999, 100],
  ])("zoom %d is slider %d", (zoom, position) => {
    expect(zoom_to_slider(zoom)).toBe(position);
  });

  test("slider ends map to the zoom limits and round-trip", () => {
    expect(slider_to_zoom(0)).toBeCloseTo(0.1);
    expect(slider_to_zoom(100)).toBeCloseTo(2400);
    for (const position of [0, 13, 47, 50, 99, 100])
      expect(zoom_to_slider(slider_to_zoom(position))).toBe(position);
  });

  test.each([
    [null, 12],
    ["", 12],
    ["40.5", 40.5],
    ["0.05", 12],
    ["2401", 12],
    ["abc", 12],
    ["2400", 2400],
  ])("stored zoom %s reads as %d", (text, zoom) => {
    expect(parse_stored_zoom(text)).toBe(zoom);
  });

  test("fit uses the viewport less the head and margin, 800 px before layout", () => {
    expect(fit_zoom(1000, 100)).toBeCloseTo((1000 - 88 - 32) / 100);
    expect(fit_zoom(0, 68)).toBeCloseTo((800 - 120) / 68);
    expect(fit_zoom(1000, 0)).toBe(880);
    expect(fit_zoom(1000, 1e7)).toBe(0.1);
  });

  test("an anchored zoom keeps the anchor's time under it", () => {
    const before = { scroll: 400, zoom: 12, anchor: 300 };
    const time = (before.scroll + before.anchor - 88) / before.zoom;
    const scroll = anchored_scroll(before.scroll, before.anchor, before.zoom, 18);
    expect((scroll + before.anchor - 88) / 18).toBeCloseTo(time);
  });
});

describe("snapping", () => {
  test("points are 0, the playhead and clip ends except the excluded clips", () => {
    const points = snap_points(timeline(), 7, new Set(["c2", "c4"]));
    expect(points).toEqual([0, 7, 0, 4, 2, 4]);
  });

  test.each([
    // 6 px at 12 px/s is 0.5 s.
    { candidate: 4.4, zoom: 12, points: [0, 7, 4], result: 4 },
    { candidate: 4.6, zoom: 12, points: [0, 7, 4], result: 4.6 },
    // Equal distances pick the first point of the list.
    { candidate: 5.5, zoom: 12, points: [0, 5.2, 5.8], result: 5.2 },
    { candidate: 5.5, zoom: 12, points: null, result: 5.5 },
    // The frame grid comes first, and nothing is negative.
    { candidate: 1.01, zoom: 1000, points: null, result: 1 },
    { candidate: -3, zoom: 12, points: null, result: 0 },
    // At a high zoom the same time difference is far away in pixels.
    { candidate: 4.1, zoom: 400, points: [4], result: 4.1 },
  ])("$candidate at $zoom px/s", ({ candidate, zoom, points, result }) => {
    expect(snap_time(candidate, 30, zoom, points)).toBeCloseTo(result, 9);
  });
});

describe("rows and marquee", () => {
  test("rows: captions, video tracks last first, then audio", () => {
    const rows = timeline_rows(timeline(), true);
    expect(rows.map((row) => (row.kind === "captions" ? "captions" : row.track.id))).toEqual([
      "captions",
      "v2",
      "v1",
      "a1",
    ]);
    expect(rows.map((row) => row.top)).toEqual([0, 40, 120, 200]);
  });

  test("the marquee takes clips of the rows it covers and captions before the end", () => {
    const tl = timeline();
    const rows = timeline_rows(tl, true);
    // From 3 s to 13 s over the caption row and V2 only.
    const hits = marquee_hits({ from: 3, to: 13, top: 10, bottom: 60 }, rows, tl, 10);
    expect(hits).toEqual({ clipIds: ["c3"], captionIds: ["s2"] });
    const lower = marquee_hits({ from: 13, to: 3.5, top: 230, bottom: 130 }, rows, tl, 10);
    expect(lower).toEqual({ clipIds: ["c1", "c2", "c4"], captionIds: [] });
  });

  test("the drawn band covers the rows in view and an overscan each side, and moves in steps", () => {
    const height = 300;
    for (const scroll_top of [0, 1, 159, 160, 450, 2000]) {
      const band = drawn_band(scroll_top, height);
      // The rows under the ruler and below it, in the rows' own pixels.
      const shown_top = scroll_top - RULER_HEIGHT;
      expect(band.top).toBeLessThanOrEqual(shown_top - ROW_OVERSCAN);
      expect(band.bottom).toBeGreaterThanOrEqual(shown_top + height + ROW_OVERSCAN);
      expect(band.bottom - band.top).toBeLessThanOrEqual(height + 4 * ROW_OVERSCAN);
    }
    // Scrolls that stay within a step keep the band, so they render nothing.
    expect(drawn_band(60, height)).toEqual(drawn_band(180, height));
    expect(drawn_band(60, height)).not.toEqual(drawn_band(250, height));

    const rows = timeline_rows(timeline(), true);
    const in_band = (top: number, bottom: number) =>
      rows
        .filter((row) => row_in_band(row, { top, bottom }))
        .map((row) => (row.kind === "captions" ? "captions" : row.track.id));
    // Rows 0–40, 40–120, 120–200 and 200–264: a row touching an edge lies outside.
    expect(in_band(0, 40)).toEqual(["captions"]);
    expect(in_band(40, 201)).toEqual(["v2", "v1", "a1"]);
    expect(in_band(264, 400)).toEqual([]);
  });

  test("the content covers at least a minute and 10 s past the longer timeline", () => {
    const tl = timeline();
    expect(covered_seconds(tl)).toBe(60);
    const long = { ...tl, clips: [{ ...tl.clips[0], out: 80 }] };
    expect(covered_seconds(tl, long)).toBe(90);
  });
});

describe("marks", () => {
  test.each([
    // Setting in at 5 s with out at 3 s clears out.
    { marks: { out: 3 }, which: "in" as const, playhead: 5, result: { in: 5, out: undefined } },
    // Setting out at 5 s with in at 5 s clears in.
    { marks: { in: 5 }, which: "out" as const, playhead: 5, result: { in: undefined, out: 5 } },
    { marks: { in: 2 }, which: "out" as const, playhead: 6, result: { in: 2, out: 6 } },
    // Marks stay inside the timeline and on the frame grid.
    { marks: {}, which: "out" as const, playhead: 99, result: { in: undefined, out: 10 } },
    { marks: {}, which: "in" as const, playhead: 1.01, result: { in: 1, out: undefined } },
  ])("$which at $playhead", ({ marks, which, playhead, result }) => {
    expect(set_mark(marks, which, playhead, 30, 10)).toEqual(result);
  });

  test("a range needs a mark and the shortest clip length", () => {
    expect(range_is_valid({}, 10, 30)).toBe(false);
    // Two frames at 30 fps are the shortest clip.
    expect(range_is_valid({ in: 9.93 }, 10, 30)).toBe(true);
    expect(range_is_valid({ in: 9.94 }, 10, 30)).toBe(false);
    expect(range_is_valid({ out: 2 }, 10, 30)).toBe(true);
  });
});

describe("keyboard table", () => {
  const timeline_focus: KeyContext = {
    inTimeline: true,
    busy: false,
    dragging: false,
    canUndo: true,
    targetIsButton: false,
  };
  test.each<[string, KeyPress, Partial<KeyContext>, string | null]>([
    ["Space plays", { key: " " }, {}, "toggle-playback"],
    ["Space on a button is the button's", { key: " " }, { targetIsButton: true }, null],
    ["Space works outside the timeline", { key: " " }, { inTimeline: false }, "toggle-playback"],
    ["Ctrl+Z undoes", { key: "z", ctrlKey: true }, {}, "undo"],
    ["Cmd+Z undoes", { key: "Z", metaKey: true }, {}, "undo"],
    ["Ctrl+Z without history does nothing", { key: "z", ctrlKey: true }, { canUndo: false }, null],
    ["Ctrl+Shift+Z does nothing", { key: "Z", ctrlKey: true, shiftKey: true }, {}, null],
    ["Shift+Z fits", { key: "Z", shiftKey: true }, {}, "fit"],
    ["Ctrl+B splits", { key: "b", ctrlKey: true }, {}, "split"],
    ["B alone does nothing", { key: "b" }, {}, null],
    ["I marks in", { key: "i" }, {}, "mark-in"],
    ["O marks out", { key: "O" }, {}, "mark-out"],
    ["Q trims the start", { key: "q" }, {}, "trim-start"],
    ["W trims the end", { key: "w" }, {}, "trim-end"],
    ["Delete deletes", { key: "Delete" }, {}, "delete"],
    ["Backspace deletes", { key: "Backspace" }, {}, "delete"],
    ["Escape clears marks", { key: "Escape" }, {}, "clear-marks"],
    ["Escape ends a drag", { key: "Escape" }, { dragging: true }, "cancel-drag"],
    ["other keys wait for the drag", { key: "Delete" }, { dragging: true }, null],
    ["+ zooms in", { key: "+", shiftKey: true }, {}, "zoom-in"],
    ["= zooms in", { key: "=" }, {}, "zoom-in"],
    ["- zooms out", { key: "-" }, {}, "zoom-out"],
    ["Left steps back", { key: "ArrowLeft" }, {}, "step-back"],
    ["Shift+Right jumps ten", { key: "ArrowRight", shiftKey: true }, {}, "jump-forward"],
    ["Home", { key: "Home" }, {}, "go-start"],
    ["End", { key: "End" }, {}, "go-end"],
    ["edits wait while busy", { key: "Delete" }, { busy: true }, null],
    ["moving the playhead works while busy", { key: "Home" }, { busy: true }, "go-start"],
    ["editing keys need the timeline's focus", { key: "i" }, { inTimeline: false }, null],
    ["Alt turns a key off", { key: "i", altKey: true }, {}, null],
    ["H holds the pan", { key: "h" }, { inTimeline: false }, "hold-pan"],
  ])("%s", (_name, press, context, action) => {
    expect(timeline_key_action(press, { ...timeline_focus, ...context })).toBe(action);
  });
});

describe("format_clock", () => {
  test.each([
    [65.25, "01:05.3"],
    [59.96, "01:00.0"],
    [-3, "00:00.0"],
    [0, "00:00.0"],
    [3600, "60:00.0"],
    [9.04, "00:09.0"],
  ])("%d s is %s", (seconds, text) => {
    expect(format_clock(seconds)).toBe(text);
  });
});

describe("caption blocks", () => {
  const captions = [
    { id: "a", start: 1, end: 2, text: "一" },
    { id: "b", start: 2.5, end: 3, text: "二" },
    { id: "c", start: 2.51, end: 2.52, text: "三" },
    { id: "d", start: 40, end: 41, text: "四" },
  ];

  test("each caption has its own block while they lie apart", () => {
    const blocks = caption_blocks(captions, 100, 0, 60);
    expect(blocks.map((block) => block.ids)).toEqual([["a"], ["b", "c"], ["d"]]);
    expect(blocks[0]).toMatchObject({ id: "a", left: 100, width: 100, text: "一" });
  });

  test("captions that would overlap at a low zoom share a block", () => {
    const blocks = caption_blocks(captions, 1, 0, 60);
    // 1 px a second: a (1..4 px, at least 3 px wide) takes b (2.5..5.5 px) and c in.
    expect(blocks.map((block) => block.ids)).toEqual([["a", "b", "c"], ["d"]]);
    expect(blocks[0].width).toBeCloseTo(4.51);
  });

  test("only captions inside the window are drawn, in start order", () => {
    const shuffled = [captions[3], captions[0], captions[1]];
    expect(caption_blocks(shuffled, 100, 1.5, 10).map((block) => block.id)).toEqual(["a", "b"]);
  });

  test("ten thousand captions zoomed out make a few hundred blocks", () => {
    const many = Array.from({ length: 10000 }, (_, i) => ({
      id: `s${i}`,
      start: i * 0.36,
      end: i * 0.36 + 0.3,
      text: "字",
    }));
    const blocks = caption_blocks(many, 0.3, 0, 3600);
    expect(blocks.length).toBeLessThan(400);
    expect(blocks.flatMap((block) => block.ids)).toHaveLength(10000);
  });
});
