// The two schema documents the engine ships beside itself, made from the page's own schemas so
// that what agents are told and what the engine accepts never drift apart.

import { z } from "zod";

import { GraphicParamsSchema } from "../src/graphics/graphic_params";
import { AnimationSceneSchema } from "../src/graphics/scene_schema";

export function parameter_schema(): unknown {
  return z.toJSONSchema(GraphicParamsSchema, { io: "input" });
}

export function scene_schema(): unknown {
  return z.toJSONSchema(AnimationSceneSchema, { io: "input" });
}
