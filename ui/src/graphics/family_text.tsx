// Text pieces shared by the newer template families: em widths for bands and underlines, and a
// plain multi-line text element.

import type { ReactNode } from "react";

import { limit_lines, wrap_lines_compact } from "./text_layout";

export const FAMILY_FONT = "Inter, Noto Sans SC, sans-serif";

/** The width of a line in em, measured as the compact wrap measures it. */
export function line_em(text: string): number {
  let em = 0;
  for (const char of text) em += (char.codePointAt(0) ?? 0) <= 0xff ? 0.56 : 1;
  return em;
}

export interface LinesProps {
  lines: string[];
  x: number;
  y: number;
  size: number;
  color: string;
  weight?: number;
  anchor?: "start" | "middle" | "end";
  letterSpacing?: number;
  /** Distance between baselines as a multiple of the size. */
  lineHeight?: number;
  opacity?: number;
}

export function Lines({
  lines,
  x,
  y,
  size,
  color,
  weight = 500,
  anchor = "start",
  letterSpacing = 0,
  lineHeight = 1.28,
  opacity,
}: LinesProps): ReactNode {
  return (
    <text
      x={x}
      y={y}
      fontSize={size}
      fill={color}
      fontWeight={weight}
      textAnchor={anchor}
      letterSpacing={letterSpacing === 0 ? undefined : letterSpacing}
      opacity={opacity}
    >
      {lines.map((line, i) => (
        <tspan key={i} x={x} y={y + i * size * lineHeight}>
          {line}
        </tspan>
      ))}
    </text>
  );
}

/**
 * The size and lines of a text fitted to a box: the size drops by 1 while the lines overflow the
 * box's height, then only as many lines as the box holds are kept, the last ending in "…".
 */
export function fit_box(
  text: string,
  width: number,
  height: number,
  size: number,
  line_height: number,
  smallest: number,
): { size: number; lines: string[] } {
  let fitted = size;
  let lines = wrap_lines_compact(text, fitted, width);
  while (lines.length * fitted * line_height > height && fitted > smallest) {
    fitted -= 1;
    lines = wrap_lines_compact(text, fitted, width);
  }
  const room = Math.max(1, Math.floor(height / (line_height * fitted)));
  return { size: fitted, lines: limit_lines(lines, room) };
}

export interface BoxStyle {
  lineHeight: number;
  baseline: number;
  letterSpacing: number;
  smallest: number;
}

export interface TextBoxProps {
  text: string;
  x: number;
  y: number;
  width: number;
  height: number;
  size: number;
  color: string;
  weight: number;
  style: BoxStyle;
  centred?: boolean;
  fontScale: number;
}

/** A text fitted to its box, first baseline a share of the size below the box's top. */
export function TextBox({
  text,
  x,
  y,
  width,
  height,
  size,
  color,
  weight,
  style,
  centred = false,
  fontScale,
}: TextBoxProps) {
  if (text === "") return null;
  const fit = fit_box(text, width, height, size * fontScale, style.lineHeight, style.smallest);
  return (
    <Lines
      lines={fit.lines}
      x={centred ? x + width / 2 : x}
      y={y + style.baseline * fit.size}
      size={fit.size}
      color={color}
      weight={weight}
      anchor={centred ? "middle" : "start"}
      letterSpacing={style.letterSpacing * fit.size}
      lineHeight={style.lineHeight}
    />
  );
}
