// The cover workspace: choose the sizes of the project's covers, start from a template, a frame
// of the cut, an uploaded picture or a blank cover, lay out every size on the canvas, and save
// and export them as PNG files. It works on a copy of the project's cover group and writes it to
// the project only when the user saves or exports; a change of the cover made elsewhere (an
// agent's tool) replaces the copy only while the copy holds no edits of its own. The state and
// its changes are in `cover_workspace_model`, the native calls in `use_cover_workspace`; this
// component draws them.

import { ChevronDown, X } from "lucide-react";
import { DropdownMenu } from "radix-ui";
import { useRef } from "react";

import { Button } from "../shared/button";
import { AddSizesDialog } from "./AddSizesDialog";
import { BatchExportDialog } from "./BatchExportDialog";
import { CoverCanvas } from "./CoverCanvas";
import { CoverPropertiesPanel } from "./CoverPropertiesPanel";
import { CoverSetup } from "./CoverSetup";
import { CoverSizeTabs } from "./CoverSizeTabs";
import { ImageInspector } from "./ImageInspector";
import { SaveTemplateDialog } from "./SaveTemplateDialog";
import { StylePresets } from "./StylePresets";
import { TemplateLibrary } from "./TemplateLibrary";
import { rescale_cover, size_label } from "./cover_sizes";
import {
  active_cover,
  can_undo_removal,
  cover_status,
  type CoverInspector,
  type CoverWorkspaceAction,
} from "./cover_workspace_model";
import {
  frame_step_of,
  use_cover_workspace,
  type CoverWorkspaceProps,
} from "./use_cover_workspace";

export type { CoverWorkspaceProps };

const PICTURE_PATH = /\.(png|jpe?g|webp)$/i;

const INSPECTORS: readonly (readonly [CoverInspector, string])[] = [
  ["templates", "模板"],
  ["text", "文字"],
  ["image", "画面"],
];

/** The text layers, with the button that edits each one or adds it. */
const TEXT_LAYERS: readonly (readonly ["title" | "subtitle", string, string])[] = [
  ["title", "编辑标题", "添加标题"],
  ["subtitle", "编辑副标题", "添加副标题"],
];

export function CoverWorkspace(props: CoverWorkspaceProps) {
  const { project, time, duration, frameRate } = props;
  const workspace = use_cover_workspace(props);
  const { state, dispatch, dirty, busy, lastFrame } = workspace;
  const add_button = useRef<HTMLButtonElement>(null);
  const { group } = state;
  const keys = Object.keys(group.variants);
  const cover = active_cover(state);
  const active_label = size_label(group.activeSize);
  const timeline_empty = duration <= 0;

  if (state.mode === "setup")
    return (
      <CoverSetup
        sizes={state.setupSizes}
        onSizes={(sizes) => dispatch({ type: "setup_sizes_chosen", sizes })}
        busy={busy}
        timelineEmpty={timeline_empty}
        onStart={workspace.start}
      />
    );

  const tabs = (
    <CoverSizeTabs
      group={group}
      projectId={project.id}
      busy={busy}
      status={cover_status(state, dirty)}
      addButton={add_button}
      onChoose={(key) => dispatch({ type: "size_chosen", key })}
      onRemove={workspace.remove_size}
      onAdd={() => dispatch({ type: "adding_opened" })}
    />
  );

  const dialogs = (
    <>
      <AddSizesDialog
        open={state.adding}
        onOpenChange={(open) => dispatch({ type: "adding_changed", open })}
        existing={keys}
        onAdd={(added) => dispatch({ type: "sizes_added", keys: added })}
        disabled={busy}
        onFocusReturn={() => add_button.current?.focus()}
      />
      {state.batch && (
        <BatchExportDialog
          group={group}
          checked={state.batch}
          setChecked={(sizes) => dispatch({ type: "batch_changed", sizes })}
          busy={busy}
          onExport={workspace.export_batch}
          onClose={workspace.close_batch}
        />
      )}
      {state.templateForm !== null && (
        <SaveTemplateDialog
          name={state.templateForm}
          busy={busy}
          onName={(name) => dispatch({ type: "template_form_changed", name })}
          onSave={workspace.save_template}
          onClose={() => dispatch({ type: "template_form_closed" })}
        />
      )}
    </>
  );

  if (state.mode === "library")
    return (
      <section className="cover-workspace flex h-full min-h-0 flex-col gap-3 overflow-auto p-4">
        {tabs}
        <TemplateLibrary state={state} dispatch={dispatch} projectId={project.id} busy={busy} />
        {dialogs}
      </section>
    );

  const send = (action: CoverWorkspaceAction) => () => dispatch(action);
  const removal_notice = state.removed && (
    <div role="status" className="flex items-center gap-2 rounded border px-2 py-1 text-sm">
      <span>已删除 {size_label(state.removed.key)}</span>
      {can_undo_removal(state) && (
        <Button
          type="button"
          size="sm"
          variant="ghost"
          disabled={busy}
          onClick={workspace.undo_removal}
        >
          撤销
        </Button>
      )}
      <Button variant="icon" label="关闭删除提示" onClick={send({ type: "removal_dismissed" })}>
        <X size={14} />
      </Button>
    </div>
  );

  const canvas_width = `min(100%, calc((100vh - 350px) * ${cover.width} / ${cover.height}))`;
  const { exported } = state;
  return (
    <section className="cover-workspace flex h-full min-h-0 gap-3 overflow-hidden p-3">
      <div className="flex min-w-0 flex-1 flex-col gap-2 overflow-auto">
        {tabs}
        <div className="flex flex-wrap items-center gap-2">
          {state.changedElsewhere && (
            <Button
              type="button"
              size="sm"
              variant="outline"
              disabled={busy}
              onClick={send({ type: "project_cover_loaded", project })}
            >
              加载项目封面
            </Button>
          )}
          <Button
            type="button"
            size="sm"
            variant="outline"
            disabled={!dirty || busy}
            onClick={workspace.save}
          >
            保存
          </Button>
          <Button
            type="button"
            size="sm"
            disabled={busy || state.canvasError !== ""}
            onClick={workspace.export_active}
          >
            导出 {active_label}
          </Button>
          <DropdownMenu.Root>
            <DropdownMenu.Trigger asChild disabled={busy}>
              <Button variant="icon" label="更多导出选项">
                <ChevronDown size={14} />
              </Button>
            </DropdownMenu.Trigger>
            <DropdownMenu.Portal>
              <DropdownMenu.Content className="bg-popover z-50 rounded border p-1 text-sm shadow">
                <DropdownMenu.Item
                  className="cursor-pointer rounded px-2 py-1"
                  onSelect={() => dispatch({ type: "batch_opened", sizes: keys })}
                >
                  选择尺寸批量导出…
                </DropdownMenu.Item>
              </DropdownMenu.Content>
            </DropdownMenu.Portal>
          </DropdownMenu.Root>
        </div>
        {removal_notice}
        <div className="flex flex-wrap items-center gap-2 text-xs">
          <span className="text-muted-foreground">双击文字编辑 · 拖动移动 · 控制点缩放与旋转</span>
          {TEXT_LAYERS.map(([layer, edit, add]) => (
            <Button
              key={layer}
              type="button"
              size="sm"
              variant="ghost"
              disabled={busy}
              onClick={() => dispatch({ type: "text_requested", layer, nonce: Date.now() })}
            >
              {cover[layer] ? edit : add}
            </Button>
          ))}
          <Button
            type="button"
            size="sm"
            variant="ghost"
            disabled={busy}
            onClick={send({ type: "layer_reset" })}
          >
            重置图层位置
          </Button>
        </div>
        <div style={{ width: canvas_width }} className="mx-auto">
          <CoverCanvas
            key={group.activeSize}
            cover={cover}
            projectId={project.id}
            activeLayer={state.layer}
            setActiveLayer={(layer) => dispatch({ type: "layer_chosen", layer })}
            update={(patch) => dispatch({ type: "cover_patched", patch })}
            disabled={busy}
            textRequest={state.textRequest}
            onError={(message) => dispatch({ type: "canvas_failed", message })}
          />
        </div>
        <p className="text-muted-foreground text-center text-xs">
          {cover.width} × {cover.height} · PNG <span className="ml-2">双击文字直接编辑</span>
        </p>
        {state.canvasError && (
          <p role="alert" className="text-destructive text-sm">
            {state.canvasError}
          </p>
        )}
        {exported && (
          <div role="status" className="flex items-center gap-2 text-sm">
            <span>{exported.count > 1 ? `已导出 ${exported.count} 个尺寸` : "封面已导出"}</span>
            <Button
              type="button"
              size="sm"
              variant="ghost"
              onClick={() => workspace.reveal_export(exported.path)}
            >
              查看文件
            </Button>
          </div>
        )}
        {state.templateNotice && (
          <div role="status" className="flex items-center gap-2 text-sm">
            <span>{state.templateNotice}</span>
            <Button
              type="button"
              size="sm"
              variant="ghost"
              onClick={send({ type: "my_templates_opened" })}
            >
              查看我的模板
            </Button>
          </div>
        )}
        <div className="flex flex-wrap items-center gap-2 text-sm">
          <span>当前版式 · {state.templateLabel}</span>
          <Button
            type="button"
            size="sm"
            variant="ghost"
            onClick={send({ type: "template_inspector_opened" })}
          >
            更换模板，保留图片和文案
          </Button>
          <Button
            type="button"
            size="sm"
            variant="ghost"
            onClick={send({ type: "inspector_chosen", inspector: "image" })}
          >
            替换背景
          </Button>
          <Button
            type="button"
            size="sm"
            variant="ghost"
            disabled={busy || state.canvasError !== ""}
            onClick={send({
              type: "template_form_opened",
              name: `${project.name} · ${active_label}`,
            })}
          >
            存为我的模板
          </Button>
        </div>
      </div>
      <aside aria-label="封面编辑工具" className="flex w-80 shrink-0 flex-col gap-2 overflow-auto">
        <div role="tablist" aria-label="封面编辑工具" className="flex gap-1">
          {INSPECTORS.map(([value, label]) => (
            <button
              key={value}
              type="button"
              role="tab"
              aria-selected={state.inspector === value}
              className={`rounded px-2 py-1 text-sm ${state.inspector === value ? "bg-secondary" : ""}`}
              onClick={send({ type: "inspector_chosen", inspector: value })}
            >
              {label}
            </button>
          ))}
        </div>
        <fieldset disabled={busy} className="grid min-w-0 gap-2">
          {state.inspector === "templates" && (
            <div className="grid gap-2">
              <h3 className="font-medium">更换模板</h3>
              <p className="text-muted-foreground text-xs">
                保留当前图片与文案，应用新的构图和花字。
              </p>
              <div className="grid grid-cols-2 gap-2">
                {state.templates.map((template) => (
                  <button
                    key={template.id}
                    type="button"
                    className="grid gap-1 rounded border p-1 text-left text-xs"
                    data-template={template.id}
                    onClick={send({ type: "template_applied", template })}
                  >
                    <CoverCanvas
                      cover={rescale_cover(template.cover, cover.width, cover.height)}
                      projectId={project.id}
                      interactive={false}
                    />
                    <span>{template.name}</span>
                    <span className="text-muted-foreground">
                      {template.kind === "mine" ? "我的" : "内置"}
                    </span>
                  </button>
                ))}
              </div>
              <Button
                type="button"
                size="sm"
                variant="outline"
                onClick={send({ type: "library_opened" })}
              >
                浏览完整模板库
              </Button>
            </div>
          )}
          {state.inspector === "text" && (
            <div className="grid gap-2">
              <StylePresets
                cover={cover}
                projectId={project.id}
                onChoose={(key) => dispatch({ type: "style_applied", key })}
              />
              <p className="text-muted-foreground text-xs">
                双击画布中的文字改内容，选中图层后调整样式。
              </p>
              <CoverPropertiesPanel
                cover={cover}
                update={(patch) => dispatch({ type: "cover_patched", patch })}
                activeLayer={state.layer}
                setActiveLayer={(layer) => dispatch({ type: "layer_chosen", layer })}
              />
            </div>
          )}
          {state.inspector === "image" && (
            <ImageInspector
              cover={cover}
              projectId={project.id}
              pictures={(project.assets ?? []).filter(
                (asset) => asset.kind === "image" && PICTURE_PATH.test(asset.path),
              )}
              frameTime={state.frameTime}
              setFrameTime={(seconds) => dispatch({ type: "frame_time_chosen", seconds })}
              time={time}
              lastFrame={lastFrame}
              frameStep={frame_step_of(frameRate)}
              timelineEmpty={timeline_empty}
              busy={busy}
              setBackground={(background) => dispatch({ type: "background_replaced", background })}
              onCapture={workspace.capture_active_frame}
              onImport={workspace.import_active_picture}
              update={(patch) => dispatch({ type: "cover_patched", patch })}
            />
          )}
        </fieldset>
      </aside>
      {dialogs}
    </section>
  );
}
