// Projects for the tests of how the window copes with size: the largest timeline the program
// accepts (16 tracks, 200 clips, 10 000 captions) and a small one of 3 clips, both made through
// the page's own commands from clips the test writes. On both, the timeline starts with a 10 s
// clip from the start of the video on the first video track, so that playback from 0 shows the
// video's own time for its first 10 s.
import { execFileSync } from "node:child_process";
import path from "node:path";

import { nativeCall } from "./talk_project.mjs";
import { makeTestClip } from "./webdriver.mjs";

export const LARGE = { tracks: 16, clips: 200, captions: 10000 };
const CLIP_SECONDS = 10;
const SOURCE_SECONDS = 60;
const PHRASES = [
  "我们先从这次访谈的背景说起",
  "当时团队只有三个人，每周要交两条视频",
  "后来我们把粗剪交给 Agent，自己只做精修",
  "字幕这一块我们试过很多方法，最后还是逐句校对",
];

// A fixed id per kind of item (one hex digit) and number.
function uuid(kind, number) {
  return `${kind}${String(number).padStart(7, "0")}-0000-4000-8000-000000000000`;
}

function clip(id, assetId, trackId, at, start, seconds) {
  return {
    id,
    assetId,
    trackId,
    label: "",
    at,
    in: start,
    out: start + seconds,
    enabled: true,
    gain: 1,
    x: 0,
    y: 0,
    scale: 1,
  };
}

// Imports a 60 s video with sound and a 60 s tone into a new project named `name`.
async function importSources(desktop, folder, name) {
  const video = path.join(folder, "talk.mp4");
  const audio = path.join(folder, "music.m4a");
  makeTestClip(video, { seconds: SOURCE_SECONDS, size: "640x360" });
  execFileSync("ffmpeg", [
    "-nostdin", "-v", "error", "-y",
    "-f", "lavfi", "-i", `sine=frequency=220:duration=${SOURCE_SECONDS}`,
    "-c:a", "aac", audio,
  ]);
  const created = await nativeCall(desktop, "createProject", { name });
  const imported = await nativeCall(desktop, "importAssetPaths", {
    id: created.id,
    revision: created.revision,
    paths: [video, audio],
  });
  return {
    imported,
    video: imported.assets.find((asset) => asset.kind === "video"),
    audio: imported.assets.find((asset) => asset.kind === "audio"),
  };
}

/**
 * The largest project: 8 video and 8 audio tracks; a talk of 100 clips of 10 s on the first video
 * track with 50 music clips beside it on the first audio track, 50 inserts spread over the other
 * 14 tracks from 100 s on, and 10 000 captions. Returns the stored project.
 */
export async function placeLargeProject(desktop, folder) {
  const { imported, video, audio } = await importSources(desktop, folder, "大项目");
  const tracks = [];
  for (let i = 1; i <= LARGE.tracks / 2; i++)
    tracks.push({ id: `v${i}`, name: `V${i}`, kind: "video", enabled: true, muted: false });
  for (let i = 1; i <= LARGE.tracks / 2; i++)
    tracks.push({ id: `a${i}`, name: `A${i}`, kind: "audio", enabled: true, muted: false });
  const clips = [];
  for (let i = 0; i < 100; i++)
    clips.push(clip(uuid("a", i), video.id, "v1", i * CLIP_SECONDS, (i * CLIP_SECONDS) % 50, CLIP_SECONDS));
  for (let i = 0; i < 50; i++)
    clips.push(clip(uuid("b", i), audio.id, "a1", i * 2 * CLIP_SECONDS, 0, 2 * CLIP_SECONDS));
  const others = tracks.filter((track) => track.id !== "v1" && track.id !== "a1");
  for (let i = 0; i < LARGE.clips - 150; i++) {
    const track = others[i % others.length];
    const asset = track.kind === "video" ? video : audio;
    clips.push(clip(uuid("d", i), asset.id, track.id, 100 + i * 15, 5, 5));
  }
  const captions = [];
  for (let i = 0; i < LARGE.captions; i++)
    captions.push({
      id: uuid("e", i),
      start: i / 10,
      end: i / 10 + 0.09,
      text: PHRASES[i % PHRASES.length],
    });
  return nativeCall(desktop, "setTimeline", {
    id: imported.id,
    revision: imported.revision,
    reason: "测试",
    timeline: { ...imported.timeline, tracks, clips, captions },
  });
}

/** The small project: 3 clips of 10 s on the video track and a caption every 2 s. */
export async function placeSmallProject(desktop, folder) {
  const { imported, video } = await importSources(desktop, folder, "小项目");
  const track = imported.timeline.tracks.find((item) => item.kind === "video");
  const clips = [0, 1, 2].map((i) =>
    clip(uuid("a", i), video.id, track.id, i * CLIP_SECONDS, i * CLIP_SECONDS, CLIP_SECONDS),
  );
  const captions = [];
  for (let i = 0; i < 15; i++)
    captions.push({ id: uuid("e", i), start: i * 2, end: i * 2 + 1.8, text: PHRASES[i % PHRASES.length] });
  return nativeCall(desktop, "setTimeline", {
    id: imported.id,
    revision: imported.revision,
    reason: "测试",
    timeline: { ...imported.timeline, clips, captions },
  });
}
