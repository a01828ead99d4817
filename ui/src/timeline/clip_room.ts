// Where a new clip may go on a track, and the record of a clip that shows an asset from its start:
// shared by the timeline model and the graphics lane, so that both place clips alike.

import { new_uuid } from "../shared/uuid";
import { clip_end } from "../project/project_view";
import type { Asset, Clip, Timeline, Track } from "../project/project_types";

/** How far two enabled clips of one track may overlap, in seconds. */
export const OVERLAP_TOLERANCE = 0.001;

export { clip_end };

/** True when no enabled clip of `track` overlaps [start, start + length) by more than the
 * tolerance. */
export function track_has_room(
  timeline: Timeline,
  track: Track,
  start: number,
  length: number,
): boolean {
  return !timeline.clips.some(
    (clip) =>
      clip.trackId === track.id &&
      clip.enabled &&
      clip.at < start + length - OVERLAP_TOLERANCE &&
      clip_end(clip) > start + OVERLAP_TOLERANCE,
  );
}

/** A new clip of the first `length` seconds of `asset` at `at` on `track`, labelled with the
 * first 120 characters of the asset's name. */
export function new_asset_clip(asset: Asset, track: Track, at: number, length: number): Clip {
  return {
    id: new_uuid(),
    assetId: asset.id,
    trackId: track.id,
    label: [...asset.name].slice(0, 120).join(""),
    at,
    in: 0,
    out: length,
    enabled: true,
    gain: 1,
    x: 0,
    y: 0,
    scale: 1,
  };
}
