// The multi-track timeline of the edit workspace: a ruler, a caption row and one row per track,
// edited by pointer and keyboard. The editor never talks to the core: every change is computed as
// a whole new timeline, checked, and handed to the host with its reason; the host saves it and
// the saved project comes back as the next `timeline` and `revision`. The clip selection and the
// playhead are the host's; zoom, scroll, marks, previews and the caption selection are ours, kept
// in `timeline_editor_model` and changed by `use_timeline_editor`; this component draws them.

import { memo, useMemo, type CSSProperties } from "react";
import { createPortal } from "react-dom";

import { translate_ui } from "../i18n/translate";
import { current_language, use_language } from "../i18n/language";
import { count_render } from "../shared/render_count";
import { CaptionBlocks } from "./CaptionBlocks";
import { LaneClips, is_graphic } from "./ClipBlock";
import { DeleteTrackDialog } from "./DeleteTrackDialog";
import { ShortcutsDialog } from "./ShortcutsDialog";
import { clip_drawn_selected, track_clip_count } from "./timeline_editor_model";
import { CaptionRow, TrackRow } from "./TimelineRows";
import { TimelineRuler } from "./TimelineRuler";
import { TimelineRangeBar, TimelineToolbar } from "./TimelineToolbar";
import {
  HEAD_WIDTH,
  effective_range,
  row_in_band,
  ruler_ticks,
  visible_ticks,
} from "./timeline_view";
import { use_timeline_editor, type TimelineEditorProps } from "./use_timeline_editor";

export type { TimelineEditorProps };

/** The editor renders again only when what it is given changes: the host's handlers are stable. */
export const TimelineEditor = memo(TimelineEditorView);

function TimelineEditorView(props: TimelineEditorProps) {
  count_render("timeline");
  use_language();
  const { projectId, timeline, time, busy, selected, selectedIds, showCaptions } = props;
  const editor = use_timeline_editor(props);
  const { state, dispatch, refs, fps, duration, shown, captions, covered, rows, handlers } = editor;
  const { zoom, snapping, marks, hint, marquee, view, measured } = state;
  const { captionSelection: caption_selection, trimPreview: trim_preview } = state;
  const { nameEdit: name_edit, deleteTrackId: delete_track_id } = state;
  const { shortcutsOpen: shortcuts_open, dropTrack: drop_track } = state;
  const { hiddenWaveforms: hidden_waveforms, waveformStamps: waveform_stamps } = state;
  const { assets_by_id, pointer } = editor;

  const content_width = Math.max(view.width - HEAD_WIDTH, covered * zoom) + HEAD_WIDTH;
  const primary_clip = timeline.clips.find((clip) => clip.id === selected);
  const marks_set = marks.in !== undefined || marks.out !== undefined;
  const spacing = ruler_ticks(zoom, fps);
  const ticks = visible_ticks(spacing, zoom, fps, covered, view.left, view.width || 800);
  const view_start = Math.max(0, (view.left - HEAD_WIDTH) / zoom);
  const view_end = (view.left + (view.width || 800)) / zoom;

  const marquee_captions = marquee?.captionIds;
  const caption_lane = useMemo(
    () =>
      measured ? (
        <CaptionBlocks
          captions={captions}
          zoom={zoom}
          from={view_start - 1}
          to={view_end + 1}
          chosen={new Set([...caption_selection, ...(marquee_captions ?? [])])}
          onKey={handlers.captionKey}
        />
      ) : null,
    // The blocks depend on what is drawn, not on the handlers, which read current state.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [measured, captions, zoom, view_start, view_end, caption_selection, marquee_captions],
  );

  // Only the lanes hold the zoom, so that a zoom restyles their blocks and not the track heads.
  const lane_style = { "--zoom": zoom } as CSSProperties;
  const is_selected = (clip_id: string) =>
    clip_drawn_selected(clip_id, marquee, { selected, selectedIds });
  const drawn_rows = useMemo(
    () =>
      rows.map((row) => {
        if (row.kind === "captions") {
          return (
            <CaptionRow
              key="captions"
              height={row.height}
              name={timeline.captionTrackName || translate_ui("字幕")}
              edit={name_edit}
              rename={handlers.rename}
              showCaptions={showCaptions}
              onToggleCaptions={handlers.toggleCaptions}
            >
              {row_in_band(row, view.band) && caption_lane}
            </CaptionRow>
          );
        }
        const { track } = row;
        return (
          <TrackRow
            key={track.id}
            track={track}
            height={row.height}
            busy={busy}
            dropTarget={drop_track === track.id}
            laneStyle={lane_style}
            edit={name_edit}
            rename={handlers.rename}
            handlers={handlers.track}
          >
            {measured && row_in_band(row, view.band) && (
              <LaneClips
                clips={shown.clips.filter((clip) => clip.trackId === track.id)}
                assets={assets_by_id}
                projectId={projectId}
                zoom={zoom}
                from={view_start - 1}
                to={view_end + 1}
                trimPreview={trim_preview}
                isSelected={is_selected}
                hiddenWaveforms={hidden_waveforms}
                waveformStamps={waveform_stamps}
                onKey={handlers.clipKey}
                onWaveformFailed={handlers.clipWaveformFailed}
              />
            )}
          </TrackRow>
        );
      }),
    // What the rows draw; their handlers are stable or read the current state.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [
      rows,
      shown.clips,
      caption_lane,
      zoom,
      view_start,
      view_end,
      view.band,
      selected,
      selectedIds,
      marquee,
      trim_preview,
      assets_by_id,
      projectId,
      hidden_waveforms,
      waveform_stamps,
      busy,
      drop_track,
      name_edit,
      showCaptions,
      timeline.captionTrackName,
      current_language(),
      measured,
    ],
  );

  const graphic_asset =
    primary_clip && is_graphic(assets_by_id.get(primary_clip.assetId)) && props.onEditGraphic
      ? primary_clip.assetId
      : undefined;
  const frame_mode_pixels = Math.round(zoom / fps);
  const slider_text = spacing.frameMode
    ? translate_ui("每帧 {0} 像素", [frame_mode_pixels])
    : translate_ui("每秒 {0} 像素", [Math.round(zoom)]);
  const delete_track_record = delete_track_id
    ? timeline.tracks.find((track) => track.id === delete_track_id)
    : undefined;
  const range = effective_range(marks, duration);

  return (
    <section
      ref={refs.section}
      className="timeline-editor"
      tabIndex={-1}
      aria-label={translate_ui("时间轴")}
      onPointerDownCapture={(event) => {
        if (event.button === 0) props.onActivate?.();
      }}
      onFocus={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) props.onActivate?.();
      }}
    >
      <TimelineToolbar
        busy={busy}
        graphicAsset={graphic_asset}
        zoom={zoom}
        snapping={snapping}
        sliderText={slider_text}
        enabled={editor.action_enabled}
        onAction={editor.run_action}
        onEditGraphic={(asset_id) => props.onEditGraphic?.(asset_id)}
        onShortcuts={() => dispatch({ type: "shortcuts_shown", open: true })}
        onSnapping={() => dispatch({ type: "snapping_toggled" })}
        onZoom={editor.apply_zoom}
        onFit={editor.fit}
      />
      {marks_set && (
        <TimelineRangeBar
          range={range}
          enabled={editor.action_enabled}
          onAction={editor.run_action}
        />
      )}
      <div
        ref={refs.scroll}
        className="timeline-scroll"
        onPointerDown={pointer.on_pointer_down}
        onPointerMove={pointer.on_pointer_move}
        onPointerUp={pointer.on_pointer_up}
        onPointerCancel={pointer.on_pointer_cancel}
      >
        <div className="timeline-content" style={{ width: content_width }}>
          <TimelineRuler ticks={ticks} zoom={zoom} range={marks_set ? range : null} time={time} />
          <div
            ref={refs.rows}
            className={editor.rows_height > 0 ? "timeline-rows" : "timeline-rows empty"}
          >
            {drawn_rows}
            {timeline.clips.length === 0 && (
              <div className="timeline-empty">
                {translate_ui("拖入素材，或点击素材上的「＋」添加")}
              </div>
            )}
            {marquee && (
              <div
                className="timeline-marquee"
                style={{
                  left: HEAD_WIDTH + Math.min(marquee.from, marquee.to) * zoom,
                  width: Math.abs(marquee.to - marquee.from) * zoom,
                  top: Math.min(marquee.top, marquee.bottom),
                  height: Math.abs(marquee.bottom - marquee.top),
                }}
              />
            )}
          </div>
          <div
            className="timeline-playhead"
            data-seek=""
            style={{ left: HEAD_WIDTH + time * zoom }}
          />
        </div>
      </div>
      {hint && (
        <div className="timeline-hint" role="status">
          {hint}
        </div>
      )}
      {/* The dialogs are drawn on the page's body: the editor's box holds what lies inside it. */}
      {shortcuts_open &&
        createPortal(
          <ShortcutsDialog onClose={() => dispatch({ type: "shortcuts_shown", open: false })} />,
          document.body,
        )}
      {delete_track_record && (
        <DeleteTrackDialog
          track={delete_track_record}
          clipCount={track_clip_count(timeline, delete_track_record.id)}
          busy={busy}
          onCancel={() => dispatch({ type: "track_deletion_asked", trackId: null })}
          onConfirm={() => void editor.confirm_delete_track()}
        />
      )}
    </section>
  );
}
