// The timeline's rows: the caption row and one row per track, each a head (the name, and the
// buttons that hide, mute or delete a track) and a lane that holds the row's blocks and takes
// assets dropped on it.

import { Eye, EyeOff, Trash2, Volume2, VolumeX } from "lucide-react";
import type { CSSProperties, DragEvent as ReactDragEvent, ReactNode } from "react";

import { translate_ui } from "../i18n/translate";
import type { Track } from "../project/project_types";
import { Button } from "../shared/button";
import type { NameEdit } from "./timeline_editor_model";
import { TrackName, type RenameHandlers } from "./TrackName";

export function CaptionRow({
  height,
  name,
  edit,
  rename,
  showCaptions,
  onToggleCaptions,
  children,
}: {
  height: number;
  name: string;
  edit: NameEdit | null;
  rename: RenameHandlers;
  showCaptions: boolean;
  onToggleCaptions: () => void;
  /** The caption blocks, where the row is drawn. */
  children: ReactNode;
}) {
  return (
    <div className="timeline-row caption-row" style={{ height }}>
      <div className="track-head">
        <TrackName target="captions" name={name} label="字幕轨道名称" edit={edit} rename={rename} />
        <Button
          variant="icon"
          label={translate_ui(showCaptions ? "隐藏字幕" : "显示字幕")}
          onClick={onToggleCaptions}
        >
          {showCaptions ? <Eye size={14} /> : <EyeOff size={14} />}
        </Button>
      </div>
      <div className="track-lane caption-lane">{children}</div>
    </div>
  );
}

export type TrackRowHandlers = {
  onChange: (track: Track, change: Partial<Track>, reason: string) => void;
  onDelete: (track: Track) => void;
  onDragOver: (event: ReactDragEvent, track: Track) => void;
  onDragLeave: () => void;
  onDrop: (event: ReactDragEvent, track: Track) => void;
};

export function TrackRow({
  track,
  height,
  busy,
  dropTarget,
  laneStyle,
  edit,
  rename,
  handlers,
  children,
}: {
  track: Track;
  height: number;
  busy: boolean;
  /** An asset is dragged over the lane. */
  dropTarget: boolean;
  /** The lane's zoom, which its blocks read. */
  laneStyle: CSSProperties;
  edit: NameEdit | null;
  rename: RenameHandlers;
  handlers: TrackRowHandlers;
  /** The clip blocks, where the row is drawn. */
  children: ReactNode;
}) {
  const classes = ["timeline-row", `${track.kind}-row`];
  if (!track.enabled) classes.push("disabled");
  const lane_classes = ["track-lane"];
  if (dropTarget) lane_classes.push("drop-target");
  const title = translate_ui("点击重命名") + (track.enabled ? "" : translate_ui(" · 隐藏"));
  return (
    <div className={classes.join(" ")} style={{ height }}>
      <div className="track-head">
        <TrackName
          target={track.id}
          name={track.name}
          label="轨道名称"
          title={title}
          edit={edit}
          rename={rename}
        />
        <div className="track-buttons">
          <Button
            variant="icon"
            label={translate_ui(track.enabled ? "隐藏轨道" : "显示轨道")}
            disabled={busy}
            onClick={() => handlers.onChange(track, { enabled: !track.enabled }, "切换轨道")}
          >
            {track.enabled ? <Eye size={14} /> : <EyeOff size={14} />}
          </Button>
          <Button
            variant="icon"
            label={translate_ui(track.muted ? "开启轨道声音" : "静音轨道")}
            disabled={busy}
            onClick={() => handlers.onChange(track, { muted: !track.muted }, "切换轨道声音")}
          >
            {track.muted ? <VolumeX size={14} /> : <Volume2 size={14} />}
          </Button>
          <Button
            variant="icon"
            label={translate_ui("删除轨道 {0}", [track.name])}
            disabled={busy}
            onClick={() => handlers.onDelete(track)}
          >
            <Trash2 size={14} />
          </Button>
        </div>
      </div>
      <div
        className={lane_classes.join(" ")}
        data-track-id={track.id}
        style={laneStyle}
        onDragOver={(event) => handlers.onDragOver(event, track)}
        onDragLeave={handlers.onDragLeave}
        onDrop={(event) => handlers.onDrop(event, track)}
      >
        {children}
      </div>
    </div>
  );
}
