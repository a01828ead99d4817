// How smooth the real window stays on the largest project the program accepts (16 tracks, 200
// clips, 10 000 captions) beside a project of 3 clips, with input through the real window:
// the page's main-thread work per refresh that changes nothing, video seconds played per wall
// second over 10 s of playback, the time from a click or key to the frame that shows its
// effect (zoom, clip selection, the transcript tab and back, clearing the transcript search),
// and the time from start to an idle page beside an empty data folder. Windows on the three
// data folders are opened in turn, round after round, and medians are printed with their
// ratios. A benchmark (label bench): it asserts only that every figure was taken.
//   VANTORY_BENCH_ROUNDS (default 3) sets the number of rounds; VANTORY_BENCH_STEPS (default all)
//   names the figures to take, comma-separated (refresh, playback, zoom, select, transcriptTab,
//   searchClear, binTab, startToIdle); the last three inputs are taken together.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";

import { placeLargeProject, placeSmallProject } from "./large_project.mjs";
import { openDesktop, removeHome } from "./webdriver.mjs";

const ROUNDS = Number(process.env.VANTORY_BENCH_ROUNDS ?? 3);
const REPEATS = 3;
const IDLE_SECONDS = 10;
const PLAY_SECONDS = 10;

// The figures of the same steps before the work on smoothness (200 clips, 2 000 captions),
// in milliseconds unless named otherwise.
const BEFORE = {
  refresh: { large: "100–280", small: null },
  playback: { large: 0.12, small: null },
  zoom: { large: 552, small: 121 },
  select: { large: 879, small: 197 },
  transcriptTab: { large: 1904, small: 74 },
  searchClear: { large: 1117, small: 67 },
  binTab: { large: 1145, small: 80 },
  startToIdle: { large: 10500, empty: 3400 },
};

const STEPS = new Set(
  (process.env.VANTORY_BENCH_STEPS ?? Object.keys(BEFORE).join(",")).split(",").map((step) => step.trim()),
);
for (const step of STEPS) assert.ok(step in BEFORE, `a figure named ${step}`);
const TRANSCRIPT_STEPS = ["transcriptTab", "searchClear", "binTab"];
const taken = (name) => STEPS.has(name) || (TRANSCRIPT_STEPS.includes(name) && TRANSCRIPT_STEPS.some((step) => STEPS.has(step)));

const homes = [];
after(() => {
  for (const home of homes)
    removeHome(home);
});

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// Page helpers: the work a refresh reply causes (from the reply's arrival, before it is read,
// to the second task after it, which runs after the render and the effects it scheduled), and
// the latency of the next input (from its first pointer or key event to the task after the
// frame that follows the event that acts).
const INSTALL = `
  if (window.__bench) return true;
  const hop = (then) => { const channel = new MessageChannel(); channel.port1.onmessage = then; channel.port2.postMessage(0); };
  const bench = { refreshWork: [] };
  const handler = window.webkit.messageHandlers.vantory;
  const prototype = Object.getPrototypeOf(handler);
  const post = prototype.postMessage;
  prototype.postMessage = function (text) {
    const reply = post.call(this, text);
    if (!String(text).includes('"operation":"refresh"')) return reply;
    return reply.then((value) => {
      const start = performance.now();
      hop(() => hop(() => bench.refreshWork.push(performance.now() - start)));
      return value;
    });
  };
  bench.arm = (trigger) => {
    // From the press of the pointer, or from the last key before the change (a chord's last key).
    let start = null;
    // The clock read when the event reaches the document, before any handler of the page.
    const first = (event) => {
      if (event.type === 'keydown' || start === null) start = performance.now();
    };
    document.addEventListener('pointerdown', first, true);
    document.addEventListener('keydown', first, true);
    bench.latency = new Promise((resolve) => {
      const acted = (event) => {
        document.removeEventListener(trigger, acted, true);
        document.removeEventListener('pointerdown', first, true);
        document.removeEventListener('keydown', first, true);
        const from = start ?? performance.now();
        setTimeout(() => requestAnimationFrame(() => hop(() => resolve(performance.now() - from))), 0);
      };
      document.addEventListener(trigger, acted, true);
    });
  };
  window.__bench = bench;
  return true;`;

const SHOWN_TIME = `Math.max(0, ...[...document.querySelectorAll('.preview-player video')]
  .filter((video) => getComputedStyle(video).visibility !== 'hidden')
  .map((video) => video.currentTime))`;

// Resolves once the page has drawn three frames in a row less than 50 ms apart.
const IDLE = `
  const done = arguments[0];
  let last = performance.now();
  let calm = 0;
  requestAnimationFrame(function step(now) {
    calm = now - last < 50 ? calm + 1 : 0;
    last = now;
    if (calm >= 3) done(now);
    else requestAnimationFrame(step);
  });`;

// The timeline's zoom buttons, by their icons, whatever the interface language.
const ZOOM_IN = ".timeline-editor button:has(> svg.lucide-zoom-in)";
const ZOOM_OUT = ".timeline-editor button:has(> svg.lucide-zoom-out)";

async function click(desktop, selector) {
  const id = await desktop.element(selector);
  await desktop.command("POST", `/element/${id}/click`, {});
}

// The latency of one input: arms the page, acts, and waits for the figure.
async function latency(desktop, trigger, act) {
  await desktop.run(`window.__bench.arm(${JSON.stringify(trigger)}); return true;`);
  await act();
  const { value } = await desktop.runAsync(
    "window.__bench.latency.then((value) => arguments[0]({ value: String(value) }));",
  );
  assert.ok(Number.isFinite(Number(value)), `a latency of ${value}`);
  return Number(value);
}

async function measureEditor(desktop, figures) {
  await desktop.run(INSTALL);
  if (taken("refresh")) {
    // Idle refreshes: nothing changes while the window stands.
    await desktop.run("window.__bench.refreshWork.length = 0; return true;");
    await new Promise((resolve) => setTimeout(resolve, IDLE_SECONDS * 1000));
    const work = await desktop.run("return window.__bench.refreshWork;");
    assert.ok(work.length > 0, "refreshes were answered");
    figures.refresh.push(median(work));
  }
  if (taken("playback")) await measurePlayback(desktop, figures);

  for (let i = 0; i < REPEATS; i++) {
    if (taken("zoom")) {
      figures.zoom.push(await latency(desktop, "click", () => click(desktop, ZOOM_IN)));
      figures.zoom.push(await latency(desktop, "click", () => click(desktop, ZOOM_OUT)));
    }
    if (taken("select")) {
      const clip = i % 2 ? '.video-row [data-clip-id]:nth-child(2)' : '.video-row [data-clip-id]';
      figures.select.push(await latency(desktop, "click", () => click(desktop, clip)));
    }
    if (!taken("searchClear")) continue;
    figures.transcriptTab.push(
      await latency(desktop, "click", () => click(desktop, ".asset-tab:nth-of-type(3)")),
    );
    const search = await desktop.element('.transcript-search input');
    await desktop.command("POST", `/element/${search}/value`, { text: "背景" });
    await desktop.waitFor("return document.querySelector('.transcript-search input').value === '背景'");
    figures.searchClear.push(
      await latency(desktop, "input", () =>
        desktop.command("POST", `/element/${search}/value`, { text: "\uE009a\uE000\uE003" }),
      ),
    );
    assert.equal(await desktop.run("return document.querySelector('.transcript-search input').value;"), "");
    figures.binTab.push(await latency(desktop, "click", () => click(desktop, ".asset-tab:nth-of-type(1)")));
  }
}

// Playback from the start, pressed with a real click.
async function measurePlayback(desktop, figures) {
  const transport = ".player-transport button:nth-of-type(2)";
  await desktop.waitFor(
    `const button = document.querySelector('${transport}');
     return !!button && !button.disabled && [...document.querySelectorAll('.preview-player video')]
       .some((video) => getComputedStyle(video).visibility !== 'hidden' && video.readyState >= 2);`,
    { timeoutMs: 120000 },
  );
  await desktop.run(`
    window.__bench.play = new Promise((resolve) => {
      document.addEventListener('click', (event) => {
        const from = ${SHOWN_TIME};
        const at = performance.now();
        setTimeout(() => resolve({ video: ${SHOWN_TIME} - from, wall: (performance.now() - at) / 1000 }),
                   ${PLAY_SECONDS * 1000});
      }, { capture: true, once: true });
    });
    return true;`);
  await click(desktop, transport);
  const played = await desktop.runAsync("window.__bench.play.then(arguments[0]);");
  figures.playback.push(played.video / played.wall);
  await click(desktop, transport);
}

async function measure(kind, home, figures) {
  const started = Date.now();
  const desktop = await openDesktop({ home });
  try {
    // The longest frame from the first moment a script can run in the page until it is idle.
    await desktop.waitFor(`
      if (!window.__VANTORY_SHELL__) return false;
      if (!window.__startFrames) {
        const frames = { longest: 0 };
        let last = performance.now();
        requestAnimationFrame(function step(now) {
          frames.longest = Math.max(frames.longest, now - last);
          last = now;
          if (!frames.stopped) requestAnimationFrame(step);
        });
        window.__startFrames = frames;
      }
      return true;`);
    const shown =
      kind === "empty"
        ? "return document.querySelector('.project-home') !== null"
        : "return document.querySelector('.timeline-editor [data-clip-id]') !== null";
    await desktop.waitFor(shown, { timeoutMs: 180000 });
    await desktop.runAsync(IDLE);
    figures.startToIdle.push(Date.now() - started);
    figures.startFrame.push(
      await desktop.run("window.__startFrames.stopped = true; return window.__startFrames.longest;"),
    );
    if (kind !== "empty") await measureEditor(desktop, figures);
    assert.equal(await desktop.run("return document.readyState;"), "complete");
  } finally {
    await desktop.close();
  }
}

function emptyFigures() {
  return { ...Object.fromEntries(Object.keys(BEFORE).map((name) => [name, []])), startFrame: [] };
}

test("the largest project stays smooth beside a small one", { timeout: 3600 * 1000 }, async () => {
  const folders = {};
  for (const kind of ["empty", "small", "large"]) {
    folders[kind] = fs.mkdtempSync(path.join(os.tmpdir(), `vantory-smooth-${kind}-`));
    homes.push(folders[kind]);
  }
  for (const [kind, place] of [["small", placeSmallProject], ["large", placeLargeProject]]) {
    const desktop = await openDesktop({ home: folders[kind] });
    try {
      await desktop.waitForShell();
      await place(desktop, folders[kind]);
    } finally {
      await desktop.close();
    }
  }

  const figures = { empty: emptyFigures(), small: emptyFigures(), large: emptyFigures() };
  for (let round = 0; round < ROUNDS; round++) {
    const order = round % 2 ? ["large", "small", "empty"] : ["empty", "small", "large"];
    for (const kind of order)
      if (kind !== "empty" || taken("startToIdle")) await measure(kind, folders[kind], figures[kind]);
  }

  const ms = (value) => `${value.toFixed(1)} ms`;
  const line = (name, unit, large, small, before) =>
    console.log(
      `${name}: large ${unit(large)}, small ${unit(small)}, large/small ${(large / small).toFixed(2)}` +
        (before ? `; before: ${before}` : ""),
    );
  const m = (kind, name) => median(figures[kind][name]);
  const beforeText = (name) => {
    const { large, small, empty } = BEFORE[name];
    const base = small ?? empty;
    return `large ${large}` + (base !== null && base !== undefined ? `, ${small ? "small" : "empty"} ${base}` : "");
  };
  console.log(`${ROUNDS} rounds, ${REPEATS} inputs of each kind per window (medians)`);
  if (taken("refresh"))
    line("main-thread work per idle refresh", ms, m("large", "refresh"), m("small", "refresh"), beforeText("refresh"));
  if (taken("playback"))
    line("video seconds per wall second", (v) => v.toFixed(3), m("large", "playback"), m("small", "playback"),
      beforeText("playback"));
  for (const name of ["zoom", "select", "transcriptTab", "searchClear", "binTab"].filter(taken)) {
    const large = m("large", name);
    const small = m("small", name);
    line(`${name} latency`, ms, large, small, beforeText(name));
    console.log(
      `  ${name}: large - small = ${ms(large - small)} = ${((large - small) / (1000 / 60)).toFixed(2)} frames; ` +
        `before ${BEFORE[name].large - BEFORE[name].small} ms = ${((BEFORE[name].large - BEFORE[name].small) / (1000 / 60)).toFixed(1)} frames; ` +
        `large now/before ${(large / BEFORE[name].large).toFixed(3)}`,
    );
  }
  if (taken("startToIdle")) {
    const start = { large: m("large", "startToIdle"), small: m("small", "startToIdle"), empty: m("empty", "startToIdle") };
    console.log(
      `start to idle: large ${ms(start.large)}, small ${ms(start.small)}, empty ${ms(start.empty)}; ` +
        `large/empty ${(start.large / start.empty).toFixed(2)} (before ${(BEFORE.startToIdle.large / BEFORE.startToIdle.empty).toFixed(2)})`,
    );
    console.log(
      `longest frame from the page's first script to idle: large ${ms(m("large", "startFrame"))}, ` +
        `small ${ms(m("small", "startFrame"))}, empty ${ms(m("empty", "startFrame"))}; target 200 ms; ` +
        `before: large 2600 ms, empty 1280 ms`,
    );
  }
  console.log(JSON.stringify(figures));
  for (const kind of ["small", "large"])
    for (const name of Object.keys(BEFORE).filter(taken))
      assert.ok(figures[kind][name].length > 0, `${kind} ${name} measured`);
});
