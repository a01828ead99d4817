// The pure timeline model of the page: every edit computes a complete new Timeline from the old
// one and never changes its input, and `normalize_timeline_edit` applies the core's rules before a
// timeline is sent, so that a save the store would refuse is caught here with the same limits
// (shortest clip, frame grid, 1 ms overlap tolerance on a track, 24 hours).

import { place_graphic_on_timeline } from "./graphic_placement";
import { new_uuid } from "../shared/uuid";
import { clip_end, new_asset_clip, OVERLAP_TOLERANCE, track_has_room } from "./clip_room";
import { playable_duration } from "../project/project_view";
import type { Asset, Caption, Clip, Timeline, Track, TrackKind } from "../project/project_types";

export type * from "../project/project_types";
export { clip_end, OVERLAP_TOLERANCE } from "./clip_room";
export {
  default_timeline,
  playable_duration,
  project_timeline_view,
} from "../project/project_view";

/** Shortest clip and shortest split part, in seconds. */
export const SHORTEST_CLIP = 0.04;
/** Longest clip and longest timeline, in seconds (24 hours). */
export const LONGEST_TIMELINE = 86400;
/** Length given to a still image when it is placed. */
export const IMAGE_PLACEMENT_SECONDS = 5;

const EPSILON = 1e-9;
const KEEP_RANGE_EPSILON = 1e-8;

export const REASON_ADD_MEDIA = "添加素材到时间轴";
export const REASON_ADD_GRAPHIC = "加入 MG 素材";
export const REASON_ADD_IN_ORDER = "顺序加入素材";

export function snap_to_frame(time: number, fps: number): number {
  return Math.round(time * fps) / fps;
}

/** The shortest clip on the frame grid: 0.04 s rounded up to whole frames. */
export function min_clip_length(fps: number): number {
  return Math.ceil(SHORTEST_CLIP * fps) / fps;
}

function is_graphic_asset(asset: Asset | undefined): boolean {
  return asset?.graphic !== undefined && asset.graphic !== null;
}

function is_motion_engine(asset: Asset | undefined): boolean {
  return asset?.graphic?.engine === "remotion";
}

// ---------------------------------------------------------------------------------------------
// The check before a save.

/** A timeline the page refuses to send; the message is what the user reads. */
export class TimelineCheckError extends Error {}

type Issues = string[];
type Reader = Record<string, unknown>;

const characters = (text: string) => [...text].length;

function is_record(value: unknown): value is Reader {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function finite(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

function absent(value: unknown): boolean {
  return value === undefined || value === null;
}

function read_text(
  issues: Issues,
  path: string,
  value: unknown,
  min: number,
  max: number,
): string | undefined {
  if (typeof value !== "string") {
    issues.push(`${path}: expected text`);
    return undefined;
  }
  const length = characters(value);
  if (length < min || length > max) issues.push(`${path}: expected ${min} to ${max} characters`);
  return value;
}

function read_number(
  issues: Issues,
  path: string,
  value: unknown,
  accept: (number: number) => boolean,
  expectation: string,
): number {
  if (!finite(value) || !accept(value)) issues.push(`${path}: expected ${expectation}`);
  return value as number;
}

function read_whole(issues: Issues, path: string, value: unknown, min: number, max: number) {
  return read_number(
    issues,
    path,
    value,
    (number) => Number.isInteger(number) && number >= min && number <= max,
    `a whole number from ${min} to ${max}`,
  );
}

function read_boolean(issues: Issues, path: string, value: unknown): boolean {
  if (typeof value !== "boolean") issues.push(`${path}: expected true or false`);
  return value as boolean;
}

function read_list(
  issues: Issues,
  path: string,
  value: unknown,
  min: number,
  max: number,
): unknown[] {
  if (!Array.isArray(value)) {
    issues.push(`${path}: expected a list`);
    return [];
  }
  if (value.length < min || value.length > max)
    issues.push(`${path}: expected ${min} to ${max} entries`);
  return value;
}

function parse_track(issues: Issues, path: string, value: unknown): Track {
  const track = is_record(value) ? value : {};
  if (!is_record(value)) issues.push(`${path}: expected an object`);
  const copy: Track = {
    id: read_text(issues, `${path}.id`, track.id, 1, 80) as string,
    name: read_text(issues, `${path}.name`, track.name, 0, 80) as string,
    kind: track.kind as TrackKind,
    enabled: read_boolean(issues, `${path}.enabled`, track.enabled),
    muted: read_boolean(issues, `${path}.muted`, track.muted),
  };
  if (track.kind !== "video" && track.kind !== "audio")
    issues.push(`${path}.kind: expected "video" or "audio"`);
  if (!absent(track.role)) {
    if (track.role !== "graphics") issues.push(`${path}.role: expected "graphics"`);
    copy.role = "graphics";
  }
  return copy;
}

function parse_clip(issues: Issues, path: string, value: unknown): Clip {
  const clip = is_record(value) ? value : {};
  if (!is_record(value)) issues.push(`${path}: expected an object`);
  const range = (key: string, low: number, high: number) =>
    read_number(
      issues,
      `${path}.${key}`,
      clip[key],
      (number) => number >= low && number <= high,
      `a number from ${low} to ${high}`,
    );
  const copy: Clip = {
    id: read_text(issues, `${path}.id`, clip.id, 1, 80) as string,
    assetId: read_text(issues, `${path}.assetId`, clip.assetId, 1, 80) as string,
    trackId: read_text(issues, `${path}.trackId`, clip.trackId, 1, 80) as string,
    label: read_text(issues, `${path}.label`, clip.label, 0, 120) as string,
    at: range("at", 0, LONGEST_TIMELINE),
    in: read_number(issues, `${path}.in`, clip.in, (n) => n >= 0, "a number of at least 0"),
    out: read_number(issues, `${path}.out`, clip.out, (n) => n > 0, "a number above 0"),
    enabled: read_boolean(issues, `${path}.enabled`, clip.enabled),
    gain: range("gain", 0, 1),
    x: range("x", -1, 1),
    y: range("y", -1, 1),
    scale: range("scale", 0.05, 2),
  };
  for (const key of ["fadeIn", "fadeOut"] as const) {
    if (absent(clip[key])) continue;
    copy[key] = read_number(issues, `${path}.${key}`, clip[key], (n) => n >= 0, "at least 0");
  }
  return copy;
}

function parse_caption(issues: Issues, path: string, value: unknown): Caption {
  const caption = is_record(value) ? value : {};
  if (!is_record(value)) issues.push(`${path}: expected an object`);
  const copy: Caption = {
    id: read_text(issues, `${path}.id`, caption.id, 1, 80) as string,
    start: read_number(issues, `${path}.start`, caption.start, (n) => n >= 0, "at least 0"),
    end: read_number(issues, `${path}.end`, caption.end, (n) => n > 0, "a number above 0"),
    text: read_text(issues, `${path}.text`, caption.text, 0, 2000) as string,
  };
  if (!absent(caption.assetId))
    copy.assetId = read_text(issues, `${path}.assetId`, caption.assetId, 0, Infinity);
  if (!absent(caption.trackId))
    copy.trackId = read_text(issues, `${path}.trackId`, caption.trackId, 1, 80);
  if (!absent(caption.highlight))
    copy.highlight = read_boolean(issues, `${path}.highlight`, caption.highlight);
  if (!absent(caption.highlights)) {
    const list = read_list(issues, `${path}.highlights`, caption.highlights, 0, 20);
    copy.highlights = list.map(
      (text, index) => read_text(issues, `${path}.highlights.${index}`, text, 1, 80) as string,
    );
  }
  return copy;
}

function parse_timeline(value: unknown): Timeline {
  const issues: Issues = [];
  const timeline = is_record(value) ? value : {};
  if (!is_record(value)) issues.push("timeline: expected an object");
  const copy: Timeline = {
    width: read_whole(issues, "width", timeline.width, 16, 4096),
    height: read_whole(issues, "height", timeline.height, 16, 4096),
    fps: read_whole(issues, "fps", timeline.fps, 1, 60),
    tracks: read_list(issues, "tracks", timeline.tracks, 1, 16).map((track, index) =>
      parse_track(issues, `tracks.${index}`, track),
    ),
    clips: read_list(issues, "clips", timeline.clips, 0, 200).map((clip, index) =>
      parse_clip(issues, `clips.${index}`, clip),
    ),
  };
  if (!absent(timeline.captionTrackName)) {
    const name = timeline.captionTrackName;
    if (typeof name !== "string" || characters(name.trim()) < 1 || characters(name.trim()) > 80)
      issues.push("captionTrackName: expected 1 to 80 characters");
    else copy.captionTrackName = name.trim();
  }
  if (!absent(timeline.captions)) {
    copy.captions = read_list(issues, "captions", timeline.captions, 0, 10000).map(
      (caption, index) => parse_caption(issues, `captions.${index}`, caption),
    );
  }
  if (issues.length > 0) throw new TimelineCheckError(`时间轴数据无效：${issues.join("; ")}`);
  return copy;
}

function fail(message: string): never {
  throw new TimelineCheckError(message);
}

/** The copy of `timeline` that may be sent with "setTimeline": only the known fields, fades
 * clamped to their clip, and the store's rules checked in its order. Throws `TimelineCheckError`
 * with the message of the first rule that fails. */
export function normalize_timeline_edit(timeline: unknown, assets: readonly Asset[]): Timeline {
  const copy = parse_timeline(timeline);
  for (const clip of copy.clips) {
    const longest = Math.max(0, clip.out - clip.in);
    if (clip.fadeIn !== undefined) clip.fadeIn = Math.min(clip.fadeIn, longest);
    if (clip.fadeOut !== undefined) clip.fadeOut = Math.min(clip.fadeOut, longest);
  }
  if (copy.width % 2 !== 0 || copy.height % 2 !== 0) fail("画布宽高需为偶数");
  if (copy.tracks.some((track) => track.role === "graphics" && track.kind !== "video"))
    fail("MG 需使用视频轨道");
  const track_ids = new Set(copy.tracks.map((track) => track.id));
  const clip_ids = new Set(copy.clips.map((clip) => clip.id));
  if (track_ids.size !== copy.tracks.length || clip_ids.size !== copy.clips.length)
    fail("轨道或片段 ID 重复");
  const assets_by_id = new Map(assets.map((asset) => [asset.id, asset]));
  const tracks_by_id = new Map(copy.tracks.map((track) => [track.id, track]));
  for (const clip of copy.clips) {
    const asset = assets_by_id.get(clip.assetId);
    const track = tracks_by_id.get(clip.trackId);
    if (!asset || !track) fail("片段引用了不存在的素材或轨道");
    if ((asset.kind === "audio") !== (track.kind === "audio"))
      fail("音频需放到音频轨道，视频和图片需放到视频轨道");
    if (is_motion_engine(asset) && clip.out > (asset.graphic?.duration ?? 0) + OVERLAP_TOLERANCE)
      fail("动画裁剪超出已渲染时长，请先延长动画实例");
    const length = clip.out - clip.in;
    if (
      length < SHORTEST_CLIP ||
      length > LONGEST_TIMELINE ||
      (asset.kind !== "image" && clip.out > asset.duration + OVERLAP_TOLERANCE)
    )
      fail("片段入出点超出素材范围");
  }
  for (const track of copy.tracks) {
    const ordered = copy.clips
      .filter((clip) => clip.trackId === track.id && clip.enabled)
      .sort((a, b) => a.at - b.at);
    for (let i = 1; i < ordered.length; i++) {
      if (ordered[i].at < clip_end(ordered[i - 1]) - OVERLAP_TOLERANCE)
        fail("同一轨道上的片段不能重叠，请放到另一条轨道");
    }
  }
  if (playable_duration(copy) > LONGEST_TIMELINE) fail("时间轴不能超过 24 小时");
  return copy;
}

// ---------------------------------------------------------------------------------------------
// Edits.

/** The new timeline without the tracks that the edit emptied; tracks that were empty before stay.
 * At least one track is kept: the first plain video track, else the first track. */
export function prune_emptied_tracks(next: Timeline, previous: Timeline): Timeline {
  const used_now = new Set(next.clips.map((clip) => clip.trackId));
  const used_before = new Set(previous.clips.map((clip) => clip.trackId));
  let tracks = next.tracks.filter((track) => used_now.has(track.id) || !used_before.has(track.id));
  if (tracks.length === 0 && next.tracks.length > 0) {
    const plain_video = next.tracks.find(
      (track) => track.kind === "video" && track.role !== "graphics",
    );
    tracks = [plain_video ?? next.tracks[0]];
  }
  return { ...next, tracks };
}

function new_track(kind: TrackKind, tracks: readonly Track[]): Track {
  const count = tracks.filter((track) => track.kind === kind).length;
  return {
    id: new_uuid(),
    name: `${kind === "audio" ? "A" : "V"}${count + 1}`,
    kind,
    enabled: true,
    muted: false,
  };
}

export function remove_track(timeline: Timeline, trackId: string): Timeline {
  const tracks = timeline.tracks.filter((track) => track.id !== trackId);
  return {
    ...timeline,
    tracks: tracks.length > 0 ? tracks : [{ ...new_track("video", []), name: "V1" }],
    clips: timeline.clips.filter((clip) => clip.trackId !== trackId),
  };
}

/** The timeline with `clip` cut in two at the playhead (on the frame grid), or null when either
 * part would be shorter than 0.04 s. */
export function split_clip_at_playhead(
  timeline: Timeline,
  clip: Clip,
  playhead: number,
): Timeline | null {
  const cut = snap_to_frame(playhead, timeline.fps);
  const offset = cut - clip.at;
  if (offset < SHORTEST_CLIP || clip.out - clip.in - offset < SHORTEST_CLIP) return null;
  const index = timeline.clips.findIndex((candidate) => candidate.id === clip.id);
  if (index < 0) return null;
  const first: Clip = { ...clip, out: clip.in + offset };
  const second: Clip = { ...clip, id: new_uuid(), at: cut, in: clip.in + offset };
  const clips = [...timeline.clips];
  clips.splice(index, 1, first, second);
  return { ...timeline, clips };
}

/** The clip with one edge moved towards `wanted` (on the frame grid), kept at least
 * `min_clip_length` long, inside its source and clear of its enabled neighbours on the track. */
export function trim_clip_edge(
  timeline: Timeline,
  clip: Clip,
  asset: Asset | undefined,
  edge: "in" | "out",
  wanted: number,
): Clip {
  const shortest = min_clip_length(timeline.fps);
  const end = clip_end(clip);
  const neighbours = clip.enabled
    ? timeline.clips.filter(
        (other) => other.id !== clip.id && other.enabled && other.trackId === clip.trackId,
      )
    : [];
  const target = snap_to_frame(wanted, timeline.fps);
  if (edge === "in") {
    const earliest = Math.max(
      0,
      clip.at - clip.in,
      ...neighbours.filter((other) => other.at < clip.at).map(clip_end),
    );
    const start = Math.max(earliest, Math.min(end - shortest, target));
    return { ...clip, at: start, in: Math.max(0, clip.in + start - clip.at) };
  }
  const next_start = Math.min(
    LONGEST_TIMELINE,
    ...neighbours.filter((other) => other.at >= end - OVERLAP_TOLERANCE).map((other) => other.at),
  );
  let source_limit: number;
  if (is_motion_engine(asset)) source_limit = clip.at + (asset?.graphic?.duration ?? 0) - clip.in;
  else if (!asset || asset.kind === "image") source_limit = LONGEST_TIMELINE;
  else source_limit = clip.at + asset.duration - clip.in;
  const new_end = Math.max(clip.at + shortest, Math.min(source_limit, next_start, target));
  return { ...clip, out: clip.in + new_end - clip.at };
}

/** Every clip cut to [from, to] and moved so that `from` is at 0; clips left shorter than 0.04 s
 * are dropped. Captions are not touched. */
export function keep_marked_range(timeline: Timeline, from: number, to: number): Timeline {
  const clips: Clip[] = [];
  for (const clip of timeline.clips) {
    const start = Math.max(from, clip.at);
    const stop = Math.min(to, clip_end(clip));
    if (stop - start < SHORTEST_CLIP - KEEP_RANGE_EPSILON) continue;
    clips.push({
      ...clip,
      at: start - from,
      in: clip.in + start - clip.at,
      out: clip.in + stop - clip.at,
    });
  }
  return { ...timeline, clips };
}

function is_graphics_clip(
  clip: Clip,
  tracks: ReadonlyMap<string, Track>,
  assets: ReadonlyMap<string, Asset>,
): boolean {
  return (
    tracks.get(clip.trackId)?.role === "graphics" || is_graphic_asset(assets.get(clip.assetId))
  );
}

/** The timeline without the given clips. A gap that deleted clips other than motion graphics
 * leave is closed on every track, and the captions inside it removed, where nothing of the talk
 * is left there: no enabled clip of a video track (motion graphics aside) and no enabled audio
 * clip of an asset that a caption names. Cutting a sentence out of a talk thus closes over a
 * music bed or a title, while deleting what only lay over the talk (the music, a picture) leaves
 * its place empty and moves nothing: closing that gap would pull the talk's later clips and its
 * captions away from what plays beside them. */
export function ripple_delete_clips(
  timeline: Timeline,
  clipIds: readonly string[],
  assets: readonly Asset[],
): Timeline {
  const deleted = new Set(clipIds);
  const tracks = new Map(timeline.tracks.map((track) => [track.id, track]));
  const assets_by_id = new Map(assets.map((asset) => [asset.id, asset]));
  const intervals = timeline.clips
    .filter((clip) => deleted.has(clip.id) && !is_graphics_clip(clip, tracks, assets_by_id))
    .map((clip) => ({ start: clip.at, end: clip_end(clip) }))
    .sort((a, b) => a.start - b.start);
  const merged: { start: number; end: number }[] = [];
  for (const interval of intervals) {
    const last = merged[merged.length - 1];
    if (last && interval.start <= last.end + EPSILON) last.end = Math.max(last.end, interval.end);
    else merged.push({ ...interval });
  }
  const spoken = new Set(
    (timeline.captions ?? []).flatMap((caption) => (caption.assetId ? [caption.assetId] : [])),
  );
  const holds_gap = (clip: Clip) =>
    clip.enabled &&
    (tracks.get(clip.trackId)?.kind === "audio"
      ? spoken.has(clip.assetId)
      : !is_graphics_clip(clip, tracks, assets_by_id));
  const remaining = timeline.clips.filter((clip) => !deleted.has(clip.id) && holds_gap(clip));
  const gaps = merged.filter(
    (gap) =>
      !remaining.some((clip) => overlap(clip.at, clip_end(clip), gap.start, gap.end) > EPSILON),
  );
  const shift = (x: number) =>
    Math.max(
      0,
      x -
        gaps
          .filter((gap) => gap.end <= x + EPSILON)
          .reduce((total, gap) => total + gap.end - gap.start, 0),
    );
  const clips = timeline.clips
    .filter((clip) => !deleted.has(clip.id))
    .map((clip) => ({ ...clip, at: shift(clip.at) }));
  const result: Timeline = { ...timeline, clips };
  if (timeline.captions) {
    result.captions = timeline.captions
      .filter((caption) => !gaps.some((gap) => caption.start < gap.end && caption.end > gap.start))
      .map((caption) => ({ ...caption, start: shift(caption.start), end: shift(caption.end) }));
  }
  return result;
}

function overlap(a_start: number, a_end: number, b_start: number, b_end: number): number {
  return Math.min(a_end, b_end) - Math.max(a_start, b_start);
}

/** The timeline with the given clips and captions moved by `delta` (kept inside 0 .. the limit),
 * optionally to another track of the same kind and role; other enabled clips on the tracks of the
 * moved clips are pushed to the right out of their way, and captions follow the clips they belong
 * to. Returns the same timeline object when nothing moves. */
export function move_selection(
  timeline: Timeline,
  clipIds: readonly string[],
  captionIds: readonly string[],
  delta: number,
  targetTrackId?: string,
): Timeline {
  const moving_clips = new Set(clipIds);
  const moving_captions = new Set(captionIds);
  const moved = timeline.clips.filter((clip) => moving_clips.has(clip.id));
  const captions = timeline.captions ?? [];
  const moved_captions = captions.filter((caption) => moving_captions.has(caption.id));
  if (moved.length === 0 && moved_captions.length === 0) return timeline;

  let target: Track | undefined;
  if (targetTrackId !== undefined && moved.length > 0) {
    const source_id = moved[0].trackId;
    const source = timeline.tracks.find((track) => track.id === source_id);
    const candidate = timeline.tracks.find((track) => track.id === targetTrackId);
    if (
      targetTrackId !== source_id &&
      moved.every((clip) => clip.trackId === source_id) &&
      candidate &&
      source &&
      candidate.kind === source.kind &&
      candidate.role === source.role
    )
      target = candidate;
  }

  const limit =
    moved.length > 0
      ? LONGEST_TIMELINE
      : Math.max(playable_duration(timeline), ...moved_captions.map((caption) => caption.end));
  const earliest = Math.min(
    ...moved.map((clip) => clip.at),
    ...moved_captions.map((caption) => caption.start),
  );
  const latest = Math.max(...moved.map(clip_end), ...moved_captions.map((caption) => caption.end));
  const shift = Math.max(-earliest, Math.min(limit - latest, delta));
  if (Math.abs(shift) < EPSILON && !target) return timeline;

  const clips = timeline.clips.map((clip) =>
    moving_clips.has(clip.id)
      ? { ...clip, at: clip.at + shift, trackId: target ? target.id : clip.trackId }
      : { ...clip },
  );

  // Push aside, track by track, the enabled clips that the moved enabled clips now cover.
  const moved_enabled = clips.filter((clip) => moving_clips.has(clip.id) && clip.enabled);
  for (const track_id of new Set(moved_enabled.map((clip) => clip.trackId))) {
    const blocks = moved_enabled
      .filter((clip) => clip.trackId === track_id)
      .map((clip) => ({ start: clip.at, end: clip_end(clip) }));
    const others = clips
      .filter((clip) => clip.trackId === track_id && clip.enabled && !moving_clips.has(clip.id))
      .sort((a, b) => a.at - b.at);
    let cursor = 0;
    for (const clip of others) {
      const length = clip.out - clip.in;
      let start = Math.max(clip.at, cursor);
      for (let blocked = true; blocked;) {
        blocked = false;
        for (const block of blocks) {
          if (start < block.end - EPSILON && start + length > block.start + EPSILON) {
            start = block.end;
            blocked = true;
          }
        }
      }
      clip.at = start;
      cursor = start + length;
    }
  }

  // Captions follow the clip they mostly lie on when that clip shifted.
  const tracks = new Map(timeline.tracks.map((track) => [track.id, track]));
  const old_by_id = new Map(timeline.clips.map((clip) => [clip.id, clip]));
  const shifts = new Map<string, number>();
  for (const clip of clips) {
    const old = old_by_id.get(clip.id) as Clip;
    if (!clip.enabled || tracks.get(old.trackId)?.role === "graphics") continue;
    if (Math.abs(clip.at - old.at) > EPSILON) shifts.set(clip.id, clip.at - old.at);
  }
  const belongs = (caption: Caption, clip: Clip) =>
    caption.assetId === undefined || caption.assetId === clip.assetId;
  const anchors = timeline.clips.filter(
    (clip) => clip.enabled && tracks.get(clip.trackId)?.role !== "graphics",
  );
  const new_captions = captions.map((caption) => {
    const covering = (clip: Clip) =>
      overlap(caption.start, caption.end, clip.at, clip_end(clip)) > EPSILON;
    const touched = anchors.some(
      (clip) => shifts.has(clip.id) && belongs(caption, clip) && covering(clip),
    );
    if (touched) {
      let anchor: Clip | undefined;
      let best = -Infinity;
      for (const clip of anchors) {
        if (!belongs(caption, clip)) continue;
        const amount = overlap(caption.start, caption.end, clip.at, clip_end(clip));
        if (amount > best) {
          best = amount;
          anchor = clip;
        }
      }
      const anchor_shift = anchor ? shifts.get(anchor.id) : undefined;
      if (anchor_shift !== undefined)
        return { ...caption, start: caption.start + anchor_shift, end: caption.end + anchor_shift };
    }
    if (moving_captions.has(caption.id))
      return { ...caption, start: caption.start + shift, end: caption.end + shift };
    return caption;
  });

  const result: Timeline = { ...timeline, clips };
  if (timeline.captions) result.captions = new_captions;
  return result;
}

/** What a placement gives the host: the new timeline, the new clip and the reason of the save. */
export type Placement = { timeline: Timeline; clip: Clip; reason: string };

function first_free_track(
  timeline: Timeline,
  kind: TrackKind,
  start: number,
  length: number,
): Track | undefined {
  return timeline.tracks.find(
    (track) =>
      track.kind === kind &&
      track.enabled &&
      track.role !== "graphics" &&
      track_has_room(timeline, track, start, length),
  );
}

function media_clip(asset: Asset, track: Track, at: number): Clip {
  return new_asset_clip(
    asset,
    track,
    at,
    asset.kind === "image" ? IMAGE_PLACEMENT_SECONDS : asset.duration,
  );
}

const track_kind_of = (asset: Asset): TrackKind => (asset.kind === "audio" ? "audio" : "video");

/** The timeline with one clip of `asset` at `time`: on the given track when it has the asset's
 * kind, else on the first enabled plain track of that kind with room, else on a new track.
 * Motion-graphic assets go to the graphics lane; that placement may fail with a message. */
export function place_asset_on_timeline(
  timeline: Timeline,
  asset: Asset,
  time: number,
  trackId?: string,
): Placement {
  if (is_graphic_asset(asset)) {
    const placed = place_graphic_on_timeline(timeline, asset, time, trackId);
    return { ...placed, reason: REASON_ADD_GRAPHIC };
  }
  const kind = track_kind_of(asset);
  const start = Math.max(0, snap_to_frame(time, timeline.fps));
  const length = asset.kind === "image" ? IMAGE_PLACEMENT_SECONDS : asset.duration;
  let tracks = timeline.tracks;
  let track =
    trackId !== undefined
      ? tracks.find((candidate) => candidate.id === trackId && candidate.kind === kind)
      : first_free_track(timeline, kind, start, length);
  if (!track) {
    track = new_track(kind, tracks);
    tracks = [...tracks, track];
  }
  const clip = media_clip(asset, track, start);
  return {
    timeline: { ...timeline, tracks, clips: [...timeline.clips, clip] },
    clip,
    reason: REASON_ADD_MEDIA,
  };
}

/** The timeline with every asset that no clip uses appended, in asset order: media at the end of
 * the first plain track of its kind, motion graphics on the graphics lane at 0. */
export function append_unused_assets(timeline: Timeline, assets: readonly Asset[]): Timeline {
  const used = new Set(timeline.clips.map((clip) => clip.assetId));
  let result = timeline;
  for (const asset of assets) {
    if (used.has(asset.id)) continue;
    if (is_graphic_asset(asset)) {
      result = place_graphic_on_timeline(result, asset, 0).timeline;
      continue;
    }
    const kind = track_kind_of(asset);
    let tracks = result.tracks;
    let track = tracks.find(
      (candidate) => candidate.kind === kind && candidate.role !== "graphics",
    );
    if (!track) {
      track = new_track(kind, tracks);
      tracks = [...tracks, track];
    }
    const track_id = track.id;
    const start = Math.max(
      0,
      ...result.clips.filter((clip) => clip.trackId === track_id).map(clip_end),
    );
    result = { ...result, tracks, clips: [...result.clips, media_clip(asset, track, start)] };
  }
  return result;
}
