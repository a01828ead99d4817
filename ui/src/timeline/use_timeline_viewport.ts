// The timeline editor's viewport: the view of the scroll area it draws (measured before the first
// paint and again on every scroll and resize, set only when it moved), the zoom with the scroll
// that keeps its anchor in place, the fit to the whole timeline, and the wheel that zooms or
// scrolls sideways. The zoom and the pending scroll are kept in refs as well, so that inputs
// arriving before the next render build on them.

import { useCallback, useEffect, useLayoutEffect, useRef, type RefObject } from "react";

import type { Timeline } from "../project/project_types";
import { follow_view } from "../shared/follow_view";
import type { TimelineEditorAction, TimelineView as View } from "./timeline_editor_model";
import { playable_duration } from "./timeline_model";
import {
  HEAD_WIDTH,
  ZOOM_STORAGE_KEY,
  anchored_scroll,
  clamp_zoom,
  drawn_band,
  fit_zoom,
  playhead_anchor,
} from "./timeline_view";

/** The view the scroll area shows; before layout it counts as 800 px high, as it does wide. */
function measured_view(element: HTMLElement): View {
  return {
    left: element.scrollLeft,
    width: element.clientWidth,
    band: drawn_band(element.scrollTop, element.clientHeight || 800),
  };
}

export function use_timeline_viewport({
  scroll: scroll_ref,
  view,
  zoom,
  dispatch,
  latest,
}: {
  scroll: RefObject<HTMLDivElement | null>;
  view: View;
  zoom: number;
  dispatch: (action: TimelineEditorAction) => void;
  latest: RefObject<{ time: number; timeline: Timeline }>;
}) {
  // The view last asked for, so that a scroll or a resize that moves nothing sets no state.
  const view_ref = useRef(view);
  const show_view = useCallback((element: HTMLElement) => {
    const next = measured_view(element);
    const { left, width, band } = view_ref.current;
    const same_band = next.band.top === band.top && next.band.bottom === band.bottom;
    if (next.left === left && next.width === width && same_band) return;
    view_ref.current = same_band ? { ...next, band } : next;
    dispatch({ type: "view_moved", view: view_ref.current });
  }, []);
  const zoom_ref = useRef(zoom);
  zoom_ref.current = zoom;
  const pending_scroll = useRef<number | null>(null);

  // Viewport tracking: only what lies inside it is drawn.
  useLayoutEffect(() => {
    const element = scroll_ref.current;
    if (!element) return;
    const measure = () => show_view(element);
    measure();
    dispatch({ type: "measured" });
    return follow_view(element, measure);
  }, []);

  useLayoutEffect(() => {
    const element = scroll_ref.current;
    if (element && pending_scroll.current !== null) {
      element.scrollLeft = Math.max(0, pending_scroll.current);
      pending_scroll.current = null;
      show_view(element);
    }
  });

  const apply_zoom = useCallback((wanted: number, pointer_anchor?: number) => {
    const element = scroll_ref.current;
    const current = zoom_ref.current;
    const next = clamp_zoom(wanted);
    if (Math.abs(next - current) < 1e-9) return;
    // Inputs that arrive before the next render build on this zoom.
    zoom_ref.current = next;
    dispatch({ type: "zoomed", zoom: next });
    if (element) {
      const anchor =
        pointer_anchor ??
        playhead_anchor(latest.current.time, current, element.scrollLeft, element.clientWidth);
      pending_scroll.current = anchored_scroll(element.scrollLeft, anchor, current, next);
      // The view that scroll will show, drawn in the same render as the new zoom rather than in
      // a second one after the scroll lands.
      const left = Math.max(0, pending_scroll.current);
      if (left !== view_ref.current.left) {
        view_ref.current = { ...view_ref.current, left };
        dispatch({ type: "view_moved", view: view_ref.current });
      }
    }
    try {
      localStorage.setItem(ZOOM_STORAGE_KEY, String(next));
    } catch {
      // The zoom is only remembered where storage works.
    }
  }, []);

  const fit = useCallback(() => {
    const element = scroll_ref.current;
    const next = fit_zoom(element?.clientWidth ?? 0, playable_duration(latest.current.timeline));
    zoom_ref.current = next;
    dispatch({ type: "zoomed", zoom: next });
    try {
      localStorage.setItem(ZOOM_STORAGE_KEY, String(next));
    } catch {
      // As above.
    }
    pending_scroll.current = 0;
  }, []);

  // Wheel: Ctrl/Cmd zooms at the pointer, Shift scrolls sideways; both replace the page's scroll.
  useEffect(() => {
    const element = scroll_ref.current;
    if (!element) return;
    const on_wheel = (event: WheelEvent) => {
      if (event.ctrlKey || event.metaKey) {
        event.preventDefault();
        const rect = element.getBoundingClientRect();
        const anchor = Math.max(HEAD_WIDTH, event.clientX - rect.left);
        apply_zoom(zoom_ref.current * Math.exp(-0.008 * event.deltaY), anchor);
      } else if (event.shiftKey) {
        event.preventDefault();
        element.scrollLeft += event.deltaX !== 0 ? event.deltaX : event.deltaY;
      }
    };
    element.addEventListener("wheel", on_wheel, { passive: false });
    return () => element.removeEventListener("wheel", on_wheel);
  }, [apply_zoom]);

  return { zoom_ref, pending_scroll, apply_zoom, fit };
}
