import { describe, expect, test } from "vitest";

import {
  exit_factor,
  SMOOTH_SPRING,
  SNAPPY_SPRING,
  spring_natural_length,
  spring_value,
  timed_progress,
} from "./motion_timing";

describe("timed_progress", () => {
  test("is 0 before its start, 1 from its end, and eased between", () => {
    const cases: [string, number, number][] = [
      ["linear", 15, 0.5],
      ["cubic", 15, 0.875],
      ["linear", 0, 0],
      ["cubic", -4, 0],
      ["smooth", 30, 1],
      ["snappy", 31, 1],
    ];
    for (const [easing, frame, expected] of cases)
      expect(
        timed_progress(frame, 30, 0, 1, easing as "linear"),
        `${easing} at ${frame}`,
      ).toBeCloseTo(expected, 12);
  });

  test("a start in seconds shifts the curve by whole frames at the frame rate", () => {
    expect(timed_progress(3, 30, 0.1, 1, "linear")).toBe(0);
    expect(timed_progress(18, 30, 0.1, 1, "linear")).toBeCloseTo(0.5, 12);
  });

  test("the smooth spring is stretched to the entrance and reaches 1 exactly at its end", () => {
    // 0.65 s at 30 fps is 19.5 frames: the last frame before is still short of 1.
    const before = timed_progress(19, 30, 0, 0.65, "smooth");
    expect(before).toBeLessThan(1);
    expect(before).toBeGreaterThan(0.99);
    expect(timed_progress(20, 30, 0, 0.65, "smooth")).toBe(1);
    // The curve only grows on the way.
    let last = 0;
    for (let frame = 0; frame <= 20; frame++) {
      const value = timed_progress(frame, 30, 0, 0.65, "smooth");
      expect(value).toBeGreaterThanOrEqual(last);
      last = value;
    }
  });
});

describe("spring_value", () => {
  test("the smooth spring at 30 fps settles within 0.005 at frame 23, its natural length", () => {
    expect(spring_natural_length(30, SMOOTH_SPRING)).toBe(23);
    expect(Math.abs(1 - spring_value(23, 30, SMOOTH_SPRING))).toBeLessThanOrEqual(0.005);
    expect(Math.abs(1 - spring_value(22, 30, SMOOTH_SPRING))).toBeGreaterThan(0.005);
  });

  test("stretched to a length it is the natural curve scaled, and 1 after that length", () => {
    const natural = spring_natural_length(30, SMOOTH_SPRING);
    expect(spring_value(10, 30, SMOOTH_SPRING, 46)).toBeCloseTo(
      spring_value((10 * natural) / 46, 30, SMOOTH_SPRING),
      12,
    );
    expect(spring_value(47, 30, SMOOTH_SPRING, 46)).toBe(1);
    expect(spring_value(-3, 30, SMOOTH_SPRING)).toBe(spring_value(0, 30, SMOOTH_SPRING));
  });

  test("an underdamped spring overshoots and its natural length waits until it stays settled", () => {
    const bouncy = { damping: 8, stiffness: 170, mass: 0.8 };
    let peak = 0;
    for (let frame = 0; frame < 60; frame++) peak = Math.max(peak, spring_value(frame, 30, bouncy));
    expect(peak).toBeGreaterThan(1.05);
    const natural = spring_natural_length(30, bouncy);
    for (let frame = natural; frame < natural + 20; frame++)
      expect(Math.abs(1 - spring_value(frame, 30, bouncy))).toBeLessThanOrEqual(0.005);
    expect(Math.abs(1 - spring_value(natural - 1, 30, bouncy))).toBeGreaterThan(0.005);
    expect(spring_natural_length(30, SNAPPY_SPRING)).toBeGreaterThan(0);
  });

  test("a fractional frame steps to its own time after the whole frames", () => {
    const a = spring_value(10, 30, SMOOTH_SPRING);
    const b = spring_value(10.5, 30, SMOOTH_SPRING);
    const c = spring_value(11, 30, SMOOTH_SPRING);
    expect(b).toBeGreaterThan(a);
    expect(b).toBeLessThan(c);
  });
});

describe("exit_factor", () => {
  test("fades the picture over the last exitDuration seconds", () => {
    // 40 fps puts whole frames at 4.825 s and 5 s.
    expect(exit_factor(193, 40, 5, 0.35)).toBeCloseTo(0.5, 9);
    expect(exit_factor(200, 40, 5, 0.35)).toBe(0);
    expect(exit_factor(100, 40, 5, 0.35)).toBe(1);
    expect(exit_factor(200, 40, 5, 0)).toBe(1);
  });
});
