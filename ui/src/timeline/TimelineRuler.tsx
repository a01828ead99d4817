// The ruler above the rows: its ticks in view, the marked range, and the playhead's handle, all of
// which seek when pressed.

import { translate_ui } from "../i18n/translate";
import type { RulerTick } from "./timeline_view";
import { RULER_HEIGHT } from "./timeline_view";

export function TimelineRuler({
  ticks,
  zoom,
  range,
  time,
}: {
  ticks: readonly RulerTick[];
  zoom: number;
  /** The marked range, when marks are set. */
  range: { in: number; out: number } | null;
  time: number;
}) {
  return (
    <div className="timeline-ruler" style={{ height: RULER_HEIGHT }}>
      <div className="ruler-corner" />
      <div className="ruler-ticks" data-seek="">
        {ticks.map((tick) => (
          <span
            key={tick.index}
            className={[
              "ruler-tick",
              tick.major ? "major" : "minor",
              tick.origin ? "origin" : "",
            ].join(" ")}
            style={{ left: tick.x }}
          >
            {tick.label && <span className="ruler-label">{tick.label}</span>}
          </span>
        ))}
        {range && (
          <span
            className="ruler-range"
            style={{ left: range.in * zoom, width: Math.max(0, range.out - range.in) * zoom }}
          />
        )}
        <span
          className="playhead-handle"
          data-seek=""
          role="slider"
          aria-valuenow={time}
          aria-label={translate_ui("拖动播放头")}
          title={translate_ui("拖动播放头")}
          style={{ left: time * zoom }}
        />
      </div>
    </div>
  );
}
