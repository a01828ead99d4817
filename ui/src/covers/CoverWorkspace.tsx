// The cover workspace as far as it goes so far: the project's cover group held locally, one tab
// per size, the add-sizes dialog (each new size a copy of the current cover), the properties of
// the active size, and saving the group into the project. The canvas, templates, pictures and
// export come later; the whole workspace is behind the covers flag.

import { Plus } from "lucide-react";
import { useRef, useState } from "react";

import type { Project } from "../project/project_types";
import * as ops from "../project/operations";
import { Button } from "../shared/button";
import { AddSizesDialog } from "./AddSizesDialog";
import { CoverPropertiesPanel, type CoverLayer } from "./CoverPropertiesPanel";
import {
  MAX_COVER_SIZES,
  cover_group_of,
  group_compare_key,
  parse_cover_size,
  rescale_cover,
  size_label,
} from "./cover_sizes";
import type { CoverGroup, CoverPatch, CoverProject } from "./cover_types";

export type CoverWorkspaceProps = {
  project: Project;
  onUpdate: (project: Project) => void;
  onError: (action: string, error: unknown) => void;
};

export function CoverWorkspace({ project, onUpdate, onError }: CoverWorkspaceProps) {
  const as_covers = project as Project & CoverProject;
  const [group, setGroup] = useState<CoverGroup>(() => cover_group_of(as_covers));
  const [layer, setLayer] = useState<CoverLayer>("title");
  const [adding, setAdding] = useState(false);
  const [saving, setSaving] = useState(false);
  const add_button = useRef<HTMLButtonElement>(null);
  const keys = Object.keys(group.variants);
  const cover = group.variants[group.activeSize];
  const dirty = group_compare_key(group) !== group_compare_key(cover_group_of(as_covers));

  const update = (patch: CoverPatch) =>
    setGroup((current) => ({
      ...current,
      variants: {
        ...current.variants,
        [current.activeSize]: { ...current.variants[current.activeSize], ...patch },
      },
    }));
  const add_sizes = (added: string[]) => {
    setGroup((current) => {
      const source = current.variants[current.activeSize];
      const variants = { ...current.variants };
      for (const key of added) {
        const size = parse_cover_size(key);
        if (size && !variants[key]) variants[key] = rescale_cover(source, size.width, size.height);
      }
      return { activeSize: added[0] ?? current.activeSize, variants };
    });
    setAdding(false);
  };
  const save = async () => {
    setSaving(true);
    try {
      onUpdate(await ops.save_cover_group(project.id, project.revision, group));
    } catch (error) {
      onError("保存封面", error);
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="cover-workspace flex h-full min-h-0 flex-col gap-2 p-3">
      <div className="flex items-center gap-2">
        <div role="tablist" aria-label="封面尺寸" className="flex flex-wrap gap-1">
          {keys.map((key) => (
            <Button
              key={key}
              type="button"
              role="tab"
              size="sm"
              variant={key === group.activeSize ? "secondary" : "ghost"}
              aria-selected={key === group.activeSize}
              onClick={() => setGroup((current) => ({ ...current, activeSize: key }))}
            >
              {size_label(key)}
            </Button>
          ))}
        </div>
        <Button
          ref={add_button}
          type="button"
          size="sm"
          variant="outline"
          disabled={keys.length >= MAX_COVER_SIZES || saving}
          onClick={() => setAdding(true)}
        >
          <Plus />
          添加尺寸
        </Button>
        <Button type="button" size="sm" disabled={!dirty || saving} onClick={() => void save()}>
          保存封面
        </Button>
      </div>
      <div className="min-h-0 w-80 overflow-auto">
        <CoverPropertiesPanel
          cover={cover}
          update={update}
          activeLayer={layer}
          setActiveLayer={setLayer}
        />
      </div>
      <AddSizesDialog
        open={adding}
        onOpenChange={setAdding}
        existing={keys}
        onAdd={add_sizes}
        disabled={saving}
        onFocusReturn={() => add_button.current?.focus()}
      />
    </div>
  );
}
