// Time to produce one frame's SVG markup at 1920×1080, per drawing family: every template of
// the family rendered at every frame of its timeline at 30 fps, as the motion engine asks for
// them. It prints the median and the 95th percentile per family; it asserts no time.

import { expect, test } from "vitest";

import { resolve_graphic_params } from "../../src/graphics/graphic_params";
import { motion_graphic_markup, template_family } from "../../src/graphics/MotionGraphicRenderer";
import catalog from "../../src/graphics/template_catalog.json";

const FPS = 30;

function percentile(sorted: number[], share: number): number {
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * share))];
}

test("markup time per frame by family at 1920×1080", () => {
  const times = new Map<string, number[]>();
  const sizes = new Map<string, number[]>();
  for (const pass of ["warm-up", "measure"]) {
    for (const entry of catalog) {
      const family = template_family(entry.id)!;
      const params = resolve_graphic_params(entry.id, {});
      const frames = Math.round(entry.duration * FPS);
      for (let frame = 0; frame < frames; frame++) {
        const start = performance.now();
        const markup = motion_graphic_markup({
          templateId: entry.id,
          params,
          frame,
          fps: FPS,
          width: 1920,
          height: 1080,
          duration: entry.duration,
          uid: "bench",
        });
        const elapsed = performance.now() - start;
        if (pass === "warm-up") continue;
        if (!times.has(family)) (times.set(family, []), sizes.set(family, []));
        times.get(family)!.push(elapsed);
        sizes.get(family)!.push(markup.length);
      }
    }
  }
  const rows = Array.from(times, ([family, values]) => {
    const sorted = [...values].sort((a, b) => a - b);
    const characters = sizes.get(family)!.sort((a, b) => a - b);
    return {
      family,
      frames: values.length,
      "median ms": Number(percentile(sorted, 0.5).toFixed(3)),
      "p95 ms": Number(percentile(sorted, 0.95).toFixed(3)),
      "median characters": percentile(characters, 0.5),
    };
  });
  console.table(rows);
  expect(rows).toHaveLength(4);
});
