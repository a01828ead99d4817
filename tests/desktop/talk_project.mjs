// A project made through the page's own commands whose timeline shows one test clip from 0 s on
// its video track, for the tests of what the window shows of a timeline.
import assert from "node:assert/strict";

import { makeTestClip } from "./webdriver.mjs";

/** A core operation called from the page in Chinese; its value, or a failed assertion. */
export async function nativeCall(desktop, operation, args = {}) {
  const reply = await desktop.invoke("native_call", {
    operation,
    args: { ...args, uiLocale: "zh" },
  });
  assert.equal(reply.error, undefined, `${operation}: ${reply.error}`);
  return reply.value;
}

/**
 * Writes a 640x360 clip of `seconds` to `file`, imports it into a new project named `name` and
 * places it whole on the video track with `captions`. Returns the stored project and the clip's
 * asset.
 */
export async function placeTalk(desktop, { name, file, seconds, clipId, captions = [] }) {
  makeTestClip(file, { seconds, size: "640x360" });
  const created = await nativeCall(desktop, "createProject", { name });
  const imported = await nativeCall(desktop, "importAssetPaths", {
    id: created.id,
    revision: created.revision,
    paths: [file],
  });
  const asset = imported.assets.find((item) => item.kind === "video");
  const track = imported.timeline.tracks.find((item) => item.kind === "video");
  const project = await nativeCall(desktop, "setTimeline", {
    id: imported.id,
    revision: imported.revision,
    reason: "测试",
    timeline: {
      ...imported.timeline,
      clips: [
        {
          id: clipId,
          assetId: asset.id,
          trackId: track.id,
          label: "talk",
          at: 0,
          in: 0,
          out: seconds,
          enabled: true,
          gain: 1,
          x: 0,
          y: 0,
          scale: 1,
        },
      ],
      captions,
    },
  });
  return { project, asset };
}
