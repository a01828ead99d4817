// Where a custom scene's elements lie once their own transforms and those of their groups are
// applied. The rasteriser gives every translucent group a layer as large as its content: content
// far larger than the canvas costs gigabytes per frame, and nested layers whose content lies
// outside the canvas make it fail outright. So a scene whose elements may grow far beyond the
// canvas is refused at validation, and an element that lies wholly outside the canvas at a frame
// is not drawn at that frame (it would show nothing there anyway).

import { interpolate_keyframes, type AnimatedValues } from "./scene_animation";
import type { SceneElement } from "./scene_schema";

/** How many times the scene's longer side an element may span at most, groups' scales included. */
export const MAX_EXTENT_FACTOR = 3;

/** An affine map [a b c d e f]: x' = a x + c y + e, y' = b x + d y + f. */
export type Matrix = readonly [number, number, number, number, number, number];

export const IDENTITY: Matrix = [1, 0, 0, 1, 0, 0];

function multiply(m: Matrix, n: Matrix): Matrix {
  return [
    m[0] * n[0] + m[2] * n[1],
    m[1] * n[0] + m[3] * n[1],
    m[0] * n[2] + m[2] * n[3],
    m[1] * n[2] + m[3] * n[3],
    m[0] * n[4] + m[2] * n[5] + m[4],
    m[1] * n[4] + m[3] * n[5] + m[5],
  ];
}

/**
 * The element's own map at its animated values, as the renderer writes it: translate(x y),
 * rotate(rotation) about the anchor, then scale about the anchor.
 */
export function element_matrix(
  element: Pick<SceneElement, "anchorX" | "anchorY">,
  d: AnimatedValues,
): Matrix {
  const px = d.width * element.anchorX;
  const py = d.height * element.anchorY;
  const sx = d.scale * d.scaleX;
  const sy = d.scale * d.scaleY;
  const angle = (d.rotation * Math.PI) / 180;
  const cos = Math.cos(angle);
  const sin = Math.sin(angle);
  // translate(x, y) · translate(px, py) · rotate · scale · translate(-px, -py); the renderer's
  // rotate(r px py) followed by translate(px py) is the same map.
  let m: Matrix = [1, 0, 0, 1, d.x + px, d.y + py];
  m = multiply(m, [cos, sin, -sin, cos, 0, 0]);
  m = multiply(m, [sx, 0, 0, sy, 0, 0]);
  return multiply(m, [1, 0, 0, 1, -px, -py]);
}

export function compose(parent: Matrix, own: Matrix): Matrix {
  return multiply(parent, own);
}

/**
 * True when the box [-margin, w + margin] × [-margin, h + margin] mapped by `m` misses the
 * rectangle [0, width] × [0, height] entirely.
 */
export function box_outside(
  m: Matrix,
  w: number,
  h: number,
  margin: number,
  width: number,
  height: number,
): boolean {
  const { left, top, right, bottom } = mapped_bounds(m, w, h, margin);
  return right < 0 || bottom < 0 || left > width || top > height;
}

/** The left, top, right and bottom of the box [-margin, w + margin] × [-margin, h + margin] mapped by `m`. */
function mapped_bounds(m: Matrix, w: number, h: number, margin: number) {
  let left = Infinity;
  let right = -Infinity;
  let top = Infinity;
  let bottom = -Infinity;
  for (const [x, y] of [
    [-margin, -margin],
    [w + margin, -margin],
    [-margin, h + margin],
    [w + margin, h + margin],
  ]) {
    const cx = m[0] * x + m[2] * y + m[4];
    const cy = m[1] * x + m[3] * y + m[5];
    left = Math.min(left, cx);
    right = Math.max(right, cx);
    top = Math.min(top, cy);
    bottom = Math.max(bottom, cy);
  }
  return { left, top, right, bottom };
}

/** What an element may draw past its box: strokes, arrow heads, glyphs. */
export function drawing_margin(element: SceneElement): number {
  let margin = 16;
  if ("strokeWidth" in element) margin += element.strokeWidth;
  if ("arrowSize" in element) margin += element.arrowSize;
  if ("fontSize" in element) margin += element.fontSize;
  return margin;
}

// The spring easing overshoots its target by at most about 14% of the distance travelled.
const OVERSHOOT = 0.15;

/** The largest value a property can take over the element's life: its base and keyframes. */
function largest(element: SceneElement, key: "width" | "height" | "scale" | "scaleX" | "scaleY") {
  const values = [element[key], ...element.keyframes.map((k) => k.values[key] ?? element[key])];
  const high = Math.max(...values);
  const low = Math.min(...values);
  return high + (high - low) * OVERSHOOT;
}

// Moments at which a scene is measured: these many a second, and every keyframe's own time.
const SAMPLES_PER_SECOND = 10;

// Beyond this many keyframe moments the grid alone is measured, so that a scene of thousands of
// keyframes is checked in about the same time as any other.
const MOST_KEYFRAME_SAMPLES = 400;
// About how many element positions one check computes at most.
const MOST_MEASUREMENTS = 15_000;

function sample_times(elements: readonly SceneElement[]): number[] {
  const times = new Set<number>();
  const keyframe_times = new Set<number>();
  let last = 0;
  let count = 0;
  const walk = (list: readonly SceneElement[]) => {
    for (const element of list) {
      count += 1;
      times.add(element.start);
      for (const keyframe of element.keyframes) {
        keyframe_times.add(keyframe.time);
        last = Math.max(last, keyframe.time);
      }
      last = Math.max(last, Math.min(element.end, element.start + 1));
      if (element.type === "group") walk(element.children);
    }
  };
  walk(elements);
  if (keyframe_times.size <= MOST_KEYFRAME_SAMPLES) for (const t of keyframe_times) times.add(t);
  // After its last keyframe an element holds still; a second past it covers any settling. A
  // scene of many elements over a long time is measured more coarsely, down to once a second,
  // so that the check stays quick enough to run at every edit.
  const rate = Math.max(
    1,
    Math.min(SAMPLES_PER_SECOND, MOST_MEASUREMENTS / Math.max(1, count * (last + 1))),
  );
  for (let k = 0; k <= (last + 1) * rate; k++) times.add(k / rate);
  return [...times];
}

/**
 * The ids of the elements that, at some moment, show on the canvas while reaching further out
 * than one canvas beyond its edges. (An element wholly off the canvas is not drawn then.)
 */
function reaching_too_far(
  elements: readonly SceneElement[],
  scene: { width: number; height: number },
): Set<string> {
  const found = new Set<string>();
  const { width, height } = scene;
  for (const t of sample_times(elements)) {
    const walk = (list: readonly SceneElement[], parent: Matrix) => {
      for (const element of list) {
        if (!(element.start <= t && t < element.end)) continue;
        const d = interpolate_keyframes(element, t);
        const m = compose(parent, element_matrix(element, d));
        if (element.type === "group") {
          walk(element.children, m);
          continue;
        }
        const b = mapped_bounds(m, d.width, d.height, drawing_margin(element));
        const shown = !(b.right < 0 || b.bottom < 0 || b.left > width || b.top > height);
        if (
          shown &&
          (b.left < -width || b.right > 2 * width || b.top < -height || b.bottom > 2 * height)
        )
          found.add(element.id);
      }
    };
    walk(elements, IDENTITY);
  }
  return found;
}

/**
 * One breach per element that may span more than `MAX_EXTENT_FACTOR` times the scene's longer
 * side: its largest box, scaled by its own largest scales and those of every group around it.
 */
export function extent_breaches(
  elements: readonly SceneElement[],
  scene: { width: number; height: number },
): string[] {
  const limit = MAX_EXTENT_FACTOR * Math.max(scene.width, scene.height);
  const breaches: string[] = [];
  const walk = (list: readonly SceneElement[], factor: number) => {
    for (const element of list) {
      const scale = largest(element, "scale");
      const sx = scale * largest(element, "scaleX");
      const sy = scale * largest(element, "scaleY");
      // A group draws only its children; its own box just places its anchor.
      if (element.type === "group") {
        walk(element.children, factor * Math.max(sx, sy));
        continue;
      }
      const span =
        factor * Math.hypot(largest(element, "width") * sx, largest(element, "height") * sy);
      if (span > limit)
        breaches.push(
          `${element.id} 放大后约 ${Math.round(span)} 像素，超过画面长边的 ${MAX_EXTENT_FACTOR} 倍（${limit} 像素）`,
        );
    }
  };
  walk(elements, 1);
  if (breaches.length > 0) return breaches;
  for (const id of reaching_too_far(elements, scene))
    breaches.push(`${id} 显示在画面上时伸出画面边缘超过一个画面的宽度或高度`);
  return breaches;
}
