// The image inspector of the cover workspace: the background from a frame of the cut, an
// uploaded picture or one of the project's pictures, and the framing of that background.

import { asset_media_url } from "../bridge/media_url";
import type { Project } from "../project/project_types";
import { Button } from "../shared/button";
import { format_clock } from "../shared/clock";
import type { Cover, CoverBackground, CoverPatch } from "./cover_types";

export function ImageInspector({
  cover,
  projectId,
  pictures,
  frameTime,
  setFrameTime,
  time,
  lastFrame,
  frameStep,
  timelineEmpty,
  busy,
  setBackground,
  onCapture,
  onImport,
  update,
}: {
  cover: Cover;
  projectId: string;
  pictures: NonNullable<Project["assets"]>;
  frameTime: number;
  setFrameTime: (seconds: number) => void;
  time: number;
  lastFrame: number;
  frameStep: number;
  timelineEmpty: boolean;
  busy: boolean;
  setBackground: (background: CoverBackground | null) => void;
  onCapture: () => void;
  onImport: () => void;
  update: (patch: CoverPatch) => void;
}) {
  const frame_disabled = timelineEmpty || busy;
  const background = cover.background;
  const frame_seconds =
    background?.kind === "frame" && typeof background.seconds === "number"
      ? background.seconds
      : undefined;
  return (
    <div className="grid gap-3 text-sm">
      <div className="grid gap-1">
        <h3 className="font-medium">替换背景</h3>
        <p className="text-muted-foreground text-xs">换画面时保留花字和排版。</p>
      </div>
      <div className="grid gap-1">
        <label className="grid gap-1">
          <span>成片选帧 {format_clock(frameTime)}</span>
          <input
            type="range"
            min={0}
            max={lastFrame}
            step={frameStep}
            value={Math.min(frameTime, lastFrame)}
            disabled={frame_disabled}
            onChange={(event) => setFrameTime(Number(event.target.value))}
          />
        </label>
        <div className="flex gap-2">
          <Button
            type="button"
            size="sm"
            variant="ghost"
            disabled={frame_disabled}
            onClick={() => setFrameTime(Math.min(time, lastFrame))}
          >
            用播放头时间
          </Button>
          <Button
            type="button"
            size="sm"
            variant="outline"
            disabled={frame_disabled}
            onClick={onCapture}
          >
            选用此帧
          </Button>
        </div>
        {frame_seconds !== undefined && (
          <p className="text-muted-foreground text-xs">
            已选 {format_clock(frame_seconds)} 的成片画面。
          </p>
        )}
      </div>
      <Button type="button" size="sm" variant="outline" disabled={busy} onClick={onImport}>
        上传 / 替换图片
      </Button>
      {pictures.length > 0 && (
        <div className="grid gap-1">
          <h4 className="text-xs font-medium">项目图片</h4>
          <div className="grid grid-cols-4 gap-1">
            {pictures.map((asset) => {
              const chosen = background?.kind === "asset" && background.assetId === asset.id;
              return (
                <button
                  key={asset.id}
                  type="button"
                  aria-label={`选用图片：${asset.name}`}
                  aria-pressed={chosen}
                  className={`overflow-hidden rounded border ${chosen ? "border-[var(--vt-accent)]" : ""}`}
                  onClick={() => setBackground({ kind: "asset", assetId: asset.id })}
                >
                  <img
                    alt=""
                    src={asset_media_url(projectId, asset.id, "thumbnail")}
                    className="aspect-square w-full object-cover"
                  />
                </button>
              );
            })}
          </div>
        </div>
      )}
      {background && (
        <Button type="button" size="sm" variant="ghost" onClick={() => setBackground(null)}>
          移除背景图片
        </Button>
      )}
      <div className="grid gap-2">
        <h4 className="text-xs font-medium">画面调整</h4>
        <Slider
          label={`压暗背景 ${Math.round(cover.shade * 100)}%`}
          min={0}
          max={0.85}
          value={cover.shade}
          onChange={(shade) => update({ shade })}
        />
        {background && (
          <>
            <Slider
              label={`画面缩放 ${cover.zoom.toFixed(2)}×`}
              min={1}
              max={3}
              value={cover.zoom}
              onChange={(zoom) => update({ zoom })}
            />
            <Slider
              label="水平位置"
              min={-1}
              max={1}
              value={cover.offsetX}
              onChange={(offsetX) => update({ offsetX })}
            />
            <Slider
              label="垂直位置"
              min={-1}
              max={1}
              value={cover.offsetY}
              onChange={(offsetY) => update({ offsetY })}
            />
            <Button
              type="button"
              size="sm"
              variant="ghost"
              onClick={() => update({ zoom: 1, offsetX: 0, offsetY: 0 })}
            >
              重置构图
            </Button>
          </>
        )}
      </div>
    </div>
  );
}

function Slider({
  label,
  min,
  max,
  value,
  onChange,
}: {
  label: string;
  min: number;
  max: number;
  value: number;
  onChange: (value: number) => void;
}) {
  return (
    <label className="grid gap-1 text-xs">
      <span>{label}</span>
      <input
        type="range"
        min={min}
        max={max}
        step={0.01}
        value={value}
        onChange={(event) => onChange(Number(event.target.value))}
      />
    </label>
  );
}
