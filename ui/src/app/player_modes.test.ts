import { describe, expect, test } from "vitest";

import type { Asset } from "../project/project_types";
import {
  follow_revision,
  play_at,
  player_time_change,
  PLAYER_START,
  preview_asset,
  preview_template,
  return_to_program,
  seek_program,
  timeline_time,
  toggle_playback,
  type PlayerState,
} from "./player_modes";

const video: Asset = { id: "v", kind: "video", name: "v", path: "/v", duration: 8 };
const still: Asset = { id: "i", kind: "image", name: "i", path: "/i", duration: 0 };
const graphic: Asset = { ...still, id: "g", graphic: { duration: 3 } };
const template = { id: "t", name: "Title", duration: 4 };

const at = (time: number, extra: Partial<PlayerState> = {}): PlayerState => ({
  ...PLAYER_START,
  time,
  programTime: time,
  ...extra,
});

describe("previews remember the program playhead", () => {
  test.each<[string, Asset, boolean]>([
    ["a video plays", video, true],
    ["a still image does not play", still, false],
    ["a motion graphic plays", graphic, true],
  ])("%s", (_, asset, playing) => {
    const shown = preview_asset(at(12), asset, asset.id);
    expect(shown).toMatchObject({ sourceAsset: asset.id, time: 0, programTime: 12, playing });
    expect(timeline_time(shown)).toBe(12);
    // The preview's own clock moves without moving the program playhead.
    const later = player_time_change(shown, 2);
    expect([later.time, later.programTime]).toEqual([2, 12]);
    // Back to the program, at the remembered playhead, inside the timeline.
    expect(return_to_program(later, 20)).toMatchObject({ time: 12, playing: false });
    expect(return_to_program(later, 10).time).toBe(10);
    expect(return_to_program(later, 10).sourceAsset).toBeUndefined();
  });

  test("switching from one preview to another keeps the first remembered playhead", () => {
    const first = preview_asset(at(12), video, "v");
    const second = preview_template(player_time_change(first, 3), template);
    expect(second).toMatchObject({
      templatePreview: template,
      sourceAsset: undefined,
      programTime: 12,
      time: 0,
    });
  });

  test.each([
    ["seek", seek_program, false],
    ["play at", play_at, true],
  ] as const)("%s leaves any preview for the program", (_, move, playing) => {
    const moved = move(preview_template(at(5), template), 7);
    expect(moved).toEqual({ ...PLAYER_START, time: 7, programTime: 7, playing });
  });
});

test.each([
  ["the program", at(4, { playing: true })],
  ["a preview", preview_asset(at(12), video, "v")],
])("a clock report of the time already shown keeps %s's state object", (_, state) => {
  // The player reports every frame; a new object would render the whole frame each time.
  expect(player_time_change(state, state.time)).toBe(state);
  expect(player_time_change(state, state.time + 0.5)).not.toBe(state);
});

test.each<[string, PlayerState, number, Partial<PlayerState>]>([
  ["plays the program", at(2), 10, { playing: true, time: 2 }],
  ["starts again from 0 at the end", at(10), 10, { playing: true, time: 0 }],
  ["pauses", at(2, { playing: true }), 10, { playing: false, time: 2 }],
  ["does nothing on an empty timeline", at(0), 0, { playing: false, time: 0 }],
  [
    "uses the template's length",
    { ...at(4), templatePreview: template },
    0,
    { playing: true, time: 0 },
  ],
  [
    "uses the previewed asset's length",
    { ...at(3), sourceAsset: "v" },
    0,
    { playing: true, time: 3 },
  ],
  ["has no length for an unknown asset", { ...at(3), sourceAsset: "x" }, 10, { playing: false }],
])("toggle_playback %s", (_, state, playable, expected) => {
  expect(toggle_playback(state, [video], playable)).toMatchObject(expected);
});

test.each<[string, PlayerState, Partial<PlayerState>]>([
  [
    "a playhead past the new end moves to it and stops",
    at(9, { playing: true }),
    { time: 5, playing: false },
  ],
  ["a playhead inside stays", at(4, { playing: true }), { time: 4, playing: true }],
  [
    "a preview keeps its own clock",
    { ...at(9), sourceAsset: "v", time: 7 },
    { time: 7, sourceAsset: "v" },
  ],
  [
    "a removed asset's preview ends at 0",
    { ...at(9), sourceAsset: "gone", time: 2 },
    { time: 0, sourceAsset: undefined },
  ],
])("follow_revision: %s", (_, state, expected) => {
  expect(follow_revision(state, [video], 5)).toMatchObject(expected);
});
