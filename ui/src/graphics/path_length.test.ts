import { describe, expect, test } from "vitest";

import { path_length } from "./path_length";

/** A cubic Bézier's length by a very fine polyline, to hold the subdivision against. */
function fine_cubic(p: number[]): number {
  const at = (t: number, a: number, b: number, c: number, d: number) =>
    (1 - t) ** 3 * a + 3 * (1 - t) ** 2 * t * b + 3 * (1 - t) * t * t * c + t ** 3 * d;
  let total = 0;
  let previous = [p[0], p[1]];
  const steps = 200_000;
  for (let index = 1; index <= steps; index += 1) {
    const t = index / steps;
    const point = [at(t, p[0], p[2], p[4], p[6]), at(t, p[1], p[3], p[5], p[7])];
    total += Math.hypot(point[0] - previous[0], point[1] - previous[1]);
    previous = point;
  }
  return total;
}

// ∫ sqrt(a² + u²) du, for the quadratic below whose speed is sqrt(100² + (200 − 400t)²).
const primitive = (a: number, u: number) =>
  (u / 2) * Math.hypot(a, u) + ((a * a) / 2) * Math.log(u + Math.hypot(a, u));
const QUADRATIC = (primitive(100, 200) - primitive(100, 0)) / 200;
// Half the perimeter of the ellipse with semi-axes 2 and 1.
const HALF_ELLIPSE = 9.688448220547675 / 2;

describe("path_length", () => {
  test.each([
    ["a line", "M0 0 L30 40", 50],
    ["lines and a close back to the start", "M0 0 H10 V10 H0 Z", 40],
    ["relative lines", "m10 10 l3 4 l3 4", 10],
    ["implicit lines after a move", "M0 0 3 4 6 8", 10],
    ["implicit relative lines after a relative move", "m0 0 3 4 3 4", 10],
    ["compact numbers", "M0,0L3e1,4e1", 50],
    ["numbers run together", "M0 0L.5.5", Math.SQRT1_2],
    ["a relative move after a close starts at the subpath", "M10 0 h10 z m0 0 h5", 25],
    ["a half circle", "M0 0 A50 50 0 0 1 100 0", 50 * Math.PI],
    ["a full circle from two arcs", "M-50 0 a50 50 0 1 0 100 0 a50 50 0 1 0 -100 0", 100 * Math.PI],
    ["a large arc the short way round", "M0 0 A50 50 0 1 1 50 50", 1.5 * 50 * Math.PI],
    ["an arc whose radii are too small", "M0 0 A1 1 0 0 1 100 0", 50 * Math.PI],
    ["arc flags written without separators", "M0 0a25 25 0 0150 0", 25 * Math.PI],
    ["an arc with a zero radius is a line", "M0 0 A0 10 0 0 1 30 40", 50],
    ["an arc to its own start draws nothing", "M5 5 A10 10 0 0 1 5 5", 0],
    ["half an ellipse", "M-2 0 A2 1 0 0 1 2 0", HALF_ELLIPSE],
    ["half a rotated ellipse", "M0 -2 A2 1 90 0 1 0 2", HALF_ELLIPSE],
    ["a straight cubic", "M0 0 C10 0 20 0 30 0", 30],
    ["a quadratic", "M0 0 Q50 100 100 0", QUADRATIC],
    [
      "a smooth quadratic reflects the last control point",
      "M0 0 Q50 100 100 0 T200 0",
      2 * QUADRATIC,
    ],
    [
      "a smooth cubic reflects the last control point",
      "M0 0 C0 10 10 10 10 0 S20 -10 20 0",
      2 * fine_cubic([0, 0, 0, 10, 10, 10, 10, 0]),
    ],
    ["a smooth cubic after a line starts from the current point", "M0 0 L10 0 S20 0 20 0", 20],
  ])("%s", (_name, d, expected) => {
    expect(path_length(d)).toBeCloseTo(expected, 6);
  });

  test("curves keep within a millionth of their true length", () => {
    for (const p of [
      [0, 0, 100, 200, 300, -100, 400, 100],
      [0, 0, 400, 0, 0, 400, 400, 400],
      // A cusp: the curve doubles back on itself.
      [0, 0, 300, 100, -200, 100, 100, 0],
    ]) {
      const d = `M${p[0]} ${p[1]} C${p.slice(2).join(" ")}`;
      expect(Math.abs(path_length(d) / fine_cubic(p) - 1)).toBeLessThan(1e-6);
    }
  });

  test.each([
    ["stops at a command missing its numbers", "M0 0 L10 0 L5", 10],
    ["stops at a stray character", "M0 0 L10 0 x L10 10", 10],
    ["stops at numbers after a close", "M0 0 L10 0 Z 5 5", 20],
    ["draws nothing without an opening move", "L10 10", 0],
    ["draws nothing for empty data", "", 0],
  ])("%s", (_name, d, expected) => {
    expect(path_length(d)).toBeCloseTo(expected, 9);
  });
});
