// The cover workspace's first screen: which sizes to make and where to start from.

import { Button } from "../shared/button";
import { CoverSizePicker } from "./CoverSizePicker";
import { MAX_COVER_SIZES } from "./cover_sizes";
import type { CoverStart } from "./cover_workspace_model";

const STARTS: readonly (readonly [CoverStart, string])[] = [
  ["template", "从模板开始"],
  ["frame", "从视频选帧"],
  ["picture", "上传图片"],
  ["blank", "从空白开始"],
];

export function CoverSetup({
  sizes,
  onSizes,
  busy,
  timelineEmpty,
  onStart,
}: {
  sizes: string[];
  onSizes: (sizes: string[]) => void;
  busy: boolean;
  timelineEmpty: boolean;
  onStart: (kind: CoverStart) => void;
}) {
  return (
    <section className="cover-workspace flex h-full min-h-0 flex-col gap-4 overflow-auto p-6">
      <p role="status" className="text-muted-foreground text-xs">
        选择制作尺寸
      </p>
      <p className="text-muted-foreground text-sm">从一个尺寸开始，也可以一次选多个</p>
      <h2 className="text-xl font-semibold">这次要做哪些封面？</h2>
      <p className="text-muted-foreground text-sm">
        各尺寸独立排版，可分别选择模板，最后一起导出。
      </p>
      <CoverSizePicker
        selected={sizes}
        onChange={onSizes}
        maxSelected={MAX_COVER_SIZES}
        disabled={busy}
      />
      <h3 className="font-medium">选择一个创作起点</h3>
      <div className="flex flex-wrap gap-2">
        {STARTS.map(([kind, label]) => (
          <Button
            key={kind}
            type="button"
            variant="outline"
            disabled={busy || sizes.length === 0 || (kind === "frame" && timelineEmpty)}
            title={kind === "frame" && timelineEmpty ? "项目中还没有可选帧的视频" : undefined}
            onClick={() => onStart(kind)}
          >
            {label}
          </Button>
        ))}
      </div>
      <p className="text-muted-foreground text-xs">之后随时可以添加尺寸、替换背景或更换模板。</p>
    </section>
  );
}
