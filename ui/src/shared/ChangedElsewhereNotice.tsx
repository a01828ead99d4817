// What a dialog shows when what it edits was changed elsewhere since it opened: the typed edits
// stay in the form, and reloading takes the newer project as the dialog's base.

import { translate_ui } from "../i18n/translate";

export function ChangedElsewhereNotice({
  onReload,
  disabled = false,
}: {
  onReload: () => void;
  disabled?: boolean;
}) {
  return (
    <div className="form-error changed-elsewhere" role="alert">
      <span>
        {translate_ui(
          "这项内容已在其他地方修改。重新载入后你输入的内容会保留，再保存会替换那次修改。",
        )}
      </span>
      <button type="button" disabled={disabled} onClick={onReload}>
        {translate_ui("重新加载")}
      </button>
    </div>
  );
}
