// Draws a custom scene at one frame as SVG. The drawing is a function of its arguments alone:
// it keeps no state between frames and reads no clock, so the page's preview and the engine's
// exported frames (the same component rendered to markup in Node) are the same picture.
//
// Strokes drawn along their length use dashes measured in user units from the path data; the
// engine's rasteriser ignores the `pathLength` attribute, so it is never used.

import type { ReactElement, ReactNode } from "react";

import { dash_drawn } from "./dash";
import { interpolate_keyframes, type AnimatedValues } from "./scene_animation";
import {
  box_outside,
  compose,
  drawing_margin,
  element_matrix,
  IDENTITY,
  type Matrix,
} from "./scene_extent";
import {
  chart_value_range,
  type AnimationScene,
  type ChartElement,
  type Gradient,
  type SceneElement,
} from "./scene_schema";
import { format_number, limit_lines, wrap_lines_compact } from "./text_layout";

/** An image a scene may show: where it is and its natural size in pixels. */
export type SceneImageSource = { url: string; width: number; height: number };

export type CustomSceneRendererProps = {
  scene: AnimationScene;
  frame: number;
  fps: number;
  /** The output picture's size in pixels. */
  width: number;
  height: number;
  /** Prefix of every id the drawing defines, unique in the page. */
  uid: string;
  imageSources: Readonly<Record<string, SceneImageSource>>;
};

const SCENE_FONT = "Inter, Noto Sans SC, sans-serif";

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

type Context = {
  uid: string;
  t: number;
  images: CustomSceneRendererProps["imageSources"];
  // The map from the current element list's coordinates to the scene's, and the scene's size.
  matrix: Matrix;
  scene: { width: number; height: number };
};

function paint(uid: string, value: string): string {
  if (value.startsWith("gradient:")) return `url(#${uid}-gradient-${value.slice(9)})`;
  // "transparent" is no colour to every rasteriser; "none" paints the same nothing.
  return value === "transparent" ? "none" : value;
}

function gradient_definition(uid: string, gradient: Gradient): ReactElement {
  const percent = (fraction: number) => `${fraction * 100}%`;
  const stops = gradient.stops.map((stop, index) => (
    <stop key={index} offset={stop.offset} stopColor={stop.color} stopOpacity={stop.opacity} />
  ));
  const id = `${uid}-gradient-${gradient.id}`;
  if (gradient.type === "radial") {
    const radius = Math.max(
      0.001,
      Math.hypot(gradient.x2 - gradient.x1, gradient.y2 - gradient.y1),
    );
    return (
      <radialGradient
        key={id}
        id={id}
        cx={percent(gradient.x1)}
        cy={percent(gradient.y1)}
        r={percent(radius)}
      >
        {stops}
      </radialGradient>
    );
  }
  return (
    <linearGradient
      key={id}
      id={id}
      x1={percent(gradient.x1)}
      y1={percent(gradient.y1)}
      x2={percent(gradient.x2)}
      y2={percent(gradient.y2)}
    >
      {stops}
    </linearGradient>
  );
}

/** A text block in a w × h box, shrunk until its wrapped lines fit, then cut with "…". */
function scene_text_block(
  text: string,
  style: {
    fontSize: number;
    fontWeight: number;
    color: string;
    align: "left" | "center" | "right";
    lineHeight: number;
  },
  w: number,
  h: number,
): ReactNode {
  let size = style.fontSize;
  let lines = wrap_lines_compact(text, size, w);
  while (lines.length * size * style.lineHeight > h && size > 8) {
    size -= 1;
    lines = wrap_lines_compact(text, size, w);
  }
  const room = Math.max(1, Math.floor(h / (size * style.lineHeight)));
  lines = limit_lines(lines, room);
  if (lines.length === 0) return null;
  const x = style.align === "left" ? 0 : style.align === "center" ? w / 2 : w;
  const anchor = style.align === "left" ? "start" : style.align === "center" ? "middle" : "end";
  return (
    <text
      fontSize={size}
      fontWeight={style.fontWeight}
      fill={style.color}
      textAnchor={anchor}
      xmlSpace="preserve"
    >
      {lines.map((line, index) => (
        <tspan key={index} x={x} y={0.9 * size + index * size * style.lineHeight}>
          {line}
        </tspan>
      ))}
    </text>
  );
}

/** A point on a circle, `fraction` of a turn clockwise from 12 o'clock. */
function ring_point(cx: number, cy: number, radius: number, fraction: number) {
  const angle = -Math.PI / 2 + 2 * Math.PI * fraction;
  return { x: cx + radius * Math.cos(angle), y: cy + radius * Math.sin(angle) };
}

/** Path data of a clockwise arc between two fractions of a turn; a whole turn in two halves. */
function ring_arc(cx: number, cy: number, radius: number, from: number, length: number): string {
  const start = ring_point(cx, cy, radius, from);
  const halves = length > 0.5 ? [from + length / 2, from + length] : [from + length];
  let d = `M${start.x} ${start.y}`;
  let previous = from;
  for (const to of halves) {
    const end = ring_point(cx, cy, radius, to);
    d += ` A${radius} ${radius} 0 ${to - previous > 0.5 ? 1 : 0} 1 ${end.x} ${end.y}`;
    previous = to;
  }
  return d;
}

function donut_chart(chart: ChartElement, w: number, h: number, reveal: number): ReactNode {
  const cx = 0.33 * w;
  const cy = 0.48 * h;
  const outer = Math.min(0.27 * w, 0.38 * h);
  const thickness = outer * (1 - chart.innerRadius);
  const radius = outer - thickness / 2;
  const sum = chart.data.reduce((total, point) => total + point.value, 0);
  const format = (value: number) => format_number(value, chart.decimals) + chart.suffix;
  const parts: ReactNode[] = [
    <circle
      key="ring"
      cx={cx}
      cy={cy}
      r={radius}
      fill="none"
      stroke={chart.gridColor}
      strokeWidth={thickness}
    />,
  ];
  let start = 0;
  chart.data.forEach((point, index) => {
    const share = sum > 0 ? point.value / sum : 0;
    const shown = clamp((reveal - start) / Math.max(0.0001, share), 0, 1) * share;
    const color = point.color ?? chart.color;
    if (shown > 0)
      parts.push(
        <path
          key={`arc-${index}`}
          d={ring_arc(cx, cy, radius, start, shown)}
          fill="none"
          stroke={color}
          strokeWidth={thickness}
        />,
      );
    const row = 0.12 * h + 1.6 * chart.fontSize * index;
    const side = 0.45 * chart.fontSize;
    parts.push(
      <rect key={`key-${index}`} x={0.66 * w} y={row} width={side} height={side} fill={color} />,
      <text
        key={`label-${index}`}
        x={0.7 * w}
        y={row + 0.7 * chart.fontSize}
        fontSize={chart.fontSize}
        fill={chart.textColor}
        xmlSpace="preserve"
      >
        {chart.showValues ? `${point.label}  ${format(point.value)}` : point.label}
      </text>,
    );
    start += share;
  });
  return parts;
}

function axis_chart(chart: ChartElement, w: number, h: number, reveal: number): ReactNode {
  const fs = chart.fontSize;
  const left = Math.max(50, 3 * fs);
  const right = Math.max(18, fs);
  const top = 1.6 * fs;
  const bottom = 2.2 * fs;
  const pw = Math.max(1, w - left - right);
  const ph = Math.max(1, h - top - bottom);
  const range = chart_value_range(chart);
  const lo = range.lo;
  const hi = range.hi > lo ? range.hi : lo + 1;
  const n = chart.data.length;
  const bars = chart.chartType === "bar";
  const Y = (value: number) => top + ph * (1 - (value - lo) / (hi - lo));
  const X = (index: number) =>
    bars ? left + (pw * (index + 0.5)) / n : left + (pw * index) / Math.max(1, n - 1);
  const format = (value: number) => format_number(value, chart.decimals) + chart.suffix;
  // The grid's labels keep the decimals of their step (0, 2.5, 5, …), which rounding to the
  // chart's own decimals would turn into uneven steps.
  const grid_decimals = Math.max(chart.decimals, step_decimals(lo, (hi - lo) / 4));
  const format_grid = (value: number) => format_number(value, grid_decimals) + chart.suffix;
  const parts: ReactNode[] = [];
  for (let k = 0; k <= 4; k += 1) {
    const value = lo + ((hi - lo) * k) / 4;
    parts.push(
      <line
        key={`grid-${k}`}
        x1={left}
        y1={Y(value)}
        x2={w - right}
        y2={Y(value)}
        stroke={chart.gridColor}
        strokeWidth={1}
      />,
      <text
        key={`grid-label-${k}`}
        x={left - 10}
        y={Y(value) + 0.35 * fs}
        fontSize={0.7 * fs}
        fill={chart.textColor}
        textAnchor="end"
      >
        {format_grid(value)}
      </text>,
    );
  }
  parts.push(
    <line
      key="zero"
      x1={left}
      y1={Y(0)}
      x2={w - right}
      y2={Y(0)}
      stroke={chart.gridColor}
      strokeWidth={2}
    />,
  );
  const label = (key: string, x: number, value: number, at: number, text: string) => (
    <text
      key={key}
      x={x}
      y={value < 0 ? at + fs : at - 10}
      fontSize={0.85 * fs}
      fill={chart.textColor}
      textAnchor="middle"
    >
      {text}
    </text>
  );
  if (!bars) {
    const d = chart.data
      .map((point, index) => `${index === 0 ? "M" : "L"}${X(index)} ${Y(point.value)}`)
      .join(" ");
    if (reveal > 0)
      parts.push(
        <path
          key="line"
          d={d}
          fill="none"
          stroke={chart.color}
          strokeWidth={chart.strokeWidth}
          strokeLinecap="round"
          strokeLinejoin="round"
          {...(reveal < 1 ? dash_drawn(d, reveal) : {})}
        />,
      );
  }
  chart.data.forEach((point, index) => {
    const color = point.color ?? chart.color;
    const x = X(index);
    if (bars) {
      const growth = chart.sequential ? clamp(reveal * n - index, 0, 1) : reveal;
      if (growth <= 0) return;
      const top_y = Y(point.value * growth);
      const zero_y = Y(0);
      parts.push(
        <rect
          key={`bar-${index}`}
          x={x - (0.3 * pw) / n}
          y={Math.min(top_y, zero_y)}
          width={(0.6 * pw) / n}
          height={Math.abs(zero_y - top_y)}
          fill={color}
        />,
      );
      if (chart.showValues)
        parts.push(label(`value-${index}`, x, point.value, top_y, format(point.value * growth)));
    } else if (reveal >= index / Math.max(1, n - 1)) {
      const y = Y(point.value);
      parts.push(
        <circle key={`dot-${index}`} cx={x} cy={y} r={1.25 * chart.strokeWidth} fill={color} />,
      );
      if (chart.showValues)
        parts.push(label(`value-${index}`, x, point.value, y, format(point.value)));
    }
  });
  const step = Math.max(1, Math.ceil(n / Math.max(2, Math.floor(pw / (4 * fs)))));
  chart.data.forEach((point, index) => {
    if (index % step !== 0 && index !== n - 1) return;
    parts.push(
      <text
        key={`category-${index}`}
        x={X(index)}
        y={h - 0.4 * fs}
        fontSize={0.85 * fs}
        fill={chart.textColor}
        textAnchor="middle"
      >
        {point.label}
      </text>,
    );
  });
  return parts;
}

/** What an element shows in its own coordinates, or null when it shows nothing. */
function element_content(
  element: SceneElement,
  d: AnimatedValues,
  context: Context,
): ReactNode | null {
  const w = d.width;
  const h = d.height;
  const { uid } = context;
  switch (element.type) {
    case "group": {
      const inner = { ...context, matrix: compose(context.matrix, element_matrix(element, d)) };
      return element.children.map((child) => scene_element(child, inner));
    }
    case "text":
      return scene_text_block(element.text, element, w, h);
    case "number":
      return scene_text_block(
        element.prefix + format_number(d.value, element.decimals) + element.suffix,
        element,
        w,
        h,
      );
    case "rect":
      return (
        <rect
          width={w}
          height={h}
          rx={element.radius}
          fill={paint(uid, element.fill)}
          stroke={paint(uid, element.stroke)}
          strokeWidth={element.strokeWidth}
        />
      );
    case "ellipse":
      return (
        <ellipse
          cx={w / 2}
          cy={h / 2}
          rx={w / 2}
          ry={h / 2}
          fill={paint(uid, element.fill)}
          stroke={paint(uid, element.stroke)}
          strokeWidth={element.strokeWidth}
        />
      );
    case "line":
    case "arrow": {
      // Not yet revealed, the line has no length; its round cap would show as a dot in a
      // browser and not in the engine's rasteriser, so nothing is drawn.
      if (d.reveal <= 0) return null;
      const end = { x: w * d.reveal, y: h * d.reveal };
      const line = (
        <line
          x1={0}
          y1={0}
          x2={end.x}
          y2={end.y}
          stroke={element.stroke}
          strokeWidth={element.strokeWidth}
          strokeLinecap="round"
        />
      );
      if (element.type === "line") return line;
      const angle = Math.atan2(h, w);
      const size = element.arrowSize;
      const wing = (offset: number) =>
        `${end.x - size * Math.cos(angle + offset)} ${end.y - size * Math.sin(angle + offset)}`;
      return (
        <>
          {line}
          <path
            d={`M${wing(-0.5)} L${end.x} ${end.y} L${wing(0.5)}`}
            fill="none"
            stroke={element.stroke}
            strokeWidth={element.strokeWidth}
            strokeLinecap="round"
            strokeLinejoin="round"
          />
        </>
      );
    }
    case "path": {
      const box = element.viewBox ?? { x: 0, y: 0, width: Math.max(1, w), height: Math.max(1, h) };
      const stroke = d.reveal > 0 ? paint(uid, element.stroke) : "none";
      return (
        <svg
          x={0}
          y={0}
          width={w}
          height={h}
          viewBox={`${box.x} ${box.y} ${box.width} ${box.height}`}
          preserveAspectRatio="none"
          overflow="visible"
        >
          <path
            d={element.d}
            fill={paint(uid, element.fill)}
            stroke={stroke}
            strokeWidth={element.strokeWidth}
            strokeLinecap="round"
            strokeLinejoin="round"
            {...(d.reveal < 1 ? dash_drawn(element.d, d.reveal) : {})}
          />
        </svg>
      );
    }
    case "image": {
      const source = context.images[element.assetId];
      if (!source) return null;
      const crop = element.crop ?? { x: 0, y: 0, width: 1, height: 1 };
      const view = [
        crop.x * source.width,
        crop.y * source.height,
        crop.width * source.width,
        crop.height * source.height,
      ].join(" ");
      return (
        <svg
          x={0}
          y={0}
          width={w}
          height={h}
          viewBox={view}
          preserveAspectRatio={`xMidYMid ${element.fit === "cover" ? "slice" : "meet"}`}
          overflow="hidden"
        >
          <image
            href={source.url}
            x={0}
            y={0}
            width={source.width}
            height={source.height}
            preserveAspectRatio="none"
          />
        </svg>
      );
    }
    case "chart":
      return element.chartType === "donut"
        ? donut_chart(element, w, h, d.reveal)
        : axis_chart(element, w, h, d.reveal);
  }
}

const WIPED = new Set(["text", "number", "rect", "ellipse", "image", "group"]);

/** One element at the context's time, or null outside its time window or with nothing to show. */
function scene_element(element: SceneElement, context: Context): ReactElement | null {
  const { t, uid } = context;
  if (!(element.start <= t && t < element.end)) return null;
  const d = interpolate_keyframes(element, t);
  if (
    element.type !== "group" &&
    box_outside(
      compose(context.matrix, element_matrix(element, d)),
      d.width,
      d.height,
      drawing_margin(element),
      context.scene.width,
      context.scene.height,
    )
  )
    return null;
  let content = element_content(element, d, context);
  if (content === null) return null;
  const w = d.width;
  const h = d.height;
  const px = w * element.anchorX;
  const py = h * element.anchorY;
  const definitions: ReactElement[] = [];
  if (WIPED.has(element.type) && d.reveal < 1) {
    const id = `${uid}-element-${element.id}-wipe`;
    definitions.push(
      <clipPath key="wipe" id={id}>
        <rect x={0} y={0} width={w * d.reveal} height={h} />
      </clipPath>,
    );
    content = <g clipPath={`url(#${id})`}>{content}</g>;
  }
  if (element.clip) {
    const clip = element.clip;
    const id = `${uid}-element-${element.id}-clip`;
    definitions.push(
      <clipPath key="clip" id={id}>
        {clip.type === "ellipse" ? (
          <ellipse
            cx={clip.x + clip.width / 2}
            cy={clip.y + clip.height / 2}
            rx={clip.width / 2}
            ry={clip.height / 2}
          />
        ) : (
          <rect x={clip.x} y={clip.y} width={clip.width} height={clip.height} rx={clip.radius} />
        )}
      </clipPath>,
    );
    content = <g clipPath={`url(#${id})`}>{content}</g>;
  }
  const sx = d.scale * d.scaleX;
  const sy = d.scale * d.scaleY;
  const transform =
    `translate(${d.x} ${d.y}) rotate(${d.rotation} ${px} ${py}) ` +
    `translate(${px} ${py}) scale(${sx} ${sy}) translate(${-px} ${-py})`;
  return (
    <g key={element.id} data-element-id={element.id} opacity={d.opacity} transform={transform}>
      {definitions.length > 0 && <defs>{definitions}</defs>}
      {content}
    </g>
  );
}

/** The scene at one frame, fitted into an output picture of width × height pixels. */
export function CustomSceneRenderer({
  scene,
  frame,
  fps,
  width,
  height,
  uid,
  imageSources,
}: CustomSceneRendererProps): ReactElement {
  const context: Context = {
    uid,
    t: fps > 0 ? frame / fps : 0,
    images: imageSources,
    matrix: IDENTITY,
    scene: { width: scene.width, height: scene.height },
  };
  return (
    <svg
      xmlns="http://www.w3.org/2000/svg"
      width={width}
      height={height}
      viewBox={`0 0 ${width} ${height}`}
      style={{ display: "block", width: "100%", height: "100%" }}
      role="img"
      aria-label={`${scene.name} · 自定义动画`}
    >
      {scene.background !== "transparent" && (
        <rect x={0} y={0} width={width} height={height} fill={scene.background} />
      )}
      <svg
        x={0}
        y={0}
        width={width}
        height={height}
        viewBox={`0 0 ${scene.width} ${scene.height}`}
        preserveAspectRatio="xMidYMid meet"
        // A scene that fills the picture is clipped by the picture's own edges. Its clip would
        // only add a layer, and the rasteriser fails on layers nested inside such a clip. A
        // shape that differs by a rounding of the sizes still fills it.
        overflow={
          Math.abs(width * scene.height - height * scene.width) <= 1e-9 * width * scene.height
            ? "visible"
            : undefined
        }
        fontFamily={SCENE_FONT}
      >
        {scene.gradients.length > 0 && (
          <defs>{scene.gradients.map((gradient) => gradient_definition(uid, gradient))}</defs>
        )}
        {scene.elements.map((element) => scene_element(element, context))}
      </svg>
    </svg>
  );
}

/** The fraction digits (at most 3) that write the start and the step of a scale exactly. */
export function step_decimals(start: number, step: number): number {
  for (let digits = 0; digits < 3; digits += 1) {
    const scale = 10 ** digits;
    const exact = (value: number) => Math.abs(value * scale - Math.round(value * scale)) < 1e-6;
    if (exact(start) && exact(step)) return digits;
  }
  return 3;
}
