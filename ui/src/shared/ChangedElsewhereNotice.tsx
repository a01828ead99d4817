// What a dialog shows when what it edits was changed elsewhere since it opened: the typed edits
// stay in the form, and reloading takes the newer project as the dialog's base.

import { useState } from "react";

import { translate_ui } from "../i18n/translate";
import type { Project } from "../project/project_types";

/** The project a dialog saves onto: the one it opened on, until the user reloads a newer one
 * after being told that what the dialog edits was changed there. */
export function use_dialog_base(project: Project) {
  const [opened, set_opened] = useState(project);
  const [changed, set_changed] = useState<Project | undefined>(undefined);
  return {
    opened,
    changed,
    /** Shows the notice for `current`, or hides it with undefined. */
    set_changed,
    reload() {
      if (changed) set_opened(changed);
      set_changed(undefined);
    },
  };
}

export type DialogBase = ReturnType<typeof use_dialog_base>;

export function ChangedElsewhereNotice({
  base,
  disabled = false,
}: {
  base: Pick<DialogBase, "changed" | "reload">;
  disabled?: boolean;
}) {
  if (!base.changed) return null;
  return (
    <div className="form-error changed-elsewhere" role="alert">
      <span>
        {translate_ui(
          "这项内容已在其他地方修改。重新载入后你输入的内容会保留，再保存会替换那次修改。",
        )}
      </span>
      <button type="button" disabled={disabled} onClick={base.reload}>
        {translate_ui("重新加载")}
      </button>
    </div>
  );
}
