import { describe, expect, test } from "vitest";

import { interpolate_keyframes, scene_easing } from "./scene_animation";
import { validate_scene, type SceneElement } from "./scene_schema";

function element(fields: Record<string, unknown>): SceneElement {
  return validate_scene({ name: "s", elements: [{ id: "e", type: "rect", ...fields }] })
    .elements[0];
}

describe("scene_easing", () => {
  test.each([
    ["linear", 0.5, 0.5],
    ["ease-in", 0.5, 0.125],
    ["ease-out", 0.5, 0.875],
    ["ease-in-out", 0.25, 0.0625],
    ["ease-in-out", 0.75, 0.9375],
    ["spring", 0.5, 1 - Math.exp(-3.5) * Math.cos(5.5)],
  ] as const)("%s at %d", (easing, u, expected) => {
    expect(scene_easing(u, easing)).toBeCloseTo(expected, 12);
  });

  test("holds the ends whatever the curve", () => {
    for (const easing of ["linear", "ease-in", "ease-out", "ease-in-out", "spring"] as const) {
      expect([scene_easing(-0.5, easing), scene_easing(0, easing)]).toEqual([0, 0]);
      expect([scene_easing(1, easing), scene_easing(3, easing)]).toEqual([1, 1]);
    }
  });
});

describe("interpolate_keyframes", () => {
  test("one keyframe eases out from the base value and then holds", () => {
    const moving = element({ x: 20, y: 7, keyframes: [{ time: 2, values: { x: 100 } }] });
    const at = (t: number) => interpolate_keyframes(moving, t);
    expect(at(0).x).toBe(20);
    expect(at(1).x).toBeCloseTo(20 + 80 * 0.875, 12);
    expect(at(2).x).toBe(100);
    expect(at(9).x).toBe(100);
    for (const t of [0, 1, 3]) expect(at(t)).toMatchObject({ y: 7, opacity: 1, reveal: 1 });
  });

  test("each property walks only the keyframes that set it", () => {
    const moving = element({
      keyframes: [
        { time: 1, easing: "linear", values: { x: 10 } },
        { time: 2, easing: "linear", values: { y: 50 } },
        { time: 3, easing: "linear", values: { x: 30 } },
      ],
    });
    const at = (t: number) => interpolate_keyframes(moving, t);
    expect([at(0.5).x, at(0.5).y]).toEqual([5, 12.5]);
    expect([at(2).x, at(2).y]).toEqual([20, 50]);
    expect([at(2.5).x, at(2.5).y]).toEqual([25, 50]);
  });

  test("a keyframe before the element's start jumps to its value", () => {
    const late = element({ start: 3, keyframes: [{ time: 1, values: { x: 40 } }] });
    expect(interpolate_keyframes(late, 0.5).x).toBe(0);
    expect(interpolate_keyframes(late, 3).x).toBe(40);
  });

  test("animates a number's value from its own", () => {
    const counter = validate_scene({
      name: "s",
      elements: [
        {
          id: "n",
          type: "number",
          value: 10,
          keyframes: [{ time: 2, easing: "linear", values: { value: 30 } }],
        },
      ],
    }).elements[0];
    expect(interpolate_keyframes(counter, 1).value).toBe(20);
    expect(interpolate_keyframes(element({}), 1).value).toBe(0);
  });

  test("clamps what a keyframe or a spring carries past its range", () => {
    const bright = element({ keyframes: [{ time: 1, values: { opacity: 1 } }] });
    bright.keyframes[0].values.opacity = 1.5;
    expect(interpolate_keyframes(bright, 2).opacity).toBe(1);
    const springy = element({
      reveal: 0,
      width: 10,
      keyframes: [{ time: 1, easing: "spring", values: { reveal: 1, width: 0 } }],
    });
    // The spring overshoots its target a little after a fifth of its way.
    expect(scene_easing(0.3, "spring")).toBeGreaterThan(1);
    expect(interpolate_keyframes(springy, 0.3)).toMatchObject({ reveal: 1, width: 0 });
  });
});
