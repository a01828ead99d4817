// The row of the cover's sizes: a small still of each to switch to it, its menu with the removal,
// the button that adds sizes, and whether the cover is saved.

import { Ellipsis, Plus } from "lucide-react";
import { DropdownMenu } from "radix-ui";
import type { Ref } from "react";

import { Button } from "../shared/button";
import { CoverCanvas } from "./CoverCanvas";
import { MAX_COVER_SIZES, size_label } from "./cover_sizes";
import type { CoverGroup } from "./cover_types";

export function CoverSizeTabs({
  group,
  projectId,
  busy,
  status,
  addButton,
  onChoose,
  onRemove,
  onAdd,
}: {
  group: CoverGroup;
  projectId: string;
  busy: boolean;
  status: string;
  addButton: Ref<HTMLButtonElement>;
  onChoose: (key: string) => void;
  onRemove: (key: string) => void;
  onAdd: () => void;
}) {
  const keys = Object.keys(group.variants);
  return (
    <nav aria-label="封面比例" className="flex flex-wrap items-end gap-2">
      {keys.map((key) => {
        const label = size_label(key);
        const variant = group.variants[key];
        return (
          <div key={key} className="flex items-start gap-0.5" data-size-tab={key}>
            <button
              type="button"
              aria-current={key === group.activeSize ? "page" : undefined}
              aria-label={`编辑 ${label}`}
              title={`${variant.width} × ${variant.height}`}
              disabled={busy}
              onClick={() => onChoose(key)}
              className={`flex w-20 flex-col items-center gap-1 rounded border p-1 text-xs ${
                key === group.activeSize ? "border-[var(--vt-accent)]" : "border-transparent"
              }`}
            >
              <span className="block w-14">
                <CoverCanvas cover={variant} projectId={projectId} interactive={false} />
              </span>
              <span data-size-label="">{label}</span>
            </button>
            <DropdownMenu.Root>
              <DropdownMenu.Trigger asChild disabled={busy}>
                <Button variant="icon" label={`${label} 尺寸操作`}>
                  <Ellipsis size={14} />
                </Button>
              </DropdownMenu.Trigger>
              <DropdownMenu.Portal>
                <DropdownMenu.Content className="bg-popover z-50 rounded border p-1 text-sm shadow">
                  <DropdownMenu.Item
                    disabled={keys.length <= 1 || busy}
                    onSelect={() => onRemove(key)}
                    className="cursor-pointer rounded px-2 py-1 data-[disabled]:opacity-50"
                  >
                    删除此尺寸
                  </DropdownMenu.Item>
                  {keys.length <= 1 && (
                    <p className="text-muted-foreground px-2 py-1 text-xs">至少保留一个尺寸</p>
                  )}
                </DropdownMenu.Content>
              </DropdownMenu.Portal>
            </DropdownMenu.Root>
          </div>
        );
      })}
      <Button
        ref={addButton}
        type="button"
        size="sm"
        variant="outline"
        disabled={busy || keys.length >= MAX_COVER_SIZES}
        title={keys.length >= MAX_COVER_SIZES ? "最多 8 个尺寸" : undefined}
        onClick={onAdd}
      >
        <Plus />
        添加尺寸
      </Button>
      <span role="status" className="text-muted-foreground ml-2 text-xs" data-cover-status="">
        {status}
      </span>
    </nav>
  );
}
