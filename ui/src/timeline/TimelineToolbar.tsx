// The timeline's toolbar (undo, the animation editor, split, delete, shortcuts, snapping and the
// zoom) and the bar of the marked range with what can be done to it.

import {
  Keyboard,
  Magnet,
  Maximize2,
  Scissors,
  Sparkles,
  Trash2,
  Undo2,
  X,
  ZoomIn,
  ZoomOut,
} from "lucide-react";

import { translate_ui } from "../i18n/translate";
import { Button } from "../shared/button";
import { format_clock } from "../shared/clock";
import type { TimelineActionName } from "./timeline_actions";
import { slider_to_zoom, zoom_to_slider, ZOOM_MAX, ZOOM_MIN, ZOOM_STEP } from "./timeline_view";

export function TimelineToolbar({
  busy,
  graphicAsset,
  zoom,
  snapping,
  sliderText,
  enabled,
  onAction,
  onEditGraphic,
  onShortcuts,
  onSnapping,
  onZoom,
  onFit,
}: {
  busy: boolean;
  /** The asset of the selected animation clip, when one is selected. */
  graphicAsset: string | undefined;
  zoom: number;
  snapping: boolean;
  sliderText: string;
  enabled: (name: TimelineActionName) => boolean;
  onAction: (name: TimelineActionName) => void;
  onEditGraphic: (asset_id: string) => void;
  onShortcuts: () => void;
  onSnapping: () => void;
  onZoom: (zoom: number) => void;
  onFit: () => void;
}) {
  return (
    <div className="timeline-toolbar">
      <button
        type="button"
        disabled={!enabled("undo")}
        onClick={() => onAction("undo")}
        title={translate_ui("撤销")}
      >
        <Undo2 size={14} />
        {translate_ui("撤销")}
      </button>
      {graphicAsset && (
        <button
          type="button"
          disabled={busy}
          title={translate_ui("编辑 MG 动画")}
          onClick={() => onEditGraphic(graphicAsset)}
        >
          <Sparkles size={14} />
          {translate_ui("编辑动画")}
        </button>
      )}
      <Button
        variant="icon"
        label={translate_ui("在播放头分割")}
        disabled={!enabled("split")}
        onClick={() => onAction("split")}
      >
        <Scissors size={14} />
      </Button>
      <Button
        variant="icon"
        label={translate_ui("删除所选素材")}
        disabled={!enabled("delete")}
        onClick={() => onAction("delete")}
      >
        <Trash2 size={14} />
      </Button>
      <div className="timeline-zoom">
        <Button variant="icon" label={translate_ui("快捷键说明")} onClick={onShortcuts}>
          <Keyboard size={14} />
        </Button>
        <Button
          variant="icon"
          label={translate_ui("吸附")}
          aria-pressed={snapping}
          onClick={onSnapping}
        >
          <Magnet size={14} />
        </Button>
        <Button
          variant="icon"
          label={translate_ui("缩小时间轴")}
          disabled={zoom <= ZOOM_MIN}
          onClick={() => onZoom(zoom / ZOOM_STEP)}
        >
          <ZoomOut size={14} />
        </Button>
        <input
          type="range"
          min={0}
          max={100}
          step={1}
          value={zoom_to_slider(zoom)}
          aria-label={translate_ui("时间轴缩放")}
          aria-valuetext={sliderText}
          title={translate_ui("拖动调整缩放；高倍率下 f 表示帧")}
          onChange={(event) => onZoom(slider_to_zoom(Number(event.target.value)))}
        />
        <Button
          variant="icon"
          label={translate_ui("放大时间轴")}
          disabled={zoom >= ZOOM_MAX}
          onClick={() => onZoom(zoom * ZOOM_STEP)}
        >
          <ZoomIn size={14} />
        </Button>
        <Button variant="icon" label={translate_ui("适应整个时间轴")} onClick={onFit}>
          <Maximize2 size={14} />
        </Button>
      </div>
    </div>
  );
}

export function TimelineRangeBar({
  range,
  enabled,
  onAction,
}: {
  range: { in: number; out: number };
  enabled: (name: TimelineActionName) => boolean;
  onAction: (name: TimelineActionName) => void;
}) {
  return (
    <div className="timeline-range">
      <span>
        {translate_ui("入点 ")}
        {format_clock(range.in)}
        {translate_ui(" — 出点 ")}
        {format_clock(range.out)}
      </span>
      <button
        type="button"
        disabled={!enabled("keep-range")}
        onClick={() => onAction("keep-range")}
      >
        {translate_ui(" 保留选区")}
      </button>
      <button
        type="button"
        disabled={!enabled("export-range")}
        title={translate_ui("只导出入点到出点之间的内容")}
        onClick={() => onAction("export-range")}
      >
        {translate_ui(" 导出选区")}
      </button>
      <Button
        variant="icon"
        label={translate_ui("清除入出点 (Esc)")}
        onClick={() => onAction("clear-marks")}
      >
        <X size={14} />
      </Button>
    </div>
  );
}
