// Whole renders of 150 frames at 1920×1080 of "signature-takeaways" and "lower-third", each run
// as the program runs the engine (node --expose-gc render.mjs REQUEST.json, a process of its
// own): the median wall time of a few rounds after one not counted. Given a second engine (another
// build's render.mjs), the two take turns, round after round, and the ratio of their medians is
// printed as well.
//   node motion/bench_render.mjs [OTHER_ENGINE]
// The engine is the build's own (VANTORY_MOTION_ENGINE, else dist-motion/render.mjs).

import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const engine = process.env.VANTORY_MOTION_ENGINE ?? path.join(ui, "dist-motion/render.mjs");
const other = process.argv[2];
const ROUNDS = Number(process.env.MOTION_BENCH_ROUNDS ?? 3);
const TEMPLATES = ["signature-takeaways", "lower-third"];

const work = mkdtempSync(path.join(tmpdir(), "motion-render-bench-"));
function request(templateId) {
  const folder = mkdtempSync(path.join(work, `${templateId}-`));
  const file = path.join(folder, "request.json");
  const body = { mode: "frames", templateId, params: {}, width: 1920, height: 1080, fps: 30 };
  writeFileSync(file, JSON.stringify({ ...body, duration: 5, outputDir: folder }));
  return file;
}

// node's options of every engine run of the program (motion_engine_args).
const ENGINE_OPTIONS = ["--expose-gc"];

function seconds_of(script, file) {
  const start = process.hrtime.bigint();
  execFileSync(process.execPath, [...ENGINE_OPTIONS, script, file], { stdio: "ignore" });
  return Number(process.hrtime.bigint() - start) / 1e9;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

try {
  for (const templateId of TEMPLATES) {
    const file = request(templateId);
    const mine = [];
    const theirs = [];
    for (let round = 0; round <= ROUNDS; round++) {
      const a = seconds_of(engine, file);
      const b = other ? seconds_of(other, file) : 0;
      if (round === 0) continue;
      mine.push(a);
      theirs.push(b);
    }
    let line = `${templateId.padEnd(20)} 150 frames  ${median(mine).toFixed(2)} s`;
    if (other)
      line += `  against ${median(theirs).toFixed(2)} s: ${(median(mine) / median(theirs)).toFixed(2)}×`;
    console.log(line);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
