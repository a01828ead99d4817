// The program monitor in the real window: an H.264 clip on the timeline plays from the loopback
// media server (the video element's time advances and its picture is not blank), and a caption
// is drawn over the picture at its time.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { after, before, test } from "node:test";

import { placeTalk } from "./talk_project.mjs";
import { artifactDir, newHome, openDesktop, removeHome } from "./webdriver.mjs";

let home;
let desktop;

before(async () => {
  home = newHome("player");
  desktop = await openDesktop({ home });
  await desktop.waitForShell();
});

after(async () => {
  await desktop?.close();
  removeHome(home);
});

// Waits for `script`, as long as a loaded machine may need; a wait that times out says where the
// player stood, so that a failure tells a paused or failed video from a slow one.
async function playerState(desktop, script) {
  try {
    return await desktop.waitFor(script, { timeoutMs: 120000 });
  } catch (error) {
    const state = await desktop
      .waitFor(
        `const video = document.querySelector('.preview-player video.source-video');
         const transport = document.querySelector('.player-transport button:nth-of-type(2)');
         return JSON.stringify({
           video: video && {
             src: video.currentSrc, time: video.currentTime, paused: video.paused,
             seeking: video.seeking, readyState: video.readyState,
             networkState: video.networkState, error: video.error && video.error.code,
             width: video.videoWidth,
           },
           transport: transport && transport.getAttribute('aria-label'),
           caption: document.querySelector('.player-captions')?.textContent ?? null,
           playhead: document.querySelector('.player-clock')?.textContent ?? null,
           failure: document.querySelector('.preview-player .player-notice')?.textContent ?? null,
         });`,
        { timeoutMs: 10000 },
      )
      .catch((inner) => inner.message);
    error.message += `\nplayer: ${state}`;
    throw error;
  }
}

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
  // A user presses play once the monitor shows the clip's first picture, with a real click (the
  // driver's, not a script's). The transport's second button plays, and then names the pause.
  const transport = ".player-transport button:nth-of-type(2)";
  await playerState(
    desktop,
    `const video = document.querySelector('.preview-player video.source-video');
     const button = document.querySelector('${transport}');
     return !!video && video.readyState >= 2 && !!button && !button.disabled;`,
  );
  const label = `document.querySelector('${transport}')?.getAttribute('aria-label')`;
  const before = await desktop.run(`return ${label};`);
  const play = await desktop.element(transport);
  await desktop.command("POST", `/element/${play}/click`, {});
  await playerState(desktop, `return ${label} !== ${JSON.stringify(before)};`);
  const played = await playerState(
    desktop,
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
