// What the program monitor shows at a time: the material (a template, one asset from the bin or
// the timeline), the layers that are live or about to start, and whether one video element can
// play the whole timeline. Pure, so the player and its tests share one table.

import { clip_end, playable_duration } from "../project/project_view";
import type { Asset, Clip, Timeline, Track } from "../project/project_types";

export type TemplatePreview = { id: string; name: string; duration: number; defaults?: unknown };

export type Material = {
  kind: "template" | "source" | "timeline";
  tracks: Track[];
  clips: Clip[];
  length: number;
};

const STILL_SECONDS = 5;
const STANDBY_SECONDS = 3;

export function is_graphic(asset: Asset | undefined): boolean {
  return asset?.graphic !== undefined && asset.graphic !== null;
}

export function shown_material(
  timeline: Timeline,
  assets: readonly Asset[],
  sourceId: string | undefined,
  template: TemplatePreview | undefined,
): Material {
  if (template) return { kind: "template", tracks: [], clips: [], length: template.duration };
  const source = sourceId ? assets.find((asset) => asset.id === sourceId) : undefined;
  if (source) {
    const length =
      source.kind === "image" ? (source.graphic?.duration ?? STILL_SECONDS) : source.duration;
    return {
      kind: "source",
      tracks: [
        {
          id: "source",
          name: source.name,
          kind: source.kind === "audio" ? "audio" : "video",
          enabled: true,
          muted: false,
        },
      ],
      clips: [
        {
          id: "source",
          assetId: source.id,
          trackId: "source",
          label: source.name,
          at: 0,
          in: 0,
          out: length,
          enabled: true,
          gain: 1,
          x: 0,
          y: 0,
          scale: 1,
        },
      ],
      length,
    };
  }
  return {
    kind: "timeline",
    tracks: timeline.tracks,
    clips: timeline.clips,
    length: playable_duration(timeline),
  };
}

/** The playhead, except that at or past the end the last frame stays on screen. */
export function shown_time(time: number, length: number, fps: number): number {
  if (length > 0 && time >= length) return Math.max(0, length - 1 / (fps > 0 ? fps : 30));
  return time;
}

/** Whether the material can play: it has a length and is not a still image without graphic. */
export function can_play(material: Material, assets: readonly Asset[]): boolean {
  if (material.length <= 0) return false;
  if (material.kind !== "source") return true;
  const asset = assets.find((candidate) => candidate.id === material.clips[0]?.assetId);
  return !(asset?.kind === "image" && !is_graphic(asset));
}

export type Layer = { clip: Clip; track: Track; muted: boolean; standby: boolean };

export type LayerChoice = {
  /** Live and standby layers drawn one by one, in track order. */
  layers: Layer[];
  /** The asset that one source player plays for the whole timeline, when there is one. */
  single?: { assetId: string; clip?: Clip; muted: boolean };
};

export function choose_layers(
  material: Material,
  assets: readonly Asset[],
  time: number,
): LayerChoice {
  const by_id = new Map(assets.map((asset) => [asset.id, asset]));
  const tracks = material.tracks.filter((track) => track.enabled);
  const layers: Layer[] = [];
  for (const track of tracks) {
    for (const clip of material.clips) {
      if (clip.trackId !== track.id || !clip.enabled) continue;
      const live = clip.at <= time && time < clip_end(clip);
      const standby = !live && clip.at > time && clip.at - time <= STANDBY_SECONDS;
      if (live || standby) layers.push({ clip, track, muted: track.muted, standby });
    }
  }
  const video_tracks = tracks.filter((track) => track.kind === "video");
  if (video_tracks.length === 1) {
    const track = video_tracks[0];
    const clips = material.clips.filter((clip) => clip.trackId === track.id && clip.enabled);
    const first = clips[0] ? by_id.get(clips[0].assetId) : undefined;
    if (
      first &&
      first.kind === "video" &&
      !is_graphic(first) &&
      clips.every((clip) => clip.assetId === first.id)
    ) {
      const live = clips.find((clip) => clip.at <= time && time < clip_end(clip));
      return {
        layers: layers.filter((layer) => layer.track.id !== track.id),
        single: { assetId: first.id, clip: live, muted: track.muted },
      };
    }
  }
  return { layers };
}

/** The media time a composite layer shows. */
export function composite_media_time(clip: Clip, time: number): number {
  return Math.max(clip.in, Math.min(clip.out - 1 / 60, clip.in + Math.max(0, time - clip.at)));
}

/** The source player's target media time for a clip. */
export function source_target_time(clip: Clip, time: number): number {
  return Math.max(clip.in, Math.min(clip.out - 1 / 120, clip.in + time - clip.at));
}

/** Whether the single source video may go on from `mediaTime` instead of seeking to `target`.
 * Paused, the picture must show the very frame. Playing, a time that came from the video's own
 * clock was read a render ago, so the video is ahead of it by however long that render took (a
 * loaded machine may take longer than a frame): it plays on unless it fell behind. Any other time
 * while playing (a jump) is met within a quarter second. */
export function source_in_step(
  mediaTime: number,
  target: number,
  playing: boolean,
  followsClock: boolean,
): boolean {
  const ahead = mediaTime - target;
  if (!playing) return Math.abs(ahead) < 0.001;
  return followsClock ? ahead > -0.25 : Math.abs(ahead) < 0.25;
}

export function media_to_timeline_time(clip: Clip, mediaTime: number): number {
  return clip.at + Math.max(0, mediaTime - clip.in);
}

/** Opacity of a layer from its fades. */
export function layer_opacity(clip: Clip, time: number): number {
  const elapsed = time - clip.at;
  const remaining = clip.out - clip.in - elapsed;
  let opacity = 1;
  if (clip.fadeIn) opacity = Math.min(opacity, elapsed / clip.fadeIn);
  if (clip.fadeOut) opacity = Math.min(opacity, remaining / clip.fadeOut);
  return Math.max(0, Math.min(1, opacity));
}

/** The layer's box inside the picture, in percent. */
export function layer_style(clip: Clip): {
  left: string;
  top: string;
  width: string;
  height: string;
} {
  const scale = clip.scale;
  return {
    left: `${((1 - scale) / 2 + clip.x) * 100}%`,
    top: `${((1 - scale) / 2 + clip.y) * 100}%`,
    width: `${scale * 100}%`,
    height: `${scale * 100}%`,
  };
}

/** The largest rectangle of the ratio inside the stage. */
export function fit_picture(
  stage: { width: number; height: number },
  ratio: number,
): { width: number; height: number } {
  if (stage.width <= 0 || stage.height <= 0 || !(ratio > 0)) return { width: 0, height: 0 };
  if (stage.width / stage.height > ratio)
    return { width: stage.height * ratio, height: stage.height };
  return { width: stage.width, height: stage.width / ratio };
}

/** The keys of the layers' media elements, by clip id. A clip keeps the key it had; a clip that
 * comes into view takes the key of one that left on the same track with the same asset, so that
 * a jump to another clip of that source seeks the element already loaded instead of opening a
 * new one, which costs the window a long frame. */
export function layer_keys(
  previous: ReadonlyMap<string, string>,
  layers: readonly Layer[],
): Map<string, string> {
  const keys = new Map<string, string>();
  const taken = new Set<string>();
  for (const layer of layers) {
    const kept = previous.get(layer.clip.id);
    if (kept === undefined) continue;
    keys.set(layer.clip.id, kept);
    taken.add(kept);
  }
  const freed = [...previous].filter(([id, key]) => !keys.has(id) && !taken.has(key));
  for (const layer of layers) {
    if (keys.has(layer.clip.id)) continue;
    const source = `${layer.track.id}\u0000${layer.clip.assetId}`;
    const index = freed.findIndex(([, key]) => key.startsWith(`${source}\u0000`));
    let key = index >= 0 ? freed.splice(index, 1)[0][1] : `${source}\u0000${layer.clip.id}`;
    while (taken.has(key)) key += "+";
    keys.set(layer.clip.id, key);
    taken.add(key);
  }
  return keys;
}
