// The page's timeline check and the store's validator must agree: every case below goes through
// `normalize_timeline_edit` and, as the page would send it, through the real executable's
// set_timeline in a temporary data folder with real imported media. A timeline the page accepts
// must be stored; one it refuses must be refused by the store too. The executable's path comes
// from the build (VANTORY_EXECUTABLE); without it there is nothing to compare against.

import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { afterAll, beforeAll, describe, expect, test } from "vitest";

import { test_clip } from "../project/clip_fixture";
import { normalize_timeline_edit, SHORTEST_CLIP } from "./timeline_model";
import type { Asset, Clip, Timeline, Track } from "../project/project_types";

const executable = process.env.VANTORY_EXECUTABLE;

let home = "";
let project_id = "";
let revision = 0;
let assets: Asset[] = [];

function run(program: string, args: string[]) {
  const result = spawnSync(program, args, {
    encoding: "utf8",
    env: { ...process.env, VANTORY_HOME: home },
    timeout: 120_000,
  });
  if (result.error) throw result.error;
  return result;
}

function tool(name: string, args: Record<string, unknown>) {
  const result = run(executable as string, ["tool", name, JSON.stringify(args)]);
  if (result.status === 0) return { ok: true as const, value: JSON.parse(result.stdout) };
  return { ok: false as const, message: String(JSON.parse(result.stderr).error) };
}

function media(name: string, ...args: string[]) {
  const file = path.join(home, name);
  const result = run("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args, file]);
  expect(result.status, result.stderr).toBe(0);
  return file;
}

const by_kind = (kind: string) => assets.find((asset) => asset.kind === kind) as Asset;

const V1: Track = { id: "v1", name: "V1", kind: "video", enabled: true, muted: false };
const V2: Track = { id: "v2", name: "V2", kind: "video", enabled: true, muted: false };
const A1: Track = { id: "a1", name: "A1", kind: "audio", enabled: true, muted: false };

type Kind = "video" | "audio" | "image";
/** A clip of the project's asset of that kind; `out` may be a function of the asset's length. */
function clip(
  id: string,
  kind: Kind,
  at: number,
  out: number | ((duration: number) => number),
  extra: Partial<Clip> = {},
): Clip {
  const asset = by_kind(kind);
  return test_clip(id, at, typeof out === "function" ? out(asset.duration) : out, {
    assetId: asset.id,
    trackId: kind === "audio" ? "a1" : "v1",
    ...extra,
  });
}

function timeline(clips: () => Clip[], extra: Partial<Timeline> = {}): () => Timeline {
  return () => ({
    width: 1920,
    height: 1080,
    fps: 30,
    tracks: [V1, V2, A1],
    clips: clips(),
    ...extra,
  });
}

// [case, timeline]; the builders run once the media is imported.
const CASES: [string, () => Timeline][] = [
  ["a plain timeline", timeline(() => [clip("a", "video", 0, 1), clip("b", "video", 1, 1)])],
  ["an odd canvas", timeline(() => [], { width: 1921 })],
  ["a canvas of 4098", timeline(() => [], { width: 4098 })],
  ["61 fps", timeline(() => [], { fps: 61 })],
  ["no track", timeline(() => [], { tracks: [] })],
  [
    "a graphics role on an audio track",
    timeline(() => [], { tracks: [V1, { ...A1, role: "graphics" }] }),
  ],
  [
    "a graphics role on a video track",
    timeline(() => [], { tracks: [V1, { ...V2, role: "graphics" }] }),
  ],
  ["two tracks with one id", timeline(() => [], { tracks: [V1, { ...V2, id: "v1" }] })],
  ["two clips with one id", timeline(() => [clip("a", "video", 0, 1), clip("a", "video", 2, 1)])],
  ["a missing asset", timeline(() => [clip("a", "video", 0, 1, { assetId: "gone" })])],
  ["a missing track", timeline(() => [clip("a", "video", 0, 1, { trackId: "v9" })])],
  ["audio on a video track", timeline(() => [clip("a", "audio", 0, 1, { trackId: "v1" })])],
  ["an image on an audio track", timeline(() => [clip("a", "image", 0, 1, { trackId: "a1" })])],
  [
    "video out 0.0005 s past the source",
    timeline(() => [clip("a", "video", 0, (d) => d + 0.0005)]),
  ],
  ["video out 0.002 s past the source", timeline(() => [clip("a", "video", 0, (d) => d + 0.002)])],
  ["audio out 0.002 s past the source", timeline(() => [clip("a", "audio", 0, (d) => d + 0.002)])],
  ["an image past its duration", timeline(() => [clip("a", "image", 0, 600)])],
  ["a clip of 0.04 s", timeline(() => [clip("a", "video", 0, 0.04)])],
  ["a clip of 0.03 s", timeline(() => [clip("a", "video", 0, 0.03)])],
  // The page's shortest clip is the store's: a clip of that length passes both, one a
  // millisecond shorter fails both.
  ["a clip of the page's shortest length", timeline(() => [clip("a", "video", 0, SHORTEST_CLIP)])],
  [
    "a clip just under the page's shortest length",
    timeline(() => [clip("a", "video", 0, SHORTEST_CLIP - 0.001)]),
  ],
  ["a negative in", timeline(() => [clip("a", "video", 0, 1, { in: -0.5 })])],
  ["an image clip over 24 hours", timeline(() => [clip("a", "image", 0, 86401)])],
  ["a start past 24 hours", timeline(() => [clip("a", "image", 86401, 1)])],
  ["an end past 24 hours", timeline(() => [clip("a", "image", 86399, 2)])],
  [
    "neighbours overlapping by 0.0005 s",
    timeline(() => [clip("a", "video", 0, 1), clip("b", "video", 0.9995, 1)]),
  ],
  [
    "neighbours overlapping by 0.002 s",
    timeline(() => [clip("a", "video", 0, 1), clip("b", "video", 0.998, 1)]),
  ],
  [
    "overlaps out of list order",
    timeline(() => [clip("b", "video", 0.5, 1), clip("a", "video", 0, 1)]),
  ],
  [
    "a disabled clip overlapping",
    timeline(() => [clip("a", "video", 0, 1), clip("b", "video", 0.5, 1, { enabled: false })]),
  ],
  [
    "the same span on two tracks",
    timeline(() => [clip("a", "video", 0, 1), clip("b", "video", 0, 1, { trackId: "v2" })]),
  ],
  [
    "a fade longer than the clip",
    timeline(() => [clip("a", "video", 0, 1, { fadeIn: 10, fadeOut: 3 })]),
  ],
  ["a negative fade", timeline(() => [clip("a", "video", 0, 1, { fadeOut: -1 })])],
  ["a gain above 1", timeline(() => [clip("a", "video", 0, 1, { gain: 1.5 })])],
  ["x below -1", timeline(() => [clip("a", "video", 0, 1, { x: -1.5 })])],
  ["a scale of 0.04", timeline(() => [clip("a", "video", 0, 1, { scale: 0.04 })])],
  ["a blank caption track name", timeline(() => [], { captionTrackName: "  " })],
  [
    "a caption track name of 81 characters",
    timeline(() => [], { captionTrackName: "字".repeat(81) }),
  ],
  [
    "a caption of 2001 characters",
    timeline(() => [], { captions: [{ id: "c", start: 0, end: 1, text: "字".repeat(2001) }] }),
  ],
];

describe.runIf(executable)("the page's timeline check agrees with the store's validator", () => {
  beforeAll(() => {
    home = mkdtempSync(path.join(tmpdir(), "vantory-rules-"));
    const files = [
      media(
        "talk.mp4",
        "-f",
        "lavfi",
        "-i",
        "testsrc=size=160x90:rate=30:duration=2",
        "-pix_fmt",
        "yuv420p",
      ),
      media("tone.wav", "-f", "lavfi", "-i", "sine=frequency=440:duration=3"),
      media("still.png", "-f", "lavfi", "-i", "color=c=red:s=64x64", "-frames:v", "1"),
    ];
    const created = tool("create_project", { name: "rules" });
    expect(created.ok).toBe(true);
    project_id = created.ok ? created.value.id : "";
    const imported = tool("import_assets", {
      projectId: project_id,
      expectedRevision: 1,
      paths: files,
    });
    expect(imported.ok, imported.ok ? "" : imported.message).toBe(true);
    if (!imported.ok) return;
    const document = imported.value.project ?? imported.value;
    assets = document.assets;
    revision = document.revision;
    expect(assets.map((asset) => asset.kind).sort()).toEqual(["audio", "image", "video"]);
  }, 180_000);

  afterAll(() => {
    if (home) rmSync(home, { recursive: true, force: true });
  });

  // Each case runs the real executable, which a loaded machine may take seconds to start.
  test.each(CASES)(
    "%s",
    (_, build) => {
      const input = build();
      let page_accepts = true;
      let sent: unknown = input;
      try {
        sent = normalize_timeline_edit(input, assets);
      } catch {
        page_accepts = false;
      }
      const stored = tool("set_timeline", {
        projectId: project_id,
        expectedRevision: revision,
        timeline: sent,
        reason: "rules",
      });
      if (stored.ok) revision = stored.value.revision;
      expect({ stored: stored.ok, message: stored.ok ? "" : stored.message }).toMatchObject({
        stored: page_accepts,
      });
    },
    60_000,
  );
});
