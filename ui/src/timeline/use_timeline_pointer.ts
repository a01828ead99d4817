// The timeline editor's pointer: a press on the scroll area becomes a drag of the kind
// `press_plan` picks, each move is evaluated by `timeline_drag` into what the editor previews,
// the release into what it saves or selects, and while a drag other than a pan runs, the view
// scrolls at its edges. The drag itself is followed in a ref, outside React; the state holds it
// as it started, for what the editor draws.

import { useEffect, useRef, type PointerEvent as ReactPointerEvent, type RefObject } from "react";

import { translate_ui } from "../i18n/translate";
import type { Caption, Timeline } from "../project/project_types";
import {
  auto_scroll,
  clip_click,
  press_plan,
  type LastClick,
  type TimelineEditorAction,
} from "./timeline_editor_model";
import type { TimelineEditorProps } from "./use_timeline_editor";
import { is_graphic } from "./ClipBlock";
import {
  end_drag,
  evaluate_drag,
  move_drag,
  start_drag,
  type Drag,
  type DragSeed,
  type DragView,
} from "./timeline_drag";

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

export type PointerEnv = {
  section: RefObject<HTMLElement | null>;
  scroll: RefObject<HTMLDivElement | null>;
  rows: RefObject<HTMLDivElement | null>;
  latest: RefObject<TimelineEditorProps>;
  zoom: RefObject<number>;
  snapping: boolean;
  dispatch: (action: TimelineEditorAction) => void;
  /** The drag as it started, from the state: the edge scrolling runs while it is set. */
  started: Drag | null;
  /** What is drawn: the captions, whether their row is, and the rows' height. */
  captions: readonly Caption[];
  captionRow: boolean;
  rowsHeight: number;
  captionSelection: string[];
  commit: (next: Timeline, reason: string) => Promise<boolean>;
  showHint: (text: string) => void;
  clearCaptionSelection: () => void;
};

export function use_timeline_pointer(env: PointerEnv) {
  const { scroll, rows, latest, dispatch } = env;
  const drag_ref = useRef<Drag | null>(null);
  // H is held: a press pans.
  const hold_pan = useRef(false);
  const last_click = useRef<LastClick>(null);
  const move_token = useRef(0);
  const snapping_ref = useRef(env.snapping);
  snapping_ref.current = env.snapping;

  const finish_drag = (keep_pending_move: boolean) => {
    drag_ref.current = null;
    dispatch({ type: "drag_finished", keepPendingMove: keep_pending_move });
  };

  /** The view as the drag functions see it, measured now. */
  const drag_view_now = (): DragView | null => {
    const element = scroll.current;
    if (!element) return null;
    return {
      left: element.getBoundingClientRect().left,
      scrollLeft: element.scrollLeft,
      rowsTop: rows.current?.getBoundingClientRect().top ?? 0,
      zoom: env.zoom.current,
      snapping: snapping_ref.current,
      playhead: latest.current.time,
      captionRow: env.captionRow,
    };
  };

  const evaluate = (drag: Drag) => {
    const element = scroll.current;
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

  const begin_drag = (event: ReactPointerEvent, seed: DragSeed) => {
    const element = scroll.current;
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
    const current = latest.current;
    if (!is_primary_or_middle(event) || current.busy) return;
    const target = event.target as Element;
    // The heads' names, buttons and fields keep their own behaviour.
    if (target.closest(".track-head, .ruler-corner, input, button")) return;
    event.preventDefault();
    event.stopPropagation();
    env.section.current?.focus({ preventScroll: true });

    const clip_element = target.closest<HTMLElement>("[data-clip-id]");
    const caption_element = target.closest<HTMLElement>("[data-caption-id]");
    const clip = clip_element
      ? current.timeline.clips.find((candidate) => candidate.id === clip_element.dataset.clipId)
      : undefined;
    const caption = caption_element
      ? env.captions.find((candidate) => candidate.id === caption_element.dataset.captionId)
      : undefined;
    const rows_box = rows.current?.getBoundingClientRect();
    const plan = press_plan(
      {
        button: event.button,
        shift: event.shiftKey,
        holdPan: hold_pan.current,
        clipId: clip?.id,
        captionId: caption?.id,
        trimEdge:
          target.closest<HTMLElement>("[data-trim]")?.dataset.trim ??
          (clip_element ? edge_at(clip_element, event.clientX) : undefined),
        onSeek: Boolean(target.closest("[data-seek]")),
        inRows: Boolean(target.closest(".timeline-rows")),
        rowsY: rows_box ? event.clientY - rows_box.top : 0,
        rowsHeight: env.rowsHeight,
      },
      {
        selected: current.selected,
        selectedIds: current.selectedIds,
        captionSelection: env.captionSelection,
      },
    );
    switch (plan.kind) {
      case "none":
        return;
      case "toggle-clip":
        current.onToggleSelect(plan.clipId);
        return;
      case "toggle-caption":
        dispatch({ type: "caption_toggled", id: plan.captionId });
        return;
      case "drag":
        if (plan.select && "one" in plan.select) current.onSelect(plan.select.one, false);
        else if (plan.select) current.onSelectMany(plan.select.many);
        if (plan.captions === "clear") env.clearCaptionSelection();
        else if (plan.captions) dispatch({ type: "captions_selected", ids: plan.captions });
        begin_drag(event, plan.seed);
        return;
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
        env.showHint(translate_ui("项目已更新，本次拖动未保存，请重试"));
        return;
      case "click-empty":
        finish_drag(false);
        current.onSelectMany([]);
        env.clearCaptionSelection();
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
          if (!saved) dispatch({ type: "move_refused" });
        };
        env
          .commit(outcome.timeline, translate_ui(outcome.reason))
          .then(settle, () => settle(false));
        return;
      }
      case "click-caption":
        finish_drag(false);
        current.onSeek(outcome.time);
        return;
      case "click-clip": {
        finish_drag(false);
        const clip = outcome.clip;
        const click = clip_click(last_click.current, clip.id, performance.now());
        last_click.current = click.last;
        if (!click.double) {
          current.onSeek(clip.at);
          return;
        }
        const asset = current.assets.find((candidate) => candidate.id === clip.assetId);
        if (is_graphic(asset) && current.onEditGraphic) {
          current.onSeek(clip.at);
          current.onEditGraphic(clip.assetId);
        } else current.onPlayAt(clip.at);
        return;
      }
      case "commit-trim":
        finish_drag(false);
        void env.commit(outcome.timeline, translate_ui(outcome.reason));
        return;
      case "none":
        finish_drag(false);
        return;
    }
  };

  // Auto-scroll at the edges while a drag other than a pan runs.
  const { started } = env;
  useEffect(() => {
    if (!started || started.kind === "pan") return;
    let frame = 0;
    const step = () => {
      const drag = drag_ref.current;
      const element = scroll.current;
      if (!drag || !element) return;
      const before_left = element.scrollLeft;
      const before_top = element.scrollTop;
      const delta = auto_scroll(drag, element.getBoundingClientRect());
      if (delta.left !== 0) element.scrollLeft += delta.left;
      if (delta.top !== 0) element.scrollTop += delta.top;
      if (element.scrollLeft !== before_left || element.scrollTop !== before_top) evaluate(drag);
      frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
    // The loop reads the drag through its ref; it restarts only when a drag starts or ends.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [started]);

  return {
    drag_ref,
    hold_pan,
    finish_drag,
    drag_view_now,
    on_pointer_down,
    on_pointer_move,
    on_pointer_up,
    on_pointer_cancel,
  };
}
