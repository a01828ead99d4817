// A multi-line input that grows with its text between a minimum and a maximum number of rows and
// is safe for input methods: while characters are being composed it reports no half-composed
// text, the committed text is reported when the composition ends (the engines send the commit's
// input event while still composing, so it would otherwise never reach the caller), and the
// Enter that confirms a candidate never reaches the surrounding form.
//
// The element keeps its own text instead of being drawn from `value` on every keystroke, so that
// a value that the caller sets during a composition cannot overwrite what is being composed.

import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ChangeEvent,
  type CompositionEvent,
  type KeyboardEvent,
  type Ref,
  type TextareaHTMLAttributes,
} from "react";

const FALLBACK_ROW_HEIGHT = 22;

export type AutoGrowTextareaProps = Omit<
  TextareaHTMLAttributes<HTMLTextAreaElement>,
  "value" | "defaultValue"
> & {
  value?: string;
  defaultValue?: string;
  onHeightChange?: (height: number, meta: { rowHeight: number }) => void;
  minRows?: number;
  maxRows?: number;
  /** Accepted for callers that pass it; measurements are never cached. */
  cacheMeasurements?: boolean;
  ref?: Ref<HTMLTextAreaElement>;
};

function assign_ref<T>(ref: Ref<T> | undefined, value: T | null): void {
  if (typeof ref === "function") ref(value);
  else if (ref) ref.current = value;
}

export function AutoGrowTextarea({
  value,
  defaultValue,
  onChange,
  onCompositionStart,
  onCompositionEnd,
  onKeyDownCapture,
  onHeightChange,
  minRows = 1,
  maxRows,
  cacheMeasurements: _cacheMeasurements,
  ref,
  ...rest
}: AutoGrowTextareaProps) {
  const element = useRef<HTMLTextAreaElement | null>(null);
  // The first text only: a default that changed on later renders would move the text without
  // React's change tracking seeing it, so clearing such a text would report no change.
  const [initial_text] = useState(value ?? defaultValue ?? "");
  const composing = useRef(false);
  // The last input event held back while composing, reported with the commit.
  const held_change = useRef<ChangeEvent<HTMLTextAreaElement> | null>(null);
  const just_composed = useRef(false);
  const frame = useRef<number | undefined>(undefined);
  const first_frame = useRef<number | null | undefined>(undefined);
  const latest = useRef({ value, onHeightChange, minRows, maxRows });
  useLayoutEffect(() => {
    latest.current = { value, onHeightChange, minRows, maxRows };
  });

  const resize = useCallback(() => {
    const area = element.current;
    if (!area) return;
    const { onHeightChange, minRows, maxRows } = latest.current;
    const line_height = Number.parseFloat(getComputedStyle(area).lineHeight);
    const rowHeight = Number.isFinite(line_height) ? line_height : FALLBACK_ROW_HEIGHT;
    area.style.height = "0px";
    const limit = maxRows ? rowHeight * maxRows : Number.POSITIVE_INFINITY;
    const height = Math.max(rowHeight * minRows, Math.min(area.scrollHeight, limit));
    area.style.height = `${height}px`;
    onHeightChange?.(height, { rowHeight });
  }, []);

  const attach = useCallback(
    (area: HTMLTextAreaElement | null) => {
      element.current = area;
      assign_ref(ref, area);
    },
    [ref],
  );

  useLayoutEffect(() => {
    const area = element.current;
    if (!area) return;
    if (!composing.current && !just_composed.current && value !== undefined && value !== area.value)
      area.value = value;
    // Measuring forces a layout of the whole page, which during the first commit of a screen is
    // the page's first layout: the box is measured in the frame after it is first drawn, at
    // its minimum rows until then, and synchronously on every later change.
    if (first_frame.current === undefined) {
      first_frame.current = requestAnimationFrame(() => {
        first_frame.current = null;
        resize();
      });
      return;
    }
    if (first_frame.current !== null) {
      cancelAnimationFrame(first_frame.current);
      first_frame.current = null;
    }
    resize();
  }, [value, resize]);

  useEffect(() => {
    const area = element.current;
    if (!area) return;
    const observer = typeof ResizeObserver === "undefined" ? undefined : new ResizeObserver(resize);
    observer?.observe(area);
    return () => {
      observer?.disconnect();
      if (frame.current !== undefined) cancelAnimationFrame(frame.current);
      if (typeof first_frame.current === "number") cancelAnimationFrame(first_frame.current);
    };
  }, [resize]);

  const handle_change = (event: ChangeEvent<HTMLTextAreaElement>) => {
    resize();
    const input = event.nativeEvent as InputEvent;
    if (input.isComposing) composing.current = true;
    else if (!String(input.inputType ?? "").includes("Composition")) composing.current = false;
    if (composing.current) held_change.current = event;
    else {
      held_change.current = null;
      onChange?.(event);
    }
  };

  const handle_composition_start = (event: CompositionEvent<HTMLTextAreaElement>) => {
    composing.current = true;
    held_change.current = null;
    onCompositionStart?.(event);
  };

  const handle_composition_end = (event: CompositionEvent<HTMLTextAreaElement>) => {
    composing.current = false;
    just_composed.current = true;
    const area = element.current;
    const held = held_change.current;
    held_change.current = null;
    // The caller's own value is written back a frame later, so the commit has to reach it now;
    // a composition that was cancelled leaves the text as the caller knows it and reports nothing.
    const wanted = latest.current.value;
    if (area && held && (wanted === undefined || area.value !== wanted)) onChange?.(held);
    onCompositionEnd?.(event);
    resize();
    if (frame.current !== undefined) cancelAnimationFrame(frame.current);
    frame.current = requestAnimationFrame(() => {
      frame.current = undefined;
      just_composed.current = false;
      const area = element.current;
      const wanted = latest.current.value;
      if (area && !composing.current && wanted !== undefined && wanted !== area.value)
        area.value = wanted;
      resize();
    });
  };

  const handle_key_down_capture = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    const key = event.nativeEvent;
    const confirming_candidate =
      composing.current || just_composed.current || key.isComposing || key.keyCode === 229;
    if (event.key === "Enter" && confirming_candidate) {
      event.stopPropagation();
      return;
    }
    onKeyDownCapture?.(event);
  };

  return (
    <textarea
      rows={minRows}
      {...rest}
      ref={attach}
      defaultValue={initial_text}
      onChange={handle_change}
      onCompositionStart={handle_composition_start}
      onCompositionEnd={handle_composition_end}
      onKeyDownCapture={handle_key_down_capture}
    />
  );
}
