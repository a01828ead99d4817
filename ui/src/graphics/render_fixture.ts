// Demo parameters for tests of the drawings: a template's catalog content resolved with a patch
// on top, as every caller of the renderer resolves them.

import { resolve_graphic_params, template_by_id, type GraphicParams } from "./graphic_params";

export type ParamsPatch = Record<string, unknown>;

export function template_duration(id: string): number {
  return template_by_id(id).duration;
}

export function demo_params(id: string, patch: ParamsPatch = {}): GraphicParams {
  return resolve_graphic_params(id, patch);
}
