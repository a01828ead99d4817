// Closing the desktop's window is the program's shut-down: a running export's ffmpeg is killed
// with the window, and the program ends.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { childrenOf, makeTestClip, newHome, openDesktop, processAlive, removeHome, waitUntil } from "./webdriver.mjs";

function descendants(pid) {
  const found = [];
  const queue = [pid];
  while (queue.length) {
    for (const child of childrenOf(queue.shift())) {
      found.push(child);
      queue.push(child);
    }
  }
  return found;
}

const programName = (pid) => {
  try {
    return path.basename(fs.realpathSync(`/proc/${pid}/exe`));
  } catch {
    return "";
  }
};

let home;
let desktop;

before(async () => {
  home = newHome("shutdown");
  desktop = await openDesktop({ home });
  await desktop.waitForShell();
});

after(async () => {
  await desktop?.close();
    removeHome(home);
});

test("closing the window while an export runs leaves no ffmpeg behind", async () => {
  // Long enough that the export is still encoding when the window closes.
  const clip = path.join(home, "long.mp4");
  makeTestClip(clip, { seconds: 120, size: "640x360" });
  const tool = (name, args) =>
    desktop.invoke("native_call", {
      operation: "tool",
      args: { name, arguments: args, uiLocale: "en" },
    });
  const imported = await tool("import_video", { path: clip });
  assert.equal(imported.error, undefined, imported.error);
  const projectId = imported.value.id ?? imported.value.project?.id;
  assert.ok(projectId, JSON.stringify(imported.value).slice(0, 400));
  const started = await tool("start_export", {
    projectId,
    outputPath: path.join(home, "out.mp4"),
  });
  assert.equal(started.error, undefined, started.error);
  assert.equal(started.value.status, "running");

  const app = desktop.appPid();
  assert.ok(app, "the program runs under the driver");
  const encoders = await waitUntil(() => {
    const found = descendants(app).filter((pid) => programName(pid) === "ffmpeg");
    return found.length ? found : null;
  }, "the export's ffmpeg");

  await desktop.command("DELETE", "/window").catch(() => {});
  await waitUntil(() => !processAlive(app), "the program to end");
  for (const pid of encoders) assert.equal(processAlive(pid), false, `ffmpeg ${pid} still runs`);
  const job = JSON.parse(fs.readFileSync(path.join(home, "jobs", `${started.value.id}.json`), "utf8"));
  assert.notEqual(job.status, "done");
});
