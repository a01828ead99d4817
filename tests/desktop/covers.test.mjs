// Covers as this build offers them, made by tools in the real desktop window: a frame of the
// project's cut picked as the background, a 1080x1440 cover stored through the "tool" operation,
// its preview and its export as PNG files, the template list, and the undo that takes the cover
// away again. The page's cover screens are switched off in the shipped build.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { nativeCall, placeTalk } from "./talk_project.mjs";
import { newHome, openDesktop, removeHome } from "./webdriver.mjs";

const PAGE_WAIT_MS = 120000;
// The cover's base colour, drawn where no picture is.
const BASE = [0x17, 0x19, 0x1c];

let home;
let desktop;
let exportFolder;

before(async () => {
  home = newHome("covers");
  desktop = await openDesktop({ home });
  await desktop.waitForShell({ timeoutMs: PAGE_WAIT_MS });
});

after(async () => {
  await desktop?.close();
  removeHome(home);
  if (exportFolder) fs.rmSync(exportFolder, { recursive: true, force: true });
});

function probeSize(file) {
  const text = execFileSync("ffprobe", [
    "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
    "-of", "json", file,
  ]).toString();
  const [stream] = JSON.parse(text).streams;
  return { width: stream.width, height: stream.height };
}

// The picture scaled down to 8x8 as RGB bytes.
function smallPixels(file) {
  return execFileSync("ffmpeg", [
    "-nostdin", "-v", "error", "-i", file, "-vf", "scale=8:8", "-f", "rawvideo",
    "-pix_fmt", "rgb24", "pipe:1",
  ]);
}

function cover(background) {
  return {
    width: 1080,
    height: 1440,
    title: "",
    subtitle: "",
    template: "bold",
    position: "center",
    fontSize: 144,
    color: "#ffffff",
    shade: 0,
    zoom: 1,
    offsetX: 0,
    offsetY: 0,
    background,
  };
}

test("a cover made by tools from a frame of the cut is previewed, exported and undone", async () => {
  const { project } = await placeTalk(desktop, {
    name: "封面测试",
    file: path.join(home, "talk.mp4"),
    seconds: 10,
    clipId: "talk-clip",
  });

  const frame = await nativeCall(desktop, "captureCoverFrame", {
    id: project.id,
    revision: project.revision,
    seconds: 1,
  });
  assert.equal(frame.kind, "frame");
  assert.equal(frame.seconds, 1);
  assert.equal(frame.revision, project.revision);
  assert.match(frame.id, /^[0-9a-f-]{36}$/);

  const stored = await nativeCall(desktop, "tool", {
    name: "set_cover",
    arguments: {
      projectId: project.id,
      expectedRevision: project.revision,
      cover: cover(frame),
    },
  });
  assert.equal(stored.revision, project.revision + 1);
  assert.deepEqual(
    { width: stored.cover.width, height: stored.cover.height, background: stored.cover.background },
    { width: 1080, height: 1440, background: frame },
  );

  // The preview is a PNG of the cover's size whose picture is the frame, not the base colour.
  const preview = await nativeCall(desktop, "previewCover", { id: project.id, cover: stored.cover });
  assert.equal(preview.mimeType, "image/png");
  const previewFile = path.join(home, "preview.png");
  fs.writeFileSync(previewFile, Buffer.from(preview.data, "base64"));
  assert.deepEqual(probeSize(previewFile), { width: 1080, height: 1440 });
  const pixels = smallPixels(previewFile);
  let away = 0;
  for (let i = 0; i < pixels.length; i += 3) {
    const distance = Math.max(...BASE.map((value, channel) => Math.abs(pixels[i + channel] - value)));
    if (distance > 24) away += 1;
  }
  assert.ok(away > 32, `only ${away} of 64 cells differ from the base colour`);

  const templates = await nativeCall(desktop, "coverTemplates", { id: project.id });
  assert.deepEqual(
    templates.filter((entry) => entry.kind === "builtin").map((entry) => entry.id),
    ["weekend", "travel", "knowledge", "editorial", "retro", "neon"],
  );

  // The core writes exports only outside its own data folder.
  exportFolder = newHome("cover-export");
  const folder = exportFolder;
  const output = path.join(folder, "cover.png");
  const exported = await nativeCall(desktop, "tool", {
    name: "export_cover",
    arguments: { projectId: project.id, outputPath: output },
  });
  assert.equal(exported.output, output);
  assert.ok(fs.statSync(output).size > 0);
  assert.deepEqual(probeSize(output), { width: 1080, height: 1440 });

  const file = JSON.parse(
    fs.readFileSync(path.join(home, "projects", project.id, "project.json"), "utf8"),
  );
  assert.equal(file.coverGroup.activeSize, "1080:1440");
  assert.deepEqual(file.coverGroup.variants["1080:1440"].background, frame);

  const undone = await nativeCall(desktop, "undo", { id: project.id, revision: stored.revision });
  assert.ok(!undone.cover, JSON.stringify(undone.cover));
  assert.ok(!undone.coverGroup, JSON.stringify(undone.coverGroup));
  assert.deepEqual(undone.timeline.clips, project.timeline.clips);
});
