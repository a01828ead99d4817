// The largest project the program accepts plays in the real window without a seek nobody asked
// for: the page's one-second refresh, which changes nothing here, and the playing picture's own
// clock leave the shown video element alone for 5 s of playback.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { placeLargeProject } from "./large_project.mjs";
import { newHome, openDesktop, removeHome } from "./webdriver.mjs";

let home;
let desktop;

before(async () => {
  home = newHome("large-play");
  desktop = await openDesktop({ home });
  await desktop.waitForShell();
});

after(async () => {
  await desktop?.close();
  removeHome(home);
});

// The video elements of the program monitor that show their picture (a layer waiting for its
// clip to start is hidden).
const SHOWN_VIDEOS = `[...document.querySelectorAll('.preview-player video')]
  .filter((video) => getComputedStyle(video).visibility !== 'hidden')`;

test("the largest project plays 5 s without a seek the user did not ask for", async () => {
  const stored = await placeLargeProject(desktop, home);
  assert.equal(stored.timeline.captions.length, 10000);
  await desktop.reload();
  await desktop.waitFor("return document.querySelector('.timeline-editor [data-clip-id]') !== null", {
    timeoutMs: 120000,
  });
  const transport = ".player-transport button:nth-of-type(2)";
  await desktop.waitFor(
    `const shown = ${SHOWN_VIDEOS};
     const button = document.querySelector('${transport}');
     return shown.length > 0 && shown.every((video) => video.readyState >= 2) && !button.disabled;`,
    { timeoutMs: 120000 },
  );
  // From here on every seek of a shown picture is counted; the user asks for none.
  await desktop.run(`
    window.__seeks = [];
    document.addEventListener('seeking', (event) => {
      const video = event.target;
      if (!(video instanceof HTMLVideoElement) || !video.closest('.preview-player')) return;
      if (getComputedStyle(video).visibility === 'hidden') return;
      window.__seeks.push(video.currentTime);
    }, true);
    return true;`);
  const play = await desktop.element(transport);
  await desktop.command("POST", `/element/${play}/click`, {});
  const played = await desktop.waitFor(
    `const times = ${SHOWN_VIDEOS}.map((video) => video.currentTime);
     return times.length > 0 && Math.max(...times) >= 5 && Math.max(...times);`,
    { timeoutMs: 180000 },
  );
  assert.ok(played >= 5, `video time ${played}`);
  assert.deepEqual(await desktop.run("return window.__seeks;"), []);
});
