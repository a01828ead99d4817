// One frame of a motion-graphics template as a complete SVG picture. The page's previews and the
// motion engine's export frames both come from here, so it keeps nothing between calls and reads
// nothing but its arguments: no clock, no measurement, no random values.

import type { ReactNode } from "react";
import { renderToStaticMarkup } from "react-dom/server";

import {
  classic_layout,
  ClassicBackground,
  draw_classic,
  is_classic,
  palette_of,
} from "./classic_drawings";
import { draw_contemporary, is_contemporary } from "./contemporary_drawings";
import { CustomSceneRenderer } from "./CustomSceneRenderer";
import type { DrawContext, ImageSource } from "./drawing_context";
import { draw_explainer, is_explainer } from "./explainer_drawings";
import { exit_factor } from "./motion_timing";
import { draw_overlays } from "./overlays";
import { CUSTOM_SCENE_ID, type GraphicParams } from "./graphic_params";
import { draw_signature, is_signature } from "./signature_drawings";

export const FONT_FAMILY = "Inter, Noto Sans SC, PingFang SC, Microsoft YaHei, Arial, sans-serif";
export const SVG_NAMESPACE = "http://www.w3.org/2000/svg";

export interface MotionGraphicProps {
  templateId: string;
  params: GraphicParams;
  frame: number;
  fps: number;
  width: number;
  height: number;
  duration: number;
  uid: string;
  imageUrl?: string;
  imageSources?: Record<string, ImageSource>;
  /** The picture's accessible name; by default its text and " · 动画预览", as the engine's
   * pictures carry it. Screens pass it in the interface language. */
  label?: string;
}

export type MotionFamily = "classic" | "signature" | "explainer" | "contemporary";

export function template_family(template_id: string): MotionFamily | null {
  if (is_contemporary(template_id)) return "contemporary";
  if (is_explainer(template_id)) return "explainer";
  if (is_signature(template_id)) return "signature";
  if (is_classic(template_id)) return "classic";
  return null;
}

/** The logical height of the canvas, 1200 units wide, for a picture of the given pixel size. */
export function logical_height(width: number, height: number): number {
  return (1200 * height) / width;
}

export function MotionGraphicRenderer(props: MotionGraphicProps) {
  const { templateId, params, frame, fps, duration, uid } = props;
  if (templateId === CUSTOM_SCENE_ID && params.scene)
    return (
      <CustomSceneRenderer
        scene={params.scene}
        frame={frame}
        fps={fps}
        width={props.width}
        height={props.height}
        uid={uid}
        imageSources={props.imageSources ?? {}}
      />
    );
  const H = logical_height(props.width, props.height);
  const context: DrawContext = {
    templateId,
    params,
    frame,
    fps,
    height: H,
    duration,
    uid,
    imageUrl: props.imageUrl,
    imageSources: props.imageSources,
  };
  const palette = palette_of(params.theme);
  const family = template_family(templateId);
  let background: ReactNode = null;
  let content: ReactNode;
  if (family === "classic" || family === null) {
    content = draw_classic(context);
    if (family === "classic" && params.mode === "full")
      background = <ClassicBackground theme={params.theme} accent={params.accent} height={H} />;
  } else {
    const drawing =
      family === "contemporary"
        ? draw_contemporary(context)
        : family === "explainer"
          ? draw_explainer(context)
          : draw_signature(context);
    background = drawing.background;
    content = drawing.content;
  }
  if (content === null || content === undefined)
    content = (
      <text x={600} y={H / 2} fill={palette.ink} fontSize={36} textAnchor="middle">
        模板不可用
      </text>
    );
  const layout = classic_layout(templateId, params.items.length, params.fontScale, H);
  const shift =
    templateId === "lower-third"
      ? 0
      : params.placement === "left"
        ? -45
        : params.placement === "right"
          ? 45
          : 0;
  return (
    <svg
      xmlns={SVG_NAMESPACE}
      width="100%"
      height="100%"
      viewBox={`0 0 1200 ${H}`}
      // The page's variable Inter would otherwise narrow large texts for their size, which the
      // engine's static faces, made for text sizes, do not: both draw the text sizes' shapes.
      style={{ display: "block", fontOpticalSizing: "none" }}
      fontFamily={FONT_FAMILY}
      role="img"
      aria-label={props.label ?? `${params.text} · 动画预览`}
      opacity={exit_factor(frame, fps, duration, params.motion.exitDuration)}
    >
      <defs>
        <clipPath id={`${uid}-avatar`}>
          <circle cx={235} cy={layout.top + 210} r={85} />
        </clipPath>
      </defs>
      {background}
      <g transform={shift === 0 ? undefined : `translate(${shift} 0)`}>{content}</g>
      {draw_overlays(context, palette.bg)}
    </svg>
  );
}

/** The picture of one frame as SVG text, ready to save or rasterise. */
export function motion_graphic_markup(props: MotionGraphicProps): string {
  return renderToStaticMarkup(<MotionGraphicRenderer {...props} />);
}
