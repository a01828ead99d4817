// A user's editing session in the real window, with the real core behind the page: a sentence is
// cut out of a talk that lies over a music bed (split twice at the playhead, the middle piece
// deleted by key) and the export shows the talk going on where the sentence was; an animation
// edited in its dialog is saved after a caption was deleted through the command line meanwhile;
// and the window's close button, pressed while an export runs, asks before it cancels anything.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { nativeCall, placeTalk } from "./talk_project.mjs";
import {
  artifactDir,
  makeTestClip,
  newHome,
  openDesktop,
  processAlive,
  removeHome,
  waitUntil,
} from "./webdriver.mjs";

// Exports and the motion engine are slow on a loaded machine, the more so under the sanitizers.
const LONG_WAIT_MS = 600000;
const PAGE_WAIT_MS = 120000;
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

let home;
let desktop;

before(async () => {
  home = newHome("session");
  // The scripted input method is a test stand-in, which only the test build of the program has.
  desktop = await openDesktop({
    home,
    binary: process.env.VANTORY_TEST_BINARY,
    env: { VANTORY_TEST_INPUT_METHOD: "lisi=李四" },
  });
  await desktop.waitForShell({ timeoutMs: PAGE_WAIT_MS });
});

after(async () => {
  await desktop?.close();
  removeHome(home);
});

const pageState = (script, timeoutMs = PAGE_WAIT_MS) => desktop.waitFor(script, { timeoutMs });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The driver's own pointer, pressed once at a point of the viewport.
async function pressAt({ x, y }) {
  await desktop.command("POST", "/actions", {
    actions: [
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [
          { type: "pointerMove", duration: 0, origin: "viewport", x, y },
          { type: "pointerDown", button: 0 },
          { type: "pointerUp", button: 0 },
        ],
      },
    ],
  });
  await desktop.command("DELETE", "/actions");
}

async function pressKey(key) {
  await desktop.command("POST", "/actions", {
    actions: [
      {
        type: "key",
        id: "keyboard",
        actions: [
          { type: "keyDown", value: key },
          { type: "keyUp", value: key },
        ],
      },
    ],
  });
  await desktop.command("DELETE", "/actions");
}

async function click(selector) {
  const element = await desktop.element(selector, { timeoutMs: PAGE_WAIT_MS });
  await desktop.command("POST", `/element/${element}/click`, {});
}

// The middle of a clip block on the timeline.
async function clipCentre(clipId) {
  return desktop.run(
    `const box = document.querySelector('.timeline-editor [data-clip-id="${clipId}"]')
       .getBoundingClientRect();
     return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };`,
  );
}

// The playhead put at `seconds` by a press on the ruler, above the clip that covers
// [at, at + length); the time it landed on.
async function seekOnRuler({ id, at, length }, seconds) {
  const point = await desktop.run(
    `const clip = document.querySelector('.timeline-editor [data-clip-id="${id}"]')
       .getBoundingClientRect();
     const ruler = document.querySelector('.timeline-editor .ruler-ticks').getBoundingClientRect();
     return { x: Math.round(clip.left + (clip.width * (${seconds} - ${at})) / ${length}),
              y: Math.round(ruler.top + ruler.height / 2) };`,
  );
  await pressAt(point);
  return Number(
    await pageState(
      `const time = Number(document.querySelector('.timeline-editor .playhead-handle')
         ?.getAttribute('aria-valuenow'));
       return Math.abs(time - ${seconds}) < 0.5 ? String(time) : false;`,
    ),
  );
}

async function stored(projectId) {
  return (await nativeCall(desktop, "refresh")).projects.find((p) => p.id === projectId);
}

async function exportJob(jobId) {
  return (await nativeCall(desktop, "refresh")).jobs.find((job) => job.id === jobId);
}

async function startExport(projectId, output) {
  const started = await nativeCall(desktop, "tool", {
    name: "start_export",
    arguments: { projectId, outputPath: output },
  });
  const id = started.id ?? started.job?.id;
  assert.ok(id, JSON.stringify(started).slice(0, 300));
  return id;
}

async function exportDone(jobId) {
  const job = await waitUntil(
    async () => {
      const found = await exportJob(jobId);
      if (found && found.status !== "running") return found;
      await sleep(1000);
      return false;
    },
    "the export",
    LONG_WAIT_MS,
  );
  assert.equal(job.status, "done", JSON.stringify(job));
}

// One picture of a video at `seconds`, as 160 × 90 grey pixels.
function greyFrame(file, seconds) {
  return execFileSync(
    "ffmpeg",
    [
      "-nostdin", "-v", "error", "-ss", String(seconds), "-i", file, "-frames:v", "1",
      "-vf", "scale=160:90", "-f", "rawvideo", "-pix_fmt", "gray", "-",
    ],
    { maxBuffer: 16 * 1024 * 1024 },
  );
}
const mean = (pixels) => pixels.reduce((sum, value) => sum + value, 0) / pixels.length;
const meanDifference = (a, b) => mean(a.map((value, i) => Math.abs(value - b[i])));

test("a sentence cut from a talk over a music bed closes its gap, and the export goes on with the talk there", async () => {
  const talkFile = path.join(home, "talk.mp4");
  const musicFile = path.join(home, "music.m4a");
  makeTestClip(talkFile, { seconds: 12, size: "640x360" });
  execFileSync("ffmpeg", [
    "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=220:duration=12",
    "-c:a", "aac", musicFile,
  ]);
  const created = await nativeCall(desktop, "createProject", { name: "配乐访谈" });
  const imported = await nativeCall(desktop, "importAssetPaths", {
    id: created.id,
    revision: created.revision,
    paths: [talkFile, musicFile],
  });
  const talk = imported.assets.find((asset) => asset.kind === "video");
  const music = imported.assets.find((asset) => asset.kind === "audio");
  const videoTrack = imported.timeline.tracks.find((track) => track.kind === "video");
  const audioTrack = imported.timeline.tracks.find((track) => track.kind === "audio");
  const clipOf = (id, asset, track) => ({
    id, assetId: asset.id, trackId: track.id, label: id, at: 0, in: 0, out: 12,
    enabled: true, gain: 1, x: 0, y: 0, scale: 1,
  });
  const talkClip = "9d1c2e3f-4a5b-4c6d-8e7f-0a1b2c3d4e01";
  const placed = await nativeCall(desktop, "setTimeline", {
    id: imported.id,
    revision: imported.revision,
    reason: "测试",
    timeline: {
      ...imported.timeline,
      clips: [
        clipOf(talkClip, talk, videoTrack),
        clipOf("9d1c2e3f-4a5b-4c6d-8e7f-0a1b2c3d4e02", music, audioTrack),
      ],
      captions: [
        { id: "c1", start: 1, end: 3, text: "第一句", assetId: talk.id },
        { id: "c2", start: 5, end: 7, text: "第二句", assetId: talk.id },
        { id: "c3", start: 9, end: 11, text: "第三句", assetId: talk.id },
      ],
    },
  });
  await desktop.reload();
  await pageState(`return document.querySelector('.timeline-editor [data-clip-id="${talkClip}"]') !== null`);

  // The talk selected, the playhead at 4 s, split; the later piece selected, the playhead at
  // 8 s, split again.
  const split = "button[aria-label='在播放头分割'], button[aria-label='Split at playhead']";
  await pressAt(await clipCentre(talkClip));
  await seekOnRuler({ id: talkClip, at: 0, length: 12 }, 4);
  await click(split);
  const once = await waitUntil(async () => {
    const project = await stored(placed.id);
    return project.revision > placed.revision && project;
  }, "the first split");
  const later = once.timeline.clips.find((clip) => clip.assetId === talk.id && clip.at > 0);
  await pageState(`return document.querySelector('.timeline-editor [data-clip-id="${later.id}"]') !== null`);
  await pressAt(await clipCentre(later.id));
  await seekOnRuler({ id: later.id, at: later.at, length: later.out - later.in }, 8);
  await click(split);
  const twice = await waitUntil(async () => {
    const project = await stored(placed.id);
    return project.revision > once.revision && project;
  }, "the second split");
  const pieces = twice.timeline.clips
    .filter((clip) => clip.assetId === talk.id)
    .sort((a, b) => a.at - b.at);
  assert.equal(pieces.length, 3, JSON.stringify(pieces));
  const [first, middle, last] = pieces;
  const gapStart = middle.at;
  const gapEnd = middle.at + middle.out - middle.in;
  assert.ok(gapStart > 3 && gapStart < 5 && gapEnd > 7 && gapEnd < 9, `${gapStart}–${gapEnd}`);

  // The middle piece selected and deleted with the Delete key.
  await pageState(`return document.querySelector('.timeline-editor [data-clip-id="${middle.id}"]') !== null`);
  await pressAt(await clipCentre(middle.id));
  await pageState(
    `return document.querySelector('.timeline-editor [data-clip-id="${middle.id}"]')?.classList.contains('selected')`,
  );
  await pressKey("\uE017");
  const cut = await waitUntil(async () => {
    const project = await stored(placed.id);
    return project.revision > twice.revision && project;
  }, "the deletion");

  // The later piece and its caption moved left by the gap; the bed and the first sentence stay.
  const gap = gapEnd - gapStart;
  const clips = Object.fromEntries(cut.timeline.clips.map((clip) => [clip.id, clip]));
  assert.equal(clips[middle.id], undefined);
  assert.ok(Math.abs(clips[last.id].at - gapStart) < 1e-6, `the later piece at ${clips[last.id].at}`);
  assert.equal(clips[first.id].at, 0);
  const bed = cut.timeline.clips.find((clip) => clip.assetId === music.id);
  assert.deepEqual([bed.at, bed.in, bed.out], [0, 0, 12]);
  const captions = Object.fromEntries(cut.timeline.captions.map((c) => [c.id, [c.start, c.end]]));
  assert.deepEqual(Object.keys(captions).sort(), ["c1", "c3"]);
  assert.deepEqual(captions.c1, [1, 3]);
  assert.ok(Math.abs(captions.c3[0] - (9 - gap)) < 1e-6 && Math.abs(captions.c3[1] - (11 - gap)) < 1e-6);
  // The page shows the same: the deleted sentence's caption is gone, the next one moved left.
  await pageState(
    `const blocks = [...document.querySelectorAll('.timeline-editor [data-caption-id]')];
     return blocks.length === 2 && !document.querySelector('.timeline-editor [data-caption-id="c2"]');`,
  );
  await desktop.screenshot(path.join(artifactDir(), "ripple-under-music.png"));

  // At the gap's old middle the export shows the talk's later part, not black.
  const output = path.join(home, "cut.mp4");
  await exportDone(await startExport(placed.id, output));
  const at = (gapStart + gapEnd) / 2;
  const exported = greyFrame(output, at);
  assert.ok(mean(exported) > 40, `the export's picture at ${at} s is dark: ${mean(exported)}`);
  const source = greyFrame(talkFile, last.in + (at - gapStart));
  assert.ok(
    meanDifference(exported, source) < 12,
    `at ${at} s the export differs from the talk at ${last.in + (at - gapStart)} s`,
  );
});

test("an animation edited in its dialog is saved after a caption was deleted through the command line", async () => {
  const { project: placed, asset } = await placeTalk(desktop, {
    name: "标题访谈",
    file: path.join(home, "titled.mp4"),
    seconds: 6,
    clipId: "6e2a1b3c-4d5e-4f60-8a7b-9c0d1e2f3a01",
    captions: [
      { id: "k1", start: 0.5, end: 2, text: "开场" },
      { id: "k2", start: 3, end: 5, text: "结尾" },
    ],
  });
  const saved = await nativeCall(desktop, "tool", {
    name: "save_graphic",
    arguments: {
      projectId: placed.id,
      expectedRevision: placed.revision,
      template: "lower-third",
      params: { text: "张三", subtitle: "主讲人" },
      at: 0,
      insert: true,
      deferRender: true,
    },
  });
  const graphicClip = saved.clipId;
  assert.ok(graphicClip, JSON.stringify(saved).slice(0, 300));
  await desktop.reload();
  await pageState(
    `return document.querySelector('.timeline-editor [data-clip-id="${graphicClip}"]') !== null`,
    LONG_WAIT_MS,
  );

  // The graphic's clip selected, its editor opened from the toolbar.
  await pressAt(await clipCentre(graphicClip));
  await click(".timeline-editor button[title='编辑 MG 动画'], .timeline-editor button[title='Edit motion graphics']");
  await pageState("return document.querySelector('.motion-editor') !== null");
  const opened = await stored(placed.id);
  const graphicAsset = opened.assets.find((entry) => entry.graphic);

  // The name typed through the input method: "lisi", then a space picks 李四.
  await desktop.run(
    `const input = document.querySelector(".motion-editor input[aria-label='姓名'], .motion-editor input[aria-label='Name']");
     input.setAttribute('data-typed', '');
     input.focus();
     input.setSelectionRange(input.value.length, input.value.length);`,
  );
  const field = await desktop.element(".motion-editor input[data-typed]");
  await desktop.command("POST", `/element/${field}/value`, { text: "lisi " });
  await pageState(
    `return document.querySelector('.motion-editor input[data-typed]').value === '张三李四'`,
  );

  // Meanwhile the command line deletes a caption: the project moves on to a new revision.
  const before = await stored(placed.id);
  execFileSync(
    process.env.VANTORY_BINARY,
    [
      "tool",
      "set_timeline",
      JSON.stringify({
        projectId: placed.id,
        expectedRevision: before.revision,
        timeline: {
          ...before.timeline,
          captions: before.timeline.captions.filter((caption) => caption.id !== "k1"),
        },
      }),
    ],
    { env: { ...process.env, VANTORY_HOME: home }, stdio: ["ignore", "pipe", "pipe"] },
  );
  assert.equal((await stored(placed.id)).revision, before.revision + 1);

  // 保存修改 saves the edit onto the new revision, and keeps the command line's change.
  await click(".motion-editor button[type='submit']");
  await pageState("return document.querySelector('.motion-editor') === null", LONG_WAIT_MS);
  const after = await stored(placed.id);
  const edited = after.assets.find((entry) => entry.id === graphicAsset.id);
  assert.equal(edited.graphic.params.text, "张三李四");
  assert.deepEqual(
    after.timeline.captions.map((caption) => caption.id),
    ["k2"],
  );
  assert.equal(after.assets.find((entry) => entry.id === asset.id).name, asset.name);
  const notice = await desktop.run("return document.querySelector('.toast')?.innerText ?? ''");
  assert.doesNotMatch(notice, /其他操作更新|Another operation/);
});

test("the close button during an export asks first; keeping the export lets it finish, closing cancels it", async () => {
  const { project: placed } = await placeTalk(desktop, {
    name: "长访谈",
    file: path.join(home, "long.mp4"),
    // Long enough that each export still encodes when the close button is pressed.
    seconds: 300,
    clipId: "1f2e3d4c-5b6a-4978-8695-a4b3c2d1e001",
  });
  await desktop.reload();
  await pageState("return document.querySelector('.timeline-editor [data-clip-id]') !== null");
  const app = desktop.appPid();
  assert.ok(app, "the program runs under the driver");
  const closeButton = () =>
    execFileSync(process.env.CLOSE_WINDOW, [String(app)], { stdio: ["ignore", "pipe", "pipe"] });
  const question = `const dialog = document.querySelector('[role=alertdialog]');
     return dialog && /导出进行中，关闭窗口会取消导出|An export is running/.test(dialog.textContent) && dialog.textContent;`;

  // Keeping the export: the window stays, and the export runs on to "done".
  const kept = await startExport(placed.id, path.join(home, "kept.mp4"));
  await waitUntil(async () => (await exportJob(kept))?.status === "running", "the export to run");
  closeButton();
  await pageState(question);
  await desktop.screenshot(path.join(artifactDir(), "close-during-export.png"));
  await click("[role=alertdialog] button:not(.danger)");
  await pageState("return document.querySelector('[role=alertdialog]') === null");
  await exportDone(kept);
  assert.equal(processAlive(app), true);

  // A second export, and this time the close is confirmed: the program ends and cancels it.
  const cancelled = await startExport(placed.id, path.join(home, "cancelled.mp4"));
  closeButton();
  await pageState(question);
  // The window goes with the click, so the driver cannot answer it.
  await click("[role=alertdialog] button.danger").catch(() => {});
  await waitUntil(() => !processAlive(app), "the program to end");
  const record = JSON.parse(fs.readFileSync(path.join(home, "jobs", `${cancelled}.json`), "utf8"));
  assert.notEqual(record.status, "done");
});
