// The question before the window closes over a running export: closing would cancel it.

import { translate_ui } from "../i18n/translate";
import { ModalFrame } from "../shared/ModalFrame";

export function CloseWindowDialog({
  onKeep,
  onClose,
}: {
  onKeep: () => void;
  onClose: () => void;
}) {
  return (
    <ModalFrame onClose={onKeep}>
      <div
        className="confirm-dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="close-window-title"
      >
        <h2 id="close-window-title">{translate_ui("导出进行中，关闭窗口会取消导出")}</h2>
        <div className="dialog-actions">
          <button type="button" onClick={onKeep}>
            {translate_ui("继续导出")}
          </button>
          <button type="button" className="danger" onClick={onClose}>
            {translate_ui("关闭窗口并取消导出")}
          </button>
        </div>
      </div>
    </ModalFrame>
  );
}
