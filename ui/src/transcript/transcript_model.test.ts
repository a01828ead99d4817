import { describe, expect, test } from "vitest";

import { translate_ui } from "../i18n/translate";
import { test_clip } from "../project/clip_fixture";
import type { Asset, Clip, Project, Track } from "../project/project_types";
import {
  MAX_JOB_POLLS,
  candidate_tracks,
  chosen_tracks,
  count_caption_edits,
  is_stale,
  transcript_basis,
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

describe("stale notice", () => {
  const made = {
    ...project(
      [track("v1", "video")],
      [asset("talk", true)],
      [clip("c1", "talk", "v1"), { ...clip("c2", "talk", "v1"), at: 5, in: 5, out: 10 }],
    ),
    renderRevision: 5,
  };
  made.timeline!.captions = [{ id: "s", start: 0, end: 1, text: "calf", assetId: "talk" }];
  const basis = transcript_basis(made);
  const timeline = made.timeline!;
  const changed = (change: Partial<typeof timeline>) => ({
    ...made,
    renderRevision: 6,
    timeline: { ...timeline, ...change },
  });
  const moved = timeline.clips.map((c) => (c.id === "c2" ? { ...c, at: 6 } : c));
  test.each([
    { name: "nothing changed", held: made, stale: false },
    {
      name: "a caption corrected and one deleted",
      held: changed({ captions: [{ ...timeline.captions![0], text: "half" }] }),
      stale: false,
    },
    {
      name: "a clip's gain and name changed",
      held: changed({ clips: timeline.clips.map((c) => ({ ...c, gain: 0.5, label: "x" })) }),
      stale: false,
    },
    { name: "a clip moved", held: changed({ clips: moved }), stale: true },
    {
      name: "a clip trimmed",
      held: changed({ clips: timeline.clips.map((c) => ({ ...c, out: c.out - 1 })) }),
      stale: true,
    },
    { name: "a clip removed", held: changed({ clips: timeline.clips.slice(1) }), stale: true },
    {
      name: "the asset's file replaced",
      held: { ...made, assets: [{ ...made.assets![0], path: "/m/other.mp4" }] },
      stale: true,
    },
  ])("$name: stale $stale", ({ held, stale }) => {
    expect(is_stale(held, { revision: 5, basis }, false)).toBe(stale);
    expect(is_stale(held, { revision: 5, basis }, true)).toBe(false);
  });

  test.each([
    { stored: 4, renderRevision: 5, stale: true },
    { stored: 5, renderRevision: 5, stale: false },
  ])("without a stored basis, revision $stored of $renderRevision: stale $stale", (row) => {
    expect(
      is_stale({ ...made, renderRevision: row.renderRevision }, { revision: row.stored }, false),
    ).toBe(row.stale);
  });
});

describe("edits that making captions again would lose", () => {
  // Two clips of one talk: [0, 5] of the source at 0 and [6, 10] at 5; the transcript's third
  // utterance is cut by the second clip's in point.
  const utterances = [
    { start: 0.5, end: 2, text: "half a loaf" },
    { start: 2.5, end: 4, text: "is better" },
    { start: 5, end: 7, text: "than none" },
  ];
  const clips = [clip("c1", "talk", "v1"), { ...clip("c2", "talk", "v1"), at: 5, in: 6, out: 10 }];
  const generated = [
    { id: "g1", start: 0.5, end: 2, text: "half a loaf", assetId: "talk", trackId: "v1" },
    { id: "g2", start: 2.5, end: 4, text: "is better", assetId: "talk", trackId: "v1" },
    { id: "g3", start: 5, end: 6, text: "than none", assetId: "talk", trackId: "v1" },
  ];
  const other = { id: "o1", start: 1, end: 2, text: "music", assetId: "song", trackId: "a1" };
  const with_captions = (captions: typeof generated, moved = 0) => ({
    ...project([track("v1", "video")], [asset("talk", true)], clips),
    timeline: {
      width: 1920,
      height: 1080,
      fps: 30,
      tracks: [track("v1", "video")],
      clips: clips.map((c) => ({ ...c, at: c.at + moved })),
      captions: [...captions, other],
    },
  });
  test.each([
    { name: "as generated", captions: generated, edits: 0 },
    { name: "all moved with their clips", captions: generated, moved: 2, edits: 0 },
    {
      name: "one text corrected",
      captions: [generated[0], { ...generated[1], text: "is butter" }, generated[2]],
      edits: 1,
    },
    {
      name: "a text corrected and a row deleted",
      captions: [{ ...generated[0], text: "half a calf" }, generated[2]],
      edits: 2,
    },
    {
      name: "a row added",
      captions: [...generated, { ...generated[0], id: "n1", start: 7, end: 8, text: "new" }],
      edits: 1,
    },
    {
      name: "a row without a track, as generated",
      captions: [
        { ...generated[0], trackId: undefined as unknown as string },
        ...generated.slice(1),
      ],
      edits: 0,
    },
    { name: "no captions of the asset", captions: [], edits: 0 },
  ])("$name: $edits", ({ captions, moved = 0, edits }) => {
    const shifted = captions.map((c) => ({ ...c, start: c.start + moved, end: c.end + moved }));
    expect(count_caption_edits(with_captions(shifted, moved), "talk", ["v1"], utterances)).toBe(
      edits,
    );
  });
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
  utterances?: { start: number; end: number; text: string }[];
  replace?: boolean;
}) {
  const questions: number[] = [];
  const calls: Recorded[] = [];
  let refreshes = 0;
  let slept = 0;
  let revision = options.start.revision;
  const api: TranscribeCalls = {
    async tool(name, args) {
      calls.push({ name, args });
      if (name === "get_transcript") {
        if (args.assetId === "broken") throw new Error("读取失败");
        const known = options.transcribed?.includes(String(args.assetId));
        return { utterances: known ? (options.utterances ?? [{}]) : [] };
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
    async confirmReplace(edits) {
      questions.push(edits);
      return options.replace ?? true;
    },
  };
  return { api, calls, questions, counts: () => ({ refreshes, slept }) };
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

  test.each([
    { replace: false, generated: 0 },
    { replace: true, generated: 1 },
  ])(
    "captions carrying edits are replaced only when the user agrees: $replace",
    async ({ replace, generated }) => {
      const edited = project(
        [track("v1", "video")],
        [asset("talk", true)],
        [clip("c1", "talk", "v1")],
      );
      edited.timeline!.captions = [
        { id: "x", start: 0, end: 1, text: "calf", assetId: "talk", trackId: "v1" },
      ];
      const core = scripted({
        transcribed: ["talk"],
        utterances: [
          { start: 0, end: 1, text: "half" },
          { start: 2, end: 3, text: "deleted row" },
        ],
        start: edited,
        replace,
      });
      await transcribe_tracks(edited, ["v1"], core.api);
      expect(core.questions).toEqual([2]);
      expect(core.calls.filter((call) => call.name === "generate_captions")).toHaveLength(
        generated,
      );
    },
  );

  test("captions as the transcript gives them are replaced without a question", async () => {
    const core = scripted({ transcribed: ["first"], final: "done", polls: 1, start: held });
    await transcribe_tracks(held, ["v1"], core.api);
    expect(core.questions).toEqual([]);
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
