import { expect, test } from "vitest";

import type { Asset } from "../project/project_types";
import {
  desktop_reducer,
  initial_desktop,
  type DesktopAction,
  type DesktopState,
} from "./desktop_app_model";

const video = { id: "v1", kind: "video", name: "talk.mp4", duration: 20 } as Asset;
const still = { id: "i1", kind: "image", name: "still.png", duration: 0 } as Asset;

const start = initial_desktop(true);
const playing: DesktopState = {
  ...start,
  player: { time: 4, programTime: 4, playing: true },
  selectedClip: "c2",
  selectedClips: ["c1", "c2"],
};
const busy_screen: DesktopState = {
  ...playing,
  previewReady: new Set(["v1"]),
  assetDialog: { assetId: "v1", mode: "details" },
  graphicEditor: { template: "t1", at: 3 },
  incomingDraft: { id: "d1", projectId: "p1", text: "hi", graphic: null, label: "" },
};

type Row = [string, DesktopState, DesktopAction, Partial<DesktopState>];

const rows: Row[] = [
  [
    "another project starts the player, the selection and the dialogs afresh",
    busy_screen,
    { type: "project_opened" },
    {
      player: start.player,
      selectedClip: "",
      selectedClips: [],
      previewReady: new Set(),
      assetDialog: undefined,
      graphicEditor: undefined,
      incomingDraft: undefined,
    },
  ],
  [
    "deleting the open project stops the player and drops the selection",
    { ...playing, player: { ...playing.player, sourceAsset: "v1" } },
    { type: "open_project_deleted" },
    {
      player: { time: 4, programTime: 4, playing: false, sourceAsset: undefined },
      selectedClips: [],
    },
  ],
  [
    "a clip chosen alone is the whole selection",
    playing,
    { type: "clip_selected", clipId: "c9" },
    { selectedClip: "c9", selectedClips: ["c9"] },
  ],
  [
    "the last of several selected clips is the one followed",
    start,
    { type: "clips_selected", clipIds: ["a", "b"] },
    { selectedClip: "b", selectedClips: ["a", "b"] },
  ],
  [
    "toggling a selected clip removes it",
    playing,
    { type: "clip_toggled", clipId: "c2" },
    { selectedClip: "c1", selectedClips: ["c1"] },
  ],
  [
    "toggling the only clip leaves none",
    { ...start, selectedClip: "c1", selectedClips: ["c1"] },
    { type: "clip_toggled", clipId: "c1" },
    { selectedClip: "", selectedClips: [] },
  ],
  [
    "toggling another clip adds it",
    playing,
    { type: "clip_toggled", clipId: "c3" },
    { selectedClip: "c3", selectedClips: ["c1", "c2", "c3"] },
  ],
  [
    "an editor opened stops the player",
    playing,
    { type: "graphic_editor_opened", editor: { template: "t1", assetId: "g1", at: 4 } },
    {
      graphicEditor: { template: "t1", assetId: "g1", at: 4 },
      player: { ...playing.player, playing: false },
    },
  ],
  [
    "an editor closed without saving over a template's demo shows the timeline at its playhead",
    {
      ...busy_screen,
      player: {
        time: 2,
        programTime: 9,
        playing: false,
        templatePreview: { id: "t1", name: "Title", duration: 6 },
      },
    },
    { type: "graphic_editor_closed", playable: 30 },
    {
      graphicEditor: undefined,
      player: {
        time: 9,
        programTime: 9,
        playing: false,
        templatePreview: undefined,
        sourceAsset: undefined,
      },
    },
  ],
  [
    "an editor closed without saving over the timeline leaves the player as it was",
    { ...busy_screen, player: { time: 3, programTime: 3, playing: false } },
    { type: "graphic_editor_closed", playable: 30 },
    { graphicEditor: undefined, player: { time: 3, programTime: 3, playing: false } },
  ],
  [
    "a draft for the assistant shows it and closes the editor",
    { ...busy_screen, assistantShown: false },
    { type: "draft_sent", draft: { id: "d2", projectId: "p1", text: "", graphic: {}, label: "x" } },
    {
      assistantShown: true,
      graphicEditor: undefined,
      incomingDraft: expect.objectContaining({ id: "d2" }),
    },
  ],
  [
    "the about box closes the project list and the asset dialog",
    { ...busy_screen, projectListOpen: true },
    { type: "about_shown" },
    { aboutOpen: true, projectListOpen: false, assetDialog: undefined },
  ],
  [
    "an update check from the about box closes it and asks once more",
    { ...start, aboutOpen: true, updateRequest: 2 },
    { type: "update_requested" },
    { aboutOpen: false, updateRequest: 3 },
  ],
  [
    "the cover workspace stops the player",
    playing,
    { type: "workspace_chosen", workspace: "cover" },
    { workspace: "cover", player: { ...playing.player, playing: false } },
  ],
  [
    "the edit workspace leaves the player playing",
    { ...playing, workspace: "cover" },
    { type: "workspace_chosen", workspace: "edit" },
    { workspace: "edit", player: playing.player },
  ],
  [
    "a dismissed job joins the others",
    { ...start, dismissed: new Set(["j1"]) },
    { type: "job_dismissed", jobId: "j2" },
    { dismissed: new Set(["j1", "j2"]) },
  ],
  [
    "a ready preview joins the others",
    busy_screen,
    { type: "preview_ready", assetId: "v2" },
    { previewReady: new Set(["v1", "v2"]) },
  ],
  [
    "previewing a still shows it without playing",
    playing,
    { type: "asset_previewed", asset: still, assetId: "i1" },
    {
      player: {
        time: 0,
        programTime: 4,
        playing: false,
        sourceAsset: "i1",
        templatePreview: undefined,
      },
    },
  ],
  [
    "a new revision keeps the playhead inside a shorter timeline",
    { ...playing, player: { time: 30, programTime: 30, playing: true } },
    { type: "revision_followed", assets: [video], playable: 12 },
    { player: { time: 12, programTime: 30, playing: false } },
  ],
];

test.each(rows)("%s", (_name, before, action, expected) => {
  expect(desktop_reducer(before, action)).toMatchObject(expected);
});

test.each([
  ["the clock staying put", { type: "clock_moved", seconds: 4 }],
  ["playing set to what it is", { type: "playing_set", playing: true }],
  ["nothing to play", { type: "playback_toggled", assets: [], playable: 0 }],
] as [string, DesktopAction][])("%s keeps the state, so that nothing renders", (_name, action) => {
  expect(desktop_reducer(playing, action)).toBe(playing);
});

test("the clock moves the program playhead unless something is shown alone", () => {
  expect(desktop_reducer(playing, { type: "clock_moved", seconds: 5 }).player).toMatchObject({
    time: 5,
    programTime: 5,
  });
  const alone = { ...playing, player: { ...playing.player, sourceAsset: "v1" } };
  expect(desktop_reducer(alone, { type: "clock_moved", seconds: 5 }).player).toMatchObject({
    time: 5,
    programTime: 4,
  });
});

test("the assistant's side starts as stored and toggles", () => {
  expect(initial_desktop(false).assistantShown).toBe(false);
  const toggled = desktop_reducer(initial_desktop(false), { type: "assistant_toggled" });
  expect(toggled.assistantShown).toBe(true);
  expect(desktop_reducer(toggled, { type: "captions_toggled" }).showCaptions).toBe(false);
});
