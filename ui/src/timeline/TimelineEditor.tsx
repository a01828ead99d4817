// The multi-track timeline of the edit workspace: a ruler, a caption row and one row per track,
// edited by pointer and keyboard. The editor never talks to the core: every change is computed as
// a whole new timeline, checked here, and handed to the host with its reason; the host saves it
// and the saved project comes back as the next `timeline` and `revision`. The clip selection and
// the playhead are the host's; zoom, scroll, marks, previews and the caption selection are ours.

import { Eye, EyeOff, Trash2, Volume2, VolumeX } from "lucide-react";
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  type CSSProperties,
  type DragEvent as ReactDragEvent,
  type KeyboardEvent as ReactKeyboardEvent,
  type PointerEvent as ReactPointerEvent,
} from "react";
import { createPortal } from "react-dom";

import { use_model } from "../shared/use_model";
import { translate_message, translate_ui } from "../i18n/translate";
import { current_language, use_language } from "../i18n/language";
import { format_clock } from "../shared/clock";
import { asset_media_url } from "../bridge/media_url";
import { ModalFrame } from "../shared/ModalFrame";
import { timeline_key_action, type KeyAction } from "./timeline_keys";
import {
  normalize_timeline_edit,
  playable_duration,
  prune_emptied_tracks,
  remove_track,
  snap_to_frame,
} from "./timeline_model";
import type { Asset, Caption, Clip, Timeline, Track } from "../project/project_types";
import {
  AUTO_SCROLL_STEP,
  DOUBLE_CLICK_MS,
  HEAD_WIDTH,
  HINT_MS,
  NAME_LIMIT,
  RULER_HEIGHT,
  ZOOM_STEP,
  ZOOM_STORAGE_KEY,
  caption_blocks,
  covered_seconds,
  effective_range,
  has_caption_row,
  parse_stored_zoom,
  row_in_band,
  ruler_ticks,
  snap_points,
  snap_time,
  timeline_rows,
  visible_ticks,
  type Row,
} from "./timeline_view";
import { has_bridge, prepare_waveform } from "../project/operations";
import { ShortcutsDialog } from "./ShortcutsDialog";
import { TimelineRangeBar, TimelineToolbar } from "./TimelineToolbar";
import { use_timeline_viewport } from "./use_timeline_viewport";
import { initial_timeline_editor, timeline_editor_reducer } from "./timeline_editor_model";
import { count_render } from "../shared/render_count";
import { use_stable_callback } from "../shared/stable_callback";
import { Button } from "../shared/button";
import {
  is_timeline_action,
  timeline_action,
  type ActionState,
  type TimelineActionName,
} from "./timeline_actions";
import {
  end_drag,
  evaluate_drag,
  move_drag,
  start_drag,
  type Drag,
  type DragSeed,
  type DragView,
} from "./timeline_drag";
import { ASSET_DRAG_TYPE } from "../shared/asset_drag";

/** Narrower caption blocks show no text (it would not be readable); their title still holds it. */
const TEXT_MIN_WIDTH = 12;
/** Narrower clip blocks show neither name nor length, which would not be readable past their
 * padding; their title and accessible name still hold both. On the whole of a long timeline most
 * blocks are this narrow, and their text was most of what a zoom laid out and painted. */
const CLIP_TEXT_MIN_WIDTH = 40;

export type TimelineEditorProps = {
  projectId?: string;
  /** The workspace's layout mode; the editor looks the same in each. */
  mode?: string;
  revision: number;
  timeline: Timeline;
  assets: Asset[];
  time: number;
  busy: boolean;
  selected: string;
  selectedIds: string[];
  showCaptions: boolean;
  canUndo: boolean;
  onActivate?: () => void;
  onSelect: (clipId: string, seek?: boolean) => void;
  onToggleSelect: (clipId: string) => void;
  onSelectMany: (clipIds: string[]) => void;
  onSeek: (seconds: number) => void;
  onPlayAt: (seconds: number) => void;
  onExportRange: (range: { in: number; out: number }) => void;
  onChange: (timeline: Timeline, reason: string) => Promise<boolean>;
  onUndo: () => void;
  onDropAsset: (assetId: string, at: number, trackId: string) => void;
  onEditGraphic?: (assetId: string) => void;
  onTogglePlayback: () => void;
  onToggleCaptions: () => void;
};

function stored_zoom(): number {
  try {
    return parse_stored_zoom(localStorage.getItem(ZOOM_STORAGE_KEY));
  } catch {
    return parse_stored_zoom(null);
  }
}

function is_graphic(asset: Asset | undefined): boolean {
  return asset?.graphic !== undefined && asset.graphic !== null;
}

function clip_kind_class(asset: Asset): string {
  if (is_graphic(asset)) return "graphics";
  return asset.kind;
}

function ignored_key_target(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return Boolean(
    target.closest(
      'input, textarea, select, [contenteditable=""], [contenteditable="true"], dialog, [role="dialog"], [role="menu"], [role="menuitem"]',
    ),
  );
}

function modal_open(): boolean {
  return Boolean(document.querySelector('[aria-modal="true"], [data-slot="dialog-content"]'));
}

// The width of a clip's trim handle, in pixels.
const TRIM_HANDLE_WIDTH = 6;

/** Which trim edge of a clip block a press at `x` falls on, if any; where a narrow block's two
 * edges overlap, the out edge wins, as the drawn out handle lies above the in handle. */
function edge_at(block: HTMLElement, x: number): "in" | "out" | undefined {
  const box = block.getBoundingClientRect();
  if (x >= box.right - TRIM_HANDLE_WIDTH) return "out";
  if (x < box.left + TRIM_HANDLE_WIDTH) return "in";
  return undefined;
}

function is_primary_or_middle(event: ReactPointerEvent): boolean {
  return event.button === 0 || event.button === 1;
}

/** One clip block; it renders again only when what it draws changes, so that a selection, a
 * playhead move or a refresh leaves the other blocks of a large timeline alone. */
// The label that the silence cut gives each kept piece ("片段 3"), which is shown in the
// interface language; any other label is the user's and shows as it is.
const NUMBERED_PIECE = /^片段 (\d+)$/;

/** The name a clip block shows: its label, else its asset's name. */
export function clip_label(clip: Pick<Clip, "label">, asset: Pick<Asset, "name">): string {
  const numbered = clip.label ? NUMBERED_PIECE.exec(clip.label) : null;
  if (numbered) return translate_ui("片段 {0}", [numbered[1]]);
  return clip.label || asset.name;
}

const ClipBlock = memo(function ClipBlock({
  clip,
  asset,
  selected,
  labelled,
  thumbnail,
  waveform,
  onKey,
  onWaveformFailed,
}: {
  /** The clip as drawn (a trim in progress shows its preview). */
  clip: Clip;
  asset: Asset;
  selected: boolean;
  /** The block is wide enough to show its name and length. */
  labelled: boolean;
  thumbnail: string;
  waveform: string;
  onKey: (event: ReactKeyboardEvent, clip: Clip) => void;
  onWaveformFailed: (assetId: string) => void;
}) {
  count_render("clip-block");
  use_language();
  const length = clip.out - clip.in;
  const classes = ["clip", clip_kind_class(asset)];
  if (selected) classes.push("selected");
  if (!clip.enabled) classes.push("disabled");
  const label = clip_label(clip, asset);
  // The lane turns seconds into pixels (its `--zoom`), so that a zoom changes one property of
  // each lane and renders none of the blocks.
  const style: Record<string, string | number> = { "--at": clip.at, "--length": length };
  if (thumbnail) style.backgroundImage = `url("${thumbnail}")`;
  const span = Math.max(1e-9, length);
  return (
    <div
      className={classes.join(" ")}
      data-clip-id={clip.id}
      style={style}
      tabIndex={0}
      role="button"
      aria-label={translate_ui("片段 {0}", [label])}
      title={[label, format_clock(clip.at), format_clock(length)].join(" · ")}
      onKeyDown={(event) => onKey(event, clip)}
    >
      {waveform && (
        <img
          className="clip-waveform"
          alt=""
          draggable={false}
          src={waveform}
          style={{
            width: `${(asset.duration / span) * 100}%`,
            left: `${(-clip.in / span) * 100}%`,
          }}
          onError={() => onWaveformFailed(asset.id)}
        />
      )}
      {labelled && (
        <span className="clip-label">
          {!clip.enabled && translate_ui("已停用 · ")}
          {label}
        </span>
      )}
      {labelled && <span className="clip-length">{format_clock(length)}</span>}
      {/* Only the selected clip draws its handles: a press near either edge of any clip trims
          it, so the other blocks of a large timeline carry two elements fewer to lay out. */}
      {selected && (
        <span
          className="trim-handle trim-in"
          data-trim="in"
          aria-label={translate_ui("拖动裁剪开头")}
          title={translate_ui("拖动裁剪开头")}
        />
      )}
      {selected && (
        <span
          className="trim-handle trim-out"
          data-trim="out"
          aria-label={translate_ui("拖动裁剪结尾")}
          title={translate_ui("拖动裁剪结尾")}
        />
      )}
    </div>
  );
});

/** The editor renders again only when what it is given changes: the host's handlers are stable. */
export const TimelineEditor = memo(TimelineEditorView);

function TimelineEditorView(props: TimelineEditorProps) {
  count_render("timeline");
  use_language();
  const {
    projectId,
    revision,
    timeline,
    assets,
    time,
    busy,
    selected,
    selectedIds,
    showCaptions,
    canUndo,
  } = props;
  const fps = timeline.fps > 0 ? timeline.fps : 30;
  const duration = playable_duration(timeline);

  const [state, dispatch] = use_model(timeline_editor_reducer, () =>
    initial_timeline_editor(stored_zoom()),
  );
  const { zoom, snapping, marks, hint, marquee, view, measured, drag: drag_view } = state;
  const { captionSelection: caption_selection, trimPreview: trim_preview } = state;
  const { movePreview: move_preview, pendingMove: pending_move, nameEdit: name_edit } = state;
  const { deleteTrackId: delete_track_id, shortcutsOpen: shortcuts_open } = state;
  const { dropTrack: drop_track, hiddenWaveforms: hidden_waveforms } = state;
  const { waveformStamps: waveform_stamps } = state;
  const clear_caption_selection = useCallback(() => dispatch({ type: "captions_cleared" }), []);
  const scroll_ref = useRef<HTMLDivElement>(null);
  // Handlers attached once read the latest values through this.
  const latest = useRef(props);
  latest.current = props;
  const { zoom_ref, pending_scroll, apply_zoom, fit } = use_timeline_viewport({
    scroll: scroll_ref,
    view,
    zoom,
    dispatch,
    latest,
  });

  const section_ref = useRef<HTMLElement>(null);
  const rows_ref = useRef<HTMLDivElement>(null);
  const drag_ref = useRef<Drag | null>(null);
  const hold_h = useRef(false);
  const last_click = useRef<{ clipId: string; at: number } | null>(null);
  const hint_timer = useRef<number | undefined>(undefined);
  const move_token = useRef(0);
  const name_cancelled = useRef(false);
  const waveforms_prepared = useRef(new Set<string>());

  const assets_by_id = useMemo(() => new Map(assets.map((asset) => [asset.id, asset])), [assets]);
  const shown: Timeline = move_preview ?? timeline;
  const shown_end = playable_duration(shown);
  const captions = shown.captions ?? [];
  const covered = covered_seconds(timeline, move_preview);
  const dragging_selected_caption =
    drag_view?.kind === "move-caption" && drag_view.captionIds.length > 0;
  const caption_row = has_caption_row(captions, shown_end) || dragging_selected_caption;
  const rows = useMemo(() => timeline_rows(shown, caption_row), [shown, caption_row]);
  const rows_height = rows.reduce((total, row) => total + row.height, 0);
  const content_width = Math.max(view.width - HEAD_WIDTH, covered * zoom) + HEAD_WIDTH;
  const primary_clip = timeline.clips.find((clip) => clip.id === selected);
  const marks_set = marks.in !== undefined || marks.out !== undefined;

  const show_hint = useCallback((text: string) => {
    dispatch({ type: "hint_shown", text });
    window.clearTimeout(hint_timer.current);
    hint_timer.current = window.setTimeout(
      () => dispatch({ type: "hint_shown", text: "" }),
      HINT_MS,
    );
  }, []);
  const clear_hint = useCallback(() => {
    window.clearTimeout(hint_timer.current);
    dispatch({ type: "hint_shown", text: "" });
  }, []);
  useEffect(() => () => window.clearTimeout(hint_timer.current), []);

  // Opening another project starts the view afresh, fitted before the first paint: fitted in a
  // later effect, a long timeline was drawn, laid out and painted once at the old zoom for nothing.
  useLayoutEffect(() => {
    drag_ref.current = null;
    dispatch({ type: "project_opened" });
    window.clearTimeout(hint_timer.current);
    pending_scroll.current = 0;
    if (playable_duration(latest.current.timeline) > 0) fit();
  }, [projectId, fit, clear_hint, clear_caption_selection]);

  // A new revision ends a pending move made at another one, and closes the track dialog.
  useEffect(() => {
    dispatch({ type: "revision_changed", revision });
  }, [revision, projectId]);

  useEffect(() => {
    dispatch({ type: "duration_changed", duration });
  }, [duration]);

  // Every change: prune tracks it emptied, check it as the core will, then hand it over.
  const commit = useCallback(
    (next: Timeline, reason: string): Promise<boolean> => {
      const current = latest.current;
      const pruned = prune_emptied_tracks(next, current.timeline);
      try {
        normalize_timeline_edit(pruned, current.assets);
      } catch (error) {
        show_hint(translate_message(error instanceof Error ? error.message : String(error)));
        return Promise.resolve(false);
      }
      clear_hint();
      return current.onChange(pruned, reason);
    },
    [show_hint, clear_hint],
  );

  const pointer_time = (client_x: number): number => {
    const element = scroll_ref.current;
    if (!element) return 0;
    const rect = element.getBoundingClientRect();
    return (client_x - rect.left + element.scrollLeft - HEAD_WIDTH) / zoom_ref.current;
  };

  const rows_y = (client_y: number): number => {
    const rect = rows_ref.current?.getBoundingClientRect();
    return rect ? client_y - rect.top : 0;
  };

  const clamp_to_timeline = (seconds: number) =>
    Math.min(playable_duration(latest.current.timeline), Math.max(0, snap_to_frame(seconds, fps)));

  // --- Commands -------------------------------------------------------------------------------

  const action_state: ActionState = {
    projectId,
    timeline,
    assets,
    time,
    busy,
    canUndo,
    selected,
    selectedIds,
    captionSelection: caption_selection,
    marks,
  };
  const action_enabled = (name: TimelineActionName) => timeline_action(name).enabled(action_state);

  /** Runs one editing command and applies what it asks for. */
  const run_action = (name: TimelineActionName) => {
    const outcome = timeline_action(name).perform(action_state);
    switch (outcome.kind) {
      case "none":
        return;
      case "hint":
        show_hint(translate_ui(outcome.text));
        return;
      case "marks":
        dispatch({ type: "marks_set", marks: outcome.marks });
        if (outcome.clearHint) clear_hint();
        return;
      case "export-range":
        props.onExportRange(outcome.range);
        return;
      case "undo":
        props.onUndo();
        return;
      case "edit": {
        const after = outcome.after ?? {};
        if (after.clearCaptionSelection) clear_caption_selection();
        void commit(outcome.timeline, translate_ui(outcome.reason, outcome.reasonArgs));
        if (after.clearMarks) dispatch({ type: "marks_set", marks: {} });
        if (after.seek !== undefined) props.onSeek(after.seek);
        return;
      }
    }
  };

  const change_track = (track: Track, change: Partial<Track>, reason: string) => {
    if (busy) return;
    const next: Timeline = {
      ...timeline,
      tracks: timeline.tracks.map((other) =>
        other.id === track.id ? { ...other, ...change } : other,
      ),
    };
    void commit(next, translate_ui(reason));
  };

  const delete_track = (track: Track) => {
    if (busy) return;
    const count = timeline.clips.filter((clip) => clip.trackId === track.id).length;
    if (count === 0) {
      void commit(remove_track(timeline, track.id), translate_ui("删除空轨道"));
      return;
    }
    dispatch({ type: "track_deletion_asked", trackId: track.id });
  };

  const confirm_delete_track = async () => {
    if (busy || !delete_track_id) return;
    const saved = await commit(
      remove_track(timeline, delete_track_id),
      translate_ui("删除轨道及片段"),
    );
    if (saved) dispatch({ type: "track_deletion_asked", trackId: null });
  };

  const begin_rename = (target: string, value: string) => {
    if (busy) return;
    name_cancelled.current = false;
    dispatch({ type: "name_edit_changed", edit: { target, value } });
  };

  const finish_rename = () => {
    const edit = name_edit;
    dispatch({ type: "name_edit_changed", edit: null });
    if (!edit || name_cancelled.current) return;
    const name = edit.value.trim().slice(0, NAME_LIMIT);
    if (!name) return;
    if (edit.target === "captions") {
      if (name === (timeline.captionTrackName ?? "")) return;
      void commit({ ...timeline, captionTrackName: name }, translate_ui("重命名字幕轨道"));
      return;
    }
    const track = timeline.tracks.find((candidate) => candidate.id === edit.target);
    if (!track || name === track.name) return;
    change_track(track, { name }, "重命名轨道");
  };

  const move_playhead = (seconds: number) => {
    const target = clamp_to_timeline(seconds);
    const element = scroll_ref.current;
    if (element) {
      const position = HEAD_WIDTH + target * zoom;
      if (
        position < element.scrollLeft + HEAD_WIDTH ||
        position > element.scrollLeft + element.clientWidth - 24
      )
        element.scrollLeft = Math.max(0, position - HEAD_WIDTH - 24);
    }
    props.onSeek(target);
  };

  // --- Gestures -------------------------------------------------------------------------------

  const finish_drag = (keep_pending_move: boolean) => {
    drag_ref.current = null;
    dispatch({ type: "drag_finished", keepPendingMove: keep_pending_move });
  };

  /** The view as the drag functions see it, measured now. */
  const drag_view_now = (): DragView | null => {
    const element = scroll_ref.current;
    if (!element) return null;
    return {
      left: element.getBoundingClientRect().left,
      scrollLeft: element.scrollLeft,
      rowsTop: rows_ref.current?.getBoundingClientRect().top ?? 0,
      zoom: zoom_ref.current,
      snapping: snapping_ref.current,
      playhead: latest.current.time,
      captionRow: caption_row,
    };
  };

  const evaluate = (drag: Drag) => {
    const element = scroll_ref.current;
    const measured = drag_view_now();
    if (!element || !measured) return;
    const current = latest.current;
    const { drag: next, effect } = evaluate_drag(drag, current.timeline, current.assets, measured);
    drag_ref.current = next;
    switch (effect.kind) {
      case "scroll":
        element.scrollLeft = effect.scrollLeft;
        return;
      case "seek":
        current.onSeek(effect.time);
        return;
      case "marquee":
        dispatch({ type: "marquee_drawn", box: effect.box });
        return;
      case "move":
        dispatch({ type: "move_previewed", preview: effect.preview });
        return;
      case "trim":
        dispatch({ type: "trim_previewed", preview: effect.preview });
        return;
    }
  };
  const snapping_ref = useRef(snapping);
  snapping_ref.current = snapping;

  const begin_drag = (event: ReactPointerEvent, seed: DragSeed) => {
    const element = scroll_ref.current;
    if (!element) return;
    const record = start_drag(
      seed,
      { pointerId: event.pointerId, x: event.clientX, y: event.clientY },
      element.scrollLeft,
      latest.current.revision,
    );
    drag_ref.current = record;
    dispatch({ type: "drag_started", drag: record });
    try {
      element.setPointerCapture(event.pointerId);
    } catch {
      // A synthetic pointer cannot be captured; the drag still follows its events.
    }
    evaluate(record);
  };

  const on_pointer_down = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (!is_primary_or_middle(event) || latest.current.busy) return;
    const target = event.target as Element;
    // The heads' names, buttons and fields keep their own behaviour.
    if (target.closest(".track-head, .ruler-corner, input, button")) return;
    event.preventDefault();
    event.stopPropagation();
    section_ref.current?.focus({ preventScroll: true });

    const base = { clipIds: [] as string[], captionIds: [] as string[], startTop: 0 };
    const clip_element = target.closest<HTMLElement>("[data-clip-id]");
    const caption_element = target.closest<HTMLElement>("[data-caption-id]");
    const clip = clip_element
      ? timeline.clips.find((candidate) => candidate.id === clip_element.dataset.clipId)
      : undefined;
    const caption = caption_element
      ? captions.find((candidate) => candidate.id === caption_element.dataset.captionId)
      : undefined;

    if (event.button === 0 && event.shiftKey && (clip || caption)) {
      if (clip) props.onToggleSelect(clip.id);
      else if (caption) dispatch({ type: "caption_toggled", id: caption.id });
      return;
    }
    if (event.button === 1 || hold_h.current) {
      begin_drag(event, { ...base, kind: "pan" });
      return;
    }
    const trim_edge =
      target.closest<HTMLElement>("[data-trim]")?.dataset.trim ??
      (clip_element ? edge_at(clip_element, event.clientX) : undefined);
    if (clip && (trim_edge === "in" || trim_edge === "out")) {
      props.onSelect(clip.id, false);
      clear_caption_selection();
      begin_drag(event, { ...base, kind: trim_edge, clipId: clip.id, clipIds: [clip.id] });
      return;
    }
    if (clip) {
      const is_selected =
        selectedIds.length > 0 ? selectedIds.includes(clip.id) : selected === clip.id;
      if (is_selected) {
        const clip_ids = selectedIds.length > 0 ? selectedIds : [clip.id];
        if (selectedIds.length > 0 && selected !== clip.id)
          props.onSelectMany([...selectedIds.filter((id) => id !== clip.id), clip.id]);
        begin_drag(event, {
          ...base,
          kind: "move",
          clipId: clip.id,
          clipIds: clip_ids,
          captionIds: caption_selection,
        });
      } else {
        props.onSelect(clip.id, false);
        clear_caption_selection();
        begin_drag(event, { ...base, kind: "move", clipId: clip.id, clipIds: [clip.id] });
      }
      return;
    }
    if (caption) {
      if (caption_selection.includes(caption.id)) {
        begin_drag(event, {
          ...base,
          kind: "move-caption",
          captionId: caption.id,
          clipIds: selectedIds,
          captionIds: caption_selection,
        });
      } else {
        props.onSelectMany([]);
        dispatch({ type: "captions_selected", ids: [caption.id] });
        begin_drag(event, {
          ...base,
          kind: "move-caption",
          captionId: caption.id,
          captionIds: [caption.id],
        });
      }
      return;
    }
    if (target.closest("[data-seek]")) {
      clear_caption_selection();
      begin_drag(event, { ...base, kind: "seek" });
      return;
    }
    if (target.closest(".timeline-rows")) {
      begin_drag(event, {
        ...base,
        kind: "marquee",
        startTop: Math.min(rows_height, Math.max(0, rows_y(event.clientY))),
      });
    }
  };

  const on_pointer_move = (event: ReactPointerEvent<HTMLDivElement>) => {
    const drag = drag_ref.current;
    if (!drag || drag.pointerId !== event.pointerId) return;
    evaluate(move_drag(drag, event.clientX, event.clientY));
  };

  const on_pointer_cancel = (event: ReactPointerEvent<HTMLDivElement>) => {
    const drag = drag_ref.current;
    if (!drag || drag.pointerId !== event.pointerId) return;
    finish_drag(false);
  };

  const on_pointer_up = (event: ReactPointerEvent<HTMLDivElement>) => {
    const held = drag_ref.current;
    const measured = drag_view_now();
    if (!held || held.pointerId !== event.pointerId || !measured) return;
    const drag = move_drag(held, event.clientX, event.clientY);
    const current = latest.current;
    const outcome = end_drag(drag, current.timeline, current.revision, measured);
    switch (outcome.kind) {
      case "stale":
        finish_drag(false);
        show_hint(translate_ui("项目已更新，本次拖动未保存，请重试"));
        return;
      case "click-empty":
        finish_drag(false);
        current.onSelectMany([]);
        clear_caption_selection();
        current.onSeek(outcome.time);
        return;
      case "select":
        finish_drag(false);
        current.onSelectMany(outcome.clipIds);
        dispatch({ type: "captions_selected", ids: outcome.captionIds });
        return;
      case "commit-move": {
        const token = ++move_token.current;
        dispatch({ type: "move_pending", move: { revision: drag.revision, token } });
        finish_drag(true);
        const settle = (saved: boolean) => {
          if (move_token.current !== token) return;
          if (!saved) {
            dispatch({ type: "move_refused" });
          }
        };
        commit(outcome.timeline, translate_ui(outcome.reason)).then(settle, () => settle(false));
        return;
      }
      case "click-caption":
        finish_drag(false);
        current.onSeek(outcome.time);
        return;
      case "click-clip": {
        finish_drag(false);
        const clip = outcome.clip;
        const now = performance.now();
        const last = last_click.current;
        if (last && last.clipId === clip.id && now - last.at < DOUBLE_CLICK_MS) {
          last_click.current = null;
          const asset = current.assets.find((candidate) => candidate.id === clip.assetId);
          if (is_graphic(asset) && current.onEditGraphic) {
            current.onSeek(clip.at);
            current.onEditGraphic(clip.assetId);
          } else current.onPlayAt(clip.at);
        } else {
          last_click.current = { clipId: clip.id, at: now };
          current.onSeek(clip.at);
        }
        return;
      }
      case "commit-trim":
        finish_drag(false);
        void commit(outcome.timeline, translate_ui(outcome.reason));
        return;
      case "none":
        finish_drag(false);
        return;
    }
  };

  // Auto-scroll at the edges while a drag other than a pan runs.
  useEffect(() => {
    if (!drag_view || drag_view.kind === "pan") return;
    let frame = 0;
    const step = () => {
      const drag = drag_ref.current;
      const element = scroll_ref.current;
      if (!drag || !element) return;
      const rect = element.getBoundingClientRect();
      const before_left = element.scrollLeft;
      const before_top = element.scrollTop;
      if (drag.x - rect.left < HEAD_WIDTH + 18) element.scrollLeft -= AUTO_SCROLL_STEP;
      else if (rect.right - drag.x < 24) element.scrollLeft += AUTO_SCROLL_STEP;
      if (drag.kind === "marquee" && drag.moved) {
        if (drag.y - rect.top < 52) element.scrollTop -= AUTO_SCROLL_STEP;
        else if (rect.bottom - drag.y < 24) element.scrollTop += AUTO_SCROLL_STEP;
      }
      if (element.scrollLeft !== before_left || element.scrollTop !== before_top) evaluate(drag);
      frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
    // The loop reads the drag through its ref; it restarts only when a drag starts or ends.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [drag_view]);

  // The window-wide keyboard handler.
  const key_handler = useRef<(event: KeyboardEvent) => void>(() => {});
  key_handler.current = (event: KeyboardEvent) => {
    if (event.isComposing) return;
    const target = event.target;
    if (ignored_key_target(target) || modal_open() || shortcuts_open || delete_track_id) return;
    if (target instanceof Element) {
      if (!target.closest("#edit-workspace") && !section_ref.current?.contains(target)) return;
      if (target.closest("[data-asset-bin], .asset-bin")) return;
    }
    const in_timeline = Boolean(
      section_ref.current && target instanceof Node && section_ref.current.contains(target),
    );
    const action = timeline_key_action(event, {
      inTimeline: in_timeline,
      busy,
      dragging: drag_ref.current !== null,
      canUndo,
      targetIsButton: target instanceof Element && Boolean(target.closest("button")),
    });
    if (!action) return;
    event.preventDefault();
    run_key_action(action);
  };

  const run_key_action = (action: KeyAction) => {
    const frame = 1 / fps;
    switch (action) {
      case "hold-pan":
        hold_h.current = true;
        return;
      case "cancel-drag":
        finish_drag(Boolean(pending_move));
        return;
      case "toggle-playback":
        props.onTogglePlayback();
        return;
      case "zoom-in":
        apply_zoom(zoom * ZOOM_STEP);
        return;
      case "zoom-out":
        apply_zoom(zoom / ZOOM_STEP);
        return;
      case "fit":
        fit();
        return;
      case "step-back":
        move_playhead(time - frame);
        return;
      case "step-forward":
        move_playhead(time + frame);
        return;
      case "jump-back":
        move_playhead(time - 10 * frame);
        return;
      case "jump-forward":
        move_playhead(time + 10 * frame);
        return;
      case "go-start":
        move_playhead(0);
        return;
      case "go-end":
        move_playhead(duration);
        return;
      default:
        if (is_timeline_action(action)) run_action(action);
    }
  };

  useEffect(() => {
    const on_key_down = (event: KeyboardEvent) => key_handler.current(event);
    const on_key_up = (event: KeyboardEvent) => {
      if (event.key.toLowerCase() === "h") hold_h.current = false;
    };
    const on_blur = () => {
      hold_h.current = false;
      if (drag_ref.current) {
        drag_ref.current = null;
        dispatch({ type: "drag_lost" });
      }
    };
    window.addEventListener("keydown", on_key_down);
    window.addEventListener("keyup", on_key_up);
    window.addEventListener("blur", on_blur);
    return () => {
      window.removeEventListener("keydown", on_key_down);
      window.removeEventListener("keyup", on_key_up);
      window.removeEventListener("blur", on_blur);
    };
  }, []);

  // --- Dropping assets ------------------------------------------------------------------------

  const on_lane_drag_over = (event: ReactDragEvent, track: Track) => {
    if (busy || !Array.from(event.dataTransfer.types).includes(ASSET_DRAG_TYPE)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = "copy";
    if (drop_track !== track.id) dispatch({ type: "drop_track_changed", trackId: track.id });
  };

  const on_lane_drop = (event: ReactDragEvent, track: Track) => {
    dispatch({ type: "drop_track_changed", trackId: null });
    if (busy) return;
    const asset_id = event.dataTransfer.getData(ASSET_DRAG_TYPE);
    if (!asset_id) return;
    event.preventDefault();
    const points = snapping ? snap_points(timeline, time, new Set()) : null;
    props.onDropAsset(
      asset_id,
      snap_time(pointer_time(event.clientX), fps, zoom, points),
      track.id,
    );
  };

  // --- Drawing --------------------------------------------------------------------------------

  const spacing = ruler_ticks(zoom, fps);
  const ticks = visible_ticks(spacing, zoom, fps, covered, view.left, view.width || 800);
  const view_start = Math.max(0, (view.left - HEAD_WIDTH) / zoom);
  const view_end = (view.left + (view.width || 800)) / zoom;
  const in_view = (start: number, end: number) => end >= view_start - 1 && start <= view_end + 1;

  const clip_selected = (clip_id: string) => {
    if (marquee) return marquee.clipIds.includes(clip_id);
    if (selectedIds.length > 0) return selectedIds.includes(clip_id);
    return selected === clip_id;
  };

  const shown_clip = (clip: Clip) =>
    trim_preview && trim_preview.id === clip.id ? trim_preview : clip;

  const media_url_for = (asset: Asset, kind: "thumbnail" | "waveform") => {
    if (!projectId) return "";
    const base = asset_media_url(projectId, asset.id, kind);
    if (kind === "thumbnail" && is_graphic(asset))
      return `${base}?graphic=${encodeURIComponent(asset.path)}`;
    const stamp = waveform_stamps[asset.id];
    return kind === "waveform" && stamp ? `${base}?t=${stamp}` : base;
  };

  const waveform_failed = (asset: Asset) => {
    if (hidden_waveforms[asset.id] || !projectId) return;
    dispatch({ type: "waveform_hidden", assetId: asset.id });
    // One new drawing per asset: a picture that still fails to load afterwards stays hidden
    // instead of asking the core again and again.
    const key = `${projectId}/${asset.id}`;
    if (waveforms_prepared.current.has(key)) return;
    waveforms_prepared.current.add(key);
    if (!has_bridge()) return;
    prepare_waveform(projectId, asset.id).then(
      () => {
        dispatch({ type: "waveform_redrawn", assetId: asset.id, stamp: Date.now() });
      },
      () => {
        // The block stays without its picture.
      },
    );
  };

  const on_clip_key = (event: ReactKeyboardEvent, clip: Clip) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    props.onSelect(clip.id, true);
  };

  const on_caption_key = (event: ReactKeyboardEvent, caption: Caption) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    props.onSelectMany([]);
    dispatch({ type: "captions_selected", ids: [caption.id] });
    props.onSeek(caption.start);
  };

  const clip_key = use_stable_callback(on_clip_key);
  const clip_waveform_failed = use_stable_callback((asset_id: string) => {
    const asset = assets_by_id.get(asset_id);
    if (asset) waveform_failed(asset);
  });
  const render_clip = (clip: Clip) => {
    const asset = assets_by_id.get(clip.assetId);
    if (!asset) return null;
    const drawn = shown_clip(clip);
    if (!in_view(drawn.at, drawn.at + drawn.out - drawn.in)) return null;
    return (
      <ClipBlock
        key={clip.id}
        clip={drawn}
        asset={asset}
        selected={clip_selected(clip.id)}
        labelled={Math.max(3, (drawn.out - drawn.in) * zoom) >= CLIP_TEXT_MIN_WIDTH}
        thumbnail={asset.kind !== "audio" && projectId ? media_url_for(asset, "thumbnail") : ""}
        waveform={
          asset.kind === "audio" && projectId && !hidden_waveforms[asset.id]
            ? media_url_for(asset, "waveform")
            : ""
        }
        onKey={clip_key}
        onWaveformFailed={clip_waveform_failed}
      />
    );
  };

  const marquee_captions = marquee?.captionIds;
  const caption_lane = useMemo(() => {
    if (!measured) return null;
    const chosen_ids = new Set([...caption_selection, ...(marquee_captions ?? [])]);
    return caption_blocks(captions, zoom, view_start - 1, view_end + 1).map((block) => {
      const chosen = block.ids.some((id) => chosen_ids.has(id));
      return (
        <div
          key={block.id}
          className={chosen ? "caption-block selected" : "caption-block"}
          data-caption-id={block.id}
          role="button"
          tabIndex={0}
          title={block.text}
          style={{ left: block.left, width: block.width }}
          onKeyDown={(event) => {
            const caption = captions.find((candidate) => candidate.id === block.id);
            if (caption) on_caption_key(event, caption);
          }}
        >
          {block.width >= TEXT_MIN_WIDTH ? block.text : null}
        </div>
      );
    });
    // The blocks depend on what is drawn, not on the handlers, which read current state.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [measured, captions, zoom, view_start, view_end, caption_selection, marquee_captions]);

  // The rows below are kept from one render to the next while what they draw stays the same (a
  // playhead move or a refresh draws none of them), so their handlers read the current state.
  const rename_start = use_stable_callback(begin_rename);
  const rename_finish = use_stable_callback(finish_rename);
  const track_change = use_stable_callback(change_track);
  const track_delete = use_stable_callback(delete_track);
  const lane_drag_over = use_stable_callback(on_lane_drag_over);
  const lane_drop = use_stable_callback(on_lane_drop);
  const captions_toggle = use_stable_callback(() => latest.current.onToggleCaptions());

  const render_name = (target: string, name: string, label: string, title?: string) => {
    if (name_edit && name_edit.target === target) {
      return (
        <input
          className="track-name-input"
          aria-label={translate_ui(label)}
          maxLength={NAME_LIMIT}
          value={name_edit.value}
          autoFocus
          onFocus={(event) => event.currentTarget.select()}
          onChange={(event) =>
            dispatch({
              type: "name_edit_changed",
              edit: { target, value: event.target.value },
            })
          }
          onKeyDown={(event) => {
            event.stopPropagation();
            if (event.key === "Enter") event.currentTarget.blur();
            if (event.key === "Escape") {
              name_cancelled.current = true;
              event.currentTarget.blur();
            }
          }}
          onBlur={rename_finish}
        />
      );
    }
    return (
      <span
        className="track-name"
        role="button"
        tabIndex={0}
        title={title ?? translate_ui("点击重命名")}
        onClick={() => rename_start(target, name)}
        onKeyDown={(event) => {
          if (event.key === "Enter") {
            event.preventDefault();
            rename_start(target, name);
          }
        }}
      >
        {name}
      </span>
    );
  };

  const render_row = (row: Row) => {
    if (row.kind === "captions") {
      const caption_name = timeline.captionTrackName || translate_ui("字幕");
      return (
        <div key="captions" className="timeline-row caption-row" style={{ height: row.height }}>
          <div className="track-head">
            {render_name("captions", caption_name, "字幕轨道名称")}
            <Button
              variant="icon"
              label={translate_ui(showCaptions ? "隐藏字幕" : "显示字幕")}
              onClick={captions_toggle}
            >
              {showCaptions ? <Eye size={14} /> : <EyeOff size={14} />}
            </Button>
          </div>
          <div className="track-lane caption-lane">
            {row_in_band(row, view.band) && caption_lane}
          </div>
        </div>
      );
    }
    const { track } = row;
    const classes = ["timeline-row", `${track.kind}-row`];
    if (!track.enabled) classes.push("disabled");
    const lane_classes = ["track-lane"];
    if (drop_track === track.id) lane_classes.push("drop-target");
    const track_title = translate_ui("点击重命名") + (track.enabled ? "" : translate_ui(" · 隐藏"));
    return (
      <div key={track.id} className={classes.join(" ")} style={{ height: row.height }}>
        <div className="track-head">
          {render_name(track.id, track.name, "轨道名称", track_title)}
          <div className="track-buttons">
            <Button
              variant="icon"
              label={translate_ui(track.enabled ? "隐藏轨道" : "显示轨道")}
              disabled={busy}
              onClick={() => track_change(track, { enabled: !track.enabled }, "切换轨道")}
            >
              {track.enabled ? <Eye size={14} /> : <EyeOff size={14} />}
            </Button>
            <Button
              variant="icon"
              label={translate_ui(track.muted ? "开启轨道声音" : "静音轨道")}
              disabled={busy}
              onClick={() => track_change(track, { muted: !track.muted }, "切换轨道声音")}
            >
              {track.muted ? <VolumeX size={14} /> : <Volume2 size={14} />}
            </Button>
            <Button
              variant="icon"
              label={translate_ui("删除轨道 {0}", [track.name])}
              disabled={busy}
              onClick={() => track_delete(track)}
            >
              <Trash2 size={14} />
            </Button>
          </div>
        </div>
        <div
          className={lane_classes.join(" ")}
          data-track-id={track.id}
          style={lane_style}
          onDragOver={(event) => lane_drag_over(event, track)}
          onDragLeave={() => dispatch({ type: "drop_track_changed", trackId: null })}
          onDrop={(event) => lane_drop(event, track)}
        >
          {measured &&
            row_in_band(row, view.band) &&
            shown.clips.filter((clip) => clip.trackId === track.id).map(render_clip)}
        </div>
      </div>
    );
  };

  // Only the lanes hold the zoom, so that a zoom restyles their blocks and not the track heads.
  const lane_style = { "--zoom": zoom } as CSSProperties;
  const drawn_rows = useMemo(
    () => rows.map(render_row),
    // What the rows draw; their handlers are stable or read the current state.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [
      rows,
      shown.clips,
      caption_lane,
      zoom,
      view_start,
      view_end,
      view.band,
      selected,
      selectedIds,
      marquee,
      trim_preview,
      assets_by_id,
      projectId,
      hidden_waveforms,
      waveform_stamps,
      busy,
      drop_track,
      name_edit,
      showCaptions,
      timeline.captionTrackName,
      current_language(),
      measured,
    ],
  );

  const graphic_asset =
    primary_clip && is_graphic(assets_by_id.get(primary_clip.assetId)) && props.onEditGraphic
      ? primary_clip.assetId
      : undefined;
  const frame_mode_pixels = Math.round(zoom / fps);
  const slider_text = spacing.frameMode
    ? translate_ui("每帧 {0} 像素", [frame_mode_pixels])
    : translate_ui("每秒 {0} 像素", [Math.round(zoom)]);
  const delete_track_record = delete_track_id
    ? timeline.tracks.find((track) => track.id === delete_track_id)
    : undefined;
  const range = effective_range(marks, duration);

  return (
    <section
      ref={section_ref}
      className="timeline-editor"
      tabIndex={-1}
      aria-label={translate_ui("时间轴")}
      onPointerDownCapture={(event) => {
        if (event.button === 0) props.onActivate?.();
      }}
      onFocus={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) props.onActivate?.();
      }}
    >
      <TimelineToolbar
        busy={busy}
        graphicAsset={graphic_asset}
        zoom={zoom}
        snapping={snapping}
        sliderText={slider_text}
        enabled={action_enabled}
        onAction={run_action}
        onEditGraphic={(asset_id) => props.onEditGraphic?.(asset_id)}
        onShortcuts={() => dispatch({ type: "shortcuts_shown", open: true })}
        onSnapping={() => dispatch({ type: "snapping_toggled" })}
        onZoom={apply_zoom}
        onFit={fit}
      />
      {marks_set && (
        <TimelineRangeBar range={range} enabled={action_enabled} onAction={run_action} />
      )}
      <div
        ref={scroll_ref}
        className="timeline-scroll"
        onPointerDown={on_pointer_down}
        onPointerMove={on_pointer_move}
        onPointerUp={on_pointer_up}
        onPointerCancel={on_pointer_cancel}
      >
        <div className="timeline-content" style={{ width: content_width }}>
          <div className="timeline-ruler" style={{ height: RULER_HEIGHT }}>
            <div className="ruler-corner" />
            <div className="ruler-ticks" data-seek="">
              {ticks.map((tick) => (
                <span
                  key={tick.index}
                  className={[
                    "ruler-tick",
                    tick.major ? "major" : "minor",
                    tick.origin ? "origin" : "",
                  ].join(" ")}
                  style={{ left: tick.x }}
                >
                  {tick.label && <span className="ruler-label">{tick.label}</span>}
                </span>
              ))}
              {marks_set && (
                <span
                  className="ruler-range"
                  style={{ left: range.in * zoom, width: Math.max(0, range.out - range.in) * zoom }}
                />
              )}
              <span
                className="playhead-handle"
                data-seek=""
                role="slider"
                aria-valuenow={time}
                aria-label={translate_ui("拖动播放头")}
                title={translate_ui("拖动播放头")}
                style={{ left: time * zoom }}
              />
            </div>
          </div>
          <div ref={rows_ref} className={rows_height > 0 ? "timeline-rows" : "timeline-rows empty"}>
            {drawn_rows}
            {timeline.clips.length === 0 && (
              <div className="timeline-empty">
                {translate_ui("拖入素材，或点击素材上的「＋」添加")}
              </div>
            )}
            {marquee && (
              <div
                className="timeline-marquee"
                style={{
                  left: HEAD_WIDTH + Math.min(marquee.from, marquee.to) * zoom,
                  width: Math.abs(marquee.to - marquee.from) * zoom,
                  top: Math.min(marquee.top, marquee.bottom),
                  height: Math.abs(marquee.bottom - marquee.top),
                }}
              />
            )}
          </div>
          <div
            className="timeline-playhead"
            data-seek=""
            style={{ left: HEAD_WIDTH + time * zoom }}
          />
        </div>
      </div>
      {hint && (
        <div className="timeline-hint" role="status">
          {hint}
        </div>
      )}
      {/* The dialogs are drawn on the page's body: the editor's box holds what lies inside it. */}
      {shortcuts_open &&
        createPortal(
          <ShortcutsDialog onClose={() => dispatch({ type: "shortcuts_shown", open: false })} />,
          document.body,
        )}
      {delete_track_record &&
        createPortal(
          <ModalFrame onClose={() => dispatch({ type: "track_deletion_asked", trackId: null })}>
            <div
              className="confirm-dialog"
              role="alertdialog"
              aria-modal="true"
              aria-labelledby="delete-track-title"
            >
              <h2 id="delete-track-title">
                {translate_ui("删除轨道「")}
                {delete_track_record.name}」
              </h2>
              <p>
                {translate_ui("将移除这条轨道上的 ")}
                {timeline.clips.filter((clip) => clip.trackId === delete_track_record.id).length}
                {translate_ui(" 个片段。原始素材保留，其他轨道的位置不变，可撤销。")}
              </p>
              <div className="dialog-actions">
                <button
                  type="button"
                  disabled={busy}
                  onClick={() => dispatch({ type: "track_deletion_asked", trackId: null })}
                >
                  {translate_ui("取消")}
                </button>
                <button
                  type="button"
                  className="danger"
                  disabled={busy}
                  onClick={() => void confirm_delete_track()}
                >
                  {translate_ui("删除轨道及片段")}
                </button>
              </div>
            </div>
          </ModalFrame>,
          document.body,
        )}
    </section>
  );
}
