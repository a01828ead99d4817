// Puts an existing motion-graphic asset onto the graphics lane of a timeline. Graphics tracks stay
// below every other track in the list, so the lane is drawn over the picture.

import { new_uuid } from "../shared/uuid";
import { new_asset_clip, track_has_room } from "./clip_room";
import type { Asset, Clip, Timeline, Track } from "../project/project_types";

/** Seconds of a graphic asset that has no recorded duration. */
const DEFAULT_GRAPHIC_SECONDS = 5;

export const GRAPHICS_TRACK_REQUIRED = "请拖到 MG 轨道，或点击素材上的＋自动加入";

function track_is_free(timeline: Timeline, track: Track, at: number, length: number): boolean {
  return track.role === "graphics" && track.enabled && track_has_room(timeline, track, at, length);
}

/** The timeline with a clip of `asset` at `at` on a graphics track (the given one, else the first
 * free one, else a new one), and that clip. A given track that is not a graphics track fails. */
export function place_graphic_on_timeline(
  timeline: Timeline,
  asset: Asset,
  at: number,
  trackId?: string,
): { timeline: Timeline; clip: Clip } {
  const length = asset.graphic?.duration ?? DEFAULT_GRAPHIC_SECONDS;
  let tracks = timeline.tracks;
  let track: Track | undefined;
  if (trackId !== undefined) {
    track = tracks.find((candidate) => candidate.id === trackId);
    if (!track || track.role !== "graphics") throw new Error(GRAPHICS_TRACK_REQUIRED);
  } else {
    track = tracks.find((candidate) => track_is_free(timeline, candidate, at, length));
    if (!track) {
      const count = tracks.filter((candidate) => candidate.role === "graphics").length;
      track = {
        id: new_uuid(),
        name: `MG ${count + 1}`,
        kind: "video",
        role: "graphics",
        enabled: true,
        muted: true,
      };
      tracks = [...tracks, track];
    }
  }
  tracks = [
    ...tracks.filter((candidate) => candidate.role !== "graphics"),
    ...tracks.filter((candidate) => candidate.role === "graphics"),
  ];
  const fade = asset.graphic?.engine === "remotion" ? 0 : Math.min(0.3, length / 2);
  const clip: Clip = { ...new_asset_clip(asset, track, at, length), fadeIn: fade, fadeOut: fade };
  return { timeline: { ...timeline, tracks, clips: [...timeline.clips, clip] }, clip };
}
