// How the screens read a project document: as assets plus one timeline, whichever schema the
// document has, and the timeline's playable length. Pure functions, shared by every screen.

import type { Asset, Clip, Project, Timeline } from "./project_types";

export function clip_end(clip: Clip): number {
  return clip.at + clip.out - clip.in;
}

export function default_timeline(): Timeline {
  return {
    width: 1920,
    height: 1080,
    fps: 30,
    tracks: [
      { id: "v1", name: "V1", kind: "video", enabled: true, muted: false },
      { id: "a1", name: "A1", kind: "audio", enabled: true, muted: false },
    ],
    clips: [],
  };
}

/** End of the last enabled clip on an enabled track; 0 when there is none. */
export function playable_duration(timeline: Timeline): number {
  const enabled_tracks = new Set(
    timeline.tracks.filter((track) => track.enabled).map((track) => track.id),
  );
  let end = 0;
  for (const clip of timeline.clips) {
    if (clip.enabled && enabled_tracks.has(clip.trackId)) end = Math.max(end, clip_end(clip));
  }
  return end;
}

/** The project as assets plus timeline; a project of the first schema (one source file and a cut
 * list) is viewed as one "source" asset and the default timeline holding its enabled segments. */
export function project_timeline_view(project: Project): { assets: Asset[]; timeline: Timeline } {
  if (project.assets && project.timeline)
    return { assets: project.assets, timeline: project.timeline };
  const media = project.media ?? {};
  const assets: Asset[] = media.path
    ? [
        {
          ...(media as Omit<Asset, "id" | "kind">),
          id: "source",
          kind: "video",
          name: media.name ?? "",
          path: media.path,
          duration: media.duration ?? 0,
        },
      ]
    : [];
  const timeline = default_timeline();
  timeline.width = Math.max(16, media.width || 1920);
  timeline.height = Math.max(16, media.height || 1080);
  timeline.fps = Math.min(60, Math.max(1, Math.round(media.fps || 30)));
  timeline.clips = legacy_segments_to_clips(project.segments ?? []);
  return { assets, timeline };
}

function legacy_segments_to_clips(segments: Project["segments"] & object): Clip[] {
  const clips: Clip[] = [];
  let at = 0;
  for (const segment of segments) {
    if (segment.enabled !== true) continue;
    clips.push({
      id: segment.id,
      assetId: "source",
      trackId: "v1",
      label: segment.label ?? "",
      at,
      in: segment.start,
      out: segment.end,
      enabled: true,
      gain: 1,
      x: 0,
      y: 0,
      scale: 1,
    });
    at += segment.end - segment.start;
  }
  return clips;
}
