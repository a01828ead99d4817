// A motion template put on the timeline in the real desktop window and seen through to the
// exported file: the resource library's name strip card ("人物姓名条", "Name tag"), double-clicked,
// opens the template editor, whose "加入时间线" ("Add to timeline") saves the graphic onto a new MG track; the program monitor draws it at
// the playhead, the desktop renders its frames in the background ("graphics-cache"), and an
// export shows the name strip over the source picture.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { nativeCall, placeTalk } from "./talk_project.mjs";
import { artifactDir, newHome, openDesktop, removeHome, waitUntil } from "./webdriver.mjs";

// The motion engine renders frames slowly on a loaded machine, the more so under the sanitizers.
const LONG_WAIT_MS = 600000;
const PAGE_WAIT_MS = 120000;

let home;
let desktop;

before(async () => {
  home = newHome("motion");
  desktop = await openDesktop({ home });
  await desktop.waitForShell({ timeoutMs: PAGE_WAIT_MS });
});

after(async () => {
  await desktop?.close();
  removeHome(home);
});

// The driver's own pointer: `moves` then presses of the left button, as a user's mouse does.
async function pointer(moves, presses) {
  const actions = [...moves];
  for (let i = 0; i < presses; i++) {
    actions.push({ type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 });
  }
  await desktop.command("POST", "/actions", {
    actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }],
  });
  await desktop.command("DELETE", "/actions");
}

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

// Two presses of the driver's pointer on the element, then the "dblclick" that the window system
// makes of two quick presses: the driver's synthesized presses each count as a first click, so
// the page never gets that event from them.
async function doubleClick(selector) {
  const element = await desktop.element(selector, { timeoutMs: PAGE_WAIT_MS });
  // A pointer reaches only what is on screen; the library scrolls within the asset bin.
  await desktop.run(
    "document.querySelector(arguments[0]).scrollIntoView({ block: 'center' });",
    selector,
  );
  await pointer([{ type: "pointerMove", duration: 0, origin: { [ELEMENT]: element }, x: 0, y: 0 }], 2);
  await desktop.run(
    `const target = document.querySelector(arguments[0]);
     const box = target.getBoundingClientRect();
     target.dispatchEvent(new MouseEvent("dblclick", {
       bubbles: true, cancelable: true, composed: true, detail: 2, button: 0,
       clientX: box.left + box.width / 2, clientY: box.top + box.height / 2, view: window,
     }));`,
    selector,
  );
}

async function click(selector) {
  const element = await desktop.element(selector, { timeoutMs: PAGE_WAIT_MS });
  await desktop.command("POST", `/element/${element}/click`, {});
}

// A picture (a video at `seconds`, or a still) as raw pixels of `format`, scaled to the size.
function rawFrame(file, { seconds, width, height, format }) {
  const input = seconds === undefined ? ["-i", file] : ["-ss", String(seconds), "-i", file];
  return execFileSync(
    "ffmpeg",
    [
      "-nostdin", "-v", "error", ...input, "-frames:v", "1",
      "-vf", `scale=${width}:${height}`, "-f", "rawvideo", "-pix_fmt", format, "-",
    ],
    { maxBuffer: 64 * 1024 * 1024 },
  );
}

// Waits until the page's program monitor and timeline show what `script` returns.
const pageState = (script, timeoutMs = PAGE_WAIT_MS) => desktop.waitFor(script, { timeoutMs });

test("a template added from the library plays in the monitor and shows in the export", async () => {
  const { project: placed } = await placeTalk(desktop, {
    name: "姓名条",
    file: path.join(home, "talk.mp4"),
    seconds: 10,
    clipId: "3c0f8a1e-5b7d-4e2a-9c61-7d2b4e8f1a01",
  });
  const source = path.join(home, "talk.mp4");
  await desktop.reload();
  await pageState("return document.querySelector('.timeline-editor [data-clip-id]') !== null");

  // The resource tab's library, and its name strip card opened for adjusting by a double click.
  await desktop.run(
    `const tab = [...document.querySelectorAll('.asset-tab')]
       .find((button) => /资源库|Resource library/.test(button.textContent));
     tab.click();`,
  );
  // The library makes only the cards near its view: it is scrolled down until the card is made.
  const card = ".motion-card[data-template-id='lower-third'] .motion-card-main";
  await pageState(
    `const b = document.querySelector("${card}");
     if (!b) {
       const tab = document.querySelector('.asset-resources');
       const end = tab.scrollTop + tab.clientHeight >= tab.scrollHeight - 1;
       tab.scrollTop = end ? 0 : tab.scrollTop + tab.clientHeight / 2;
       return false;
     }
     return !b.disabled;`,
  );
  assert.equal(
    await desktop.run(
      `return /人物姓名条|Name tag/.test(document.querySelector("${card}").textContent);`,
    ),
    true,
  );
  await doubleClick(card);
  await pageState("return document.querySelector('.motion-editor') !== null");
  const submit = ".motion-editor button[type='submit']";
  await pageState(
    `const b = document.querySelector("${submit}");
     return b && !b.disabled && ['加入时间线', 'Add to timeline'].includes(b.textContent.trim());`,
  );
  await click(submit);
  await pageState("return document.querySelector('.motion-editor') === null", LONG_WAIT_MS);

  // The timeline has a track "MG 1" with the graphic's clip.
  const lane = await pageState(
    `const row = [...document.querySelectorAll('.timeline-row')]
       .find((candidate) => candidate.querySelector('.track-name')?.textContent === 'MG 1');
     const clip = row?.querySelector('.track-lane [data-clip-id]');
     return clip ? clip.getAttribute('data-clip-id') : false;`,
  );
  const stored = (await nativeCall(desktop, "refresh")).projects.find((p) => p.id === placed.id);
  const graphicClip = stored.timeline.clips.find((clip) => clip.id === lane);
  assert.ok(graphicClip, `the MG clip ${lane} is stored`);
  const graphicAsset = stored.assets.find((asset) => asset.id === graphicClip.assetId);
  assert.equal(graphicAsset.graphic.templateId, "lower-third");
  assert.equal(graphicClip.at, 0);
  const mgTrack = stored.timeline.tracks.find((track) => track.id === graphicClip.trackId);
  assert.equal(mgTrack.name, "MG 1");

  // The playhead goes to 3 s by a click on the ruler, 3/10 of the way along the 10 s clip.
  const at = await desktop.run(
    `const clip = document.querySelector('.timeline-editor [data-clip-id="${placed.timeline.clips[0].id}"]')
       .getBoundingClientRect();
     const ruler = document.querySelector('.timeline-editor .ruler-ticks').getBoundingClientRect();
     return { x: Math.round(clip.left + clip.width * 0.3), y: Math.round(ruler.top + ruler.height / 2) };`,
  );
  await pointer([{ type: "pointerMove", duration: 0, origin: "viewport", x: at.x, y: at.y }], 1);
  const playhead = Number(
    await pageState(
      `const handle = document.querySelector('.timeline-editor .playhead-handle');
       const time = Number(handle?.getAttribute('aria-valuenow'));
       return time > 2.5 && time < 3.5 ? String(time) : false;`,
    ),
  );

  // The program monitor draws the name strip at that time, over the paused source picture.
  // The window speaks the machine's language.
  const labels = ["动画预览", "Animation preview"].map(
    (words) => `${graphicAsset.graphic.params.text} · ${words}`,
  );
  const drawn = await pageState(
    `const svg = document.querySelector('.preview-player .player-picture .graphic-layer svg');
     // The visible video layer holds its picture for the playhead (${playhead} s).
     const videos = [...document.querySelectorAll('.preview-player .player-picture video')]
       .filter((video) => getComputedStyle(video).visibility !== 'hidden');
     if (!svg || videos.length === 0) return false;
     if (videos.some((video) => video.readyState < 2 || video.seeking)) return false;
     const box = document.querySelector('.preview-player .player-picture').getBoundingClientRect();
     return { label: svg.getAttribute('aria-label'),
              box: [box.left, box.top, box.width, box.height].map(Math.round) };`,
  );
  assert.ok(labels.includes(drawn.label), drawn.label);
  // Two animation frames, so that the picture shows the state just read.
  const settle =
    "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));";
  await desktop.runAsync(settle);
  const shown = await desktop.screenshot(path.join(artifactDir(), "motion-monitor.png"));
  await desktop.run(
    "document.querySelector('.preview-player .graphic-layer').style.visibility = 'hidden';",
  );
  await desktop.runAsync(settle);
  const hidden = await desktop.screenshot(path.join(artifactDir(), "motion-monitor-hidden.png"));
  await desktop.run(
    "document.querySelector('.preview-player .graphic-layer').style.visibility = '';",
  );
  const [left, top, width, height] = drawn.box;
  const crop = (file) =>
    execFileSync("ffmpeg", [
      "-nostdin", "-v", "error", "-i", file,
      "-vf", `crop=${width}:${height}:${left}:${top}`, "-f", "rawvideo", "-pix_fmt", "gray", "-",
    ]);
  const withLayer = crop(shown);
  const withoutLayer = crop(hidden);
  let changed = 0;
  for (let i = 0; i < withLayer.length; i++) {
    if (Math.abs(withLayer[i] - withoutLayer[i]) > 24) changed++;
  }
  assert.ok(changed > withLayer.length / 200, `the graphic changed ${changed} of ${withLayer.length} pixels`);

  // The desktop renders the frames in the background; "refresh" follows the job to its end.
  const cache = await waitUntil(
    async () => {
      const { jobs } = await nativeCall(desktop, "refresh");
      const job = jobs.find(
        (candidate) => candidate.kind === "graphics-cache" && candidate.assetId === graphicAsset.id,
      );
      if (job && job.status !== "running") return job;
      await new Promise((resolve) => setTimeout(resolve, 1000));
      return false;
    },
    "the background render of the graphic's frames",
    LONG_WAIT_MS,
  );
  assert.equal(cache.status, "done", JSON.stringify(cache));
  const framesFolder = graphicAsset.graphic.framesPath;
  assert.ok(fs.existsSync(path.join(framesFolder, "frames-ready.json")));

  // The export, its path given as the save dialog would give it.
  const output = path.join(home, "export.mp4");
  const started = await nativeCall(desktop, "tool", {
    name: "start_export",
    arguments: { projectId: placed.id, outputPath: output },
  });
  const exportId = started.id ?? started.job?.id;
  const exported = await waitUntil(
    async () => {
      const { jobs } = await nativeCall(desktop, "refresh");
      const job = jobs.find((candidate) =>
        exportId ? candidate.id === exportId : candidate.kind === "export",
      );
      if (job && job.status !== "running") return job;
      await new Promise((resolve) => setTimeout(resolve, 1000));
      return false;
    },
    "the export",
    LONG_WAIT_MS,
  );
  assert.equal(exported.status, "done", JSON.stringify(exported));

  // At 3 s the exported picture differs from the source's inside the name strip, where its
  // frame 90 is opaque, and matches it away from the strip within codec noise.
  const size = JSON.parse(
    execFileSync("ffprobe", [
      "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
      "-of", "json", output,
    ]).toString(),
  ).streams[0];
  const frame = { width: size.width, height: size.height };
  const picture = rawFrame(output, { ...frame, seconds: 3, format: "rgb24" });
  const original = rawFrame(source, { ...frame, seconds: 3, format: "rgb24" });
  const strip = rawFrame(path.join(framesFolder, "frame-000090.png"), { ...frame, format: "rgba" });
  let box = { left: frame.width, top: frame.height, right: -1, bottom: -1 };
  const inside = { sum: 0, count: 0 };
  for (let y = 0; y < frame.height; y++) {
    for (let x = 0; x < frame.width; x++) {
      const at = y * frame.width + x;
      if (strip[at * 4 + 3] === 0) continue;
      box = {
        left: Math.min(box.left, x), top: Math.min(box.top, y),
        right: Math.max(box.right, x), bottom: Math.max(box.bottom, y),
      };
      if (strip[at * 4 + 3] < 240) continue;
      for (let c = 0; c < 3; c++) inside.sum += Math.abs(picture[at * 3 + c] - original[at * 3 + c]);
      inside.count += 3;
    }
  }
  assert.ok(inside.count > 0, "frame 90 of the graphic draws the name strip");
  const outside = { sum: 0, count: 0 };
  const margin = 16;
  for (let y = 0; y < frame.height; y++) {
    for (let x = 0; x < frame.width; x++) {
      if (x >= box.left - margin && x <= box.right + margin && y >= box.top - margin &&
          y <= box.bottom + margin) continue;
      const at = y * frame.width + x;
      for (let c = 0; c < 3; c++) outside.sum += Math.abs(picture[at * 3 + c] - original[at * 3 + c]);
      outside.count += 3;
    }
  }
  const insideMean = inside.sum / inside.count;
  const outsideMean = outside.sum / Math.max(1, outside.count);
  assert.ok(insideMean > 20, `inside the strip the export differs by ${insideMean.toFixed(1)}`);
  assert.ok(outsideMean < 12, `away from the strip the export differs by ${outsideMean.toFixed(1)}`);
});
