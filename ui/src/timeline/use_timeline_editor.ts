// The timeline editor's effects and commands in one place: the reducer of
// `timeline_editor_model`, the viewport (`use_timeline_viewport`) and the pointer
// (`use_timeline_pointer`), the hint and its timer, a project opened or saved again, the
// window-wide keyboard, the commands of the toolbar and the keys, the track heads, the assets
// dropped on a lane and the waveforms drawn again. Every change of the timeline is computed as a
// whole new one, checked here as the core will, and handed to the host with its reason. The editor
// draws what this returns and forwards the user's events to it.

import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  type DragEvent as ReactDragEvent,
  type KeyboardEvent as ReactKeyboardEvent,
} from "react";

import { translate_message, translate_ui } from "../i18n/translate";
import { has_bridge, prepare_waveform } from "../project/operations";
import type { Asset, Caption, Clip, Timeline, Track } from "../project/project_types";
import { ASSET_DRAG_TYPE } from "../shared/asset_drag";
import { use_stable_callback } from "../shared/stable_callback";
import { use_model } from "../shared/use_model";
import {
  is_timeline_action,
  timeline_action,
  type ActionState,
  type TimelineActionName,
} from "./timeline_actions";
import { clamp_to_timeline, pointer_time } from "./timeline_drag";
import {
  initial_timeline_editor,
  key_seek,
  playhead_scroll,
  renamed_timeline,
  timeline_editor_reducer,
  track_changed,
  track_deletion,
  type NameEdit,
} from "./timeline_editor_model";
import { timeline_key_action, type KeyAction } from "./timeline_keys";
import {
  normalize_timeline_edit,
  playable_duration,
  prune_emptied_tracks,
  remove_track,
} from "./timeline_model";
import {
  HEAD_WIDTH,
  HINT_MS,
  ZOOM_STEP,
  ZOOM_STORAGE_KEY,
  covered_seconds,
  has_caption_row,
  parse_stored_zoom,
  snap_points,
  snap_time,
  timeline_rows,
} from "./timeline_view";
import { use_timeline_pointer } from "./use_timeline_pointer";
import { use_timeline_viewport } from "./use_timeline_viewport";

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

export function use_timeline_editor(props: TimelineEditorProps) {
  const { projectId, revision, timeline, assets, time, busy, selected, selectedIds, canUndo } =
    props;
  const fps = timeline.fps > 0 ? timeline.fps : 30;
  const duration = playable_duration(timeline);

  const [state, dispatch] = use_model(timeline_editor_reducer, () =>
    initial_timeline_editor(stored_zoom()),
  );
  const { zoom, snapping, marks, view, drag: drag_view } = state;
  const { captionSelection: caption_selection, movePreview: move_preview } = state;
  const { pendingMove: pending_move, nameEdit: name_edit } = state;
  const { deleteTrackId: delete_track_id, shortcutsOpen: shortcuts_open } = state;
  const { dropTrack: drop_track, hiddenWaveforms: hidden_waveforms } = state;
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
  const hint_timer = useRef<number | undefined>(undefined);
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

  const pointer = use_timeline_pointer({
    section: section_ref,
    scroll: scroll_ref,
    rows: rows_ref,
    latest,
    zoom: zoom_ref,
    snapping,
    dispatch,
    started: drag_view,
    captions,
    captionRow: caption_row,
    rowsHeight: rows_height,
    captionSelection: caption_selection,
    commit,
    showHint: show_hint,
    clearCaptionSelection: clear_caption_selection,
  });
  const { drag_ref, hold_pan, finish_drag } = pointer;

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
    void commit(track_changed(timeline, track.id, change), translate_ui(reason));
  };

  const delete_track = (track: Track) => {
    if (busy) return;
    const deletion = track_deletion(timeline, track.id);
    if (deletion.kind === "remove") void commit(deletion.timeline, translate_ui("删除空轨道"));
    else dispatch({ type: "track_deletion_asked", trackId: track.id });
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
    const change = renamed_timeline(timeline, edit, busy);
    if (change) void commit(change.timeline, translate_ui(change.reason));
  };

  const move_playhead = (seconds: number) => {
    const target = clamp_to_timeline(latest.current.timeline, seconds);
    const element = scroll_ref.current;
    if (element) {
      const scroll = playhead_scroll(
        HEAD_WIDTH + target * zoom,
        element.scrollLeft,
        element.clientWidth,
      );
      if (scroll !== null) element.scrollLeft = scroll;
    }
    props.onSeek(target);
  };

  // --- Keyboard -------------------------------------------------------------------------------

  // The window-wide keyboard handler.
  const key_handler = useRef<(event: KeyboardEvent) => void>(() => {});
  key_handler.current = (event: KeyboardEvent) => {
    if (event.isComposing) return;
    const target = event.target;
    if (ignored_key_target(target) || modal_open() || shortcuts_open || delete_track_id) return;
    const section = section_ref.current;
    if (target instanceof Element) {
      if (!target.closest("#edit-workspace") && !section?.contains(target)) return;
      if (target.closest("[data-asset-bin], .asset-bin")) return;
    }
    const in_timeline = Boolean(section && target instanceof Node && section.contains(target));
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
    const seek = key_seek(action, time, fps, duration);
    if (seek !== undefined) {
      move_playhead(seek);
      return;
    }
    switch (action) {
      case "hold-pan":
        hold_pan.current = true;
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
      default:
        if (is_timeline_action(action)) run_action(action);
    }
  };

  useEffect(() => {
    const on_key_down = (event: KeyboardEvent) => key_handler.current(event);
    const on_key_up = (event: KeyboardEvent) => {
      if (event.key.toLowerCase() === "h") hold_pan.current = false;
    };
    const on_blur = () => {
      hold_pan.current = false;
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
    const measured = pointer.drag_view_now();
    const at = measured ? pointer_time(measured, event.clientX) : 0;
    const points = snapping ? snap_points(timeline, time, new Set()) : null;
    props.onDropAsset(asset_id, snap_time(at, fps, zoom, points), track.id);
  };

  // --- Blocks ---------------------------------------------------------------------------------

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

  // The rows are kept from one render to the next while what they draw stays the same (a playhead
  // move or a refresh draws none of them), so their handlers keep their identity and read the
  // current state.
  const clip_key = use_stable_callback(on_clip_key);
  const clip_waveform_failed = use_stable_callback((asset_id: string) => {
    const asset = assets_by_id.get(asset_id);
    if (asset) waveform_failed(asset);
  });
  const caption_key = use_stable_callback(on_caption_key);
  const rename_start = use_stable_callback(begin_rename);
  const rename_finish = use_stable_callback(finish_rename);
  const track_change = use_stable_callback(change_track);
  const track_delete = use_stable_callback(delete_track);
  const lane_drag_over = use_stable_callback(on_lane_drag_over);
  const lane_drop = use_stable_callback(on_lane_drop);
  const handlers = useMemo(
    () => ({
      clipKey: clip_key,
      clipWaveformFailed: clip_waveform_failed,
      captionKey: caption_key,
      rename: {
        onStart: rename_start,
        onEdit: (edit: NameEdit) => dispatch({ type: "name_edit_changed", edit }),
        onCancel: () => {
          name_cancelled.current = true;
        },
        onFinish: rename_finish,
      },
      track: {
        onChange: track_change,
        onDelete: track_delete,
        onDragOver: lane_drag_over,
        onDragLeave: () => dispatch({ type: "drop_track_changed", trackId: null }),
        onDrop: lane_drop,
      },
      toggleCaptions: () => latest.current.onToggleCaptions(),
    }),
    [],
  );

  return {
    state,
    dispatch,
    refs: { section: section_ref, scroll: scroll_ref, rows: rows_ref },
    fps,
    duration,
    shown,
    captions,
    covered,
    rows,
    rows_height,
    assets_by_id,
    apply_zoom,
    fit,
    action_enabled,
    run_action,
    confirm_delete_track,
    pointer,
    handlers,
  };
}
