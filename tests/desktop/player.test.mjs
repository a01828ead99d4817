// The program monitor in the real window: an H.264 clip on the timeline plays from the loopback
// media server (the video element's time advances and its picture is not blank), and a caption
// is drawn over the picture at its time.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { placeTalk } from "./talk_project.mjs";
import { artifactDir, openDesktop } from "./webdriver.mjs";

let home;
let desktop;

before(async () => {
  home = fs.mkdtempSync(path.join(os.tmpdir(), "vantory-player-"));
  desktop = await openDesktop({ home });
  await desktop.waitFor("return document.readyState === 'complete' && !!window.__VANTORY_SHELL__");
});

after(async () => {
  await desktop?.close();
  fs.rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
});

test("a clip on the timeline plays from the media server and its caption is drawn", async () => {
  const { project: placed } = await placeTalk(desktop, {
    name: "播放器",
    file: path.join(home, "talk.mp4"),
    seconds: 20,
    clipId: "8d9c2a55-7f59-4d0e-9a57-0b7c1e0d5a01",
    captions: [
      { id: "9d9c2a55-7f59-4d0e-9a57-0b7c1e0d5a02", start: 0.5, end: 19.5, text: "这是一句字幕" },
    ],
  });
  assert.equal(placed.timeline.clips.length, 1);

  // The frame lists the project at its next refresh and opens the newest one.
  await desktop.reload();
  await desktop.waitFor(
    "return document.querySelector('.timeline-editor [data-clip-id]') !== null",
    { timeoutMs: 60000 },
  );
  // A user's click (the driver's, not a script's): the web view lets media with sound start only
  // from a user gesture. The transport's second button plays.
  const play = await desktop.element(".player-transport button:nth-of-type(2)");
  await desktop.command("POST", `/element/${play}/click`, {});
  const played = await desktop.waitFor(
    `const video = document.querySelector('.preview-player video.source-video');
     if (!video || video.currentTime < 1) return false;
     // The caption follows the playhead, which the page moves a frame after the video's clock.
     const caption = document.querySelector('.player-captions');
     if (!caption) return false;
     const box = document.querySelector('.player-picture').getBoundingClientRect();
     return {
       time: video.currentTime,
       caption: caption.textContent,
       box: [box.left, box.top, box.width, box.height].map(Math.round),
     };`,
    { timeoutMs: 60000 },
  );
  assert.ok(played.time >= 1, `video time ${played.time}`);
  assert.equal(played.caption, "这是一句字幕");

  // The program monitor's picture, grabbed from the window: the test pattern is not blank.
  const shot = path.join(artifactDir(), "player-playing.png");
  await desktop.screenshot(shot);
  const [left, top, width, height] = played.box;
  const gray = execFileSync("ffmpeg", [
    "-nostdin", "-v", "error", "-i", shot,
    "-vf", `crop=${width}:${height}:${left}:${top}`,
    "-f", "rawvideo", "-pix_fmt", "gray", "-",
  ]);
  const levels = new Set(gray);
  const lit = gray.filter((value) => value > 60).length;
  assert.ok(lit > gray.length / 4, `lit pixels ${lit} of ${gray.length}`);
  assert.ok(levels.size > 16, `grey levels ${levels.size}`);
});
