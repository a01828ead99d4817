// Lines that draw themselves along their length: a dash as long as the path and an offset that
// shrinks as the progress grows. The length is measured from the path data, never taken from the
// renderer, so that the page and the engine show the same stroke.

import { path_length } from "./path_length";

// Paths repeat from frame to frame, and measuring one means parsing it.
const lengths = new Map<string, number>();
const LENGTH_CACHE_LIMIT = 4096;

export function measured_length(d: string): number {
  const known = lengths.get(d);
  if (known !== undefined) return known;
  const length = path_length(d);
  if (lengths.size >= LENGTH_CACHE_LIMIT) lengths.clear();
  lengths.set(d, length);
  return length;
}

/** Stroke attributes that show the first `progress` share of a path of length `length`. */
export function dash_by_length(length: number, progress: number) {
  return { strokeDasharray: `${length} ${length}`, strokeDashoffset: length * (1 - progress) };
}

/** Stroke attributes that draw the path `d` from its start up to `progress`. */
export function dash_drawn(d: string, progress: number) {
  return dash_by_length(measured_length(d), progress);
}
