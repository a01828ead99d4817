// The typography presets of the text inspector, each shown as a still of a sample title.

import { useMemo } from "react";

import { CoverCanvas } from "./CoverCanvas";
import { default_cover } from "./cover_sizes";
import type { Cover } from "./cover_types";
import { typography_preset } from "./typography_presets";

export const STYLE_PRESETS = [
  { key: "cream", label: "奶油立体" },
  { key: "handwritten", label: "手写旅行" },
  { key: "editorial", label: "杂志封面" },
  { key: "bold", label: "醒目描边" },
  { key: "neon", label: "霓虹渐变" },
  { key: "retro", label: "复古标签" },
] as const;

function preset_still(key: string): Cover {
  const preset = typography_preset(key)!;
  const base = { ...default_cover({ name: "" }), width: 640, height: 360 };
  return {
    ...base,
    ...preset,
    template: key,
    title: "好好生活",
    subtitle: "",
    background: null,
    position: "center",
    fontSize: 110,
    rotation: 0,
    decorations: [],
    textX: 0,
    textY: 0,
  };
}

export function StylePresets({
  cover,
  projectId,
  onChoose,
}: {
  cover: Cover;
  projectId: string;
  onChoose: (key: string) => void;
}) {
  const current = STYLE_PRESETS.find((preset) => preset.key === cover.template);
  const stills = useMemo(
    () => STYLE_PRESETS.map((preset) => ({ ...preset, cover: preset_still(preset.key) })),
    [],
  );
  return (
    <details className="rounded border p-2">
      <summary className="cursor-pointer text-sm">
        花字预设 <span className="text-muted-foreground">{current?.label ?? "自定义"}</span>
      </summary>
      <div className="mt-2 grid grid-cols-2 gap-2">
        {stills.map((preset) => (
          <button
            key={preset.key}
            type="button"
            aria-pressed={cover.template === preset.key}
            className="grid gap-1 rounded border p-1 text-xs"
            onClick={() => onChoose(preset.key)}
          >
            <CoverCanvas cover={preset.cover} projectId={projectId} interactive={false} />
            <span>{preset.label}</span>
          </button>
        ))}
      </div>
    </details>
  );
}
