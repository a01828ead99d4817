// The dialog that names the active size's cover and keeps it as one of the user's templates.

import { Button } from "../shared/button";
import { CoverDialog } from "./CoverDialog";

const TEMPLATE_NAME_MAX = 80;

export function SaveTemplateDialog({
  name,
  busy,
  onName,
  onSave,
  onClose,
}: {
  name: string;
  busy: boolean;
  onName: (name: string) => void;
  onSave: (name: string) => void;
  onClose: () => void;
}) {
  return (
    <CoverDialog label="模板名称" onClose={onClose}>
      <form
        className="grid gap-3"
        onSubmit={(event) => {
          event.preventDefault();
          onSave(name);
        }}
      >
        <input
          autoFocus
          aria-label="模板名称"
          maxLength={TEMPLATE_NAME_MAX}
          value={name}
          onChange={(event) => onName(event.target.value)}
          className="rounded border px-2 py-1"
        />
        <div className="flex justify-end gap-2">
          <Button type="button" variant="ghost" onClick={onClose}>
            取消
          </Button>
          <Button type="submit" disabled={busy || name.trim() === ""}>
            保存模板
          </Button>
        </div>
      </form>
    </CoverDialog>
  );
}
