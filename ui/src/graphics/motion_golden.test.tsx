// The markup of five templates at three fixed frames against files kept beside this test. A change
// of a drawing shows here as a changed file; refresh them on purpose with
// UPDATE_GOLDEN=1 npx vitest run src/graphics/motion_golden.test.tsx
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { expect, test } from "vitest";

import { motion_graphic_markup } from "./MotionGraphicRenderer";
import { demo_params, template_duration } from "./render_fixture";

const GOLDEN = path.join(path.dirname(fileURLToPath(import.meta.url)), "golden");
const TEMPLATES = ["bar-chart", "typewriter", "signature-chart", "signature-cause", "motion-wipe"];
// The first frame, mid-entrance and at rest, at 30 fps.
const FRAMES = [0, 12, 90];

test.each(TEMPLATES.flatMap((id) => FRAMES.map((frame) => [id, frame] as const)))(
  "%s at frame %i",
  (id, frame) => {
    const props = {
      templateId: id,
      params: demo_params(id, { mode: "full" }),
      frame,
      fps: 30,
      width: 1920,
      height: 1080,
      duration: template_duration(id),
      uid: "golden",
    };
    const markup = motion_graphic_markup(props);
    expect(motion_graphic_markup(props)).toBe(markup);
    const file = path.join(GOLDEN, `${id}-${frame}.svg`);
    if (process.env.UPDATE_GOLDEN === "1") {
      mkdirSync(GOLDEN, { recursive: true });
      writeFileSync(file, `${markup}\n`);
    }
    expect(`${markup}\n`).toBe(readFileSync(file, "utf8"));
  },
);
