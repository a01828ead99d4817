// One clip block of a track's lane: its picture or waveform, its name and length where it is wide
// enough, and the trim handles of the selected clip; with the name a clip shows and the addresses
// of the pictures it draws.

import { memo, type KeyboardEvent as ReactKeyboardEvent } from "react";

import { asset_media_url } from "../bridge/media_url";
import { use_language } from "../i18n/language";
import { translate_ui } from "../i18n/translate";
import type { Asset, Clip } from "../project/project_types";
import { format_clock } from "../shared/clock";
import { count_render } from "../shared/render_count";

/** Narrower clip blocks show neither name nor length, which would not be readable past their
 * padding; their title and accessible name still hold both. On the whole of a long timeline most
 * blocks are this narrow, and their text was most of what a zoom laid out and painted. */
const CLIP_TEXT_MIN_WIDTH = 40;

export function is_graphic(asset: Asset | undefined): boolean {
  return asset?.graphic !== undefined && asset.graphic !== null;
}

function clip_kind_class(asset: Asset): string {
  if (is_graphic(asset)) return "graphics";
  return asset.kind;
}

/** The address of an asset's thumbnail or waveform; a graphic's thumbnail names the graphic, and
 * a redrawn waveform carries its stamp so that the page loads it again. */
export function clip_media_url(
  projectId: string,
  asset: Asset,
  kind: "thumbnail" | "waveform",
  stamp: number | undefined,
): string {
  const base = asset_media_url(projectId, asset.id, kind);
  if (kind === "thumbnail" && is_graphic(asset))
    return `${base}?graphic=${encodeURIComponent(asset.path)}`;
  return kind === "waveform" && stamp ? `${base}?t=${stamp}` : base;
}

// The label that the silence cut gives each kept piece ("片段 3"), which is shown in the
// interface language; any other label is the user's and shows as it is.
const NUMBERED_PIECE = /^片段 (\d+)$/;

/** The name a clip block shows: its label, else its asset's name. */
export function clip_label(clip: Pick<Clip, "label">, asset: Pick<Asset, "name">): string {
  const numbered = clip.label ? NUMBERED_PIECE.exec(clip.label) : null;
  if (numbered) return translate_ui("片段 {0}", [numbered[1]]);
  return clip.label || asset.name;
}

/** One clip block; it renders again only when what it draws changes, so that a selection, a
 * playhead move or a refresh leaves the other blocks of a large timeline alone. */
export const ClipBlock = memo(function ClipBlock({
  clip,
  asset,
  selected,
  labelled,
  thumbnail,
  waveform,
  onKey,
  onWaveformFailed,
}: {
  /** The clip as drawn (a trim in progress shows its preview). */
  clip: Clip;
  asset: Asset;
  selected: boolean;
  /** The block is wide enough to show its name and length. */
  labelled: boolean;
  thumbnail: string;
  waveform: string;
  onKey: (event: ReactKeyboardEvent, clip: Clip) => void;
  onWaveformFailed: (assetId: string) => void;
}) {
  count_render("clip-block");
  use_language();
  const length = clip.out - clip.in;
  const classes = ["clip", clip_kind_class(asset)];
  if (selected) classes.push("selected");
  if (!clip.enabled) classes.push("disabled");
  const label = clip_label(clip, asset);
  // The lane turns seconds into pixels (its `--zoom`), so that a zoom changes one property of
  // each lane and renders none of the blocks.
  const style: Record<string, string | number> = { "--at": clip.at, "--length": length };
  if (thumbnail) style.backgroundImage = `url("${thumbnail}")`;
  const span = Math.max(1e-9, length);
  // Only the selected clip draws its handles: a press near either edge of any clip trims it, so
  // the other blocks of a large timeline carry two elements fewer to lay out.
  const handles = selected
    ? ([
        ["in", translate_ui("拖动裁剪开头")],
        ["out", translate_ui("拖动裁剪结尾")],
      ] as const)
    : [];
  return (
    <div
      className={classes.join(" ")}
      data-clip-id={clip.id}
      style={style}
      tabIndex={0}
      role="button"
      aria-label={translate_ui("片段 {0}", [label])}
      title={[label, format_clock(clip.at), format_clock(length)].join(" · ")}
      onKeyDown={(event) => onKey(event, clip)}
    >
      {waveform && (
        <img
          className="clip-waveform"
          alt=""
          draggable={false}
          src={waveform}
          style={{
            width: `${(asset.duration / span) * 100}%`,
            left: `${(-clip.in / span) * 100}%`,
          }}
          onError={() => onWaveformFailed(asset.id)}
        />
      )}
      {labelled && (
        <span className="clip-label">
          {!clip.enabled && translate_ui("已停用 · ")}
          {label}
        </span>
      )}
      {labelled && <span className="clip-length">{format_clock(length)}</span>}
      {handles.map(([edge, hint]) => (
        <span
          key={edge}
          className={`trim-handle trim-${edge}`}
          data-trim={edge}
          aria-label={hint}
          title={hint}
        />
      ))}
    </div>
  );
});

/** The blocks of one lane's clips that lie in view, each drawn as a trim in progress shows it. */
export function LaneClips({
  clips,
  assets,
  projectId,
  zoom,
  from,
  to,
  trimPreview,
  isSelected,
  hiddenWaveforms,
  waveformStamps,
  onKey,
  onWaveformFailed,
}: {
  clips: readonly Clip[];
  assets: ReadonlyMap<string, Asset>;
  projectId: string | undefined;
  zoom: number;
  /** The seconds in view. */
  from: number;
  to: number;
  trimPreview: Clip | null;
  isSelected: (clipId: string) => boolean;
  hiddenWaveforms: Record<string, boolean>;
  waveformStamps: Record<string, number>;
  onKey: (event: ReactKeyboardEvent, clip: Clip) => void;
  onWaveformFailed: (assetId: string) => void;
}) {
  return clips.map((clip) => {
    const asset = assets.get(clip.assetId);
    if (!asset) return null;
    const drawn = trimPreview && trimPreview.id === clip.id ? trimPreview : clip;
    if (drawn.at + drawn.out - drawn.in < from || drawn.at > to) return null;
    const url = (kind: "thumbnail" | "waveform") =>
      projectId ? clip_media_url(projectId, asset, kind, waveformStamps[asset.id]) : "";
    return (
      <ClipBlock
        key={clip.id}
        clip={drawn}
        asset={asset}
        selected={isSelected(clip.id)}
        labelled={Math.max(3, (drawn.out - drawn.in) * zoom) >= CLIP_TEXT_MIN_WIDTH}
        thumbnail={asset.kind !== "audio" ? url("thumbnail") : ""}
        waveform={asset.kind === "audio" && !hiddenWaveforms[asset.id] ? url("waveform") : ""}
        onKey={onKey}
        onWaveformFailed={onWaveformFailed}
      />
    );
  });
}
