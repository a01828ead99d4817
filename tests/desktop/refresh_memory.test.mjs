// The desktop left open on 20 hour-long talks (1200 captions and 50 undo entries each) for a
// minute while the page polls "refresh" every second: the peak resident memory of the program
// and its web processes and the CPU they use, beside the same window on an empty data folder.
// A benchmark (label bench): it prints its figures and asserts only that the window lived on.
//   VANTORY_BENCH_SECONDS (default 60) sets how long each window stays open.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { after, test } from "node:test";

import { childrenOf, newHome, openDesktop, processAlive, removeHome } from "./webdriver.mjs";

const SECONDS = Number(process.env.VANTORY_BENCH_SECONDS ?? 60);
const PROJECTS = 20;
const CAPTIONS = 1200;
const CLIPS = 120;
const HISTORY = 50;
const TICKS_PER_SECOND = 100;
const PAGE_SIZE = 4096;

const PHRASES = [
  "我们先从这次访谈的背景说起",
  "当时团队只有三个人，每周要交两条视频",
  "后来我们把粗剪交给 Agent，自己只做精修",
  "字幕这一块我们试过很多方法，最后还是逐句校对",
];

// A stored talk project: one hour of video cut into clips, captions and 50 undo entries.
function talkProject(number) {
  const assetId = crypto.randomUUID();
  const asset = {
    id: assetId,
    kind: "video",
    path: `/home/user/Videos/talk-${number}.mp4`,
    name: `talk-${number}.mp4`,
    duration: 3600.52,
    width: 1920,
    height: 1080,
    fps: 29.97,
    hasAudio: true,
    size: 2147483648,
  };
  const clips = [];
  const segments = [];
  for (let i = 0; i < CLIPS; i++) {
    const id = crypto.randomUUID();
    clips.push({
      id,
      label: `片段 ${i + 1}`,
      assetId,
      trackId: "v1",
      at: 28.5 * i,
      in: 30.5 * i,
      out: 30.5 * i + 28.5,
      enabled: true,
      gain: 1,
      x: 0,
      y: 0,
      scale: 1,
    });
    segments.push({ id, label: `片段 ${i + 1}`, start: 30.5 * i, end: 30.5 * i + 28.5, enabled: true });
  }
  const captions = [];
  for (let i = 0; i < CAPTIONS; i++)
    captions.push({
      id: crypto.randomUUID(),
      start: 2.75 * i,
      end: 2.75 * i + 2.5,
      text: PHRASES[i % PHRASES.length],
      assetId,
    });
  const timeline = {
    width: 1920,
    height: 1080,
    fps: 30,
    tracks: [
      { id: "v1", name: "视频", kind: "video", enabled: true, muted: false },
      { id: "a1", name: "音频", kind: "audio", enabled: true, muted: false },
    ],
    clips,
    captions,
  };
  const history = [];
  for (let i = 0; i < HISTORY; i++)
    history.push({ assets: [asset], timeline, segments, cover: null, coverGroup: null, reason: "编辑时间轴" });
  const now = new Date().toISOString();
  return {
    id: crypto.randomUUID(),
    name: `访谈 ${number}`,
    revision: 51,
    renderRevision: 51,
    createdAt: now,
    updatedAt: now,
    schemaVersion: 2,
    assets: [asset],
    timeline,
    media: { path: asset.path, duration: 3600.52 },
    segments,
    history,
    lastAction: "编辑时间轴",
  };
}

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

// Resident bytes and CPU ticks (user + system) of one process; none once it is gone.
function usage(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    const statm = fs.readFileSync(`/proc/${pid}/statm`, "utf8").split(" ");
    return { rss: Number(statm[1]) * PAGE_SIZE, ticks: Number(fields[11]) + Number(fields[12]) };
  } catch {
    return null;
  }
}

const homes = [];
after(() => {
  for (const home of homes)
    removeHome(home);
});

// Opens the window on `home` for SECONDS: the peak of the summed resident memory of the program
// and every process under it (and the peaks of the program alone and of the processes under it,
// which tell the core's share from the web view's), the CPU over the whole time and over its
// second half, and whether the window still answers at the end.
async function measure(home) {
  const desktop = await openDesktop({ home });
  try {
    await desktop.waitForShell();
    const app = desktop.appPid();
    assert.ok(app, "the program runs under the driver");
    let peak = 0;
    let programPeak = 0;
    let webPeak = 0;
    const ticksAt = () => [app, ...descendants(app)].reduce((sum, pid) => sum + (usage(pid)?.ticks ?? 0), 0);
    const start = Date.now();
    const startTicks = ticksAt();
    let halfTicks = null;
    let halfTime = 0;
    while (Date.now() - start < SECONDS * 1000) {
      const program = usage(app)?.rss ?? 0;
      let web = 0;
      for (const pid of descendants(app)) web += usage(pid)?.rss ?? 0;
      peak = Math.max(peak, program + web);
      programPeak = Math.max(programPeak, program);
      webPeak = Math.max(webPeak, web);
      if (halfTicks === null && Date.now() - start >= (SECONDS * 1000) / 2) {
        halfTicks = ticksAt();
        halfTime = Date.now();
      }
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
    const endTicks = ticksAt();
    const end = Date.now();
    // The page still answers: the window lived through the whole time.
    const alive = processAlive(app) && (await desktop.run("return document.readyState;")) === "complete";
    return {
      peak,
      programPeak,
      webPeak,
      cpu: (endTicks - startTicks) / TICKS_PER_SECOND / ((end - start) / 1000),
      idleCpu: (endTicks - halfTicks) / TICKS_PER_SECOND / ((end - halfTime) / 1000),
      alive,
    };
  } finally {
    await desktop.close();
  }
}

test("20 long talks open for a minute: memory and CPU beside an empty data folder", { timeout: (SECONDS * 2 + 300) * 1000 }, async () => {
  const empty = newHome("refresh-empty");
  const full = newHome("refresh-talks");
  homes.push(empty, full);
  let bytes = 0;
  for (let i = 0; i < PROJECTS; i++) {
    const project = talkProject(i);
    const folder = path.join(full, "projects", project.id);
    fs.mkdirSync(folder, { recursive: true });
    const text = JSON.stringify(project, null, 2);
    fs.writeFileSync(path.join(folder, "project.json"), text);
    bytes += Buffer.byteLength(text);
  }

  const base = await measure(empty);
  const loaded = await measure(full);
  const mib = (value) => (value / (1 << 20)).toFixed(1);
  const limit = 1.5 * bytes + base.peak;
  console.log(`project files listed: ${mib(bytes)} MiB in ${PROJECTS} projects, ${SECONDS} s open`);
  console.log(
    `peak memory, empty data folder: ${mib(base.peak)} MiB ` +
      `(program ${mib(base.programPeak)}, web processes ${mib(base.webPeak)})`,
  );
  console.log(
    `peak memory, 20 talks: ${mib(loaded.peak)} MiB; limit 1.5 x files + empty = ${mib(limit)} MiB; ` +
      `${(loaded.peak / limit).toFixed(2)}x of limit ` +
      `(program ${mib(loaded.programPeak)}, web processes ${mib(loaded.webPeak)})`,
  );
  console.log(
    `CPU of one core, empty: ${(100 * base.cpu).toFixed(1)} % (second half ${(100 * base.idleCpu).toFixed(1)} %)`,
  );
  console.log(
    `CPU of one core, 20 talks: ${(100 * loaded.cpu).toFixed(1)} % (second half ${(100 * loaded.idleCpu).toFixed(1)} %); ` +
      `limit 5 %; ${(loaded.idleCpu / 0.05).toFixed(2)}x of limit`,
  );
  assert.ok(base.alive, "the window on the empty data folder ended");
  assert.ok(loaded.alive, "the window on 20 talks ended");
});
