// The transcript panel in the real window: a transcript ingested through the command line while
// the window is open shows in the panel without a reload once the project's revision moves on; a Whisper transcript ingested through
// the command line shows as the panel's rows once its captions are made, the captions land on
// the timeline, and the player draws the one at the playhead.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { after, before, test } from "node:test";

import { placeTalk } from "./talk_project.mjs";
import { artifactDir, newHome, openDesktop, removeHome } from "./webdriver.mjs";

let home;
let desktop;

before(async () => {
  home = newHome("transcript");
  desktop = await openDesktop({ home });
  await desktop.waitForShell();
});

after(async () => {
  await desktop?.close();
  removeHome(home);
});

test("a transcript ingested through the command line while the window is open shows in the panel", async () => {
  const { project, asset } = await placeTalk(desktop, {
    name: "外部文稿",
    file: path.join(home, "outside.mp4"),
    seconds: 4,
    clipId: "2f0c7f8e-3b1d-4c1a-9d55-6a8f1e2b7c31",
  });
  // The window shows the new project once a refresh has brought it; then its transcript tab.
  await desktop.waitFor(
    `return document.querySelector('.timeline-editor [data-clip-id="2f0c7f8e-3b1d-4c1a-9d55-6a8f1e2b7c31"]') !== null`,
    { timeoutMs: 60000 },
  );
  await desktop.run("document.querySelectorAll('.asset-tab')[2].click(); return true;");
  await desktop.waitFor("return document.querySelector('.transcript-note') !== null");
  assert.equal(await desktop.run("return document.querySelectorAll('.transcript-source-row').length"), 0);

  // Another process writes the transcript: no event reaches the window and the project's
  // revision stays. The panel reads the stored transcripts once a revision, so it finds the
  // transcript with the project's next revision, here a rename of the asset by the command line.
  const cli = (tool, args) =>
    JSON.parse(
      execFileSync(process.env.VANTORY_BINARY, [tool, JSON.stringify(args)], {
        env: { ...process.env, VANTORY_HOME: home },
      }).toString(),
    );
  cli("ingest_transcript", {
    projectId: project.id,
    assetId: asset.id,
    transcript: { segments: [{ start: 0.5, end: 2.5, text: "窗口开着时写的文稿" }] },
  });
  const { revision } = cli("get_project", { projectId: project.id });
  cli("rename_asset", {
    projectId: project.id,
    expectedRevision: revision,
    assetId: asset.id,
    name: "外部文稿素材",
  });

  // The page refreshes every second: two refreshes, with room for a slow machine.
  const shown = await desktop.waitFor(
    `const rows = [...document.querySelectorAll('.transcript-source-row')];
     return rows.length > 0 && rows.map((row) => row.textContent);`,
    { timeoutMs: 20000 },
  );
  assert.deepEqual(shown, ["00:00.5窗口开着时写的文稿"]);
});

test("an ingested transcript becomes captions on the timeline that the player draws", async () => {
  const { project: imported, asset } = await placeTalk(desktop, {
    name: "文稿",
    file: path.join(home, "talk.mp4"),
    seconds: 6,
    clipId: "8d9c2a55-7f59-4d0e-9a57-0b7c1e0d5a11",
  });
  // The transcript of an external Whisper run, ingested through the command line.
  execFileSync(process.env.VANTORY_BINARY, [
    "ingest_transcript",
    JSON.stringify({
      projectId: imported.id,
      assetId: asset.id,
      transcript: {
        segments: [
          { start: 0.2, end: 2.8, text: "第一句话" },
          { start: 3.0, end: 5.6, text: "第二句话" },
        ],
      },
    }),
  ], { env: { ...process.env, VANTORY_HOME: home } });

  await desktop.reload(`localStorage.setItem("vantory.locale", "zh")`);
  await desktop.waitFor(
    `return document.documentElement.lang === "zh" &&
       [...document.querySelectorAll('.asset-tab')].some((tab) => tab.textContent === '文字稿') &&
       document.querySelector('.timeline-editor [data-clip-id]') !== null`,
    { timeoutMs: 60000 },
  );
  await desktop.run(
    `[...document.querySelectorAll('.asset-tab')].find((tab) => tab.textContent === '文字稿').click();
     return true;`,
  );
  await desktop.waitFor("return document.querySelector('.transcript-button') !== null");
  await desktop.run("document.querySelector('.transcript-button').click(); return true;");
  await desktop.waitFor("return document.querySelector('.transcript-start') !== null");
  await desktop.run("document.querySelector('.transcript-start').click(); return true;");

  const rows = await desktop.waitFor(
    `const rows = [...document.querySelectorAll('.transcript-row')];
     return rows.length === 2 && rows.map((row) => row.textContent);`,
    { timeoutMs: 60000 },
  );
  assert.ok(rows[0].includes("第一句话"), rows[0]);
  assert.ok(rows[1].includes("第二句话"), rows[1]);
  const blocks = await desktop.waitFor(
    `const blocks = [...document.querySelectorAll('.timeline-editor .caption-block')];
     return blocks.length === 2 && blocks.map((block) => block.getAttribute('title'));`,
    { timeoutMs: 60000 },
  );
  assert.deepEqual(blocks, ["第一句话", "第二句话"]);

  // The ruler's press puts the playhead at 1 s, inside the first caption.
  const drawn = await desktop.waitFor(
    `const clip = document.querySelector('.timeline-editor [data-clip-id]').getBoundingClientRect();
     const ruler = document.querySelector('.ruler-ticks').getBoundingClientRect();
     const x = clip.left + clip.width / 6, y = ruler.top + ruler.height / 2;
     const target = document.elementFromPoint(x, y);
     for (const type of ['pointerdown', 'pointerup'])
       target.dispatchEvent(new PointerEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0, pointerId: 1 }));
     const caption = document.querySelector('.player-captions');
     return caption && caption.textContent;`,
    { timeoutMs: 30000 },
  );
  await desktop.screenshot(path.join(artifactDir(), "transcript-captions.png"));
  assert.equal(drawn, "第一句话");
});
