// The dialog that adds sizes to a cover group: preset cards and custom sizes, up to eight sizes
// in the whole group. Each new size starts as a copy of the current cover.

import { X } from "lucide-react";
import { useState } from "react";

import { Button } from "../shared/button";
import { CoverDialog } from "./CoverDialog";
import { CoverSizePicker } from "./CoverSizePicker";
import {
  MAX_COVER_SIDE,
  MAX_COVER_SIZES,
  MIN_COVER_SIDE,
  parse_cover_size,
  preset_of,
} from "./cover_sizes";

export type AddSizesDialogProps = {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  existing: string[];
  /** Receives the chosen size keys, in the order they were chosen. */
  onAdd: (keys: string[]) => void;
  disabled?: boolean;
  onFocusReturn?: () => void;
};

/** What is wrong with a custom size, or none. */
function custom_message(key: string, existing: string[], selected: string[]): string | null {
  if (!parse_cover_size(key)) return "宽高需为 320–2560 的整数";
  if (existing.includes(key)) return "此尺寸已添加";
  if (selected.includes(key)) return "此尺寸已在选择中";
  return null;
}

/** The dialog's content is made afresh each time it opens: nothing chosen, nothing typed. */
export function AddSizesDialog(props: AddSizesDialogProps) {
  return props.open ? <AddSizesContent {...props} /> : null;
}

function AddSizesContent({
  onOpenChange,
  existing,
  onAdd,
  disabled = false,
  onFocusReturn,
}: AddSizesDialogProps) {
  const [selected, setSelected] = useState<string[]>([]);
  const [custom, setCustom] = useState<string[]>([]);
  const [width, setWidth] = useState("");
  const [height, setHeight] = useState("");

  const room = MAX_COVER_SIZES - existing.length - selected.length;
  const shown_room = Math.max(0, room);
  const both = width.trim() !== "" && height.trim() !== "";
  const key = `${width.trim()}:${height.trim()}`;
  const message = both ? custom_message(key, existing, selected) : null;
  const can_add = both && message === null && room > 0;
  const inputs_disabled = disabled || room <= 0;
  const close = () => {
    if (!disabled) onOpenChange(false);
  };
  const add_custom = () => {
    if (!can_add) return;
    if (!preset_of(key) && !custom.includes(key)) setCustom([...custom, key]);
    setSelected([...selected, key]);
    setWidth("");
    setHeight("");
  };

  return (
    <CoverDialog
      label="添加尺寸"
      description="从当前封面复制一个起点，再独立调整。"
      className="w-[640px]"
      onClose={close}
      onFocusReturn={onFocusReturn}
    >
      <Button
        variant="icon"
        label="关闭尺寸选择"
        className="dialog-close"
        disabled={disabled}
        onClick={close}
      >
        <X size={16} />
      </Button>
      <CoverSizePicker
        compact
        selected={selected}
        onChange={setSelected}
        existing={existing}
        custom={custom}
        maxSelected={MAX_COVER_SIZES - existing.length}
        disabled={disabled}
      />
      <form
        aria-label="自定义尺寸"
        className="grid gap-2"
        onSubmit={(event) => {
          event.preventDefault();
          add_custom();
        }}
      >
        <div className="flex items-center gap-2">
          <input
            type="number"
            aria-label="宽（px）"
            placeholder="例如 1200"
            min={MIN_COVER_SIDE}
            max={MAX_COVER_SIDE}
            step={1}
            className="h-8 w-28 rounded-md border px-2 text-sm"
            value={width}
            disabled={inputs_disabled}
            onChange={(event) => setWidth(event.target.value)}
          />
          <span aria-hidden>×</span>
          <input
            type="number"
            aria-label="高（px）"
            placeholder="例如 800"
            min={MIN_COVER_SIDE}
            max={MAX_COVER_SIDE}
            step={1}
            className="h-8 w-28 rounded-md border px-2 text-sm"
            value={height}
            disabled={inputs_disabled}
            onChange={(event) => setHeight(event.target.value)}
          />
          <Button type="submit" variant="outline" size="sm" disabled={!can_add}>
            加入选择
          </Button>
        </div>
        <p
          role={message ? "alert" : undefined}
          className={message ? "text-destructive text-xs" : "text-muted-foreground text-xs"}
        >
          {message ?? "宽高各 320–2560 px，同一像素尺寸只添加一次。"}
        </p>
      </form>
      <footer className="flex items-center justify-between gap-2">
        <span className="text-muted-foreground text-sm">
          {selected.length > 0
            ? `已选 ${selected.length} 个 · 还可添加 ${shown_room} 个`
            : `还可添加 ${shown_room} 个尺寸`}
        </span>
        <div className="flex gap-2">
          <Button type="button" variant="outline" disabled={disabled} onClick={close}>
            取消
          </Button>
          <Button
            type="button"
            disabled={disabled || selected.length === 0}
            onClick={() => onAdd(selected)}
          >
            {selected.length > 1 ? `添加并编辑（${selected.length}）` : "添加并编辑"}
          </Button>
        </div>
      </footer>
    </CoverDialog>
  );
}
