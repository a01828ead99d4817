// The cover template library: the built-in and the user's own templates, searched by name and
// category, with a larger still of the chosen one and the button that applies it — to every
// size in the flow that starts from a template, else to the active size.

import { Button } from "../shared/button";
import { CoverCanvas } from "./CoverCanvas";
import { rescale_cover, size_label } from "./cover_sizes";
import {
  active_cover,
  type CoverTemplate,
  type CoverWorkspaceAction,
  type CoverWorkspaceState,
} from "./cover_workspace_model";

/** The templates of the kind shown that match the search, by name or category. */
export function library_cards(
  templates: readonly CoverTemplate[],
  kind: string,
  search: string,
): CoverTemplate[] {
  const needle = search.trim().toLowerCase();
  return templates.filter(
    (template) =>
      template.kind === kind &&
      (needle === "" || `${template.name} ${template.category}`.toLowerCase().includes(needle)),
  );
}

export function TemplateLibrary({
  state,
  dispatch,
  projectId,
  busy,
}: {
  state: CoverWorkspaceState;
  dispatch: (action: CoverWorkspaceAction) => void;
  projectId: string;
  busy: boolean;
}) {
  const { templates, libraryKind: kind, search, templateFlow, keepContent } = state;
  const cover = active_cover(state);
  const label = size_label(state.group.activeSize);
  const size_count = Object.keys(state.group.variants).length;
  const personal_count = templates.filter((item) => item.kind === "mine").length;
  const needle = search.trim();
  const cards = library_cards(templates, kind, search);
  const chosen = cards.find((template) => template.id === state.selectedTemplate) ?? cards[0];
  return (
    <div className="grid gap-3">
      <div className="flex items-center gap-2">
        <Button
          type="button"
          size="sm"
          variant="ghost"
          onClick={() => dispatch({ type: "library_left" })}
        >
          {templateFlow ? "返回选择尺寸" : "返回封面编辑"}
        </Button>
      </div>
      <h2 className="text-lg font-semibold">
        {templateFlow ? `为 ${label} 选择一个起点` : `更换 ${label} 的模板`}
      </h2>
      <p className="text-muted-foreground text-sm">
        {templateFlow
          ? `先创建 ${size_count} 个尺寸的初始版本，再分别调整`
          : "只应用到当前尺寸，其他版本保持自己的排版"}
      </p>
      <div className="flex flex-wrap items-center gap-2">
        <Button
          type="button"
          size="sm"
          variant={kind === "builtin" ? "secondary" : "ghost"}
          aria-pressed={kind === "builtin"}
          onClick={() => dispatch({ type: "library_kind_chosen", kind: "builtin" })}
        >
          内置模板
        </Button>
        <Button
          type="button"
          size="sm"
          variant={kind === "mine" ? "secondary" : "ghost"}
          aria-pressed={kind === "mine"}
          onClick={() => dispatch({ type: "library_kind_chosen", kind: "mine" })}
        >
          我的模板 {personal_count}
        </Button>
        <input
          type="search"
          aria-label="搜索封面模板"
          placeholder="搜索模板…"
          value={search}
          onChange={(event) => dispatch({ type: "search_changed", search: event.target.value })}
          className="rounded border px-2 py-1 text-sm"
        />
      </div>
      {state.templatesLoading && <p role="status">正在加载模板…</p>}
      {state.templatesError && <p role="alert">{state.templatesError}</p>}
      {!state.templatesLoading && !state.templatesError && cards.length === 0 && (
        <div className="grid gap-1 text-sm">
          {needle ? (
            <>
              <p>没有找到匹配的模板</p>
              <p className="text-muted-foreground">试试其他关键词</p>
            </>
          ) : (
            <>
              <p>把做好的封面，留下来重复使用</p>
              <p className="text-muted-foreground">
                在编辑器中点击「存为我的模板」，下次换图、改字就能继续用。
              </p>
              <Button
                type="button"
                size="sm"
                variant="outline"
                onClick={() => dispatch({ type: "edit_chosen" })}
              >
                去编辑封面
              </Button>
            </>
          )}
        </div>
      )}
      <div className="flex gap-4">
        <ul className="grid flex-1 grid-cols-3 gap-2" aria-label="封面模板">
          {cards.map((template) => (
            <li key={template.id}>
              <button
                type="button"
                aria-pressed={template === chosen}
                data-template={template.id}
                className="grid w-full gap-1 rounded border p-1 text-left text-xs"
                onClick={() => dispatch({ type: "template_selected", id: template.id })}
              >
                <CoverCanvas
                  cover={rescale_cover(template.cover, cover.width, cover.height)}
                  projectId={projectId}
                  interactive={false}
                />
                <span>{template.name}</span>
                <span className="text-muted-foreground">
                  {template.kind === "mine" ? "可换图、改字重复使用" : template.category}
                </span>
              </button>
            </li>
          ))}
        </ul>
        {chosen && (
          <div className="grid w-72 content-start gap-2">
            <CoverCanvas
              cover={rescale_cover(chosen.cover, cover.width, cover.height)}
              projectId={projectId}
              interactive={false}
            />
            <h3 className="font-medium">{chosen.name}</h3>
            <p className="text-muted-foreground text-xs">
              {cover.width} × {cover.height} · 图片与文字可继续编辑
            </p>
            {!templateFlow && (
              <label className="flex items-center gap-2 text-sm">
                <input
                  type="checkbox"
                  checked={keepContent}
                  onChange={(event) =>
                    dispatch({ type: "keep_content_changed", keep: event.target.checked })
                  }
                />
                保留当前图片和文案
              </label>
            )}
            <Button
              type="button"
              disabled={busy}
              onClick={() => dispatch({ type: "template_applied", template: chosen })}
            >
              {templateFlow ? "使用模板，开始编辑" : `应用到 ${label}`}
            </Button>
            <p className="text-muted-foreground text-xs">
              套用后可以替换背景、修改内容。原模板保留在库中。
            </p>
          </div>
        )}
      </div>
    </div>
  );
}
