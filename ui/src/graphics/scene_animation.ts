// How a custom scene's element moves: its animated properties at a moment, from its base values
// and its keyframes. Pure functions of the element and the time, so a frame drawn twice, on the
// page or by the engine, is the same frame.

import type { SceneEasing, SceneElement } from "./scene_schema";

/** The properties a keyframe may animate. */
export const ANIMATED_PROPERTIES = [
  "x",
  "y",
  "width",
  "height",
  "rotation",
  "scale",
  "scaleX",
  "scaleY",
  "opacity",
  "reveal",
  "value",
] as const;

export type AnimatedProperty = (typeof ANIMATED_PROPERTIES)[number];
export type AnimatedValues = Record<AnimatedProperty, number>;

/** The eased fraction of an interval that is `u` done. */
export function scene_easing(u: number, easing: SceneEasing): number {
  if (u <= 0) return 0;
  if (u >= 1) return 1;
  switch (easing) {
    case "ease-in":
      return u ** 3;
    case "ease-out":
      return 1 - (1 - u) ** 3;
    case "ease-in-out":
      return u < 0.5 ? 4 * u ** 3 : 1 - (2 - 2 * u) ** 3 / 2;
    case "spring":
      return 1 - Math.exp(-7 * u) * Math.cos(11 * u);
    case "linear":
      return u;
  }
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

/**
 * The element's animated properties at time `t` (seconds). Each property eases from its base
 * value towards each keyframe that sets it in turn and holds the last one's value.
 */
export function interpolate_keyframes(element: SceneElement, t: number): AnimatedValues {
  const base: AnimatedValues = {
    x: element.x,
    y: element.y,
    width: element.width,
    height: element.height,
    rotation: element.rotation,
    scale: element.scale,
    scaleX: element.scaleX,
    scaleY: element.scaleY,
    opacity: element.opacity,
    reveal: element.reveal,
    value: element.type === "number" ? element.value : 0,
  };
  const values = { ...base };
  for (const property of ANIMATED_PROPERTIES) {
    const frames = element.keyframes.filter((k) => k.values[property] !== undefined);
    if (frames.length === 0) continue;
    let previous = { time: Math.min(element.start, frames[0].time), value: base[property] };
    let value = previous.value;
    for (const frame of frames) {
      const target = frame.values[property] as number;
      if (t < frame.time) {
        const u =
          frame.time === previous.time
            ? 0
            : Math.max(0, (t - previous.time) / (frame.time - previous.time));
        value = previous.value + (target - previous.value) * scene_easing(u, frame.easing);
        break;
      }
      previous = { time: frame.time, value: target };
      value = target;
    }
    values[property] = value;
  }
  values.opacity = clamp(values.opacity, 0, 1);
  values.reveal = clamp(values.reveal, 0, 1);
  for (const property of ["width", "height", "scale", "scaleX", "scaleY"] as const)
    values[property] = Math.max(0, values[property]);
  return values;
}
