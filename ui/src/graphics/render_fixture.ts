// Demo parameters for tests of the drawings: a template's catalog defaults over every schema
// default, with a patch on top, as the parameter rules resolve them.

import type { GraphicItem, GraphicParams, MotionSettings } from "./renderer_params";
import catalog from "./template_catalog.json";

const MOTION: MotionSettings = {
  entrance: "slide",
  easing: "smooth",
  direction: "up",
  enterDuration: 0.65,
  exitDuration: 0.35,
  delay: 0.1,
  stagger: 0.16,
  distance: 36,
  counterDuration: 1.8,
};

export interface ParamsPatch extends Partial<Omit<GraphicParams, "motion" | "items">> {
  motion?: Partial<MotionSettings>;
  items?: Partial<GraphicItem>[];
}

export function template_duration(id: string): number {
  return catalog.find((entry) => entry.id === id)?.duration ?? 5;
}

export function demo_params(id: string, patch: ParamsPatch = {}): GraphicParams {
  const defaults = (catalog.find((entry) => entry.id === id)?.defaults ?? {
    text: id,
  }) as ParamsPatch;
  const merged = { ...defaults, ...patch };
  const items = (merged.items ?? []).map((item) => ({
    label: "",
    detail: "",
    value: 0,
    checked: true,
    ...item,
  }));
  return {
    text: "",
    subtitle: "",
    accent: "#b8f26a",
    theme: "editorial",
    mode: "overlay",
    placement: "auto",
    fontScale: 1,
    radius: 16,
    source: "",
    imageAssetId: "",
    secondImageAssetId: "",
    value: 75,
    from: 0,
    prefix: "",
    suffix: "%",
    decimals: 0,
    overlays: [],
    ...merged,
    items,
    motion: { ...MOTION, ...defaults.motion, ...patch.motion },
  } as GraphicParams;
}
