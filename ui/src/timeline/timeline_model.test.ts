import { describe, expect, test } from "vitest";

import { test_clip } from "../project/clip_fixture";
import {
  append_unused_assets,
  default_timeline,
  keep_marked_range,
  min_clip_length,
  move_selection,
  normalize_timeline_edit,
  place_asset_on_timeline,
  playable_duration,
  project_timeline_view,
  prune_emptied_tracks,
  remove_track,
  ripple_delete_clips,
  snap_to_frame,
  split_clip_at_playhead,
  trim_clip_edge,
  type Asset,
  type Caption,
  type Clip,
  type Project,
  type Timeline,
  type Track,
} from "./timeline_model";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const video: Asset = {
  id: "vid",
  kind: "video",
  name: "talk.mp4",
  path: "/m/talk.mp4",
  duration: 20,
};
const audio: Asset = {
  id: "aud",
  kind: "audio",
  name: "music.mp3",
  path: "/m/music.mp3",
  duration: 30,
};
const image: Asset = {
  id: "img",
  kind: "image",
  name: "still.png",
  path: "/m/still.png",
  duration: 0,
};
const graphic: Asset = {
  id: "mg",
  kind: "image",
  name: "title",
  path: "/m/mg.png",
  duration: 0,
  graphic: { templateId: "t", duration: 3, engine: "remotion" },
};
const ASSETS = [video, audio, image, graphic];

const V1: Track = { id: "v1", name: "V1", kind: "video", enabled: true, muted: false };
const V2: Track = { id: "v2", name: "V2", kind: "video", enabled: true, muted: false };
const A1: Track = { id: "a1", name: "A1", kind: "audio", enabled: true, muted: false };
const MG: Track = {
  id: "g1",
  name: "MG 1",
  kind: "video",
  enabled: true,
  muted: true,
  role: "graphics",
};

/** A clip of `length` seconds at `at`, by default of the video asset on V1. */
const clip = test_clip;

function caption(id: string, start: number, end: number, extra: Partial<Caption> = {}): Caption {
  return { id, start, end, text: id, ...extra };
}

function timeline(clips: Clip[], extra: Partial<Timeline> = {}): Timeline {
  return { width: 1920, height: 1080, fps: 30, tracks: [V1, V2, A1, MG], clips, ...extra };
}

const spans = (result: Timeline) =>
  Object.fromEntries(result.clips.map((c) => [c.id, [c.trackId, c.at, c.at + c.out - c.in]]));
const caption_spans = (result: Timeline) =>
  Object.fromEntries((result.captions ?? []).map((c) => [c.id, [c.start, c.end]]));

function check_message(candidate: unknown, assets: Asset[] = ASSETS): string {
  try {
    normalize_timeline_edit(candidate, assets);
    return "ok";
  } catch (error) {
    return (error as Error).message;
  }
}

describe("frame grid", () => {
  test.each([
    [1, 1],
    [25, 1 / 25],
    [30, 2 / 30],
    [60, 3 / 60],
  ])("min_clip_length at %i fps is %f s", (fps, expected) => {
    expect(min_clip_length(fps)).toBeCloseTo(expected, 12);
  });

  test.each([
    [1.01, 30, 30 / 30],
    [1.02, 30, 31 / 30],
    [0.5, 1, 1],
    [2.49, 1, 2],
    [-0.001, 25, 0],
  ])("snap_to_frame(%f, %i) = %f", (time, fps, expected) => {
    expect(snap_to_frame(time, fps)).toBeCloseTo(expected, 12);
  });
});

test.each([
  ["no clips", timeline([]), 0],
  ["the latest end, not the last clip", timeline([clip("a", 0, 9), clip("b", 2, 3)]), 9],
  [
    "a disabled clip does not count",
    timeline([clip("a", 0, 2), clip("b", 5, 5, { enabled: false })]),
    2,
  ],
  [
    "a clip on a disabled track does not count",
    timeline([clip("a", 0, 2), clip("b", 5, 5, { trackId: "v2" })], {
      tracks: [V1, { ...V2, enabled: false }],
    }),
    2,
  ],
])("playable_duration: %s", (_, input, expected) => {
  expect(playable_duration(input)).toBe(expected);
});

describe("project_timeline_view", () => {
  const base = { id: "p", name: "p", revision: 1, updatedAt: "2026-01-01T00:00:00Z" };

  test("a current project is returned as it is", () => {
    const current = timeline([clip("a", 0, 2)]);
    const view = project_timeline_view({ ...base, assets: [video], timeline: current });
    expect(view.assets).toEqual([video]);
    expect(view.timeline).toBe(current);
  });

  test("a first-schema project becomes one source asset and its enabled segments in a row", () => {
    const project: Project = {
      ...base,
      media: {
        path: "/m/old.mp4",
        name: "old.mp4",
        duration: 60,
        width: 1280,
        height: 720,
        fps: 29.97,
      },
      segments: [
        { id: "s1", label: "one", start: 2, end: 5, enabled: true },
        { id: "s2", label: "two", start: 6, end: 9, enabled: false },
        { id: "s3", label: "three", start: 10, end: 14, enabled: true },
      ],
    };
    const view = project_timeline_view(project);
    expect(view.assets).toEqual([
      expect.objectContaining({ id: "source", kind: "video", path: "/m/old.mp4", duration: 60 }),
    ]);
    expect(view.timeline).toMatchObject({ width: 1280, height: 720, fps: 30 });
    expect(view.timeline.tracks.map((t) => t.id)).toEqual(["v1", "a1"]);
    expect(view.timeline.clips).toEqual([
      clip("s1", 0, 0, { assetId: "source", label: "one", in: 2, out: 5 }),
      clip("s3", 3, 0, { assetId: "source", label: "three", in: 10, out: 14 }),
    ]);
    // The view is checked like any timeline before a save, so it must pass the page's check.
    expect(check_message(view.timeline, view.assets)).toBe("ok");
  });

  test.each([
    ["no path lists no asset", { name: "x" }, 0, [1920, 1080, 30]],
    [
      "a tiny picture is raised to 16",
      { path: "/a", width: 8, height: 4, fps: 0 },
      1,
      [16, 16, 30],
    ],
    ["a high frame rate is capped at 60", { path: "/a", fps: 120 }, 1, [1920, 1080, 60]],
    ["a low frame rate is raised to 1", { path: "/a", fps: 0.2 }, 1, [1920, 1080, 1]],
  ])("first-schema media: %s", (_, media, asset_count, [width, height, fps]) => {
    const view = project_timeline_view({ ...base, media, segments: [] });
    expect(view.assets).toHaveLength(asset_count);
    expect(view.timeline).toMatchObject({ width, height, fps, clips: [] });
  });
});

describe("normalize_timeline_edit", () => {
  test.each<[string, Timeline, string]>([
    ["a plain timeline passes", timeline([clip("a", 0, 5), clip("b", 5, 5)]), "ok"],
    [
      "an odd canvas fails before any clip is examined",
      timeline([clip("a", 0, 5, { assetId: "missing" })], { width: 1921 }),
      "画布宽高需为偶数",
    ],
    [
      "a graphics role on an audio track",
      timeline([], { tracks: [V1, { ...A1, role: "graphics" }] }),
      "MG 需使用视频轨道",
    ],
    [
      "two tracks with one id",
      timeline([], { tracks: [V1, { ...V2, id: "v1" }] }),
      "轨道或片段 ID 重复",
    ],
    ["two clips with one id", timeline([clip("a", 0, 1), clip("a", 3, 1)]), "轨道或片段 ID 重复"],
    [
      "a missing asset",
      timeline([clip("a", 0, 1, { assetId: "gone" })]),
      "片段引用了不存在的素材或轨道",
    ],
    [
      "a missing track",
      timeline([clip("a", 0, 1, { trackId: "v9" })]),
      "片段引用了不存在的素材或轨道",
    ],
    [
      "audio on a video track",
      timeline([clip("a", 0, 1, { assetId: "aud" })]),
      "音频需放到音频轨道，视频和图片需放到视频轨道",
    ],
    [
      "an image on an audio track",
      timeline([clip("a", 0, 1, { assetId: "img", trackId: "a1" })]),
      "音频需放到音频轨道，视频和图片需放到视频轨道",
    ],
    [
      "a graphic trimmed past its rendered length",
      timeline([clip("a", 0, 3.002, { assetId: "mg", trackId: "g1" })]),
      "动画裁剪超出已渲染时长，请先延长动画实例",
    ],
    [
      "a graphic within its rendered length",
      timeline([clip("a", 0, 3.0005, { assetId: "mg", trackId: "g1" })]),
      "ok",
    ],
    ["video out 0.0005 s past the source", timeline([clip("a", 0, 20.0005)]), "ok"],
    [
      "video out 0.002 s past the source",
      timeline([clip("a", 0, 20.002)]),
      "片段入出点超出素材范围",
    ],
    ["an image may run past its duration", timeline([clip("a", 0, 600, { assetId: "img" })]), "ok"],
    ["a clip shorter than 0.04 s", timeline([clip("a", 0, 0.03)]), "片段入出点超出素材范围"],
    [
      "an image clip longer than 24 hours",
      timeline([clip("a", 0, 86401, { assetId: "img" })]),
      "片段入出点超出素材范围",
    ],
    ["neighbours overlapping by 0.0005 s", timeline([clip("a", 0, 5), clip("b", 4.9995, 5)]), "ok"],
    [
      "neighbours overlapping by 0.002 s",
      timeline([clip("a", 0, 5), clip("b", 4.998, 5)]),
      "同一轨道上的片段不能重叠，请放到另一条轨道",
    ],
    [
      "overlaps are found in time order, not list order",
      timeline([clip("b", 4, 5), clip("a", 0, 5)]),
      "同一轨道上的片段不能重叠，请放到另一条轨道",
    ],
    [
      "a disabled clip may overlap",
      timeline([clip("a", 0, 5), clip("b", 1, 5, { enabled: false })]),
      "ok",
    ],
    [
      "the same span on two tracks",
      timeline([clip("a", 0, 5), clip("b", 0, 5, { trackId: "v2" })]),
      "ok",
    ],
    [
      "a timeline past 24 hours",
      timeline([clip("a", 86399, 2, { assetId: "img" })]),
      "时间轴不能超过 24 小时",
    ],
  ])("%s", (_, input, expected) => {
    expect(check_message(input)).toBe(expected);
  });

  test.each<[string, Record<string, unknown>, string]>([
    ["a fractional width", { width: 1920.5 }, "width"],
    ["a canvas below 16", { height: 8 }, "height"],
    ["61 fps", { fps: 61 }, "fps"],
    ["no track", { tracks: [] }, "tracks"],
    [
      "17 tracks",
      { tracks: Array.from({ length: 17 }, (_, i) => ({ ...V1, id: `t${i}` })) },
      "tracks",
    ],
    ["201 clips", { clips: Array.from({ length: 201 }, (_, i) => clip(`c${i}`, i, 1)) }, "clips"],
    ["an unknown track kind", { tracks: [{ ...V1, kind: "text" }] }, "tracks.0.kind"],
    ["a role other than graphics", { tracks: [{ ...V1, role: "title" }] }, "tracks.0.role"],
    ["a gain above 1", { clips: [clip("a", 0, 1, { gain: 1.5 })] }, "clips.0.gain"],
    ["a scale below 0.05", { clips: [clip("a", 0, 1, { scale: 0.01 })] }, "clips.0.scale"],
    ["x outside -1..1", { clips: [clip("a", 0, 1, { x: -1.5 })] }, "clips.0.x"],
    ["a negative start", { clips: [clip("a", -1, 1)] }, "clips.0.at"],
    ["an infinite out", { clips: [clip("a", 0, Infinity)] }, "clips.0.out"],
    ["a negative fade", { clips: [clip("a", 0, 1, { fadeIn: -1 })] }, "clips.0.fadeIn"],
    [
      "a label of 121 characters",
      { clips: [clip("a", 0, 1, { label: "字".repeat(121) })] },
      "clips.0.label",
    ],
    ["a blank caption track name", { captionTrackName: "   " }, "captionTrackName"],
    ["a caption ending at 0", { captions: [caption("c", 0, 0)] }, "captions.0.end"],
    [
      "21 highlights",
      { captions: [caption("c", 0, 1, { highlights: Array(21).fill("x") })] },
      "captions.0.highlights",
    ],
  ])("a field outside its limits names the field: %s", (_, change, field) => {
    const message = check_message({ ...timeline([]), ...change });
    expect(message).toContain(field);
    expect(message).not.toBe("ok");
  });

  test("fades are clamped to the clip, unknown members dropped and names trimmed", () => {
    const input = {
      ...timeline([{ ...clip("a", 0, 4, { fadeIn: 10, fadeOut: 1 }), color: "red" } as Clip], {
        captionTrackName: "  字幕  ",
        captions: [{ ...caption("c", 0, 1), extra: 1 } as Caption],
      }),
      zoom: 3,
    };
    const checked = normalize_timeline_edit(input, ASSETS);
    expect(checked.clips[0]).toEqual(clip("a", 0, 4, { fadeIn: 4, fadeOut: 1 }));
    expect(checked).not.toHaveProperty("zoom");
    expect(checked.captionTrackName).toBe("字幕");
    expect(checked.captions).toEqual([caption("c", 0, 1)]);
    // The input itself is not changed.
    expect(input.clips[0].fadeIn).toBe(10);
  });
});

describe("tracks", () => {
  test.each<[string, Timeline, Timeline, string[]]>([
    [
      "a track emptied by the edit goes, one empty before stays",
      timeline([clip("a", 0, 1)]),
      timeline([clip("a", 0, 1), clip("b", 0, 1, { trackId: "v2" })]),
      ["v1", "a1", "g1"],
    ],
    [
      "a track whose clips are only disabled stays",
      timeline([clip("b", 0, 1, { trackId: "v2", enabled: false })]),
      timeline([clip("b", 0, 1, { trackId: "v2" })]),
      ["v1", "v2", "a1", "g1"],
    ],
    [
      "when every track was emptied the first plain video track stays",
      timeline([], { tracks: [MG, A1, V2] }),
      timeline(
        [
          clip("m", 0, 1, { trackId: "g1" }),
          clip("s", 0, 1, { trackId: "a1" }),
          clip("v", 0, 1, { trackId: "v2" }),
        ],
        {
          tracks: [MG, A1, V2],
        },
      ),
      ["v2"],
    ],
    [
      "without a plain video track the first track stays",
      timeline([], { tracks: [A1, MG] }),
      timeline([clip("m", 0, 1, { trackId: "g1" }), clip("s", 0, 1, { trackId: "a1" })], {
        tracks: [A1, MG],
      }),
      ["a1"],
    ],
  ])("prune_emptied_tracks: %s", (_, next, previous, expected) => {
    expect(prune_emptied_tracks(next, previous).tracks.map((t) => t.id)).toEqual(expected);
  });

  test("remove_track takes its clips, and the last track is replaced by a new V1", () => {
    const two = remove_track(timeline([clip("a", 0, 1), clip("b", 0, 1, { trackId: "v2" })]), "v2");
    expect(two.tracks.map((t) => t.id)).toEqual(["v1", "a1", "g1"]);
    expect(two.clips.map((c) => c.id)).toEqual(["a"]);
    const none = remove_track(timeline([clip("a", 0, 1)], { tracks: [V1] }), "v1");
    expect(none.clips).toEqual([]);
    expect(none.tracks).toEqual([
      { id: expect.stringMatching(UUID), name: "V1", kind: "video", enabled: true, muted: false },
    ]);
  });
});

describe("split_clip_at_playhead", () => {
  const long = clip("a", 10, 6, { in: 2, out: 8, fadeIn: 1, fadeOut: 2, label: "talk", gain: 0.5 });

  test("cuts at the frame under the playhead into two clips in place", () => {
    const input = timeline([clip("z", 0, 1), long, clip("y", 30, 1)]);
    const result = split_clip_at_playhead(input, long, 12.01) as Timeline;
    expect(result.clips.map((c) => c.id).slice(0, 2)).toEqual(["z", "a"]);
    expect(result.clips[3].id).toBe("y");
    const [first, second] = [result.clips[1], result.clips[2]];
    expect(first).toEqual({ ...long, out: 4 });
    expect(second).toEqual({ ...long, id: expect.stringMatching(UUID), at: 12, in: 4 });
    expect(input.clips).toHaveLength(3);
  });

  test.each([
    ["at the clip's start", 10, 30],
    ["0.033 s into the clip", 10.033, 30],
    ["0.033 s before its end", 15.967, 30],
    ["outside the clip", 17, 30],
  ])("is refused %s", (_, playhead, fps) => {
    expect(split_clip_at_playhead(timeline([long], { fps }), long, playhead)).toBeNull();
  });

  test("at 1 fps a split still needs only 0.04 s on each side", () => {
    const short = clip("a", 0, 2);
    const result = split_clip_at_playhead(timeline([short], { fps: 1 }), short, 1.2) as Timeline;
    expect(spans(result)).toMatchObject({ a: ["v1", 0, 1] });
    expect(result.clips).toHaveLength(2);
  });
});

describe("trim_clip_edge", () => {
  const left = clip("left", 2, 4);
  const right = clip("right", 14, 3);
  test.each<[string, Clip, Asset, "in" | "out", number, number, [number, number, number]]>([
    // [name, clip, asset, edge, wanted, fps, [at, in, out]]
    ["the source has nothing before in 0", clip("a", 10, 2), video, "in", 8, 30, [10, 0, 2]],
    [
      "in moves back into the source",
      clip("a", 10, 2, { in: 3, out: 5 }),
      video,
      "in",
      8,
      30,
      [8, 1, 5],
    ],
    [
      "in stops at the previous neighbour's end",
      clip("a", 10, 2, { in: 9, out: 11 }),
      video,
      "in",
      3,
      30,
      [6, 5, 11],
    ],
    [
      "in keeps the shortest clip at 30 fps",
      clip("a", 10, 2),
      video,
      "in",
      12,
      30,
      [10 + 2 - 2 / 30, 2 - 2 / 30, 2],
    ],
    ["in keeps a whole second at 1 fps", clip("a", 10, 4), video, "in", 13.6, 1, [13, 3, 4]],
    ["in snaps to the frame grid", clip("a", 10, 4), video, "in", 11.01, 30, [11, 1, 4]],
    ["out stops at the next neighbour", clip("a", 10, 2), video, "out", 16, 30, [10, 0, 4]],
    [
      "out stops at the source's end",
      clip("a", 10, 2, { in: 15, out: 17 }),
      video,
      "out",
      13.5,
      30,
      [10, 15, 18.5],
    ],
    [
      "out of a video is held at its source",
      clip("a", 8, 2, { in: 15, out: 17 }),
      video,
      "out",
      13,
      30,
      [8, 15, 20],
    ],
    ["out keeps a whole second at 1 fps", clip("a", 10, 4), video, "out", 10.2, 1, [10, 0, 1]],
    [
      "an image may grow to the next neighbour",
      clip("a", 7, 5, { assetId: "img" }),
      image,
      "out",
      30,
      30,
      [7, 0, 7],
    ],
    [
      "a graphic is held at its rendered length",
      clip("a", 9, 1, { assetId: "mg" }),
      graphic,
      "out",
      13.5,
      30,
      [9, 0, 3],
    ],
  ])("%s", (_, subject, asset, edge, wanted, fps, [at, in_, out]) => {
    const result = trim_clip_edge(
      timeline([left, subject, right], { fps }),
      subject,
      asset,
      edge,
      wanted,
    );
    expect(result.at).toBeCloseTo(at, 9);
    expect(result.in).toBeCloseTo(in_, 9);
    expect(result.out).toBeCloseTo(out, 9);
  });

  test("a disabled clip is not held by its neighbours", () => {
    const subject = clip("a", 10, 2, { enabled: false, in: 9, out: 11 });
    const result = trim_clip_edge(timeline([left, subject, right]), subject, video, "in", 3);
    expect([result.at, result.in]).toEqual([3, 2]);
  });
});

describe("keep_marked_range", () => {
  test("every clip is cut to the range and the range moves to 0; captions stay", () => {
    const input = timeline(
      [
        clip("a", 3, 7, { in: 1, out: 8 }),
        clip("b", 5.5, 2, { trackId: "v2", enabled: false }),
        clip("c", 5.97, 2, { trackId: "a1", assetId: "aud" }),
        clip("d", 7, 2, { trackId: "a1", assetId: "aud" }),
      ],
      { captions: [caption("k", 1, 2)] },
    );
    const result = keep_marked_range(input, 4, 6);
    expect(spans(result)).toEqual({ a: ["v1", 0, 2], b: ["v2", 1.5, 2] });
    expect(result.clips[0]).toMatchObject({ at: 0, in: 2, out: 4 });
    expect(result.captions).toBe(input.captions);
  });

  test("a piece of exactly 0.04 s is kept", () => {
    const result = keep_marked_range(timeline([clip("a", 5.96, 3)]), 4, 6);
    expect(result.clips).toHaveLength(1);
    expect(result.clips[0].out - result.clips[0].in).toBeCloseTo(0.04, 9);
  });
});

describe("ripple_delete_clips", () => {
  test("closes the gap on every track and moves or removes the captions", () => {
    const input = timeline(
      [clip("del", 2, 3), clip("next", 5, 3), clip("other", 6, 3, { trackId: "v2" })],
      { captions: [caption("inside", 3, 4), caption("after", 6, 7), caption("before", 0, 1)] },
    );
    const result = ripple_delete_clips(input, ["del"], ASSETS);
    expect(spans(result)).toEqual({ next: ["v1", 2, 5], other: ["v2", 3, 6] });
    expect(caption_spans(result)).toEqual({ after: [3, 4], before: [0, 1] });
  });

  test("deleting music under the talk moves nothing and removes no caption", () => {
    // The talk on V1 in three clips over 0–60 s, music on A1 over 0–24 s, a title on the lane.
    const talk = [clip("t1", 0, 20), clip("t2", 20, 20), clip("t3", 40, 20)];
    const music = clip("music", 0, 24, { trackId: "a1", assetId: "aud" });
    const title = clip("title", 30, 3, { trackId: "g1", assetId: "mg" });
    const captions = [2, 8, 14, 20, 26, 32, 38, 44, 50].map((at, i) =>
      caption(`c${i}`, at, at + 3),
    );
    const input = timeline([...talk, music, title], { captions });
    const result = ripple_delete_clips(input, ["music"], ASSETS);
    expect(result.clips).toEqual([...talk, title]);
    expect(result.captions).toEqual(captions);
    expect(check_message(result)).toBe("ok");
  });

  test.each([
    {
      name: "a clip on another track plays in part of the gap",
      other: clip("o", 4, 3, { trackId: "v2" }),
      closed: false,
    },
    {
      name: "a disabled clip lies in the gap",
      other: clip("o", 2, 3, { trackId: "v2", enabled: false }),
      closed: true,
    },
    {
      name: "another track's clip only touches the gap",
      other: clip("o", 5, 1, { trackId: "v2" }),
      closed: true,
    },
    {
      name: "a motion graphic plays in the gap",
      other: clip("o", 3, 1, { trackId: "g1", assetId: "mg" }),
      closed: true,
    },
    {
      name: "a picture on another track plays in the gap",
      other: clip("o", 3, 1, { trackId: "v2", assetId: "img" }),
      closed: false,
    },
    {
      name: "music that no caption names plays in the gap",
      other: clip("o", 0, 10, { trackId: "a1", assetId: "aud" }),
      closed: true,
    },
  ])("$name: the gap is closed $closed", ({ other, closed }) => {
    const input = timeline([clip("del", 2, 3), clip("next", 5, 3), other], {
      captions: [caption("inside", 3, 4), caption("after", 6, 7)],
    });
    const result = ripple_delete_clips(input, ["del"], ASSETS);
    const moved = closed ? 3 : 0;
    expect(spans(result).next).toEqual(["v1", 5 - moved, 8 - moved]);
    expect(caption_spans(result)).toEqual(
      closed ? { after: [3, 4] } : { inside: [3, 4], after: [6, 7] },
    );
  });

  // A talk cut into three pieces (8–17 s is the middle one) with its captions, a music bed
  // under all of it on its own audio track, and a picture over the middle piece on V2. The talk
  // is the video "vid" or, on a voice-only timeline, the audio "voice" on A2.
  const voice: Asset = { ...audio, id: "voice", name: "voice.wav", path: "/m/voice.wav" };
  const A2: Track = { ...A1, id: "a2", name: "A2" };
  function talk_over_music(talk: "video" | "voice", extra: Clip[] = []): Timeline {
    const on =
      talk === "video" ? { trackId: "v1", assetId: "vid" } : { trackId: "a2", assetId: "voice" };
    const spoken = on.assetId;
    return {
      width: 1920,
      height: 1080,
      fps: 30,
      tracks: [V1, V2, A1, A2, MG],
      clips: [
        clip("t1", 0, 8, on),
        clip("t2", 8, 9, { ...on, in: 8, out: 17 }),
        clip("t3", 17, 3, { ...on, in: 17, out: 20 }),
        clip("bed", 0, 30, { trackId: "a1", assetId: "aud" }),
        ...extra,
      ],
      captions: [
        caption("c1", 2, 6, { assetId: spoken }),
        caption("c2", 9, 16, { assetId: spoken }),
        caption("c3", 18, 19.5, { assetId: spoken }),
      ],
    };
  }
  const picture = clip("pic", 10, 4, { trackId: "v2", assetId: "img" });
  const title = clip("title", 9, 3, { trackId: "g1", assetId: "mg" });
  test.each([
    {
      name: "a sentence cut from the talk over a music bed closes; the bed stays",
      talk: "video" as const,
      extra: [],
      deleted: ["t2"],
      clips: { t1: ["v1", 0, 8], t3: ["v1", 8, 11], bed: ["a1", 0, 30] },
      captions: { c1: [2, 6], c3: [9, 10.5] },
    },
    {
      name: "a sentence cut under a title closes; the title keeps its place",
      talk: "video" as const,
      extra: [title],
      deleted: ["t2"],
      clips: { t1: ["v1", 0, 8], t3: ["v1", 8, 11], bed: ["a1", 0, 30], title: ["g1", 9, 12] },
      captions: { c1: [2, 6], c3: [9, 10.5] },
    },
    {
      name: "a sentence cut under a picture leaves its place empty",
      talk: "video" as const,
      extra: [picture],
      deleted: ["t2"],
      clips: { t1: ["v1", 0, 8], t3: ["v1", 17, 20], bed: ["a1", 0, 30], pic: ["v2", 10, 14] },
      captions: { c1: [2, 6], c2: [9, 16], c3: [18, 19.5] },
    },
    {
      name: "the music bed deleted under the talk moves nothing",
      talk: "video" as const,
      extra: [],
      deleted: ["bed"],
      clips: { t1: ["v1", 0, 8], t2: ["v1", 8, 17], t3: ["v1", 17, 20] },
      captions: { c1: [2, 6], c2: [9, 16], c3: [18, 19.5] },
    },
    {
      name: "a picture laid over the talk deleted moves nothing",
      talk: "video" as const,
      extra: [picture],
      deleted: ["pic"],
      clips: { t1: ["v1", 0, 8], t2: ["v1", 8, 17], t3: ["v1", 17, 20], bed: ["a1", 0, 30] },
      captions: { c1: [2, 6], c2: [9, 16], c3: [18, 19.5] },
    },
    {
      name: "voice only: a sentence cut over the music bed closes; the bed stays",
      talk: "voice" as const,
      extra: [],
      deleted: ["t2"],
      clips: { t1: ["a2", 0, 8], t3: ["a2", 8, 11], bed: ["a1", 0, 30] },
      captions: { c1: [2, 6], c3: [9, 10.5] },
    },
    {
      name: "voice only: the music bed deleted under the voice moves nothing",
      talk: "voice" as const,
      extra: [],
      deleted: ["bed"],
      clips: { t1: ["a2", 0, 8], t2: ["a2", 8, 17], t3: ["a2", 17, 20] },
      captions: { c1: [2, 6], c2: [9, 16], c3: [18, 19.5] },
    },
    {
      name: "voice only: a picture laid over the voice deleted moves nothing",
      talk: "voice" as const,
      extra: [picture],
      deleted: ["pic"],
      clips: { t1: ["a2", 0, 8], t2: ["a2", 8, 17], t3: ["a2", 17, 20], bed: ["a1", 0, 30] },
      captions: { c1: [2, 6], c2: [9, 16], c3: [18, 19.5] },
    },
  ])("$name", ({ talk, extra, deleted, clips, captions }) => {
    const input = talk_over_music(talk, extra);
    const result = ripple_delete_clips(input, deleted, [...ASSETS, voice]);
    expect(spans(result)).toEqual(clips);
    expect(caption_spans(result)).toEqual(captions);
    expect(check_message(result, [...ASSETS, voice])).toBe("ok");
  });

  test("a switched-off clip of the talk in the gap does not hold it open", () => {
    const input = talk_over_music("voice", [
      clip("t2b", 8, 9, { trackId: "a2", assetId: "voice", enabled: false }),
    ]);
    const result = ripple_delete_clips(input, ["t2"], [...ASSETS, voice]);
    expect(spans(result).t3).toEqual(["a2", 8, 11]);
  });

  test("of two gaps only the one that nothing else plays in is closed", () => {
    const input = timeline([
      clip("a", 1, 2),
      clip("b", 4, 2),
      clip("c", 8, 1),
      clip("under_b", 4.5, 1, { trackId: "v2" }),
    ]);
    expect(spans(ripple_delete_clips(input, ["a", "b"], ASSETS))).toEqual({
      c: ["v1", 6, 7],
      under_b: ["v2", 2.5, 3.5],
    });
  });

  test("touching deleted clips make one gap", () => {
    const input = timeline([clip("a", 1, 2), clip("b", 3, 2), clip("c", 8, 1)]);
    expect(spans(ripple_delete_clips(input, ["a", "b"], ASSETS))).toEqual({ c: ["v1", 4, 5] });
  });

  test.each([
    ["on the graphics lane", clip("g", 2, 3, { trackId: "g1", assetId: "mg" })],
    ["of a graphic asset on another track", clip("g", 2, 3, { assetId: "mg" })],
  ])("deleting motion graphics %s closes no gap and removes no caption", (_, deleted) => {
    const input = timeline([deleted, clip("next", 6, 1, { trackId: "v2" })], {
      captions: [caption("inside", 3, 4)],
    });
    const result = ripple_delete_clips(input, ["g"], ASSETS);
    expect(spans(result)).toEqual({ next: ["v2", 6, 7] });
    expect(caption_spans(result)).toEqual({ inside: [3, 4] });
  });
});

describe("move_selection", () => {
  test("a clip moved onto its neighbour pushes it and the one after it", () => {
    const input = timeline([clip("a", 0, 2), clip("b", 3, 2), clip("c", 5, 1), clip("far", 20, 1)]);
    const result = move_selection(input, ["a"], [], 2.5, undefined);
    expect(spans(result)).toEqual({
      a: ["v1", 2.5, 4.5],
      b: ["v1", 4.5, 6.5],
      c: ["v1", 6.5, 7.5],
      far: ["v1", 20, 21],
    });
  });

  test("disabled clips neither move nor block; clips never move left", () => {
    const input = timeline([
      clip("a", 0, 2),
      clip("off", 2.5, 2, { enabled: false }),
      clip("b", 10, 1),
    ]);
    expect(spans(move_selection(input, ["a"], [], 2))).toEqual({
      a: ["v1", 2, 4],
      off: ["v1", 2.5, 4.5],
      b: ["v1", 10, 11],
    });
  });

  test("a move to the left stops at 0", () => {
    const input = timeline([clip("a", 1, 2), clip("b", 4, 2)]);
    expect(spans(move_selection(input, ["a", "b"], [], -3))).toEqual({
      a: ["v1", 0, 2],
      b: ["v1", 3, 5],
    });
  });

  test.each<[string, Track[], string, string]>([
    ["another video track", [V1, V2], "v2", "v2"],
    ["a track of another kind is not used", [V1, A1], "a1", "v1"],
    ["a graphics track is not used for a plain clip", [V1, MG], "g1", "v1"],
    ["an unknown track is not used", [V1], "v7", "v1"],
  ])("to %s", (_, tracks, target, expected) => {
    const result = move_selection(timeline([clip("a", 0, 2)], { tracks }), ["a"], [], 1, target);
    expect(result.clips[0]).toMatchObject({ trackId: expected, at: 1 });
  });

  test("a track change applies even without a shift, but not for clips of several tracks", () => {
    const one = move_selection(timeline([clip("a", 0, 2)]), ["a"], [], 0, "v2");
    expect(one.clips[0].trackId).toBe("v2");
    const both = timeline([clip("a", 0, 2), clip("b", 0, 2, { trackId: "v2" })]);
    expect(move_selection(both, ["a", "b"], [], 0, "v2")).toBe(both);
  });

  test("captions follow the clip they mostly lie on", () => {
    const input = timeline(
      [
        clip("a", 0, 4),
        clip("b", 4, 4, { assetId: "img" }),
        clip("s", 2, 8, { trackId: "a1", assetId: "aud" }),
      ],
      {
        captions: [
          caption("on-a", 1, 2, { assetId: "vid" }),
          caption("on-b", 5, 6, { assetId: "img" }),
          caption("mostly-a", 0.5, 2.5),
          caption("mostly-music", 3, 4.5),
          caption("of-music", 3, 4, { assetId: "aud" }),
        ],
      },
    );
    const result = move_selection(input, ["a"], [], 10);
    expect(caption_spans(result)).toEqual({
      "on-a": [11, 12],
      "on-b": [5, 6],
      "mostly-a": [10.5, 12.5],
      "mostly-music": [3, 4.5],
      "of-music": [3, 4],
    });
  });

  test("a pushed clip takes its captions along", () => {
    const input = timeline([clip("a", 0, 2), clip("b", 2, 2)], {
      captions: [caption("on-b", 2.5, 3, { assetId: "vid" })],
    });
    const result = move_selection(input, ["a"], [], 1);
    expect(spans(result).b).toEqual(["v1", 3, 5]);
    expect(caption_spans(result)["on-b"]).toEqual([3.5, 4]);
  });

  test.each<[string, Caption[], number, Record<string, number[]> | "same"]>([
    ["to the left stops at 0", [caption("c", 1, 2)], -5, { c: [0, 1] }],
    ["to the right stops at the playable end", [caption("c", 1, 2)], 10, { c: [5, 6] }],
    ["a caption already past the end cannot move right", [caption("c", 7, 8)], 1, "same"],
    ["nothing selected", [], 1, "same"],
  ])("captions alone: %s", (_, captions, delta, expected) => {
    const input = timeline([clip("a", 0, 6)], { captions: [...captions, caption("other", 0, 1)] });
    const ids = captions.map((c) => c.id);
    const result = move_selection(input, [], ids, delta);
    if (expected === "same") expect(result).toBe(input);
    else expect(caption_spans(result)).toEqual({ ...expected, other: [0, 1] });
  });

  test("a move by nothing returns the same timeline", () => {
    const input = timeline([clip("a", 0, 2)]);
    expect(move_selection(input, ["a"], [], 0)).toBe(input);
    expect(move_selection(input, ["a"], [], -1)).toBe(input);
  });
});

describe("place_asset_on_timeline", () => {
  test.each<[string, Asset, number, string | undefined, Track[], Clip[], string, number]>([
    // [name, asset, time, track, tracks, clips, expected track name, expected length]
    [
      "video on the first free video track",
      video,
      1.01,
      undefined,
      [V1, V2],
      [clip("x", 0, 5)],
      "V2",
      20,
    ],
    [
      "a disabled track is skipped",
      video,
      0,
      undefined,
      [{ ...V1, enabled: false }, V2],
      [],
      "V2",
      20,
    ],
    ["a touching clip leaves room", video, 5, undefined, [V1], [clip("x", 0, 5)], "V1", 20],
    ["an image gets 5 s", image, 0, undefined, [V1], [], "V1", 5],
    ["audio goes to an audio track", audio, 0, undefined, [V1, A1], [], "A1", 30],
    ["a given track is used even when taken", video, 0, "v1", [V1], [clip("x", 0, 5)], "V1", 20],
    ["audio given a video track gets a new audio track", audio, 0, "v1", [V1, A1], [], "A2", 30],
    ["no free track gives a new one", video, 2, undefined, [V1, A1], [clip("x", 0, 5)], "V2", 20],
  ])("%s", (_, asset, time, track_id, tracks, clips, track_name, length) => {
    const input = timeline(clips, { tracks });
    const placed = place_asset_on_timeline(input, asset, time, track_id);
    const track = placed.timeline.tracks.find((t) => t.id === placed.clip.trackId) as Track;
    expect(track.name).toBe(track_name);
    expect(placed.clip).toEqual({
      id: expect.stringMatching(UUID),
      assetId: asset.id,
      trackId: track.id,
      label: asset.name,
      at: snap_to_frame(time, 30),
      in: 0,
      out: length,
      enabled: true,
      gain: 1,
      x: 0,
      y: 0,
      scale: 1,
    });
    expect(placed.timeline.clips).toEqual([...clips, placed.clip]);
    expect(placed.reason).toBe("添加素材到时间轴");
    expect(input.clips).toEqual(clips);
  });

  test("a new track is appended with its kind's next number, enabled and not muted", () => {
    const placed = place_asset_on_timeline(timeline([], { tracks: [V1, A1] }), audio, 0, "v1");
    expect(placed.timeline.tracks.at(-1)).toEqual({
      id: expect.stringMatching(UUID),
      name: "A2",
      kind: "audio",
      enabled: true,
      muted: false,
    });
  });

  test("a long name is cut to 120 characters", () => {
    const named = { ...video, name: "长".repeat(130) };
    expect(place_asset_on_timeline(timeline([]), named, 0).clip.label).toBe("长".repeat(120));
  });

  test("a motion graphic goes to the graphics lane, kept below the other tracks", () => {
    const placed = place_asset_on_timeline(timeline([], { tracks: [V1] }), graphic, 2);
    expect(placed.reason).toBe("加入 MG 素材");
    expect(placed.timeline.tracks.map((t) => t.name)).toEqual(["V1", "MG 1"]);
    expect(placed.timeline.tracks[1]).toMatchObject({
      role: "graphics",
      kind: "video",
      muted: true,
    });
    expect(placed.clip).toMatchObject({ at: 2, in: 0, out: 3, fadeIn: 0, fadeOut: 0 });
    expect(() => place_asset_on_timeline(timeline([]), graphic, 0, "v1")).toThrow(
      "请拖到 MG 轨道，或点击素材上的＋自动加入",
    );
  });
});

describe("append_unused_assets", () => {
  test("appends every unused asset in order at the end of its kind's first plain track", () => {
    const input = timeline([clip("x", 0, 4), clip("y", 10, 2, { trackId: "v2" })], {
      tracks: [MG, { ...V1, enabled: false }, V2],
    });
    const result = append_unused_assets(input, [video, image, audio, graphic]);
    const added = result.clips.slice(2);
    const track_name = (c: Clip) => result.tracks.find((t) => t.id === c.trackId)?.name;
    expect(added.map((c) => [c.assetId, track_name(c), c.at, c.out])).toEqual([
      ["img", "V1", 4, 5],
      ["aud", "A1", 0, 30],
      ["mg", "MG 1", 0, 3],
    ]);
    expect(result.tracks.map((t) => t.name)).toEqual(["V1", "V2", "A1", "MG 1"]);
  });

  test("nothing unused leaves the clips as they are", () => {
    const input = timeline([clip("x", 0, 4)]);
    expect(append_unused_assets(input, [video]).clips).toEqual(input.clips);
  });
});

test("the default timeline is 1080p at 30 fps with one video and one audio track", () => {
  expect(default_timeline()).toEqual({
    width: 1920,
    height: 1080,
    fps: 30,
    tracks: [
      { id: "v1", name: "V1", kind: "video", enabled: true, muted: false },
      { id: "a1", name: "A1", kind: "audio", enabled: true, muted: false },
    ],
    clips: [],
  });
});
