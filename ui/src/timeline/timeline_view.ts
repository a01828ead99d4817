// The timeline editor's view arithmetic: zoom limits and the zoom slider, the ruler's tick
// spacing and labels, snapping, the rows' geometry, the marquee's hit test and the in/out marks.
// Pure functions, so the editor's drawing and its gestures share one set of rules.

import {
  clip_end,
  min_clip_length,
  playable_duration,
  SHORTEST_CLIP,
  snap_to_frame,
} from "./timeline_model";
import type { Caption, Clip, Timeline, Track } from "../project/project_types";

/** Width of the track head column; time t lies at HEAD_WIDTH + t × zoom in content coordinates. */
export const HEAD_WIDTH = 88;
export const ZOOM_MIN = 0.1;
export const ZOOM_MAX = 2400;
export const ZOOM_DEFAULT = 12;
export const ZOOM_STEP = 1.5;
export const ZOOM_STORAGE_KEY = "vantory.timelineZoom";
export const VIDEO_ROW_HEIGHT = 80;
export const AUDIO_ROW_HEIGHT = 64;
export const CAPTION_ROW_HEIGHT = 40;
export const RULER_HEIGHT = 28;
/** Snap distance in pixels. */
export const SNAP_PIXELS = 6;
/** A pointer must travel this far (or the view scroll this far) before a press is a drag. */
export const DRAG_THRESHOLD = 3;
export const DOUBLE_CLICK_MS = 400;
export const AUTO_SCROLL_STEP = 12;
export const HINT_MS = 3500;
export const NAME_LIMIT = 80;

export function clamp_zoom(zoom: number): number {
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, zoom));
}

/** The zoom stored by an earlier session; a missing or out-of-range value gives the default. */
export function parse_stored_zoom(text: string | null): number {
  if (text === null || text.trim() === "") return ZOOM_DEFAULT;
  const value = Number(text);
  if (!Number.isFinite(value) || value < ZOOM_MIN || value > ZOOM_MAX) return ZOOM_DEFAULT;
  return value;
}

const ZOOM_SPAN = Math.log(ZOOM_MAX / ZOOM_MIN);

export function zoom_to_slider(zoom: number): number {
  return Math.round((100 * Math.log(clamp_zoom(zoom) / ZOOM_MIN)) / ZOOM_SPAN);
}

export function slider_to_zoom(position: number): number {
  return clamp_zoom(ZOOM_MIN * Math.pow(ZOOM_MAX / ZOOM_MIN, position / 100));
}

/** The zoom that shows the whole timeline in a viewport (800 px before layout). */
export function fit_zoom(viewportWidth: number, duration: number): number {
  const width = viewportWidth > 0 ? viewportWidth : 800;
  return clamp_zoom((width - HEAD_WIDTH - 32) / Math.max(1, duration));
}

/** The view position that keeps `anchor` (pixels from the scroll area's left edge) on the same
 * time when the zoom changes from `from` to `to`. */
export function anchored_scroll(scrollLeft: number, anchor: number, from: number, to: number) {
  const time = (scrollLeft + anchor - HEAD_WIDTH) / from;
  return HEAD_WIDTH + time * to - anchor;
}

/** The anchor of a zoom without a pointer: the playhead's place in the view, kept away from the
 * edges. */
export function playhead_anchor(
  time: number,
  zoom: number,
  scrollLeft: number,
  viewportWidth: number,
): number {
  const position = HEAD_WIDTH + time * zoom - scrollLeft;
  const low = HEAD_WIDTH + 24;
  const high = Math.max(low, viewportWidth - 24);
  return Math.min(high, Math.max(low, position));
}

export type RulerSpacing = {
  /** Frame mode: spacings count frames; otherwise seconds. */
  frameMode: boolean;
  major: number;
  minor: number;
  ticksPerMajor: number;
  /** Seconds between two ticks. */
  minorSeconds: number;
};

const SECOND_STEPS: readonly [number, number][] = [
  [0.5, 0.1],
  [1, 0.2],
  [2, 0.5],
  [5, 1],
  [10, 2],
  [15, 5],
  [30, 5],
  [60, 10],
  [120, 30],
  [300, 60],
  [600, 120],
  [900, 300],
  [1800, 300],
  [3600, 600],
];

const MAJOR_PIXELS = 80;

export function ruler_ticks(zoom: number, fps: number): RulerSpacing {
  const per_frame = zoom / fps;
  if (per_frame >= 12) {
    const major = [1, 2, 5, 10].find((frames) => frames * per_frame >= MAJOR_PIXELS) ?? 10;
    const minor = major === 10 ? 2 : 1;
    return {
      frameMode: true,
      major,
      minor,
      ticksPerMajor: major / minor,
      minorSeconds: minor / fps,
    };
  }
  const [major, minor] =
    SECOND_STEPS.find(([seconds]) => seconds * zoom >= MAJOR_PIXELS) ??
    SECOND_STEPS[SECOND_STEPS.length - 1];
  return {
    frameMode: false,
    major,
    minor,
    ticksPerMajor: Math.round(major / minor),
    minorSeconds: minor,
  };
}

function two_digits(value: number): string {
  return String(value).padStart(2, "0");
}

function minutes_seconds(seconds: number): string {
  return `${two_digits(Math.floor(seconds / 60))}:${two_digits(seconds % 60)}`;
}

/** A frame-mode label: MM:SS on whole seconds, else the frame within the second ("05f"). */
export function format_ruler_frame(frame: number, fps: number): string {
  const rate = Math.max(1, Math.round(fps));
  if (frame % rate === 0) return minutes_seconds(frame / rate);
  return `${two_digits(frame % rate)}f`;
}

/** A second-mode label: MM:SS, with tenths when the major spacing is under a second. */
export function format_ruler_time(seconds: number, major: number): string {
  const whole = Math.floor(seconds + 1e-9);
  const text = minutes_seconds(whole);
  if (major >= 1) return text;
  const tenths = Math.round((seconds - whole) * 10);
  return `${text}.${tenths}`;
}

export type RulerTick = {
  index: number;
  x: number;
  major: boolean;
  origin: boolean;
  label?: string;
};

/** The ticks inside the view (x in content coordinates without the head column). */
export function visible_ticks(
  spacing: RulerSpacing,
  zoom: number,
  fps: number,
  coveredSeconds: number,
  scrollLeft: number,
  viewportWidth: number,
): RulerTick[] {
  const step = spacing.minorSeconds;
  const first = Math.max(0, Math.floor((scrollLeft - HEAD_WIDTH) / zoom / step));
  const last = Math.min(
    Math.ceil(coveredSeconds / step),
    Math.ceil((scrollLeft + viewportWidth) / zoom / step),
  );
  const ticks: RulerTick[] = [];
  for (let index = first; index <= last; index += 1) {
    const major = index % spacing.ticksPerMajor === 0;
    const tick: RulerTick = { index, x: index * step * zoom, major, origin: index === 0 };
    if (major) {
      tick.label = spacing.frameMode
        ? format_ruler_frame(index * spacing.minor, fps)
        : format_ruler_time(index * spacing.minor, spacing.major);
    }
    ticks.push(tick);
  }
  return ticks;
}

/** Seconds the content covers: at least a minute, and 10 s beyond the longer of the timeline and
 * the move preview. */
export function covered_seconds(timeline: Timeline, preview?: Timeline | null): number {
  const preview_length = preview ? playable_duration(preview) : 0;
  return Math.max(60, Math.max(playable_duration(timeline), preview_length) + 10);
}

/** Snap points: 0, the playhead, then both ends of every clip not excluded. */
export function snap_points(
  timeline: Timeline,
  playhead: number,
  excluded: ReadonlySet<string>,
): number[] {
  const points = [0, playhead];
  for (const clip of timeline.clips) {
    if (excluded.has(clip.id)) continue;
    points.push(clip.at, clip_end(clip));
  }
  return points;
}

/** A candidate time on the frame grid, not negative, pulled to the nearest snap point (the first
 * of equals) when that lies closer than 6 px. */
export function snap_time(
  candidate: number,
  fps: number,
  zoom: number,
  points: readonly number[] | null,
): number {
  const time = Math.max(0, snap_to_frame(candidate, fps));
  if (!points) return time;
  let best: number | undefined;
  let best_distance = SNAP_PIXELS / zoom;
  for (const point of points) {
    const distance = Math.abs(point - time);
    if (distance < best_distance) {
      best = point;
      best_distance = distance;
    }
  }
  return best ?? time;
}

export type Row =
  | { kind: "captions"; top: number; height: number }
  | { kind: "track"; track: Track; top: number; height: number };

/** Rows from top to bottom: the caption row when shown, the video tracks with the last one on
 * top, then the audio tracks in list order. */
export function timeline_rows(timeline: Timeline, showCaptionRow: boolean): Row[] {
  const rows: Row[] = [];
  let top = 0;
  if (showCaptionRow) {
    rows.push({ kind: "captions", top, height: CAPTION_ROW_HEIGHT });
    top += CAPTION_ROW_HEIGHT;
  }
  const video = timeline.tracks.filter((track) => track.kind === "video").reverse();
  const audio = timeline.tracks.filter((track) => track.kind === "audio");
  for (const track of [...video, ...audio]) {
    const height = track.kind === "video" ? VIDEO_ROW_HEIGHT : AUDIO_ROW_HEIGHT;
    rows.push({ kind: "track", track, top, height });
    top += height;
  }
  return rows;
}

/** Pixels of rows drawn beyond the top and the bottom of the view. The band they make moves in
 * steps of the same size, so that a vertical scroll draws the rows again once a step. */
export const ROW_OVERSCAN = 160;

/** A vertical stretch of the rows, in pixels from the first row's top. */
export type Band = { top: number; bottom: number };

/** The rows whose clip blocks are drawn, for a view scrolled `scrollTop` down whose scroll area
 * is `viewportHeight` high (ruler included): what it shows, at least ROW_OVERSCAN more on either
 * side, rounded out to whole steps. A tall timeline keeps only its rows in view laid out, so that
 * a zoom moves the blocks a user sees and not those of the tracks scrolled away. */
export function drawn_band(scrollTop: number, viewportHeight: number): Band {
  const top = scrollTop - RULER_HEIGHT - ROW_OVERSCAN;
  const bottom = scrollTop - RULER_HEIGHT + viewportHeight + ROW_OVERSCAN;
  return {
    top: Math.floor(top / ROW_OVERSCAN) * ROW_OVERSCAN,
    bottom: Math.ceil(bottom / ROW_OVERSCAN) * ROW_OVERSCAN,
  };
}

export function row_in_band(row: Row, band: Band): boolean {
  return row.top < band.bottom && row.top + row.height > band.top;
}

/** Whether the caption row is shown: some caption starts before the end of the shown timeline. */
export function has_caption_row(captions: readonly Caption[], shownEnd: number): boolean {
  return captions.some((caption) => caption.start < shownEnd);
}

export type Marquee = { from: number; to: number; top: number; bottom: number };

/** The clips (enabled or not) of the rows the marquee overlaps with at < right and end > left,
 * and, when it covers the caption row, the captions that start before the timeline's end. */
export function marquee_hits(
  marquee: Marquee,
  rows: readonly Row[],
  timeline: Timeline,
  timelineEnd: number,
): { clipIds: string[]; captionIds: string[] } {
  const left = Math.min(marquee.from, marquee.to);
  const right = Math.max(marquee.from, marquee.to);
  const top = Math.min(marquee.top, marquee.bottom);
  const bottom = Math.max(marquee.top, marquee.bottom);
  const covered = rows.filter((row) => row.top < bottom && row.top + row.height > top);
  const track_ids = new Set(covered.flatMap((row) => (row.kind === "track" ? [row.track.id] : [])));
  const clipIds = timeline.clips
    .filter((clip) => track_ids.has(clip.trackId) && clip.at < right && clip_end(clip) > left)
    .map((clip) => clip.id);
  const captionIds = covered.some((row) => row.kind === "captions")
    ? (timeline.captions ?? [])
        .filter(
          (caption) => caption.start < timelineEnd && caption.start < right && caption.end > left,
        )
        .map((caption) => caption.id)
    : [];
  return { clipIds, captionIds };
}

export type Marks = { in?: number; out?: number };

/** A mark at the playhead on the frame grid, clamped to the timeline; setting one clears the
 * other when it would lie on the wrong side. */
export function set_mark(
  marks: Marks,
  which: "in" | "out",
  playhead: number,
  fps: number,
  duration: number,
): Marks {
  const at = Math.min(duration, Math.max(0, snap_to_frame(playhead, fps)));
  if (which === "in") {
    return { in: at, out: marks.out !== undefined && marks.out <= at ? undefined : marks.out };
  }
  return { out: at, in: marks.in !== undefined && marks.in >= at ? undefined : marks.in };
}

export function clamp_marks(marks: Marks, duration: number): Marks {
  return {
    in: marks.in === undefined ? undefined : Math.min(marks.in, duration),
    out: marks.out === undefined ? undefined : Math.min(marks.out, duration),
  };
}

export function effective_range(marks: Marks, duration: number): { in: number; out: number } {
  return { in: marks.in ?? 0, out: marks.out ?? duration };
}

/** A range is usable when a mark is set and it is at least one shortest clip long. */
export function range_is_valid(marks: Marks, duration: number, fps: number): boolean {
  if (marks.in === undefined && marks.out === undefined) return false;
  const range = effective_range(marks, duration);
  return range.out - range.in >= min_clip_length(fps) - 1e-9;
}

/** Whether the clip extends at least the shortest clip on both sides of the playhead (split allowed). */
export function can_split_at(clip: Clip | undefined, playhead: number): boolean {
  if (!clip) return false;
  return (
    playhead - clip.at >= SHORTEST_CLIP - 1e-9 && clip_end(clip) - playhead >= SHORTEST_CLIP - 1e-9
  );
}

export type CaptionBlock = {
  /** The first caption of the block; a press on the block acts on it. */
  id: string;
  ids: string[];
  start: number;
  left: number;
  width: number;
  text: string;
};

/** The caption row's blocks inside [from, to] seconds: one per caption, at least 3 px wide, except
 * that captions whose blocks would lie on top of one another at this zoom share one block (a
 * zoomed-out long talk has thousands of them in a few hundred pixels). */
export function caption_blocks(
  captions: readonly Caption[],
  zoom: number,
  from: number,
  to: number,
): CaptionBlock[] {
  const visible = captions.filter((caption) => caption.end >= from && caption.start <= to);
  let sorted = true;
  for (let i = 1; i < visible.length && sorted; i += 1)
    sorted = visible[i - 1].start <= visible[i].start;
  if (!sorted) visible.sort((a, b) => a.start - b.start);
  const blocks: CaptionBlock[] = [];
  let last: CaptionBlock | undefined;
  for (const caption of visible) {
    const left = caption.start * zoom;
    const right = Math.max(left + 3, caption.end * zoom);
    if (last && left < last.left + last.width) {
      last.ids.push(caption.id);
      last.width = Math.max(last.width, right - last.left);
      continue;
    }
    last = {
      id: caption.id,
      ids: [caption.id],
      start: caption.start,
      left,
      width: right - left,
      text: caption.text,
    };
    blocks.push(last);
  }
  return blocks;
}
