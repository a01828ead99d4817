// Edits held in a dialog while the project changes elsewhere (another window, an agent, the
// command line). A dialog saves against the revision it opened on; when the core refuses that as
// stale, the page reads the project again and saves onto the newer revision as long as what the
// dialog edits is the same there. When that was changed too, the dialog says so and keeps what was
// typed, and the user may take the newer project as the dialog's base and save again.

import { clean_error_message } from "../bridge/error_text";
import { same_value } from "./app_data";
import type { Project } from "./project_types";
import { project_timeline_view } from "./project_view";

/** The core's refusal of a stale revision; the current revision may follow it. */
export const STALE_REVISION_TEXT = "项目已被其他操作更新，请刷新后重试";

/** Whether a failure is the core's refusal of a stale revision. */
export function is_stale_revision(failure: unknown): boolean {
  return clean_error_message(failure)
    .replace(/^Error: /, "")
    .startsWith(STALE_REVISION_TEXT);
}

/** What a dialog edits: an MG asset's animation (none for a new one), an asset's name, or the
 * project's name. */
export type DialogEdit =
  | { kind: "graphic"; assetId?: string }
  | { kind: "asset name"; assetId: string }
  | { kind: "project name" };

function asset_of(project: Project, asset_id: string) {
  return project_timeline_view(project).assets.find((asset) => asset.id === asset_id);
}

/** Whether what the dialog edits is the same in `current` as in `opened`, the project the dialog
 * opened on. A new animation edits nothing that exists yet; an asset that has gone counts as
 * changed. */
export function dialog_edit_unchanged(
  opened: Project,
  current: Project,
  edit: DialogEdit,
): boolean {
  if (opened.id !== current.id) return false;
  switch (edit.kind) {
    case "project name":
      return opened.name === current.name;
    case "asset name": {
      const before = asset_of(opened, edit.assetId);
      const now = asset_of(current, edit.assetId);
      return before !== undefined && now !== undefined && before.name === now.name;
    }
    case "graphic": {
      if (edit.assetId === undefined) return true;
      const before = asset_of(opened, edit.assetId);
      const now = asset_of(current, edit.assetId);
      return (
        before !== undefined &&
        now !== undefined &&
        before.name === now.name &&
        same_value(before.graphic, now.graphic)
      );
    }
  }
}

/** The refusal of a dialog's save: what it edits was changed elsewhere. `current` is the project
 * as it is now, for the dialog to take as its new base. */
export class ChangedElsewhere extends Error {
  constructor(readonly current: Project) {
    super("正在编辑的内容已在其他地方修改");
  }
}

// A save that loses the race again is read and tried once more, then the refusal stands.
const SAVE_ATTEMPTS = 3;

/** Runs `save` at the opened revision; on a stale refusal reads the project (`read`) and saves at
 * its revision while what the dialog edits is unchanged there. Throws `ChangedElsewhere` when it
 * was changed, and the core's refusal when the project cannot be read or keeps changing. */
export async function save_onto_newest<Reply>(
  opened: Project,
  edit: DialogEdit,
  save: (revision: number) => Promise<Reply>,
  read: () => Promise<Project | undefined>,
): Promise<Reply> {
  let revision = opened.revision;
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await save(revision);
    } catch (failure) {
      if (!is_stale_revision(failure) || attempt >= SAVE_ATTEMPTS) throw failure;
      const current = await read();
      if (!current) throw failure;
      if (!dialog_edit_unchanged(opened, current, edit)) throw new ChangedElsewhere(current);
      revision = current.revision;
    }
  }
}
