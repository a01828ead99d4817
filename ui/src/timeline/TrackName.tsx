// The name in a row's head: a button that starts renaming it, or the field it is renamed in, which
// Enter saves and Escape leaves unchanged (both by leaving the field, which ends the edit).

import { translate_ui } from "../i18n/translate";
import type { NameEdit } from "./timeline_editor_model";
import { NAME_LIMIT } from "./timeline_view";

export type RenameHandlers = {
  onStart: (target: string, name: string) => void;
  onEdit: (edit: NameEdit) => void;
  onCancel: () => void;
  onFinish: () => void;
};

export function TrackName({
  target,
  name,
  label,
  title,
  edit,
  rename,
}: {
  /** The row renamed: "captions" or a track's id. */
  target: string;
  name: string;
  /** The field's accessible name, untranslated. */
  label: string;
  title?: string;
  edit: NameEdit | null;
  rename: RenameHandlers;
}) {
  if (edit && edit.target === target) {
    return (
      <input
        className="track-name-input"
        aria-label={translate_ui(label)}
        maxLength={NAME_LIMIT}
        value={edit.value}
        autoFocus
        onFocus={(event) => event.currentTarget.select()}
        onChange={(event) => rename.onEdit({ target, value: event.target.value })}
        onKeyDown={(event) => {
          event.stopPropagation();
          if (event.key === "Enter") event.currentTarget.blur();
          if (event.key === "Escape") {
            rename.onCancel();
            event.currentTarget.blur();
          }
        }}
        onBlur={rename.onFinish}
      />
    );
  }
  return (
    <span
      className="track-name"
      role="button"
      tabIndex={0}
      title={title ?? translate_ui("点击重命名")}
      onClick={() => rename.onStart(target, name)}
      onKeyDown={(event) => {
        if (event.key === "Enter") {
          event.preventDefault();
          rename.onStart(target, name);
        }
      }}
    >
      {name}
    </span>
  );
}
