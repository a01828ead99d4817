// The engine's frame throughput against resvg alone rasterising the same markup in a loop, on a
// full-size signature template: one worker thread, then the default pool. Needs the built engine
// (npm run build:motion). Prints each time and its ratio to resvg alone (higher is faster).

import { mkdtempSync, rmSync } from "node:fs";
import { availableParallelism, tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const engine = await import(path.join(ui, "dist-motion/render.mjs"));

const FRAMES = Number(process.env.MOTION_BENCH_FRAMES ?? 24);
const job = engine.resolve_job({
  templateId: "signature-kinetic",
  params: {},
  width: 1920,
  height: 1080,
  fps: 24,
  duration: FRAMES / 24,
});
const font = engine.font_options(path.join(ui, "dist-motion/fonts"));

function seconds_of(work) {
  const start = process.hrtime.bigint();
  return Promise.resolve(work()).then(() => Number(process.hrtime.bigint() - start) / 1e9);
}

// The baseline: the same pictures, made by resvg on this thread with the engine's options.
const markup = Array.from({ length: job.frameCount }, (_, frame) =>
  engine.frame_markup(job, frame),
);
// One picture first, so that neither side pays for reading the font files from disk.
engine.rasterise(markup[0], job.width, font);
const resvg_alone = () =>
  seconds_of(() => {
    for (const svg of markup) engine.rasterise(svg, job.width, font);
  });

async function engine_run(workers) {
  const folder = mkdtempSync(path.join(tmpdir(), "motion-bench-"));
  try {
    return await seconds_of(() => engine.render_frames(job, folder, () => {}, workers));
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}
const pool_workers = engine.pool_size(job.frameCount);

// The three take turns, round after round, so that a change in the machine's load touches them
// alike; each keeps its best round.
const ROUNDS = Number(process.env.MOTION_BENCH_ROUNDS ?? 3);
let alone = Infinity;
let one = Infinity;
let pool = Infinity;
for (let round = 0; round < ROUNDS; round++) {
  alone = Math.min(alone, await resvg_alone());
  one = Math.min(one, await engine_run(1));
  pool = Math.min(pool, await engine_run(pool_workers));
}

const row = (name, time) =>
  console.log(`${name.padEnd(28)} ${time.toFixed(2)} s  ${(alone / time).toFixed(2)}× resvg alone`);
console.log(
  `${job.frameCount} frames of signature-kinetic at 1920×1080, ${availableParallelism()} cores`,
);
row("resvg alone", alone);
row("engine, one worker", one);
row(`engine, pool of ${pool_workers}`, pool);
