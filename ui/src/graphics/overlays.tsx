// Small annotations placed over any template, in percent of the frame.

import type { ReactNode } from "react";

import type { DrawContext } from "./drawing_context";
import { timed_progress } from "./motion_timing";
import { TemplateText } from "./TemplateText";

export function draw_overlays(c: DrawContext, bg: string): ReactNode {
  const p = c.params;
  const t = c.frame / c.fps;
  const H = c.height;
  return p.overlays.map((overlay) => {
    if (t < overlay.start || t >= overlay.end) return null;
    const j = timed_progress(
      c.frame,
      c.fps,
      overlay.start,
      p.motion.enterDuration,
      p.motion.easing,
    );
    const opacity = j * Math.min(1, (overlay.end - t) / Math.max(0.1, p.motion.exitDuration));
    const x = overlay.x * 12;
    const y = (overlay.y * H) / 100;
    const width = overlay.width * 12;
    const height = (overlay.height * H) / 100;
    let shape: ReactNode;
    if (overlay.type === "circle") {
      shape = (
        <ellipse
          cx={x}
          cy={y}
          rx={width / 2}
          ry={height / 2}
          fill="none"
          stroke={overlay.color}
          strokeWidth={3}
        />
      );
    } else if (overlay.type === "line" || overlay.type === "arrow") {
      shape = (
        <>
          <path
            d={`M${x} ${y} l${width * j} ${height * j}`}
            fill="none"
            stroke={overlay.color}
            strokeWidth={4}
            strokeLinecap="round"
          />
          {overlay.type === "arrow" && (
            <path
              d={`M${x + width - 17} ${y + height - 5} l17 5 l-5 -17`}
              fill="none"
              stroke={overlay.color}
              strokeWidth={4}
              strokeLinecap="round"
              strokeLinejoin="round"
            />
          )}
        </>
      );
    } else {
      const badge = overlay.type === "badge";
      shape = (
        <>
          {badge && (
            <rect
              x={x - 12}
              y={y - overlay.fontSize}
              width={width}
              height={overlay.fontSize * 1.6}
              rx={8}
              fill={overlay.color}
            />
          )}
          <TemplateText
            text={overlay.text}
            x={x}
            y={y}
            size={overlay.fontSize}
            width={width}
            maxLines={4}
            color={badge ? bg : overlay.color}
          />
        </>
      );
    }
    return (
      <g
        key={overlay.id}
        opacity={opacity}
        transform={j < 1 ? `translate(0 ${(1 - j) * 18})` : undefined}
      >
        {shape}
      </g>
    );
  });
}
