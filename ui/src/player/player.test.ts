import { describe, expect, test } from "vitest";

import { test_clip } from "../project/clip_fixture";
import type { Asset, Clip, Timeline, Track } from "../project/project_types";
import { split_caption_highlights } from "../shared/highlights";
import {
  can_play,
  choose_layers,
  composite_media_time,
  layer_keys,
  layer_opacity,
  layer_style,
  media_to_timeline_time,
  shown_material,
  shown_time,
  source_in_step,
} from "./player_layers";
import { SeekScheduler, type SeekTarget } from "./seek_scheduler";

describe("split_caption_highlights", () => {
  test.each([
    // The longer phrase wins where both start; a blank phrase is dropped.
    [
      "今天天气很好",
      ["天气", "今天天气", " "],
      [
        ["今天天气", true],
        ["很好", false],
      ],
    ],
    ["今天天气很好", [], [["今天天气很好", false]]],
    ["今天天气很好", ["下雨"], [["今天天气很好", false]]],
    [
      "好好学习，天天向上",
      ["好", " 天天 "],
      [
        ["好", true],
        ["好", true],
        ["学习，", false],
        ["天天", true],
        ["向上", false],
      ],
    ],
    [
      "abcabc",
      ["bc", "bc"],
      [
        ["a", false],
        ["bc", true],
        ["a", false],
        ["bc", true],
      ],
    ],
  ])("%s with %j", (text, phrases, runs) => {
    expect(
      split_caption_highlights(text, phrases).map((run) => [run.text, run.highlighted]),
    ).toEqual(runs);
  });
});

const clip = (id: string, trackId: string, at: number, length: number, assetId = "vid"): Clip =>
  test_clip(id, at, length, { trackId, assetId });

const VIDEO: Asset = { id: "vid", kind: "video", name: "a.mp4", path: "/a.mp4", duration: 30 };
const OTHER: Asset = { id: "vid2", kind: "video", name: "b.mp4", path: "/b.mp4", duration: 30 };
const STILL: Asset = { id: "img", kind: "image", name: "c.png", path: "/c.png", duration: 0 };
const SONG: Asset = { id: "aud", kind: "audio", name: "d.mp3", path: "/d.mp3", duration: 30 };
const ASSETS = [VIDEO, OTHER, STILL, SONG];

function timeline(tracks: Timeline["tracks"], clips: Clip[]): Timeline {
  return { width: 1920, height: 1080, fps: 30, tracks, clips };
}

const V1 = { id: "v1", name: "V1", kind: "video" as const, enabled: true, muted: false };
const V2 = { id: "v2", name: "V2", kind: "video" as const, enabled: true, muted: false };
const A1 = { id: "a1", name: "A1", kind: "audio" as const, enabled: true, muted: true };

describe("layer choice", () => {
  test.each([
    {
      name: "one video asset on one track plays as one element, audio as a layer",
      tl: timeline(
        [V1, A1],
        [clip("c1", "v1", 0, 4), clip("c2", "v1", 4, 4), clip("m", "a1", 0, 8, "aud")],
      ),
      time: 5,
      single: { assetId: "vid", clip: "c2" },
      layers: [["m", false, true]],
    },
    {
      name: "a gap leaves the single element without clip; a clip 2 s ahead waits hidden",
      tl: timeline([V1], [clip("c1", "v1", 0, 4), clip("c2", "v1", 6, 4)]),
      time: 4.5,
      single: { assetId: "vid", clip: undefined },
      layers: [],
    },
    {
      name: "two video tracks of one asset use composite layers",
      tl: timeline([V1, V2], [clip("c1", "v1", 0, 4), clip("c2", "v2", 1, 4)]),
      time: 2,
      single: undefined,
      layers: [
        ["c1", false, false],
        ["c2", false, false],
      ],
    },
    {
      name: "two assets on one track use composite layers, standby up to 3 s ahead",
      tl: timeline(
        [V1],
        [clip("c1", "v1", 0, 4), clip("c2", "v1", 4, 4, "vid2"), clip("c3", "v1", 8, 4, "vid2")],
      ),
      time: 3,
      single: undefined,
      layers: [
        ["c1", false, false],
        ["c2", true, false],
      ],
    },
    {
      name: "disabled clips and tracks do not count",
      tl: timeline(
        [V1, { ...V2, enabled: false }],
        [
          { ...clip("c1", "v1", 0, 4), enabled: false },
          clip("c2", "v1", 0, 4, "img"),
          clip("c3", "v2", 0, 4),
        ],
      ),
      time: 1,
      single: undefined,
      layers: [["c2", false, false]],
    },
  ])("$name", ({ tl, time, single, layers }) => {
    const choice = choose_layers(shown_material(tl, ASSETS, undefined, undefined), ASSETS, time);
    expect(
      choice.single && { assetId: choice.single.assetId, clip: choice.single.clip?.id },
    ).toEqual(single);
    expect(choice.layers.map((layer) => [layer.clip.id, layer.standby, layer.muted])).toEqual(
      layers,
    );
  });

  test("the end of a 10 s timeline at 30 fps shows its last frame", () => {
    expect(shown_time(10, 10, 30)).toBeCloseTo(10 - 1 / 30);
    expect(shown_time(12, 10, 30)).toBeCloseTo(10 - 1 / 30);
    expect(shown_time(4, 10, 30)).toBe(4);
    expect(shown_time(3, 0, 30)).toBe(3);
  });

  test("a still image from the bin cannot play; a motion graphic can", () => {
    const tl = timeline([V1], []);
    const graphic: Asset = { ...STILL, id: "mg", graphic: { templateId: "t", duration: 6 } };
    const still = shown_material(tl, [STILL], "img", undefined);
    expect(still.length).toBe(5);
    expect(can_play(still, [STILL])).toBe(false);
    const motion = shown_material(tl, [graphic], "mg", undefined);
    expect(motion.length).toBe(6);
    expect(can_play(motion, [graphic])).toBe(true);
    expect(can_play(shown_material(tl, ASSETS, "aud", undefined), ASSETS)).toBe(true);
    const template = shown_material(tl, [], undefined, { id: "t", name: "T", duration: 4 });
    expect(template).toMatchObject({ kind: "template", clips: [], length: 4 });
  });

  test("layer times, fades and placement", () => {
    const faded: Clip = {
      ...clip("c", "v1", 10, 4),
      in: 2,
      out: 6,
      fadeIn: 1,
      fadeOut: 2,
      x: 0.1,
      scale: 0.5,
    };
    expect(composite_media_time(faded, 9)).toBe(2);
    expect(composite_media_time(faded, 11)).toBe(3);
    expect(composite_media_time(faded, 20)).toBeCloseTo(6 - 1 / 60);
    expect(layer_opacity(faded, 10.5)).toBeCloseTo(0.5);
    expect(layer_opacity(faded, 13)).toBeCloseTo(0.5);
    expect(layer_opacity(faded, 12)).toBe(1);
    expect(layer_style(faded)).toEqual({ left: "35%", top: "25%", width: "50%", height: "50%" });
    expect(media_to_timeline_time(faded, 3.5)).toBeCloseTo(11.5);
    expect(media_to_timeline_time(faded, 1)).toBe(10);
  });
});

describe("source_in_step", () => {
  // [media time, target, playing, the time came from the video's clock, plays on]
  test.each([
    // Paused: only the very frame.
    [5, 5, false, false, true],
    [5.01, 5, false, false, false],
    // Following its own clock, the video is ahead by the render's delay, however long.
    [5.6, 5, true, true, true],
    [9, 5, true, true, true],
    [4.9, 5, true, true, true],
    [4.7, 5, true, true, false],
    // A jump while playing is met unless it lands within a quarter second.
    [5.2, 5, true, false, true],
    [5.6, 5, true, false, false],
    [4.6, 5, true, false, false],
  ])("media %s, target %s, playing %s, clock %s: %s", (media, target, playing, clock, on) => {
    expect(source_in_step(media, target, playing, clock)).toBe(on);
  });
});

class FakeElement implements SeekTarget {
  readyState = 4;
  seeking = false;
  private time = 0;
  sets: number[] = [];
  get currentTime() {
    return this.time;
  }
  set currentTime(value: number) {
    this.sets.push(value);
    this.time = value;
    this.seeking = true;
  }
  finish_seek() {
    this.seeking = false;
  }
}

describe("layer keys", () => {
  const clips: Record<string, [Clip, Track]> = {
    a: [clip("a", "v1", 0, 10), V1],
    b: [clip("b", "v1", 10, 10), V1],
    c: [clip("c", "v1", 20, 10, "vid2"), V1],
    d: [clip("d", "v2", 30, 10), V2],
  };
  const layers = (ids: string[]) =>
    ids.map((id) => ({ clip: clips[id][0], track: clips[id][1], muted: false, standby: false }));

  // Steps of the clips shown; then, for the last step, whose element (in the step before) each
  // clip is drawn with, or null for a new one.
  test.each([
    { name: "a jump to a clip of the same source", steps: [["a"], ["b"]], drawn: { b: "a" } },
    { name: "a jump to another source", steps: [["a"], ["c"]], drawn: { c: null } },
    { name: "a jump to another track", steps: [["a"], ["d"]], drawn: { d: null } },
    {
      name: "a clip coming up beside the one shown",
      steps: [["a"], ["a", "b"]],
      drawn: { a: "a", b: null },
    },
    { name: "the one shown leaving", steps: [["a", "b"], ["b"]], drawn: { b: "b" } },
    {
      name: "a clip back whose first element moved on",
      steps: [["a"], ["b"], ["b", "a"]],
      drawn: { b: "b", a: null },
    },
  ])("$name", ({ steps, drawn }) => {
    let keys = new Map<string, string>();
    let before = keys;
    for (const step of steps) {
      before = keys;
      keys = layer_keys(keys, layers(step));
      expect(new Set(keys.values()).size).toBe(step.length);
      // Asking again with nothing changed keeps every key.
      expect(layer_keys(keys, layers(step))).toEqual(keys);
    }
    const earlier = new Set(before.values());
    for (const [id, from] of Object.entries(drawn)) {
      if (from === null) expect(earlier.has(keys.get(id)!)).toBe(false);
      else expect(keys.get(id)).toBe(before.get(from));
    }
  });
});

describe("SeekScheduler", () => {
  function setup() {
    const element = new FakeElement();
    const frames: string[] = [];
    const statuses: boolean[] = [];
    const scheduled: (() => void)[] = [];
    const busy_at_frames: boolean[] = [];
    const scheduler: SeekScheduler<string> = new SeekScheduler<string>(
      element,
      (data) => {
        frames.push(data);
        busy_at_frames.push(scheduler.busy);
      },
      (busy) => statuses.push(busy),
      (callback) => scheduled.push(callback),
      () => {},
    );
    return { element, frames, statuses, scheduled, scheduler, busy_at_frames };
  }

  test("scrubbing keeps one seek in flight and only the newest wish", () => {
    const { element, frames, statuses, scheduled, scheduler } = setup();
    scheduler.request(1, "a");
    scheduler.request(2, "b");
    scheduler.request(3, "c");
    expect(element.sets).toEqual([1]);
    element.finish_seek();
    scheduler.notify();
    expect(frames).toEqual(["a"]);
    // The newest wish waits for the next animation frame, then seeks.
    expect(scheduled).toHaveLength(1);
    scheduled.shift()!();
    expect(element.sets).toEqual([1, 3]);
    element.finish_seek();
    scheduler.notify();
    expect(frames).toEqual(["a", "c"]);
    expect(statuses).toEqual([true, false]);
  });

  test("a wish within 1/120 s of the element's time is delivered without a seek", () => {
    const { element, frames, scheduler } = setup();
    scheduler.request(0.005, "near");
    expect(element.sets).toEqual([]);
    expect(frames).toEqual(["near"]);
    expect(scheduler.busy).toBe(false);
  });

  test("without metadata the scheduler waits, then seeks on notify", () => {
    const { element, frames, scheduler } = setup();
    element.readyState = 0;
    scheduler.request(-4, "start");
    scheduler.request(5, "five");
    expect(scheduler.busy).toBe(true);
    expect(element.sets).toEqual([]);
    element.readyState = 4;
    scheduler.notify();
    expect(element.sets).toEqual([5]);
    element.finish_seek();
    scheduler.notify();
    expect(frames).toEqual(["five"]);
  });

  // The player starts playing from a delivered frame only when the scheduler is idle; a frame
  // delivered while it still reads busy left a pressed play button with a paused video.
  test.each(["after a seek", "on the element's own time once it has loaded"])(
    "the last frame %s is delivered with the scheduler idle",
    (name) => {
      const { element, frames, busy_at_frames, scheduler } = setup();
      if (name === "after a seek") {
        scheduler.request(2, "a");
        element.finish_seek();
      } else {
        element.readyState = 0;
        scheduler.request(0, "a");
        element.readyState = 4;
      }
      scheduler.notify();
      expect(frames).toEqual(["a"]);
      expect(busy_at_frames).toEqual([false]);
    },
  );

  test("clear drops every wish, dispose refuses later ones", () => {
    const { element, frames, statuses, scheduler } = setup();
    scheduler.request(2, "a");
    scheduler.clear();
    element.finish_seek();
    scheduler.notify();
    expect(frames).toEqual([]);
    expect(statuses).toEqual([true, false]);
    scheduler.dispose();
    scheduler.request(7, "late");
    expect(element.sets).toEqual([2]);
  });
});
