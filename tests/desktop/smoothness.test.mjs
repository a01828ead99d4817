// How smooth the real window stays on the largest project the program accepts (16 tracks, 200
// clips, 10 000 captions) beside a project of 3 clips, with input through the real window:
// the page's main-thread work per refresh that changes nothing, video seconds played per wall
// second over 10 s of playback, the time from a click or key to the frame that shows its
// effect (zoom, clip selection, the transcript tab and back, clearing the transcript search),
// and the time from start to an idle page beside an empty data folder. Windows on the three
// data folders are opened in turn, round after round, and medians are printed with their
// ratios. A benchmark (label bench): it asserts only that every figure was taken.
//   VANTORY_BENCH_ROUNDS (default 3) sets the number of rounds.
//   VANTORY_BENCH_ONLY=start measures only the start to an idle page, on the empty folder and
//   the largest project; VANTORY_BENCH_ONLY=zoom only the zoom (no empty folder, no idle
//   refreshes, no playback, no other input), and VANTORY_BENCH_REPEATS (default 3) the zooms in
//   and out per window, for a quicker look at the zoom alone.
//   VANTORY_BENCH_ONLY=library measures only the resource library on the small project: a key
//   typed into the assistant's composer with the library tab open against the same key with the
//   asset tab open, and opening and leaving the library against opening and leaving the
//   transcript tab, each after a key in the composer, alternated VANTORY_BENCH_REPEATS times per
//   window, and the time from the window's first opening of the library to the stills of the
//   cards in view.
//   VANTORY_BENCH_BASELINE names a second executable (an earlier build): each round then opens
//   the windows with both, in alternating order, and the figures of both are printed, with
//   their ratios.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";

import { placeLargeProject, placeSmallProject } from "./large_project.mjs";
import { openDesktop, removeHome } from "./webdriver.mjs";

const ROUNDS = Number(process.env.VANTORY_BENCH_ROUNDS ?? 3);
const BUILDS = process.env.VANTORY_BENCH_BASELINE
  ? [
      { name: "baseline", binary: process.env.VANTORY_BENCH_BASELINE },
      { name: "this build", binary: process.env.VANTORY_BINARY },
    ]
  : [{ name: "", binary: process.env.VANTORY_BINARY }];
const ONLY = process.env.VANTORY_BENCH_ONLY ?? "";
if (!["", "start", "zoom", "library"].includes(ONLY))
  throw new Error(`VANTORY_BENCH_ONLY=${ONLY}: only "start", "zoom" and "library" are known`);
const REPEATS = Number(process.env.VANTORY_BENCH_REPEATS ?? 3);
const IDLE_SECONDS = 10;
const PLAY_SECONDS = 10;
const START_ONLY = ONLY === "start";
const LIBRARY_ONLY = ONLY === "library";
const KINDS = START_ONLY
  ? ["empty", "large"]
  : ONLY === "zoom"
    ? ["small", "large"]
    : LIBRARY_ONLY
      ? ["small"]
      : ["empty", "small", "large"];
// The library figures, in pairs: each with the library against the same with another tab.
const LIBRARY_PAIRS = [
  ["keyLibrary", "keyBin", "a key in the composer, library open / asset tab open"],
  ["openLibrary", "openTranscript", "opening the library / the transcript tab"],
  ["leaveLibrary", "leaveTranscript", "leaving the library / the transcript tab"],
];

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
// frame that follows the event that acts). Each latency also leaves its phases: the press to the
// acting event, its handlers, the wait for the next frame, and the frame's own work (style,
// layout and paint, from its animation callbacks to the task after it).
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
        const at = performance.now();
        const from = start ?? at;
        let handled = at;
        window.addEventListener(trigger, () => { handled = performance.now(); }, { once: true });
        setTimeout(() => {
          requestAnimationFrame(() => {
            const frame = performance.now();
            hop(() => {
              const end = performance.now();
              bench.phases = { press: at - from, handlers: handled - at, wait: frame - handled, frame: end - frame };
              resolve(end - from);
            });
          });
        }, 0);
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

// The latency of one zoom, with its phases kept beside it.
async function zoomLatency(desktop, figures, selector) {
  figures.zoom.push(await latency(desktop, "click", () => click(desktop, selector)));
  figures.zoomPhases.push(await desktop.run("return window.__bench.phases;"));
}

// One key typed into the composer, from the key to the frame that shows it.
async function composerKey(desktop) {
  const composer = await desktop.element("textarea.composer-input");
  return latency(desktop, "input", () =>
    desktop.command("POST", `/element/${composer}/value`, { text: "a" }),
  );
}

// Whether every card of the library in view shows its still picture.
const STILLS_IN_VIEW = `
  const tab = document.querySelector('.asset-resources').getBoundingClientRect();
  const shown = [...document.querySelectorAll('.motion-card-preview')].filter((picture) => {
    const box = picture.getBoundingClientRect();
    return box.bottom > tab.top && box.top < tab.bottom;
  });
  return shown.length > 0 && shown.every((picture) => picture.dataset.still === 'shown');`;

async function measureLibrary(desktop, figures) {
  const tab = (n) => `.asset-tab:nth-of-type(${n})`;
  const tabLatency = (n) => latency(desktop, "click", () => click(desktop, tab(n)));
  await click(desktop, tab(1));
  await desktop.waitFor("return !!document.querySelector('textarea.composer-input')", { timeoutMs: 60000 });
  for (let i = 0; i < REPEATS; i++) {
    figures.keyBin.push(await composerKey(desktop));
    const opened = Date.now();
    figures.openLibrary.push(await tabLatency(2));
    await desktop.waitFor(STILLS_IN_VIEW, { timeoutMs: 60000 });
    // The window's first opening makes the stills of the cards in view.
    if (i === 0) figures.firstStills.push(Date.now() - opened);
    await desktop.runAsync(IDLE);
    figures.keyLibrary.push(await composerKey(desktop));
    figures.leaveLibrary.push(await tabLatency(1));
    // The transcript tab is opened and left as the library is, each after a key in the composer:
    // a click that takes the focus from the composer costs more than one after another click.
    await composerKey(desktop);
    figures.openTranscript.push(await tabLatency(3));
    await desktop.runAsync(IDLE);
    await composerKey(desktop);
    figures.leaveTranscript.push(await tabLatency(1));
  }
}

async function measureEditor(desktop, figures) {
  await desktop.run(INSTALL);
  if (LIBRARY_ONLY) return measureLibrary(desktop, figures);
  if (ONLY === "zoom") {
    for (let i = 0; i < REPEATS; i++) {
      await zoomLatency(desktop, figures, ZOOM_IN);
      await zoomLatency(desktop, figures, ZOOM_OUT);
    }
    return;
  }
  // Idle refreshes: nothing changes while the window stands.
  await desktop.run("window.__bench.refreshWork.length = 0; return true;");
  await new Promise((resolve) => setTimeout(resolve, IDLE_SECONDS * 1000));
  const work = await desktop.run("return window.__bench.refreshWork;");
  assert.ok(work.length > 0, "refreshes were answered");
  figures.refresh.push(median(work));

  // Playback from the start, pressed with a real click.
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

  for (let i = 0; i < REPEATS; i++) {
    await zoomLatency(desktop, figures, ZOOM_IN);
    await zoomLatency(desktop, figures, ZOOM_OUT);
    const clip = i % 2 ? '.video-row [data-clip-id]:nth-child(2)' : '.video-row [data-clip-id]';
    figures.select.push(await latency(desktop, "click", () => click(desktop, clip)));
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

async function measure(kind, home, figures, binary) {
  const started = Date.now();
  const desktop = await openDesktop({ home, binary });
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
    if (kind !== "empty" && !START_ONLY) await measureEditor(desktop, figures);
    assert.equal(await desktop.run("return document.readyState;"), "complete");
  } finally {
    await desktop.close();
  }
}

function emptyFigures() {
  return {
    ...Object.fromEntries(Object.keys(BEFORE).map((name) => [name, []])),
    ...Object.fromEntries(LIBRARY_PAIRS.flatMap(([a, b]) => [[a, []], [b, []]])),
    startFrame: [],
    zoomPhases: [],
    firstStills: [],
  };
}

test("the largest project stays smooth beside a small one", { timeout: 3600 * 1000 }, async () => {
  const folders = {};
  for (const kind of KINDS) {
    folders[kind] = fs.mkdtempSync(path.join(os.tmpdir(), `vantory-smooth-${kind}-`));
    homes.push(folders[kind]);
  }
  const places = [["small", placeSmallProject], ["large", placeLargeProject]];
  for (const [kind, place] of places.filter(([name]) => KINDS.includes(name))) {
    const desktop = await openDesktop({ home: folders[kind] });
    try {
      await desktop.waitForShell();
      await place(desktop, folders[kind]);
    } finally {
      await desktop.close();
    }
  }

  for (const build of BUILDS)
    build.figures = { empty: emptyFigures(), small: emptyFigures(), large: emptyFigures() };
  for (let round = 0; round < ROUNDS; round++) {
    const order = round % 2 ? [...KINDS].reverse() : KINDS;
    for (const build of round % 2 ? [...BUILDS].reverse() : BUILDS)
      for (const kind of order) await measure(kind, folders[kind], build.figures[kind], build.binary);
  }
  for (const build of BUILDS) report(build);
  if (BUILDS.length > 1) compare(BUILDS[0].figures, BUILDS[1].figures);
  for (const { figures } of START_ONLY || LIBRARY_ONLY ? [] : BUILDS)
    for (const kind of ["small", "large"])
      for (const name of ONLY === "zoom" ? ["zoom"] : Object.keys(BEFORE))
        assert.ok(figures[kind][name].length > 0, `${kind} ${name} measured`);
});

// This build's medians beside the baseline's, as ratios.
function compare(baseline, current) {
  console.log("this build / baseline (medians):");
  const library = LIBRARY_PAIRS.flatMap(([a, b]) => [a, b]);
  for (const name of [...Object.keys(BEFORE), "startFrame", ...library])
    for (const kind of ["small", "large", "empty"]) {
      if (!current[kind][name].length) continue;
      const now = median(current[kind][name]);
      const then = median(baseline[kind][name]);
      console.log(`  ${name} ${kind}: ${now.toFixed(3)} / ${then.toFixed(3)} = ${(now / then).toFixed(2)}`);
    }
}

function report({ name: build, figures }) {
  if (build) console.log(`-- ${build}`);
  const ms = (value) => `${value.toFixed(1)} ms`;
  const m = (kind, name) => median(figures[kind][name]);
  if (LIBRARY_ONLY) {
    console.log(`${ROUNDS} rounds, ${REPEATS} alternations per window, small project (medians)`);
    for (const [library, other, text] of LIBRARY_PAIRS) {
      const a = m("small", library);
      const b = m("small", other);
      console.log(`${text}: ${ms(a)} / ${ms(b)}; difference ${((a - b) / (1000 / 60)).toFixed(2)} frames`);
      assert.equal(figures.small[library].length, ROUNDS * REPEATS, `${library} measured`);
      assert.equal(figures.small[other].length, ROUNDS * REPEATS, `${other} measured`);
    }
    console.log(
      `the window's first opening of the library to the stills of the cards in view: ${ms(m("small", "firstStills"))}`,
    );
    assert.equal(figures.small.firstStills.length, ROUNDS, "firstStills measured");
    console.log(JSON.stringify(Object.fromEntries([...LIBRARY_PAIRS.flatMap(([a, b]) => [[a, figures.small[a]], [b, figures.small[b]]]), ["firstStills", figures.small.firstStills]])));
    return;
  }
  if (START_ONLY) {
    const large = m("large", "startToIdle");
    const empty = m("empty", "startToIdle");
    console.log(`${ROUNDS} rounds, start-up only (medians)`);
    console.log(
      `start to idle: large ${ms(large)}, empty ${ms(empty)}; large/empty ${(large / empty).toFixed(2)}`,
    );
    console.log(
      `longest frame from the page's first script to idle: large ${ms(m("large", "startFrame"))}, ` +
        `empty ${ms(m("empty", "startFrame"))}; target 200 ms`,
    );
    console.log(JSON.stringify({ empty: figures.empty, large: figures.large }));
    for (const kind of KINDS)
      for (const name of ["startToIdle", "startFrame"])
        assert.equal(figures[kind][name].length, ROUNDS, `${kind} ${name} measured`);
    return;
  }
  const line = (name, unit, large, small, before) =>
    console.log(
      `${name}: large ${unit(large)}, small ${unit(small)}, large/small ${(large / small).toFixed(2)}` +
        (before ? `; before: ${before}` : ""),
    );
  const beforeText = (name) => {
    const { large, small, empty } = BEFORE[name];
    const base = small ?? empty;
    return `large ${large}` + (base !== null && base !== undefined ? `, ${small ? "small" : "empty"} ${base}` : "");
  };
  console.log(`${ROUNDS} rounds, ${REPEATS} inputs of each kind per window (medians)`);
  const latencies = ONLY === "zoom" ? ["zoom"] : ["zoom", "select", "transcriptTab", "searchClear", "binTab"];
  if (ONLY !== "zoom") {
    line("main-thread work per idle refresh", ms, m("large", "refresh"), m("small", "refresh"), beforeText("refresh"));
    line("video seconds per wall second", (v) => v.toFixed(3), m("large", "playback"), m("small", "playback"),
      beforeText("playback"));
  }
  for (const name of latencies) {
    const large = m("large", name);
    const small = m("small", name);
    line(`${name} latency`, ms, large, small, beforeText(name));
    console.log(
      `  ${name}: large - small = ${ms(large - small)} = ${((large - small) / (1000 / 60)).toFixed(2)} frames; ` +
        `before ${BEFORE[name].large - BEFORE[name].small} ms = ${((BEFORE[name].large - BEFORE[name].small) / (1000 / 60)).toFixed(1)} frames; ` +
        `large now/before ${(large / BEFORE[name].large).toFixed(3)}`,
    );
  }
  for (const kind of ["large", "small"]) {
    const phases = figures[kind].zoomPhases;
    const part = (name) => ms(median(phases.map((phase) => phase[name])));
    console.log(
      `  zoom phases, ${kind}: press to click ${part("press")}, handlers ${part("handlers")}, ` +
        `wait for the frame ${part("wait")}, the frame's work ${part("frame")}`,
    );
  }
  if (ONLY !== "zoom") {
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
}
