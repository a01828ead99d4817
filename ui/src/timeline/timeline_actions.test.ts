import { describe, expect, test } from "vitest";

import { test_clip } from "../project/clip_fixture";
import { timeline_action, type ActionState } from "./timeline_actions";
import type { Asset, Timeline } from "./timeline_model";

const ASSETS: Asset[] = [{ id: "vid", kind: "video", name: "vid", path: "/v.mp4", duration: 100 }];

function timeline(): Timeline {
  return {
    width: 1920,
    height: 1080,
    fps: 30,
    tracks: [
      { id: "v1", name: "V1", kind: "video", enabled: true, muted: false },
      { id: "a1", name: "A1", kind: "audio", enabled: true, muted: false },
    ],
    clips: [test_clip("c1", 0, 4), test_clip("c2", 4, 4), test_clip("c3", 8, 4)],
    captions: [
      { id: "t1", start: 1, end: 2, text: "one" },
      { id: "t2", start: 9, end: 10, text: "two" },
    ],
  };
}

function state(extra: Partial<ActionState> = {}): ActionState {
  return {
    projectId: "p",
    timeline: timeline(),
    assets: ASSETS,
    time: 2,
    busy: false,
    canUndo: true,
    selected: "",
    selectedIds: [],
    captionSelection: [],
    marks: {},
    ...extra,
  };
}

/** The clips of an edit as "id@at+length". */
function clips_of(outcome: ReturnType<ReturnType<typeof timeline_action>["perform"]>) {
  if (outcome.kind !== "edit") return outcome;
  return outcome.timeline.clips.map((clip) => `${clip.id}@${clip.at}+${clip.out - clip.in}`);
}

describe("split", () => {
  test.each([
    ["splits the selected clip at the playhead", state({ selected: "c2", time: 6 }), 5],
    ["needs a selected clip", state({ time: 6 }), "none"],
    ["hints when the playhead is outside the clip", state({ selected: "c2", time: 2 }), "hint"],
    ["hints when a part would be too short", state({ selected: "c2", time: 4.01 }), "hint"],
    ["is refused while busy", state({ selected: "c2", time: 6, busy: true }), "none"],
  ] as const)("%s", (_name, at, expected) => {
    const outcome = timeline_action("split").perform(at);
    if (typeof expected === "number") {
      expect(outcome.kind === "edit" && outcome.timeline.clips.length).toBe(4);
      expect(outcome).toMatchObject({ reason: "分割片段" });
    } else expect(outcome.kind).toBe(expected);
  });

  test("its button follows the same rule as its key", () => {
    expect(timeline_action("split").enabled(state({ selected: "c2", time: 6 }))).toBe(true);
    expect(timeline_action("split").enabled(state({ selected: "c2", time: 2 }))).toBe(false);
    expect(timeline_action("split").enabled(state({ selected: "c2", time: 6, busy: true }))).toBe(
      false,
    );
  });
});

describe("ripple delete", () => {
  test.each([
    [
      "closes the gap of a deleted clip",
      state({ selected: "c2" }),
      ["c1@0+4", "c3@4+4"],
      [1],
      ["t1", "t2"],
    ],
    [
      "deletes the whole selection, with the captions under the deleted clips",
      state({ selected: "c3", selectedIds: ["c1", "c3"], captionSelection: ["t2"] }),
      ["c2@0+4"],
      [3],
      [],
    ],
    [
      "deletes selected captions alone",
      state({ captionSelection: ["t1"] }),
      ["c1@0+4", "c2@4+4", "c3@8+4"],
      [1],
      ["t2"],
    ],
  ] as const)("%s", (_name, at, clips, args, captions) => {
    const outcome = timeline_action("delete").perform(at);
    expect(clips_of(outcome)).toEqual(clips);
    expect(outcome).toMatchObject({
      reason: "删除 {0} 个素材",
      reasonArgs: args,
      after: { clearCaptionSelection: true },
    });
    expect(outcome.kind === "edit" && outcome.timeline.captions!.map((c) => c.id)).toEqual(
      captions,
    );
  });

  test.each([
    ["nothing selected", state(), false],
    ["busy", state({ selected: "c1", busy: true }), false],
    ["a caption selected", state({ captionSelection: ["t1"] }), true],
  ] as const)("with %s its button enabled is %s", (_name, at, enabled) => {
    expect(timeline_action("delete").enabled(at)).toBe(enabled);
    expect(timeline_action("delete").perform(at).kind).toBe(enabled ? "edit" : "none");
  });
});

describe("keep and export range", () => {
  test.each([
    ["keeps what lies between the marks", { in: 2, out: 6 }, ["c1@0+2", "c2@2+2"]],
    ["keeps from the start up to an out mark", { out: 3 }, ["c1@0+3"]],
  ] as const)("%s", (_name, marks, clips) => {
    const outcome = timeline_action("keep-range").perform(state({ marks }));
    expect(clips_of(outcome)).toEqual(clips);
    expect(outcome).toMatchObject({
      reason: "保留入点至出点",
      after: { clearMarks: true, seek: 0 },
    });
  });

  test("a range without clips keeps nothing and says so", () => {
    const empty: Timeline = {
      ...timeline(),
      clips: [test_clip("c1", 0, 2), test_clip("c2", 6, 2)],
    };
    const outcome = timeline_action("keep-range").perform(
      state({ timeline: empty, marks: { in: 3, out: 5 } }),
    );
    expect(outcome).toEqual({ kind: "hint", text: "选区内没有可保留的片段" });
  });

  test.each([
    ["a valid range", state({ marks: { in: 2, out: 6 } }), { in: 2, out: 6 }],
    ["only an in mark, up to the end", state({ marks: { in: 10 } }), { in: 10, out: 12 }],
    ["no project", state({ projectId: undefined, marks: { in: 2, out: 6 } }), null],
    ["busy", state({ busy: true, marks: { in: 2, out: 6 } }), null],
  ] as const)("export of %s", (_name, at, range) => {
    const action = timeline_action("export-range");
    expect(action.enabled(at)).toBe(range !== null);
    expect(action.perform(at)).toEqual(
      range === null ? { kind: "none" } : { kind: "export-range", range },
    );
  });
});

describe("trim to the playhead and marks", () => {
  test.each([
    ["trim-start", 5, ["c1@0+4", "c2@5+3", "c3@8+4"]],
    ["trim-end", 5, ["c1@0+4", "c2@4+1", "c3@8+4"]],
    ["trim-start", 9, { kind: "hint", text: "将播放头移到所选片段内再裁剪" }],
  ] as const)("%s at %s", (name, time, expected) => {
    expect(clips_of(timeline_action(name).perform(state({ selected: "c2", time })))).toEqual(
      expected,
    );
  });

  test("marks go on the frame grid and need a project", () => {
    expect(timeline_action("mark-in").perform(state({ time: 2.01 }))).toEqual({
      kind: "marks",
      marks: { in: 2 },
    });
    expect(timeline_action("mark-in").perform(state({ projectId: undefined })).kind).toBe("none");
    expect(timeline_action("clear-marks").perform(state({ marks: { in: 1 } }))).toEqual({
      kind: "marks",
      marks: {},
      clearHint: true,
    });
  });
});
