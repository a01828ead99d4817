// The drawn length of SVG path data, in user units. Drawings that reveal a stroke along its
// length set their dashes from this number instead of the `pathLength` attribute, which the
// engine's rasteriser ignores; the page and the exported frames then draw the same dash.
//
// Lines and circular arcs are measured exactly; Bézier curves and elliptical arcs are
// flattened finely enough to stay well within a thousandth of the true length. Like a browser,
// the measure stops at the first malformed command and keeps what came before it.

type Point = { x: number; y: number };

const COMMAND = /[MmLlHhVvCcSsQqTtAaZz]/;
const NUMBER = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?/;
// Numbers each command takes per repetition.
const ARITY: Record<string, number> = {
  m: 2,
  l: 2,
  h: 1,
  v: 1,
  c: 6,
  s: 4,
  q: 4,
  t: 2,
  a: 7,
  z: 0,
};

/** Reads the path data's commands with their numbers, up to the first malformed one. */
function* path_commands(d: string): Generator<{ command: string; values: number[] }> {
  let at = 0;
  const skip_separators = (comma: boolean) => {
    while (at < d.length && /[\s,]/.test(d[at])) {
      if (d[at] === "," && !comma) return;
      at += 1;
    }
  };
  const read_number = (): number | null => {
    skip_separators(true);
    const match = NUMBER.exec(d.slice(at, at + 64));
    if (!match) return null;
    at += match[0].length;
    return Number(match[0]);
  };
  const read_flag = (): number | null => {
    skip_separators(true);
    const flag = d[at];
    if (flag !== "0" && flag !== "1") return null;
    at += 1;
    return flag === "1" ? 1 : 0;
  };
  skip_separators(false);
  let command = "";
  let first = true;
  while (at < d.length) {
    if (COMMAND.test(d[at])) {
      command = d[at];
      at += 1;
      first = true;
    } else if (command === "" || command.toLowerCase() === "z") {
      return;
    }
    const arity = ARITY[command.toLowerCase()];
    if (arity === 0) {
      yield { command, values: [] };
      skip_separators(false);
      continue;
    }
    // Every command but the first after a letter is an implicit repetition: one that opens
    // with a number. A letter with no number at all is malformed.
    const values: number[] = [];
    for (let index = 0; index < arity; index += 1) {
      const arc_flag = command.toLowerCase() === "a" && (index === 3 || index === 4);
      const value = arc_flag ? read_flag() : read_number();
      if (value === null) return;
      values.push(value);
    }
    yield { command, values };
    // An implicit repetition after a move draws lines.
    if (first && command === "M") command = "L";
    else if (first && command === "m") command = "l";
    first = false;
    skip_separators(true);
    if (at < d.length && !COMMAND.test(d[at]) && !NUMBER.test(d.slice(at, at + 64))) return;
  }
}

function distance(a: Point, b: Point): number {
  return Math.hypot(b.x - a.x, b.y - a.y);
}

/** Length of a Bézier curve given by its control points, by recursive subdivision. */
function bezier_length(points: Point[], depth = 0): number {
  const chord = distance(points[0], points[points.length - 1]);
  let polygon = 0;
  for (let index = 1; index < points.length; index += 1)
    polygon += distance(points[index - 1], points[index]);
  // The true length lies between the chord and the control polygon; once they agree closely
  // the weighted mean is accurate to far better than the difference.
  if (polygon - chord <= 1e-6 * Math.max(1, polygon) || depth >= 18) {
    const degree = points.length - 1;
    return (2 * chord + (degree - 1) * polygon) / (degree + 1);
  }
  const left: Point[] = [];
  const right: Point[] = [];
  let level = points;
  while (level.length > 0) {
    left.push(level[0]);
    right.unshift(level[level.length - 1]);
    const next: Point[] = [];
    for (let index = 1; index < level.length; index += 1)
      next.push({
        x: (level[index - 1].x + level[index].x) / 2,
        y: (level[index - 1].y + level[index].y) / 2,
      });
    level = next;
  }
  return bezier_length(left, depth + 1) + bezier_length(right, depth + 1);
}

/** Length of an elliptical arc in endpoint form, after the usual out-of-range corrections. */
function arc_length(
  from: Point,
  rx_in: number,
  ry_in: number,
  rotation_degrees: number,
  large_arc: number,
  sweep: number,
  to: Point,
): number {
  if (from.x === to.x && from.y === to.y) return 0;
  let rx = Math.abs(rx_in);
  let ry = Math.abs(ry_in);
  if (rx === 0 || ry === 0) return distance(from, to);
  const phi = (rotation_degrees * Math.PI) / 180;
  const cos = Math.cos(phi);
  const sin = Math.sin(phi);
  const dx = (from.x - to.x) / 2;
  const dy = (from.y - to.y) / 2;
  const x1 = cos * dx + sin * dy;
  const y1 = -sin * dx + cos * dy;
  // Radii too small to join the end points grow until they just do.
  const lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
  if (lambda > 1) {
    rx *= Math.sqrt(lambda);
    ry *= Math.sqrt(lambda);
  }
  const numerator = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  const denominator = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  let factor = Math.sqrt(Math.max(0, numerator / denominator));
  if (large_arc === sweep) factor = -factor;
  const cx1 = (factor * rx * y1) / ry;
  const cy1 = (-factor * ry * x1) / rx;
  const angle = (ux: number, uy: number, vx: number, vy: number) =>
    Math.atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  const theta = angle(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
  let delta = angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
  if (sweep === 0 && delta > 0) delta -= 2 * Math.PI;
  else if (sweep === 1 && delta < 0) delta += 2 * Math.PI;
  if (Math.abs(rx - ry) <= 1e-12 * Math.max(rx, ry)) return rx * Math.abs(delta);
  // An ellipse's arc has no closed form: Simpson's rule on the speed, which is smooth.
  const steps = 2 * Math.max(16, Math.ceil((Math.abs(delta) / (2 * Math.PI)) * 256));
  const speed = (t: number) => Math.hypot(rx * Math.sin(t), ry * Math.cos(t));
  let sum = speed(theta) + speed(theta + delta);
  for (let index = 1; index < steps; index += 1)
    sum += (index % 2 === 1 ? 4 : 2) * speed(theta + (delta * index) / steps);
  return (Math.abs(delta) / steps / 3) * sum;
}

/** The total length of the path data `d`, as a browser's `getTotalLength()` measures it. */
export function path_length(d: string): number {
  let total = 0;
  let current: Point = { x: 0, y: 0 };
  let start: Point = { x: 0, y: 0 };
  // The last control point of a cubic or quadratic curve, for the smooth forms that reflect it.
  let last_cubic: Point | null = null;
  let last_quadratic: Point | null = null;
  let started = false;
  for (const { command, values: v } of path_commands(d)) {
    const lower = command.toLowerCase();
    const relative = command !== command.toUpperCase();
    // A path must open with a move; anything else draws nothing.
    if (!started && lower !== "m") return 0;
    started = true;
    const point = (x: number, y: number): Point =>
      relative ? { x: current.x + x, y: current.y + y } : { x, y };
    let next = current;
    let cubic: Point | null = null;
    let quadratic: Point | null = null;
    switch (lower) {
      case "m":
        next = point(v[0], v[1]);
        start = next;
        break;
      case "l":
        next = point(v[0], v[1]);
        total += distance(current, next);
        break;
      case "h":
        next = { x: relative ? current.x + v[0] : v[0], y: current.y };
        total += distance(current, next);
        break;
      case "v":
        next = { x: current.x, y: relative ? current.y + v[0] : v[0] };
        total += distance(current, next);
        break;
      case "c": {
        const first = point(v[0], v[1]);
        cubic = point(v[2], v[3]);
        next = point(v[4], v[5]);
        total += bezier_length([current, first, cubic, next]);
        break;
      }
      case "s": {
        const first = last_cubic
          ? { x: 2 * current.x - last_cubic.x, y: 2 * current.y - last_cubic.y }
          : current;
        cubic = point(v[0], v[1]);
        next = point(v[2], v[3]);
        total += bezier_length([current, first, cubic, next]);
        break;
      }
      case "q":
        quadratic = point(v[0], v[1]);
        next = point(v[2], v[3]);
        total += bezier_length([current, quadratic, next]);
        break;
      case "t":
        quadratic = last_quadratic
          ? { x: 2 * current.x - last_quadratic.x, y: 2 * current.y - last_quadratic.y }
          : current;
        next = point(v[0], v[1]);
        total += bezier_length([current, quadratic, next]);
        break;
      case "a":
        next = point(v[5], v[6]);
        total += arc_length(current, v[0], v[1], v[2], v[3], v[4], next);
        break;
      case "z":
        next = start;
        total += distance(current, next);
        break;
    }
    current = next;
    last_cubic = cubic;
    last_quadratic = quadratic;
  }
  return total;
}
