// The question before a track with clips is deleted, drawn on the page's body: the editor's box
// holds what lies inside it.

import { createPortal } from "react-dom";

import { translate_ui } from "../i18n/translate";
import type { Track } from "../project/project_types";
import { ModalFrame } from "../shared/ModalFrame";

export function DeleteTrackDialog({
  track,
  clipCount,
  busy,
  onCancel,
  onConfirm,
}: {
  track: Track;
  clipCount: number;
  busy: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  return createPortal(
    <ModalFrame onClose={onCancel}>
      <div
        className="confirm-dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="delete-track-title"
      >
        <h2 id="delete-track-title">
          {translate_ui("删除轨道「")}
          {track.name}」
        </h2>
        <p>
          {translate_ui("将移除这条轨道上的 ")}
          {clipCount}
          {translate_ui(" 个片段。原始素材保留，其他轨道的位置不变，可撤销。")}
        </p>
        <div className="dialog-actions">
          <button type="button" disabled={busy} onClick={onCancel}>
            {translate_ui("取消")}
          </button>
          <button type="button" className="danger" disabled={busy} onClick={onConfirm}>
            {translate_ui("删除轨道及片段")}
          </button>
        </div>
      </div>
    </ModalFrame>,
    document.body,
  );
}
