// The cover canvas: one cover drawn as SVG at its own pixel size, with the fonts, layout and
// decoration pictures the export uses, so that the page shows the picture the export writes. As a
// still preview it only draws; as the editor it lets the user pick a layer, drag, scale and
// rotate it by handles and edit the texts in place. It hands every change to its owner as a patch
// of the cover and saves nothing itself.

import {
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type PointerEvent as ReactPointerEvent,
} from "react";

import * as ops from "../project/operations";
import {
  cover_font_family,
  load_cover_fonts,
  make_text_measurer,
  type TextMeasure,
} from "./cover_fonts";
import type { Cover, CoverBackground, CoverPatch, Shadow, TextFrame } from "./cover_types";
import { DECORATION_ARTWORK } from "./decoration_artwork";
import {
  break_lines,
  frame_anchor_x,
  freeze_text_frames,
  layout_cover_text,
  text_anchor,
  type CoverTextLayout,
} from "./text_layout";

const BASE_COLOUR = "#17191c";
const HANDLE_FILL = "#d4f54a";
const DEFAULT_OUTLINE = "#111111";
const DOUBLE_PRESS_MS = 400;
const DOUBLE_PRESS_PX = 5;
const DRAG_THRESHOLD_PX = 2;
const BACKGROUND_CACHE_SIZE = 12;
const MAX_EDIT_CHARACTERS = 120;

export type CoverTextRequest = { layer: "title" | "subtitle"; nonce: number };

export type CoverCanvasProps = {
  cover: Cover;
  projectId: string;
  activeLayer?: string;
  setActiveLayer?: (layer: string) => void;
  update?: (patch: CoverPatch) => void;
  disabled?: boolean;
  interactive?: boolean;
  textRequest?: CoverTextRequest;
  onError?: (message: string) => void;
  className?: string;
};

export type BackgroundPicture = { url: string; width: number; height: number };

// ----- background pictures -----

const background_cache = new Map<string, Promise<BackgroundPicture>>();

/** The picture of a cover background, asked of the core once per project and background: the
 * twelve newest requests are kept (a pending one shared), a failed one is forgotten. */
export function fetch_cover_background(
  project_id: string,
  background: CoverBackground,
): Promise<BackgroundPicture> {
  const key = JSON.stringify([project_id, background]);
  const cached = background_cache.get(key);
  if (cached) return cached;
  const request = ops.cover_background(project_id, background).then((reply) => ({
    url: `data:${reply.mimeType};base64,${reply.data}`,
    width: reply.width,
    height: reply.height,
  }));
  background_cache.set(key, request);
  while (background_cache.size > BACKGROUND_CACHE_SIZE)
    background_cache.delete(background_cache.keys().next().value as string);
  request.catch(() => {
    if (background_cache.get(key) === request) background_cache.delete(key);
  });
  return request;
}

// ----- geometry -----

type Box = {
  x: number;
  y: number;
  width: number;
  height: number;
  rotation: number;
  cx: number;
  cy: number;
};

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
const radians = (degrees: number) => (degrees * Math.PI) / 180;

function decoration_height(kind: string, width: number): number {
  const artwork = DECORATION_ARTWORK[kind as keyof typeof DECORATION_ARTWORK];
  return artwork ? (width * artwork.bounds.height) / artwork.bounds.width : width;
}

function layer_box(cover: Cover, layout: CoverTextLayout, layer: string): Box | undefined {
  const W = cover.width;
  const H = cover.height;
  if (layer === "title") {
    const frame = layout.titleFrame;
    const edge = layout.size * layout.stroke;
    return {
      x: frame.x - edge,
      y: frame.y - edge,
      width: frame.width + 2 * edge,
      height: layout.titleH + 2 * edge,
      rotation: cover.rotation ?? 0,
      cx: frame.x + frame.width / 2,
      cy: frame.y + layout.titleH / 2,
    };
  }
  if (layer === "subtitle") {
    const frame = layout.subtitleFrame;
    return {
      x: frame.x,
      y: frame.y,
      width: frame.width,
      height: Math.max(layout.subSize, layout.subH),
      rotation: layout.sub.rotation,
      cx: frame.x + frame.width / 2,
      cy: frame.y + layout.subH / 2,
    };
  }
  if (layer === "background")
    return { x: 0, y: 0, width: W, height: H, rotation: 0, cx: W / 2, cy: H / 2 };
  if (layer.startsWith("decoration:")) {
    const decoration = cover.decorations?.find((item) => `decoration:${item.id}` === layer);
    if (!decoration) return undefined;
    const width = decoration.width * W;
    const height = decoration_height(decoration.kind, width);
    const cx = decoration.x * W;
    const cy = decoration.y * H;
    return {
      x: cx - width / 2,
      y: cy - height / 2,
      width,
      height,
      rotation: decoration.rotation,
      cx,
      cy,
    };
  }
  return undefined;
}

/** The picture's drawn size and place: it covers the canvas times the zoom, moved by the
 * offsets (1 shows its left or top edge, −1 its right or bottom edge). */
function picture_placement(cover: Cover, picture: BackgroundPicture) {
  const W = cover.width;
  const H = cover.height;
  const scale = Math.max(W / picture.width, H / picture.height) * cover.zoom;
  const w = picture.width * scale;
  const h = picture.height * scale;
  return {
    w,
    h,
    x: (W - w) / 2 + ((w - W) / 2) * cover.offsetX,
    y: (H - h) / 2 + ((h - H) / 2) * cover.offsetY,
  };
}

// ----- drawn parts -----

export function DecorationImage({
  kind,
  cx,
  cy,
  width,
  height,
  rotation,
}: {
  kind: string;
  cx: number;
  cy: number;
  width: number;
  height?: number;
  rotation: number;
}) {
  const artwork = DECORATION_ARTWORK[kind as keyof typeof DECORATION_ARTWORK];
  if (!artwork) return null;
  const drawn_height = height ?? decoration_height(kind, width);
  const { bounds } = artwork;
  return (
    <g transform={`rotate(${rotation} ${cx} ${cy})`}>
      <svg
        x={cx - width / 2}
        y={cy - drawn_height / 2}
        width={width}
        height={drawn_height}
        viewBox={`${bounds.x} ${bounds.y} ${bounds.width} ${bounds.height}`}
        preserveAspectRatio="none"
      >
        <image href={`covers/${artwork.file}`} width={artwork.width} height={artwork.height} />
      </svg>
    </g>
  );
}

export function ShadowFilter({
  id,
  shadow,
  frame,
  textHeight,
  padding,
  W,
  H,
}: {
  id: string;
  shadow: Shadow | undefined;
  frame: TextFrame;
  textHeight: number;
  padding: number;
  W: number;
  H: number;
}) {
  if (!shadow?.enabled) return null;
  const margin = shadow.blur * 3 + Math.max(Math.abs(shadow.x), Math.abs(shadow.y)) + padding;
  const x0 = Math.max(-margin, frame.x - margin);
  const y0 = Math.max(-margin, frame.y - margin);
  const x1 = Math.min(W + margin, frame.x + frame.width + margin);
  const y1 = Math.min(H + margin, frame.y + textHeight + margin);
  return (
    <filter
      id={id}
      filterUnits="userSpaceOnUse"
      x={x0}
      y={y0}
      width={Math.max(1, x1 - x0)}
      height={Math.max(1, y1 - y0)}
    >
      <feGaussianBlur in="SourceAlpha" stdDeviation={shadow.blur / 2} result="blur" />
      <feOffset in="blur" dx={shadow.x} dy={shadow.y} result="offset" />
      <feFlood floodColor={shadow.color} floodOpacity={shadow.opacity} result="flood" />
      <feComposite in="flood" in2="offset" operator="in" />
    </filter>
  );
}

type TextEdit = {
  layer: "title" | "subtitle";
  original: string;
  box: Box;
  size: number;
  family: string;
  lineHeight: number;
  tracking: number;
  color: string;
  align: string;
};

type Drag = {
  pointer: number;
  layer: string;
  handle: "scale" | "rotate" | "move";
  startX: number;
  startY: number;
  rect: DOMRect;
  base: Cover;
  frozen: CoverPatch;
  box: Box;
  moved: boolean;
};

type LastRelease = { layer: string; x: number; y: number; at: number };

export function CoverCanvas({
  cover,
  projectId,
  activeLayer = "title",
  setActiveLayer,
  update,
  disabled = false,
  interactive = true,
  textRequest,
  onError,
  className,
}: CoverCanvasProps) {
  const W = cover.width;
  const H = cover.height;
  const ids = useId().replace(/:/g, "");
  const svg_ref = useRef<SVGSVGElement>(null);
  const [fonts, set_fonts] = useState<"loading" | "ready" | "failed">("loading");
  const [measure, set_measure] = useState<TextMeasure | null>(null);
  const [picture, set_picture] = useState<BackgroundPicture | null>(null);
  const [drawn_width, set_drawn_width] = useState<number | null>(null);
  const [edit, set_edit] = useState<TextEdit | null>(null);
  const drag = useRef<Drag | null>(null);
  const pending = useRef<CoverPatch | null>(null);
  const frame_request = useRef(0);
  const last_release = useRef<LastRelease | null>(null);
  const last_pressed = useRef<string | null>(null);
  const error_ref = useRef(onError);
  error_ref.current = onError;
  const update_ref = useRef(update);
  update_ref.current = update;

  // Fonts first: until they are in, no text is drawn.
  useEffect(() => {
    let live = true;
    load_cover_fonts().then(
      () => {
        if (!live) return;
        set_measure(() => make_text_measurer());
        set_fonts("ready");
      },
      () => {
        if (!live) return;
        set_fonts("failed");
        error_ref.current?.("封面字体加载失败");
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const background_key = JSON.stringify(cover.background);
  useEffect(() => {
    set_picture(null);
    if (!cover.background) return;
    let live = true;
    fetch_cover_background(projectId, cover.background).then(
      (loaded) => {
        if (live) set_picture(loaded);
      },
      (failure: unknown) => {
        if (live) error_ref.current?.(failure instanceof Error ? failure.message : String(failure));
      },
    );
    return () => {
      live = false;
    };
  }, [projectId, background_key]);

  useLayoutEffect(() => {
    const element = svg_ref.current;
    if (!element || !interactive) return;
    const observer = new ResizeObserver(() =>
      set_drawn_width(element.getBoundingClientRect().width || null),
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [interactive]);

  const layout = useMemo(
    () => (measure ? layout_cover_text(cover, measure) : null),
    // The layout reads only these members.
    [
      measure,
      cover.width,
      cover.height,
      cover.title,
      cover.subtitle,
      cover.template,
      cover.fontSize,
      cover.fontFamily,
      cover.letterSpacing,
      cover.lineHeight,
      cover.strokeWidth,
      cover.shadowDepth,
      cover.position,
      JSON.stringify(cover.textFrame),
      cover.textX,
      cover.textY,
      JSON.stringify(cover.subtitleStyle),
    ],
  );

  const can_edit_text = interactive && !disabled && update !== undefined && layout !== null;

  const start_text_edit = (layer: "title" | "subtitle") => {
    if (!can_edit_text || !layout) return;
    setActiveLayer?.(layer);
    const title = layer === "title";
    const frame = title ? layout.titleFrame : layout.subtitleFrame;
    const explicit = title ? cover.textFrame !== undefined : layout.sub.frame !== undefined;
    const size = title ? layout.size : layout.subSize;
    const width = explicit
      ? frame.width
      : W * 0.85 - (title ? 2 * layout.size * layout.stroke : W * 0.04);
    const anchor = frame_anchor_x(frame);
    const x =
      frame.align === "right"
        ? anchor - width
        : frame.align === "center"
          ? anchor - width / 2
          : frame.x;
    const y = frame.y;
    const line_height = title ? layout.lineHeight : layout.subLineHeight;
    const height = Math.max(size * line_height + size * 0.25, Math.min(H * 0.7, H - y));
    const box = layer_box(cover, layout, layer)!;
    set_edit({
      layer,
      original: title ? cover.title : cover.subtitle,
      box: { ...box, x, y, width, height },
      size,
      family: cover_font_family(title ? layout.font : layout.sub.fontFamily),
      lineHeight: line_height,
      tracking: title ? layout.tracking : layout.subTracking,
      color: title ? cover.color : layout.sub.color,
      align: frame.align,
    });
  };

  // A request from outside (the workspace's buttons) to edit a text. A canvas made anew (for
  // another size) does not act on the request its predecessor already served.
  const request_nonce = textRequest?.nonce;
  const served_nonce = useRef(request_nonce);
  useEffect(() => {
    if (!textRequest || textRequest.nonce === served_nonce.current || !can_edit_text) return;
    served_nonce.current = textRequest.nonce;
    start_text_edit(textRequest.layer);
    // A new nonce asks again; a request made while the fonts load waits for them.
  }, [request_nonce, can_edit_text]);

  useEffect(() => {
    if (disabled) set_edit(null);
  }, [disabled]);

  // ----- pointer -----

  const send = (patch: CoverPatch) => {
    pending.current = patch;
    if (frame_request.current) return;
    frame_request.current = requestAnimationFrame(() => {
      frame_request.current = 0;
      const latest = pending.current;
      pending.current = null;
      if (latest) update_ref.current?.(latest);
    });
  };
  const flush = () => {
    if (frame_request.current) cancelAnimationFrame(frame_request.current);
    frame_request.current = 0;
    const latest = pending.current;
    pending.current = null;
    if (latest) update_ref.current?.(latest);
  };
  useEffect(() => () => cancelAnimationFrame(frame_request.current), []);

  const handles_input = interactive && !disabled && update !== undefined;

  const on_pointer_down = (event: ReactPointerEvent<SVGSVGElement>) => {
    if (!handles_input || !layout || edit || event.button !== 0) return;
    const target = event.target as Element;
    const layer = target.closest("[data-layer]")?.getAttribute("data-layer") ?? "background";
    const handle = (target.closest("[data-handle]")?.getAttribute("data-handle") ?? "move") as
      "scale" | "rotate" | "move";
    last_pressed.current = layer;
    const previous = last_release.current;
    if (
      handle === "move" &&
      (layer === "title" || layer === "subtitle") &&
      previous &&
      previous.layer === layer &&
      performance.now() - previous.at <= DOUBLE_PRESS_MS &&
      Math.abs(event.clientX - previous.x) <= DOUBLE_PRESS_PX &&
      Math.abs(event.clientY - previous.y) <= DOUBLE_PRESS_PX
    ) {
      last_release.current = null;
      event.preventDefault();
      start_text_edit(layer);
      return;
    }
    const box = layer_box(cover, layout, layer);
    if (!box) return;
    setActiveLayer?.(layer);
    event.currentTarget.setPointerCapture?.(event.pointerId);
    const frozen = freeze_text_frames(cover, layout);
    drag.current = {
      pointer: event.pointerId,
      layer,
      handle,
      startX: event.clientX,
      startY: event.clientY,
      rect: event.currentTarget.getBoundingClientRect(),
      base: { ...structuredClone(cover), ...structuredClone(frozen) },
      frozen,
      box,
      moved: false,
    };
  };

  const drag_patch = (current: Drag, clientX: number, clientY: number): CoverPatch | null => {
    const { base, box, rect, layer, handle, frozen } = current;
    const dx = (clientX - current.startX) / rect.width;
    const dy = (clientY - current.startY) / rect.height;
    const text = layer === "title" || layer === "subtitle";
    const subtitle_style = base.subtitleStyle!;
    let change: CoverPatch = {};
    if (handle === "scale") {
      const r = radians(box.rotation);
      const factor = Math.max(
        0.1,
        1 + (dx * W * Math.cos(r) + dy * H * Math.sin(r)) / Math.max(1, box.width),
      );
      if (layer === "title") {
        const frame = base.textFrame!;
        change = { textFrame: { ...frame, width: clamp(frame.width * factor, 16, 2 * W) } };
      } else if (layer === "subtitle") {
        const frame = subtitle_style.frame!;
        change = {
          subtitleStyle: {
            ...subtitle_style,
            frame: { ...frame, width: clamp(frame.width * factor, 16, 2 * W) },
          },
        };
      } else if (layer.startsWith("decoration:")) {
        change = {
          decorations: (base.decorations ?? []).map((item) =>
            `decoration:${item.id}` === layer
              ? { ...item, width: clamp(item.width * factor, 0.04, 0.9) }
              : item,
          ),
        };
      } else return null;
    } else if (handle === "rotate") {
      const centre_x = rect.left + (box.cx / W) * rect.width;
      const centre_y = rect.top + (box.cy / H) * rect.height;
      const from = Math.atan2(current.startY - centre_y, current.startX - centre_x);
      const to = Math.atan2(clientY - centre_y, clientX - centre_x);
      const sweep = ((to - from) * 180) / Math.PI;
      const turned = ((((sweep + 540) % 360) + 360) % 360) - 180;
      const rotation = clamp(Math.round(box.rotation + turned), -180, 180);
      if (layer === "title") change = { rotation };
      else if (layer === "subtitle") change = { subtitleStyle: { ...subtitle_style, rotation } };
      else if (layer.startsWith("decoration:"))
        change = {
          decorations: (base.decorations ?? []).map((item) =>
            `decoration:${item.id}` === layer ? { ...item, rotation } : item,
          ),
        };
      else return null;
    } else if (layer === "title") {
      const frame = base.textFrame!;
      change = {
        textFrame: {
          ...frame,
          x: clamp(frame.x + dx * W, -W, 2 * W),
          y: clamp(frame.y + dy * H, -H, 2 * H),
        },
      };
    } else if (layer === "subtitle") {
      const frame = subtitle_style.frame!;
      change = {
        subtitleStyle: {
          ...subtitle_style,
          frame: {
            ...frame,
            x: clamp(frame.x + dx * W, -W, 2 * W),
            y: clamp(frame.y + dy * H, -H, 2 * H),
          },
        },
      };
    } else if (layer.startsWith("decoration:")) {
      change = {
        decorations: (base.decorations ?? []).map((item) =>
          `decoration:${item.id}` === layer
            ? { ...item, x: clamp(item.x + dx, 0, 1), y: clamp(item.y + dy, 0, 1) }
            : item,
        ),
      };
    } else {
      if (!picture) return null;
      const placed = picture_placement(base, picture);
      change = {
        offsetX:
          placed.w > W ? clamp(base.offsetX + (dx * W * 2) / (placed.w - W), -1, 1) : base.offsetX,
        offsetY:
          placed.h > H ? clamp(base.offsetY + (dy * H * 2) / (placed.h - H), -1, 1) : base.offsetY,
      };
    }
    return text ? { ...frozen, ...change } : change;
  };

  const on_pointer_move = (event: ReactPointerEvent<SVGSVGElement>) => {
    const current = drag.current;
    if (!current || current.pointer !== event.pointerId) return;
    if (
      !current.moved &&
      Math.abs(event.clientX - current.startX) < DRAG_THRESHOLD_PX &&
      Math.abs(event.clientY - current.startY) < DRAG_THRESHOLD_PX
    )
      return;
    current.moved = true;
    const patch = drag_patch(current, event.clientX, event.clientY);
    if (patch) send(patch);
  };

  const end_drag = (event: ReactPointerEvent<SVGSVGElement>, released: boolean) => {
    const current = drag.current;
    if (!current || current.pointer !== event.pointerId) return;
    drag.current = null;
    flush();
    last_release.current =
      released && !current.moved
        ? { layer: current.layer, x: event.clientX, y: event.clientY, at: performance.now() }
        : null;
  };

  const on_key_down = (event: ReactKeyboardEvent<SVGSVGElement>) => {
    if (event.target !== event.currentTarget || event.key !== "Enter") return;
    if (activeLayer === "title" || activeLayer === "subtitle") {
      event.preventDefault();
      start_text_edit(activeLayer);
    }
  };

  // ----- drawing -----

  const decorations = (cover.decorations ?? []).filter((item) => item.visible);
  const placed = picture ? picture_placement(cover, picture) : null;
  const neon = cover.template === "neon";
  const depth_copies = layout && (layout.depth > 0 || neon) ? [6, 5, 4, 3, 2, 1] : [];
  const outline = cover.strokeColor ?? DEFAULT_OUTLINE;
  const layer_mark = (layer: string) => (handles_input ? { "data-layer": layer } : {});

  let title_part = null;
  let subtitle_part = null;
  let band = null;
  if (layout) {
    const s = layout.size;
    const k = layout.stroke;
    const frame = layout.titleFrame;
    const anchor = frame_anchor_x(frame);
    const title_shadow = cover.shadow?.enabled ? cover.shadow : undefined;
    const title_lines = (fill: string, extra: Record<string, string | number> = {}, dx = 0) =>
      layout.title.map((line, index) => (
        <text
          key={index}
          x={anchor + dx}
          y={frame.y + s * 0.88 + index * s * layout.lineHeight + dx}
          textAnchor={text_anchor(frame.align)}
          fontFamily={cover_font_family(layout.font)}
          fontWeight={700}
          fontSize={s}
          letterSpacing={s * layout.tracking}
          stroke={outline}
          strokeWidth={2 * s * k}
          strokeLinejoin="round"
          paintOrder="stroke"
          fill={fill}
          style={{ whiteSpace: "pre" }}
          {...extra}
        >
          {line}
        </text>
      ));
    if (
      (cover.template === "band" || cover.template === "retro") &&
      (cover.title || cover.subtitle)
    ) {
      const pad = layout.pad;
      const explicit = cover.textFrame !== undefined;
      band = (
        <rect
          fill="#111"
          opacity={0.82}
          rx={W * 0.012}
          x={explicit ? frame.x - pad * 0.4 : pad * 0.6 + (cover.textX ?? 0) * W}
          y={Math.max(0, frame.y - s * 0.35)}
          width={explicit ? Math.min(W, frame.width + pad * 0.8) : W - pad * 1.2}
          height={layout.block + s * 0.65}
          pointerEvents="none"
        />
      );
    }
    const box = layer_box(cover, layout, "title")!;
    if (edit?.layer !== "title")
      title_part = (
        <g {...layer_mark("title")} transform={`rotate(${box.rotation} ${box.cx} ${box.cy})`}>
          {title_shadow && <g filter={`url(#${ids}-title-shadow)`}>{title_lines(cover.color)}</g>}
          {depth_copies.map((j) => (
            <g key={j} filter={neon ? `url(#${ids}-glow)` : undefined}>
              {title_lines(outline, { strokeWidth: 0 }, (s * layout.depth * j) / 6)}
            </g>
          ))}
          {title_lines(neon ? `url(#${ids}-neon)` : cover.color, {
            fillOpacity: cover.fillOpacity ?? 1,
          })}
        </g>
      );
    const sub = layout.sub;
    if (cover.subtitle !== "" && edit?.layer !== "subtitle") {
      const sub_frame = layout.subtitleFrame;
      const sub_box = layer_box(cover, layout, "subtitle")!;
      const sub_anchor = frame_anchor_x(sub_frame);
      const sub_lines = () =>
        layout.subtitles.map((line, index) => (
          <text
            key={index}
            x={sub_anchor}
            y={
              layout.subY +
              layout.subSize * 0.9 +
              index * layout.subSize * layout.subLineHeight +
              (sub_frame.y - layout.subY)
            }
            textAnchor={text_anchor(sub_frame.align)}
            fontFamily={cover_font_family(sub.fontFamily)}
            fontWeight={700}
            fontSize={layout.subSize}
            letterSpacing={layout.subTracking * layout.subSize}
            fill={sub.color}
            fillOpacity={sub.fillOpacity ?? 1}
            stroke={sub.strokeColor ?? DEFAULT_OUTLINE}
            strokeWidth={(sub.strokeWidth ?? 0) * layout.subSize * 2}
            strokeLinejoin="round"
            paintOrder="stroke"
            style={{ whiteSpace: "pre" }}
          >
            {line}
          </text>
        ));
      subtitle_part = (
        <g {...layer_mark("subtitle")}>
          {sub.paper && (
            <DecorationImage
              kind="paper"
              cx={sub_frame.x + sub_frame.width / 2}
              cy={sub_frame.y + layout.subH / 2 - layout.subSize * 0.1}
              width={Math.min(W * 0.9, layout.subW + layout.subSize * 1.5)}
              height={layout.subH + layout.subSize * 0.7}
              rotation={sub.rotation}
            />
          )}
          <g transform={`rotate(${sub_box.rotation} ${sub_box.cx} ${sub_box.cy})`}>
            {sub.shadow?.enabled && <g filter={`url(#${ids}-sub-shadow)`}>{sub_lines()}</g>}
            {sub_lines()}
          </g>
        </g>
      );
    }
  }

  // The selection of the active layer.
  let selection = null;
  const selectable =
    handles_input &&
    layout &&
    !edit &&
    activeLayer !== "background" &&
    !(activeLayer === "subtitle" && cover.subtitle === "");
  const selected_box = selectable && layout ? layer_box(cover, layout, activeLayer) : undefined;
  if (selected_box) {
    const line = (2 * W) / Math.max(200, drawn_width ?? 400);
    const radius = 3 * line;
    const { cx, cy } = selected_box;
    const r = radians(selected_box.rotation);
    const cos = Math.cos(r);
    const sin = Math.sin(r);
    // A handle's place in the box's turned frame, kept 1.5 radii inside the canvas.
    const keep_inside = (local_x: number, local_y: number) => {
      const margin = 1.5 * radius;
      const world_x = clamp(cx + local_x * cos - local_y * sin, margin, W - margin);
      const world_y = clamp(cy + local_x * sin + local_y * cos, margin, H - margin);
      const back_x = world_x - cx;
      const back_y = world_y - cy;
      return { x: cx + back_x * cos + back_y * sin, y: cy - back_x * sin + back_y * cos };
    };
    const scale_at = keep_inside(
      selected_box.x + selected_box.width - cx,
      selected_box.y + selected_box.height - cy,
    );
    const top_at = keep_inside(selected_box.x + selected_box.width / 2 - cx, selected_box.y - cy);
    const rotate_at = keep_inside(
      selected_box.x + selected_box.width / 2 - cx,
      selected_box.y - 4 * radius - cy,
    );
    const text_layer = activeLayer === "title" || activeLayer === "subtitle";
    selection = (
      <g
        data-layer={activeLayer}
        data-selection=""
        transform={`rotate(${selected_box.rotation} ${cx} ${cy})`}
        style={{ color: "var(--vt-accent, #d4f54a)" }}
      >
        <rect
          x={selected_box.x}
          y={selected_box.y}
          width={selected_box.width}
          height={selected_box.height}
          fill="none"
          stroke="currentColor"
          strokeWidth={line}
          pointerEvents="none"
        />
        <line
          x1={top_at.x}
          y1={top_at.y}
          x2={rotate_at.x}
          y2={rotate_at.y}
          stroke="currentColor"
          strokeWidth={line}
          pointerEvents="none"
        />
        <circle
          data-handle="scale"
          cx={scale_at.x}
          cy={scale_at.y}
          r={radius}
          fill={HANDLE_FILL}
          stroke={BASE_COLOUR}
          strokeWidth={line}
          role="img"
          aria-label={text_layer ? "调整文字框宽度" : "缩放所选图层"}
          style={{ cursor: "nwse-resize" }}
        />
        <circle
          data-handle="rotate"
          cx={rotate_at.x}
          cy={rotate_at.y}
          r={radius}
          fill={HANDLE_FILL}
          stroke={BASE_COLOUR}
          strokeWidth={line}
          role="img"
          aria-label="旋转所选图层"
          style={{ cursor: "grab" }}
        />
      </g>
    );
  }

  const text_area = edit && layout && (
    <TextEditor
      edit={edit}
      W={W}
      H={H}
      value={edit.layer === "title" ? cover.title : cover.subtitle}
      measure={measure!}
      fontKey={edit.layer === "title" ? layout.font : layout.sub.fontFamily}
      onChange={(text) => update?.(edit.layer === "title" ? { title: text } : { subtitle: text })}
      onEnd={(restore) => {
        if (restore)
          update?.(edit.layer === "title" ? { title: edit.original } : { subtitle: edit.original });
        set_edit(null);
        svg_ref.current?.focus();
      }}
    />
  );

  return (
    <div
      className={`cover-canvas relative w-full ${className ?? ""}`}
      style={{ aspectRatio: `${W} / ${H}`, containerType: "inline-size" }}
      aria-hidden={interactive ? undefined : true}
    >
      <svg
        ref={svg_ref}
        viewBox={`0 0 ${W} ${H}`}
        className="block h-full w-full select-none"
        style={{ touchAction: handles_input ? "none" : undefined }}
        tabIndex={interactive && !disabled ? 0 : undefined}
        role={interactive ? "application" : undefined}
        aria-label={interactive ? "封面画布" : undefined}
        data-fonts={fonts}
        onPointerDown={handles_input ? on_pointer_down : undefined}
        onPointerMove={handles_input ? on_pointer_move : undefined}
        onPointerUp={handles_input ? (event) => end_drag(event, true) : undefined}
        onPointerCancel={handles_input ? (event) => end_drag(event, false) : undefined}
        onLostPointerCapture={handles_input ? (event) => end_drag(event, false) : undefined}
        onDoubleClick={
          handles_input
            ? (event) => {
                const target = event.target as Element;
                if (target.closest("[data-handle]")) return;
                const layer = target.closest("[data-layer]")?.getAttribute("data-layer");
                if ((layer === "title" || layer === "subtitle") && !edit) start_text_edit(layer);
              }
            : undefined
        }
        onKeyDown={interactive && !disabled ? on_key_down : undefined}
      >
        <defs>
          {layout && neon && (
            <>
              <linearGradient id={`${ids}-neon`} x1="0" y1="0" x2="0" y2="1">
                <stop offset="0" stopColor={cover.color} />
                <stop offset="1" stopColor="#92eaff" />
              </linearGradient>
              <filter id={`${ids}-glow`}>
                <feGaussianBlur stdDeviation={layout.size * 0.04} />
              </filter>
            </>
          )}
          {layout && (
            <>
              <ShadowFilter
                id={`${ids}-title-shadow`}
                shadow={cover.shadow}
                frame={layout.titleFrame}
                textHeight={layout.titleH}
                padding={layout.size * (1 + 2 * layout.stroke)}
                W={W}
                H={H}
              />
              <ShadowFilter
                id={`${ids}-sub-shadow`}
                shadow={layout.sub.shadow}
                frame={layout.subtitleFrame}
                textHeight={layout.subH}
                padding={layout.subSize * (1 + 2 * (layout.sub.strokeWidth ?? 0))}
                W={W}
                H={H}
              />
            </>
          )}
        </defs>
        <rect {...layer_mark("background")} x={0} y={0} width={W} height={H} fill={BASE_COLOUR} />
        {picture && placed && (
          <image
            {...layer_mark("background")}
            href={picture.url}
            x={placed.x}
            y={placed.y}
            width={placed.w}
            height={placed.h}
            preserveAspectRatio="none"
          />
        )}
        <rect
          x={0}
          y={0}
          width={W}
          height={H}
          fill="#000"
          opacity={cover.shade}
          pointerEvents="none"
        />
        {decorations.map((item) => (
          <g key={item.id} {...layer_mark(`decoration:${item.id}`)}>
            <DecorationImage
              kind={item.kind}
              cx={item.x * W}
              cy={item.y * H}
              width={item.width * W}
              rotation={item.rotation}
            />
          </g>
        ))}
        {band}
        {title_part}
        {subtitle_part}
        {selection}
      </svg>
      {text_area}
      {fonts !== "ready" && (
        <p
          role="status"
          className="text-muted-foreground absolute inset-x-0 bottom-2 text-center text-xs"
        >
          {fonts === "loading" ? "正在加载字体…" : "字体加载失败"}
        </p>
      )}
    </div>
  );
}

function TextEditor({
  edit,
  W,
  H,
  value,
  measure,
  fontKey,
  onChange,
  onEnd,
}: {
  edit: TextEdit;
  W: number;
  H: number;
  value: string;
  measure: TextMeasure;
  fontKey: string;
  onChange: (text: string) => void;
  onEnd: (restore: boolean) => void;
}) {
  const area = useRef<HTMLTextAreaElement>(null);
  const ended = useRef(false);
  useEffect(() => {
    area.current?.focus();
    area.current?.select();
  }, []);
  const { box, size } = edit;
  const lines = break_lines(value, fontKey, size, edit.tracking, box.width, measure).length;
  const height = Math.min(
    Math.max(1.5 * size, lines * size * edit.lineHeight + size * 0.25),
    Math.max(1.5 * size, H - box.y),
  );
  const end = (restore: boolean) => {
    if (ended.current) return;
    ended.current = true;
    onEnd(restore);
  };
  const percent = (part: number, whole: number) => `${(part / whole) * 100}%`;
  const canvas_width = (pixels: number) => `${(pixels / W) * 100}cqw`;
  return (
    <textarea
      ref={area}
      aria-label={edit.layer === "title" ? "编辑标题" : "编辑副标题"}
      placeholder={edit.layer === "title" ? "输入标题" : "输入副标题"}
      maxLength={MAX_EDIT_CHARACTERS}
      spellCheck={false}
      value={value}
      rows={1}
      className="absolute resize-none overflow-hidden border-0 bg-black/20 p-0 outline-2 outline-[var(--vt-accent)]"
      style={{
        left: percent(box.x, W),
        top: percent(box.y, H),
        width: percent(box.width, W),
        height: percent(height, H),
        transform: `rotate(${box.rotation}deg)`,
        transformOrigin: `${percent(box.cx - box.x, box.width)} ${percent(box.cy - box.y, height)}`,
        fontFamily: edit.family,
        fontWeight: 700,
        fontSize: canvas_width(size),
        letterSpacing: canvas_width(size * edit.tracking),
        lineHeight: edit.lineHeight,
        color: edit.color,
        textAlign: edit.align as "left" | "center" | "right",
      }}
      onChange={(event) => onChange(event.target.value)}
      onBlur={() => end(false)}
      onKeyDown={(event) => {
        event.stopPropagation();
        if (event.key === "Escape" && !event.nativeEvent.isComposing) {
          event.preventDefault();
          end(true);
        } else if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
          event.preventDefault();
          end(false);
        }
      }}
    />
  );
}
