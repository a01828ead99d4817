// The dialog that exports several sizes of the cover at once: one PNG a ticked size, in a new
// folder.

import { X } from "lucide-react";

import { Button } from "../shared/button";
import { CoverDialog } from "./CoverDialog";
import { preset_of, size_label } from "./cover_sizes";
import type { CoverGroup } from "./cover_types";
import { batch_toggled } from "./cover_workspace_model";

export function BatchExportDialog({
  group,
  checked,
  setChecked,
  busy,
  onExport,
  onClose,
}: {
  group: CoverGroup;
  checked: string[];
  setChecked: (keys: string[]) => void;
  busy: boolean;
  onExport: (sizes: string[]) => void;
  onClose: () => void;
}) {
  const keys = Object.keys(group.variants);
  return (
    <CoverDialog
      label="导出哪些尺寸？"
      description="每个尺寸生成一张 PNG，保存在一个新文件夹里。"
      onClose={onClose}
    >
      <Button
        variant="icon"
        label="关闭导出选择"
        className="absolute top-3 right-3"
        disabled={busy}
        onClick={onClose}
      >
        <X size={14} />
      </Button>
      <ul className="grid gap-1">
        {keys.map((key) => {
          const preset = preset_of(key);
          const variant = group.variants[key];
          return (
            <li key={key}>
              <label className="flex items-center gap-2 text-sm">
                <input
                  type="checkbox"
                  checked={checked.includes(key)}
                  disabled={busy}
                  onChange={(event) =>
                    setChecked(batch_toggled(keys, checked, key, event.target.checked))
                  }
                />
                <span>{size_label(key)}</span>
                <span className="text-muted-foreground">
                  {preset ? `${variant.width} × ${variant.height} px` : "自定义尺寸 · PNG"}
                </span>
              </label>
            </li>
          );
        })}
      </ul>
      <div className="flex justify-end gap-2">
        <Button type="button" variant="ghost" disabled={busy} onClick={onClose}>
          取消
        </Button>
        <Button
          type="button"
          disabled={busy || checked.length === 0}
          onClick={() => onExport(checked)}
        >
          导出所选尺寸（{checked.length}）
        </Button>
      </div>
    </CoverDialog>
  );
}
