import { describe, expect, test } from "vitest";

import { translate_ui } from "../i18n/translate";
import { test_clip } from "../project/clip_fixture";
import type { Asset, Clip, Project, Track } from "../project/project_types";
import {
  MAX_JOB_POLLS,
  candidate_tracks,
  chosen_tracks,
  is_stale,
  transcribe_tracks,
  visible_captions,
  type JobRecord,
  type TranscribeCalls,
} from "./transcript_model";

const track = (id: string, kind: Track["kind"], enabled = true): Track => ({
  id,
  name: id.toUpperCase(),
  kind,
  enabled,
  muted: false,
});

const asset = (id: string, hasAudio: boolean, kind: Asset["kind"] = "video"): Asset => ({
  id,
  kind,
  name: `${id}.mp4`,
  path: `/m/${id}.mp4`,
  duration: 10,
  hasAudio,
});

const clip = (id: string, assetId: string, trackId: string, enabled = true): Clip =>
  test_clip(id, 0, 5, { assetId, trackId, enabled });

function project(tracks: Track[], assets: Asset[], clips: Clip[], revision = 3): Project {
  return {
    id: "p1",
    name: "p",
    revision,
    updatedAt: "",
    assets,
    timeline: { width: 1920, height: 1080, fps: 30, tracks, clips, captions: [] },
  };
}

describe("track choice", () => {
  test.each([
    {
      name: "audio only on an audio track chooses that track",
      tracks: [track("v1", "video"), track("a1", "audio")],
      clips: [clip("c1", "silent", "v1"), clip("c2", "talk", "a1")],
      candidates: ["a1"],
      chosen: ["a1"],
    },
    {
      name: "audio on a video and an audio track chooses only the video track",
      tracks: [track("v1", "video"), track("a1", "audio")],
      clips: [clip("c1", "talk", "v1"), clip("c2", "music", "a1")],
      candidates: ["v1", "a1"],
      chosen: ["v1"],
    },
    {
      name: "disabled tracks and disabled clips offer nothing",
      tracks: [track("v1", "video", false), track("v2", "video")],
      clips: [clip("c1", "talk", "v1"), clip("c2", "talk", "v2", false)],
      candidates: [],
      chosen: [],
    },
  ])("$name", ({ tracks, clips, candidates, chosen }) => {
    const held = project(
      tracks,
      [asset("silent", false), asset("talk", true), asset("music", true, "audio")],
      clips,
    );
    const found = candidate_tracks(held);
    expect(found.map((candidate) => candidate.track.id)).toEqual(candidates);
    expect(chosen_tracks(found, undefined)).toEqual(chosen);
  });

  test("a stored choice keeps only tracks that are still candidates", () => {
    const held = project(
      [track("v1", "video"), track("a1", "audio")],
      [asset("talk", true)],
      [clip("c1", "talk", "v1"), clip("c2", "talk", "a1")],
    );
    expect(chosen_tracks(candidate_tracks(held), ["a1", "gone"])).toEqual(["a1"]);
    expect(chosen_tracks(candidate_tracks(held), [])).toEqual([]);
  });

  test("a track lists the distinct names of its enabled clips' assets", () => {
    const held = project(
      [track("v1", "video")],
      [asset("talk", true), asset("broll", false)],
      [clip("c1", "talk", "v1"), clip("c2", "broll", "v1"), clip("c3", "talk", "v1")],
    );
    expect(candidate_tracks(held)[0].assetNames).toEqual(["talk.mp4", "broll.mp4"]);
  });
});

test.each([
  { name: "upper-case search finds lower case", search: "HELLO", found: ["b", "a"] },
  { name: "no match", search: "zzz", found: [] },
  { name: "no search lists all by start", search: "", found: ["b", "c", "a"] },
])("search: $name", ({ search, found }) => {
  const captions = [
    { id: "a", start: 5, end: 6, text: "hello again" },
    { id: "b", start: 1, end: 2, text: "Hello world" },
    { id: "c", start: 3, end: 4, text: "other" },
  ];
  expect(visible_captions(captions, search).map((caption) => caption.id)).toEqual(found);
});

test("without search, captions in order are the very list", () => {
  const captions = [
    { id: "a", start: 1, end: 2, text: "one" },
    { id: "b", start: 1, end: 3, text: "two" },
    { id: "c", start: 4, end: 5, text: "three" },
  ];
  expect(visible_captions(captions, "")).toBe(captions);
});

test.each([
  { stored: 4, renderRevision: 5, transcribing: false, stale: true },
  { stored: 5, renderRevision: 5, transcribing: false, stale: false },
  { stored: 4, renderRevision: 5, transcribing: true, stale: false },
])("stale with stored $stored, render $renderRevision, transcribing $transcribing", (row) => {
  const held = {
    ...project([], [], []),
    renderRevision: row.renderRevision,
    timeline: {
      width: 1,
      height: 1,
      fps: 30,
      tracks: [],
      clips: [],
      captions: [{ id: "s", start: 0, end: 1, text: "x" }],
    },
  };
  expect(is_stale(held, row.stored, row.transcribing)).toBe(row.stale);
});

type Recorded = { name: string; args: Record<string, unknown> };

/** A scripted core: transcripts present for some assets, a job that ends with `final` after
 * `polls` refreshes (never when undefined). */
function scripted(options: {
  transcribed?: string[];
  final?: JobRecord["status"];
  polls?: number;
  error?: string;
  start: Project;
}) {
  const calls: Recorded[] = [];
  let refreshes = 0;
  let slept = 0;
  let revision = options.start.revision;
  const api: TranscribeCalls = {
    async tool(name, args) {
      calls.push({ name, args });
      if (name === "get_transcript") {
        if (args.assetId === "broken") throw new Error("读取失败");
        return { utterances: options.transcribed?.includes(String(args.assetId)) ? [{}] : [] };
      }
      if (name === "transcribe_asset")
        return { id: `job-${String(args.assetId)}`, status: "running", message: "正在识别" };
      revision += 1;
      return { ...options.start, revision, renderRevision: revision };
    },
    async refresh() {
      refreshes += 1;
      const job_id = calls.filter((call) => call.name === "transcribe_asset").at(-1)?.args.assetId;
      const done = options.polls !== undefined && refreshes >= options.polls;
      return {
        jobs: [
          {
            id: `job-${String(job_id)}`,
            status: done ? options.final : "running",
            error: options.error,
          },
        ],
      };
    },
    async sleep() {
      slept += 1;
    },
    held: () => options.start,
    onJob: () => undefined,
    onCaptions: () => undefined,
  };
  return { api, calls, counts: () => ({ refreshes, slept }) };
}

describe("transcription run", () => {
  const held = project(
    [track("v1", "video")],
    [asset("first", true), asset("second", true), asset("silent", false)],
    [clip("c1", "second", "v1"), clip("c2", "first", "v1"), clip("c3", "silent", "v1")],
    7,
  );

  test("an asset already transcribed is not sent for transcription; captions chain revisions", async () => {
    const core = scripted({ transcribed: ["first"], final: "done", polls: 2, start: held });
    const result = await transcribe_tracks(held, ["v1"], core.api);
    expect(core.calls.map((call) => `${call.name}:${String(call.args.assetId)}`)).toEqual([
      "get_transcript:first",
      "generate_captions:first",
      "get_transcript:second",
      "transcribe_asset:second",
      "generate_captions:second",
    ]);
    const generated = core.calls.filter((call) => call.name === "generate_captions");
    expect(generated.map((call) => call.args.expectedRevision)).toEqual([7, 8]);
    expect(generated[0].args.trackIds).toEqual(["v1"]);
    expect(result.revision).toBe(9);
  });

  test("a failing transcript lookup counts as no transcript", async () => {
    const with_broken = project(
      [track("v1", "video")],
      [asset("broken", true)],
      [clip("c1", "broken", "v1")],
    );
    const core = scripted({ final: "done", polls: 1, start: with_broken });
    await transcribe_tracks(with_broken, ["v1"], core.api);
    expect(core.calls.map((call) => call.name)).toContain("transcribe_asset");
  });

  test.each([
    { final: "error" as const, error: "未检测到语音", message: "未检测到语音" },
    { final: "cancelled" as const, error: undefined, message: translate_ui("转录失败") },
  ])("a job ending $final stops the run with “$message”", async ({ final, error, message }) => {
    const core = scripted({ final, error, polls: 3, start: held });
    await expect(transcribe_tracks(held, ["v1"], core.api)).rejects.toThrow(message);
    // No captions for the failed asset nor for the ones after it.
    expect(core.calls.some((call) => call.name === "generate_captions")).toBe(false);
  });

  test("a job still running after the last poll is not cancelled; captions are asked anyway", async () => {
    const core = scripted({ start: held });
    await transcribe_tracks(held, ["v1"], core.api);
    const { refreshes, slept } = core.counts();
    expect(refreshes).toBe(2 * MAX_JOB_POLLS);
    expect(slept).toBe(2 * MAX_JOB_POLLS);
    expect(core.calls.filter((call) => call.name === "generate_captions")).toHaveLength(2);
  });
});
