// The project list, a dropped clip and the export button in the real desktop window, with the real
// core behind the page: a project is created through its form, a generated clip is dropped on the
// window (the shell's drop event, as the window delivers it), the clip is put on the timeline, and
// the export that the core runs is followed by the top bar's button until the MP4 exists.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { after, before, test } from "node:test";

import { artifactDir, makeTestClip, newHome, openDesktop, removeHome } from "./webdriver.mjs";

// Runs a bridge method of the page and returns {value} or {error}.
const BRIDGE = `
  const [method, values, done] = arguments;
  window.pelmora[method](...values).then(
    (value) => done({ value }),
    (error) => done({ error: String(error && error.message || error) }));`;

// A React-controlled input takes a typed value through the native setter and an input event.
const TYPE = `
  const [selector, text] = arguments;
  const input = document.querySelector(selector);
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, text);
  input.dispatchEvent(new Event("input", { bubbles: true }));`;

let home;
let desktop;
const bridge = async (method, ...values) => {
  const reply = await desktop.runAsync(BRIDGE, method, values);
  assert.equal(reply.error, undefined, `${method}: ${reply.error}`);
  return reply.value;
};

before(async () => {
  home = newHome("home");
  desktop = await openDesktop({ home });
});

after(async () => {
  await desktop?.close();
  // The web view's helper processes may still be writing their caches just after the close.
  removeHome(home);
});

test("a project created in the list gets a dropped clip and exports it to an MP4", async () => {
  const clip = path.join(home, "clip.mp4");
  makeTestClip(clip, { seconds: 2 });
  const output = path.join(home, "export.mp4");

  // With no project the list is shown; its new-project card opens the form.
  await desktop.waitFor("return document.querySelector('.project-home .new-project button')");
  await desktop.run("document.querySelector('.project-home .new-project button').click()");
  await desktop.waitFor("return document.querySelector('.project-form input')");
  await desktop.run(TYPE, ".project-form input", "Desktop talk");
  await desktop.run("document.querySelector('.project-form').requestSubmit()");
  await desktop.waitFor(
    "return document.querySelector('.project-navigation')?.innerText.includes('Desktop talk') && !document.querySelector('.project-home')",
  );

  // The file arrives as the window's drop event; the frame imports it into the open project.
  await desktop.run(
    "window.__VANTORY_SHELL_EVENTS__.emit('file-drag-drop', { paths: [arguments[0]] })",
    clip,
  );
  let listed;
  for (let attempt = 0; attempt < 240 && !listed?.assets?.length; attempt++) {
    const reply = await bridge("refresh");
    listed = reply.projects.find((candidate) => candidate.name === "Desktop talk");
    if (!listed?.assets?.length) await new Promise((resolve) => setTimeout(resolve, 500));
  }
  assert.equal(listed.assets.length, 1, "the dropped clip was imported");
  const asset = listed.assets[0];
  assert.equal(asset.kind, "video");

  // The clip goes on the timeline as the timeline editor would save it.
  const timeline = {
    ...listed.timeline,
    clips: [
      {
        id: "clip-1", assetId: asset.id, trackId: listed.timeline.tracks[0].id, label: asset.name,
        at: 0, in: 0, out: asset.duration, enabled: true, gain: 1, x: 0, y: 0, scale: 1,
      },
    ],
  };
  await bridge("setTimeline", listed.id, listed.revision, timeline, "添加素材到时间轴");
  // Once the poll brings the new revision, the export button can be used.
  await desktop.waitFor(
    "const b = document.querySelector('.project-output-actions .export-button'); return b && !b.disabled",
  );

  // The export job the core starts (the save dialog's part is skipped: the path is given) is
  // followed by the button, which shows its progress and then the finished file.
  await bridge("tool", "start_export", { projectId: listed.id, outputPath: output });
  await desktop.waitFor(
    "return /已导出|Exported|导出当前版本|Export current/.test(document.querySelector('.project-output-actions')?.innerText ?? '')",
    { timeoutMs: 240000 },
  );
  const title = await desktop.run(
    "return document.querySelector('.project-output-actions [title]')?.getAttribute('title')",
  );
  assert.equal(title, output);
  // Two animation frames, so that the picture shows the state just read.
  await desktop.runAsync(
    "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
  );
  await desktop.screenshot(path.join(artifactDir(), "project-exported.png"));

  const probe = JSON.parse(
    execFileSync("ffprobe", [
      "-v", "error", "-show_entries", "stream=codec_name,codec_type:format=duration",
      "-of", "json", output,
    ]).toString(),
  );
  const codecs = probe.streams.map((stream) => `${stream.codec_type}:${stream.codec_name}`);
  assert.ok(codecs.includes("video:h264"), codecs.join(","));
  assert.ok(Math.abs(Number(probe.format.duration) - asset.duration) < 0.3);
});
