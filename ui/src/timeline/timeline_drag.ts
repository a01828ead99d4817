// The timeline's pointer drags as pure functions of the drag, the timeline and the view: a drag
// starts on a press, each pointer move evaluates it into what the editor shows (a scroll, a seek,
// a marquee, a move or trim preview), and its end says what to do (commit a preview, select,
// seek, or drop a drag that a new revision made stale). The editor only measures the page and
// applies the answers.

import { clip_end, playable_duration, snap_to_frame, trim_clip_edge } from "./timeline_model";
import { move_selection } from "./timeline_model";
import type { Asset, Clip, Timeline } from "./timeline_model";
import {
  DRAG_THRESHOLD,
  HEAD_WIDTH,
  marquee_hits,
  snap_points,
  snap_time,
  timeline_rows,
  type Row,
} from "./timeline_view";

export type DragKind = "pan" | "seek" | "marquee" | "move" | "move-caption" | "in" | "out";

export type MarqueeView = {
  from: number;
  to: number;
  top: number;
  bottom: number;
  clipIds: string[];
  captionIds: string[];
};

export type Drag = {
  kind: DragKind;
  pointerId: number;
  startX: number;
  startY: number;
  x: number;
  y: number;
  startScroll: number;
  /** The project revision the drag started at. */
  revision: number;
  clipId?: string;
  captionId?: string;
  clipIds: string[];
  captionIds: string[];
  /** Marquee start height inside the rows. */
  startTop: number;
  /** The pointer or the view went past the drag threshold. */
  moved: boolean;
  /** The trimmed clip of an edge drag; null when the trim changes nothing. */
  trim?: Clip | null;
  /** The moved timeline of a move; null when the move changes nothing. */
  move?: Timeline | null;
  /** The marquee box and what it covers. */
  box?: MarqueeView | null;
};

/** What a press starts: the kind and what it holds. */
export type DragSeed = Pick<Drag, "kind" | "clipIds" | "captionIds" | "startTop"> &
  Pick<Partial<Drag>, "clipId" | "captionId">;

/** The measured view while a drag runs. */
export type DragView = {
  /** Left edge of the scrolling area on the page, and its scroll offset. */
  left: number;
  scrollLeft: number;
  /** Top edge of the rows on the page. */
  rowsTop: number;
  /** Pixels per second. */
  zoom: number;
  snapping: boolean;
  /** The playhead, a snap point. */
  playhead: number;
  /** The caption row is drawn. */
  captionRow: boolean;
};

/** What the editor shows after a pointer move. */
export type DragEffect =
  | { kind: "none" }
  | { kind: "scroll"; scrollLeft: number }
  | { kind: "seek"; time: number }
  | { kind: "marquee"; box: MarqueeView }
  | { kind: "move"; preview: Timeline | null }
  | { kind: "trim"; preview: Clip | null };

/** What the end of a drag asks for. */
export type DragOutcome =
  | { kind: "none" }
  /** The project changed under the drag: nothing is saved. */
  | { kind: "stale" }
  /** A press on empty rows without moving: clear the selection and seek there. */
  | { kind: "click-empty"; time: number }
  | { kind: "select"; clipIds: string[]; captionIds: string[] }
  | { kind: "commit-move"; timeline: Timeline; reason: string }
  /** A press on a caption or a clip without moving. */
  | { kind: "click-caption"; time: number }
  | { kind: "click-clip"; clip: Clip }
  | { kind: "commit-trim"; timeline: Timeline; reason: string };

/** The timeline time under a pointer position on the page. */
export function pointer_time(view: DragView, client_x: number): number {
  return (client_x - view.left + view.scrollLeft - HEAD_WIDTH) / view.zoom;
}

function row_at(y: number, rows: readonly Row[]): Row | undefined {
  return rows.find((row) => y >= row.top && y < row.top + row.height);
}

/** A time on the frame grid inside the playable part of the timeline. */
export function clamp_to_timeline(timeline: Timeline, seconds: number): number {
  return Math.min(
    playable_duration(timeline),
    Math.max(0, snap_to_frame(seconds, timeline.fps || 30)),
  );
}

export function start_drag(
  seed: DragSeed,
  pointer: { pointerId: number; x: number; y: number },
  scrollLeft: number,
  revision: number,
): Drag {
  return {
    ...seed,
    pointerId: pointer.pointerId,
    startX: pointer.x,
    startY: pointer.y,
    x: pointer.x,
    y: pointer.y,
    startScroll: scrollLeft,
    revision,
    moved: false,
  };
}

/** The drag with the pointer at (x, y). */
export function move_drag(drag: Drag, x: number, y: number): Drag {
  return { ...drag, x, y };
}

/** The drag and what to show, for its pointer and the view as they are now. */
export function evaluate_drag(
  drag: Drag,
  timeline: Timeline,
  assets: readonly Asset[],
  view: DragView,
): { drag: Drag; effect: DragEffect } {
  const moved =
    drag.moved ||
    Math.abs(drag.x - drag.startX) > DRAG_THRESHOLD ||
    Math.abs(drag.y - drag.startY) > DRAG_THRESHOLD ||
    Math.abs(view.scrollLeft - drag.startScroll) > DRAG_THRESHOLD;
  const next: Drag = moved === drag.moved ? drag : { ...drag, moved };
  const z = view.zoom;
  const fps = timeline.fps || 30;
  const distance = (next.x - next.startX + view.scrollLeft - next.startScroll) / z;
  const at_pointer = pointer_time(view, next.x);
  const rows_y = (client_y: number) => client_y - view.rowsTop;
  switch (next.kind) {
    case "pan":
      return {
        drag: next,
        effect: { kind: "scroll", scrollLeft: next.startScroll + next.startX - next.x },
      };
    case "seek":
      return {
        drag: next,
        effect: {
          kind: "seek",
          time: Math.min(playable_duration(timeline), Math.max(0, snap_to_frame(at_pointer, fps))),
        },
      };
    case "marquee": {
      if (!next.moved) return { drag: next, effect: { kind: "none" } };
      const rows = timeline_rows(timeline, view.captionRow);
      const height = rows.reduce((total, row) => total + row.height, 0);
      const start_time = (next.startX - view.left + next.startScroll - HEAD_WIDTH) / z;
      const area = {
        from: Math.max(0, start_time),
        to: Math.max(0, at_pointer),
        top: next.startTop,
        bottom: Math.min(height, Math.max(0, rows_y(next.y))),
      };
      const box = { ...area, ...marquee_hits(area, rows, timeline, playable_duration(timeline)) };
      return { drag: { ...next, box }, effect: { kind: "marquee", box } };
    }
    case "move":
    case "move-caption": {
      const pressed_clip = timeline.clips.find((clip) => clip.id === next.clipId);
      const pressed_caption = (timeline.captions ?? []).find(
        (caption) => caption.id === next.captionId,
      );
      const base = pressed_clip ? pressed_clip.at : (pressed_caption?.start ?? 0);
      const points = view.snapping
        ? snap_points(timeline, view.playhead, new Set(next.clipIds))
        : null;
      const snapped = snap_time(base + distance, fps, z, points);
      let target: string | undefined;
      if (next.kind === "move" && pressed_clip) {
        const own = timeline.tracks.find((track) => track.id === pressed_clip.trackId);
        const row = row_at(rows_y(next.y), timeline_rows(timeline, view.captionRow));
        if (row?.kind === "track" && own && row.track.kind === own.kind) target = row.track.id;
      }
      const moved_timeline = move_selection(
        timeline,
        next.clipIds,
        next.captionIds,
        snapped - base,
        target,
      );
      const preview = moved_timeline === timeline ? null : moved_timeline;
      return { drag: { ...next, move: preview }, effect: { kind: "move", preview } };
    }
    case "in":
    case "out": {
      const clip = timeline.clips.find((candidate) => candidate.id === next.clipId);
      const asset = clip ? assets.find((candidate) => candidate.id === clip.assetId) : undefined;
      if (!clip || !asset) return { drag: next, effect: { kind: "none" } };
      const edge_time = next.kind === "in" ? clip.at : clip_end(clip);
      const points = view.snapping
        ? snap_points(timeline, view.playhead, new Set([clip.id]))
        : null;
      const wanted = snap_time(edge_time + distance, fps, z, points);
      const trim = trim_clip_edge(timeline, clip, asset, next.kind, wanted);
      return { drag: { ...next, trim }, effect: { kind: "trim", preview: trim } };
    }
  }
}

/** What the end of `drag` (last evaluated) asks for, on the timeline at `revision`. */
export function end_drag(
  drag: Drag,
  timeline: Timeline,
  revision: number,
  view: DragView,
): DragOutcome {
  if (drag.revision !== revision) return { kind: "stale" };
  switch (drag.kind) {
    case "marquee":
      if (!drag.moved)
        return {
          kind: "click-empty",
          time: clamp_to_timeline(timeline, pointer_time(view, drag.x)),
        };
      return drag.box
        ? { kind: "select", clipIds: drag.box.clipIds, captionIds: drag.box.captionIds }
        : { kind: "none" };
    case "move":
    case "move-caption": {
      if (drag.moved && drag.move) {
        const count = drag.clipIds.length + drag.captionIds.length;
        const reason = count > 1 ? "移动所选素材" : drag.kind === "move" ? "移动片段" : "移动字幕";
        return { kind: "commit-move", timeline: drag.move, reason };
      }
      if (drag.moved) return { kind: "none" };
      if (drag.kind === "move-caption") {
        const caption = (timeline.captions ?? []).find((item) => item.id === drag.captionId);
        return caption ? { kind: "click-caption", time: caption.start } : { kind: "none" };
      }
      const clip = timeline.clips.find((candidate) => candidate.id === drag.clipId);
      return clip ? { kind: "click-clip", clip } : { kind: "none" };
    }
    case "in":
    case "out": {
      const trimmed = drag.trim;
      const clip = timeline.clips.find((candidate) => candidate.id === drag.clipId);
      if (
        !drag.moved ||
        !trimmed ||
        !clip ||
        (trimmed.at === clip.at && trimmed.in === clip.in && trimmed.out === clip.out)
      )
        return { kind: "none" };
      return {
        kind: "commit-trim",
        timeline: {
          ...timeline,
          clips: timeline.clips.map((other) => (other.id === clip.id ? trimmed : other)),
        },
        reason: "拖动裁剪片段",
      };
    }
    default:
      return { kind: "none" };
  }
}
