// The clip record tests build timelines from: `length` seconds of the video asset "vid" at `at`
// on V1, full gain, unmoved and unscaled, unless `extra` says otherwise.

import type { Clip } from "./project_types";

export function test_clip(id: string, at: number, length: number, extra: Partial<Clip> = {}): Clip {
  return {
    id,
    assetId: "vid",
    trackId: "v1",
    label: id,
    at,
    in: 0,
    out: length,
    enabled: true,
    gain: 1,
    x: 0,
    y: 0,
    scale: 1,
    ...extra,
  };
}
