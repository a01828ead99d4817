import { limit_lines, wrap_lines } from "./text_layout";

export interface TemplateTextProps {
  text: string;
  x: number;
  y: number;
  size?: number;
  color: string;
  width?: number;
  weight?: number;
  anchor?: "start" | "middle" | "end";
  maxLines?: number;
  /** The typed share of the text, 0…1; the typewriter entrance hands it down. */
  typing?: number;
}

/** One text element of wrapped lines, each 1.35 × size below the one before. */
export function TemplateText({
  text,
  x,
  y,
  size = 36,
  color,
  width = 950,
  weight = 500,
  anchor = "start",
  maxLines = 5,
  typing = 1,
}: TemplateTextProps) {
  let shown = text;
  if (typing < 1) {
    const chars = Array.from(text);
    shown = chars.slice(0, Math.ceil(chars.length * Math.max(0, typing))).join("");
  }
  const lines = limit_lines(wrap_lines(shown, size, width), maxLines);
  return (
    <text x={x} y={y} fontSize={size} fontWeight={weight} fill={color} textAnchor={anchor}>
      {lines.map((line, i) => (
        <tspan key={i} x={x} y={y + i * size * 1.35}>
          {line}
        </tspan>
      ))}
    </text>
  );
}
