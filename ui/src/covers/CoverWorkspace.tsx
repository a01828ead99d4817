// The cover workspace: choose the sizes of the project's covers, start from a template, a frame
// of the cut, an uploaded picture or a blank cover, lay out every size on the canvas, and save
// and export them as PNG files. It works on a copy of the project's cover group and writes it to
// the project only when the user saves or exports; a change of the cover made elsewhere (an
// agent's tool) replaces the copy only while the copy holds no edits of its own.

import { ChevronDown, Ellipsis, Plus, X } from "lucide-react";
import { DropdownMenu } from "radix-ui";
import { useEffect, useMemo, useRef, useState } from "react";

import { asset_media_url } from "../bridge/media_url";
import type { Project } from "../project/project_types";
import * as ops from "../project/operations";
import { page_store } from "../project/page_store";
import { Button } from "../shared/button";
import { format_clock } from "../shared/clock";
import { AddSizesDialog } from "./AddSizesDialog";
import { CoverCanvas, type CoverTextRequest } from "./CoverCanvas";
import { CoverDialog } from "./CoverDialog";
import { CoverPropertiesPanel } from "./CoverPropertiesPanel";
import { CoverSizePicker } from "./CoverSizePicker";
import {
  COVER_SIZE_PRESETS,
  MAX_COVER_SIZES,
  cover_group_of,
  default_cover,
  group_compare_key,
  parse_cover_size,
  preset_of,
  rescale_cover,
  size_key,
  size_label,
} from "./cover_sizes";
import type { Cover, CoverBackground, CoverGroup, CoverPatch, CoverProject } from "./cover_types";
import { typography_preset } from "./typography_presets";

export type CoverWorkspaceProps = {
  project: Project;
  /** The cover tab is shown. */
  active: boolean;
  /** The playhead in seconds. */
  time: number;
  /** The playable length of the project's timeline, and its frame rate. */
  duration: number;
  frameRate: number;
  busy: string;
  setBusy: (label: string) => void;
  onUpdate: (project: Project) => void;
  onError: (action: string, error: unknown) => void;
  onDirtyChange?: (dirty: boolean) => void;
};

type Mode = "setup" | "library" | "edit";
type Inspector = "templates" | "text" | "image";
type Template = ops.CoverTemplateEntry & { cover: Cover };
type Removed = { key: string; cover: Cover; index: number; active: boolean };
type Start = "template" | "frame" | "picture" | "blank";

const PICTURE_PATH = /\.(png|jpe?g|webp)$/i;
const CUSTOM_TEMPLATE_LABEL = "自定义封面";
const TEMPLATE_NAME_MAX = 80;

export const STYLE_PRESETS = [
  { key: "cream", label: "奶油立体" },
  { key: "handwritten", label: "手写旅行" },
  { key: "editorial", label: "杂志封面" },
  { key: "bold", label: "醒目描边" },
  { key: "neon", label: "霓虹渐变" },
  { key: "retro", label: "复古标签" },
] as const;

/** The preset whose aspect ratio is nearest to the project's picture; the earlier one wins a
 * tie. */
export function nearest_preset_key(project: Project): string {
  const width = project.timeline?.width ?? project.media?.width ?? 1920;
  const height = project.timeline?.height ?? project.media?.height ?? 1080;
  const ratio = width > 0 && height > 0 ? width / height : 1920 / 1080;
  let best = COVER_SIZE_PRESETS[0];
  for (const preset of COVER_SIZE_PRESETS)
    if (Math.abs(preset.width / preset.height - ratio) < Math.abs(best.width / best.height - ratio))
      best = preset;
  return size_key(best);
}

function has_cover(project: CoverProject): boolean {
  return Boolean(project.cover || project.coverGroup);
}

/** The active size's cover with its background replaced and the framing reset. */
function with_background(cover: Cover, background: CoverBackground | null): Cover {
  return { ...cover, background, zoom: 1, offsetX: 0, offsetY: 0 };
}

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

export function CoverWorkspace({
  project,
  active,
  time,
  duration,
  frameRate,
  busy,
  setBusy,
  onUpdate,
  onError,
  onDirtyChange,
}: CoverWorkspaceProps) {
  const as_covers = project as Project & CoverProject;
  const started_with_cover = has_cover(as_covers);
  const [group, set_group] = useState<CoverGroup>(() => cover_group_of(as_covers));
  const [mode, set_mode] = useState<Mode>(started_with_cover ? "edit" : "setup");
  const [started, set_started] = useState(started_with_cover);
  const [setup_sizes, set_setup_sizes] = useState<string[]>(() => [nearest_preset_key(project)]);
  const [template_flow, set_template_flow] = useState(false);
  const [keep_content, set_keep_content] = useState(Boolean(as_covers.cover));
  const [templates, set_templates] = useState<Template[]>([]);
  const [templates_loading, set_templates_loading] = useState(false);
  const [templates_error, set_templates_error] = useState("");
  const [library_kind, set_library_kind] = useState<"builtin" | "mine">("builtin");
  const [search, set_search] = useState("");
  const [selected_template, set_selected_template] = useState("weekend");
  const [template_label, set_template_label] = useState(CUSTOM_TEMPLATE_LABEL);
  const [inspector, set_inspector] = useState<Inspector>("text");
  const [layer, set_layer] = useState("title");
  const [text_request, set_text_request] = useState<CoverTextRequest | undefined>(undefined);
  const [frame_time, set_frame_time] = useState(time);
  const [canvas_error, set_canvas_error] = useState("");
  const [exported, set_exported] = useState<{ path: string; count: number } | null>(null);
  const [template_notice, set_template_notice] = useState("");
  const [changed_elsewhere, set_changed_elsewhere] = useState(false);
  const [removed, set_removed] = useState<Removed | null>(null);
  const [adding, set_adding] = useState(false);
  const [batch, set_batch] = useState<string[] | null>(null);
  const [template_form, set_template_form] = useState<string | null>(null);

  const group_ref = useRef(group);
  group_ref.current = group;
  const project_ref = useRef(project);
  project_ref.current = project;
  const project_group_key = group_compare_key(cover_group_of(as_covers));
  const seen_key = useRef(project_group_key);
  const loaded_key = useRef(project_group_key);
  const running = useRef(false);
  const alive = useRef(true);
  const add_button = useRef<HTMLButtonElement>(null);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const busy_now = busy !== "";
  const keys = Object.keys(group.variants);
  const cover = group.variants[group.activeSize];
  const active_label = size_label(group.activeSize);
  const last_frame = Math.max(0, duration - 1 / (frameRate > 0 ? frameRate : 30));
  const timeline_empty = duration <= 0;
  const pictures = (project.assets ?? []).filter(
    (asset) => asset.kind === "image" && PICTURE_PATH.test(asset.path),
  );
  const dirty = !has_cover(as_covers) || group_compare_key(group) !== project_group_key;
  const dirty_ref = useRef(dirty);
  dirty_ref.current = dirty;

  useEffect(() => {
    onDirtyChange?.(started && dirty);
  }, [started, dirty]);
  useEffect(() => () => onDirtyChange?.(false), []);

  // The project's cover changed from outside.
  useEffect(() => {
    if (project_group_key === seen_key.current) return;
    seen_key.current = project_group_key;
    const incoming = cover_group_of(as_covers);
    const local_key = group_compare_key(group_ref.current);
    if (local_key === loaded_key.current) {
      set_group((current) => ({
        activeSize: incoming.variants[current.activeSize]
          ? current.activeSize
          : incoming.activeSize,
        variants: incoming.variants,
      }));
      loaded_key.current = project_group_key;
      set_changed_elsewhere(false);
      set_exported(null);
      if (has_cover(as_covers)) {
        if (!started) set_mode("edit");
        set_started(true);
      }
    } else if (local_key !== project_group_key) set_changed_elsewhere(true);
  }, [project_group_key]);

  // Becoming active: templates are read again, and a started cover is edited.
  useEffect(() => {
    if (!active) return;
    if (started) {
      set_mode("edit");
      set_template_flow(false);
    }
    let live = true;
    set_templates_loading(true);
    set_templates_error("");
    ops.cover_templates(project.id).then(
      (list) => {
        if (!live) return;
        set_templates(list as Template[]);
        set_templates_loading(false);
      },
      (failure: unknown) => {
        if (!live) return;
        set_templates_error(failure instanceof Error ? failure.message : String(failure));
        set_templates_loading(false);
      },
    );
    return () => {
      live = false;
    };
  }, [active]);

  useEffect(() => {
    if (frame_time > last_frame) set_frame_time(last_frame);
  }, [last_frame]);

  /** Runs one action: refused while anything is busy; errors go to `onError` with the label. */
  const run = async (label: string, action: () => Promise<void>) => {
    if (running.current || page_store.get().busy !== "") return;
    running.current = true;
    setBusy(label);
    try {
      await action();
    } catch (failure) {
      if (alive.current) onError(label, failure);
    } finally {
      running.current = false;
      setBusy("");
    }
  };

  const save_group = async (current: CoverGroup) => {
    const saved = await ops.save_cover_group(
      project_ref.current.id,
      project_ref.current.revision,
      current,
    );
    const key = group_compare_key(cover_group_of(saved as Project & CoverProject));
    seen_key.current = key;
    loaded_key.current = key;
    if (alive.current) set_changed_elsewhere(false);
    onUpdate(saved);
  };

  const edited = () => {
    set_template_flow(false);
    set_keep_content(true);
    set_exported(null);
    set_template_notice("");
    set_canvas_error("");
  };
  const update = (patch: CoverPatch) => {
    set_group((current) => ({
      ...current,
      variants: {
        ...current.variants,
        [current.activeSize]: { ...current.variants[current.activeSize], ...patch },
      },
    }));
    edited();
  };
  const set_every_background = (background: CoverBackground) =>
    set_group((current) => ({
      ...current,
      variants: Object.fromEntries(
        Object.entries(current.variants).map(([key, value]) => [
          key,
          with_background(value, background),
        ]),
      ),
    }));

  const load_project_cover = () => {
    const incoming = cover_group_of(as_covers);
    set_group((current) => ({
      activeSize: incoming.variants[current.activeSize] ? current.activeSize : incoming.activeSize,
      variants: incoming.variants,
    }));
    loaded_key.current = project_group_key;
    set_changed_elsewhere(false);
    set_exported(null);
  };

  const import_picture = (apply: (background: CoverBackground) => void) =>
    run("导入封面图片", async () => {
      const current = project_ref.current;
      const reply = await ops.import_cover_image(current.id, current.revision);
      if (!reply) return;
      onUpdate(reply.project);
      apply({ kind: "asset", assetId: reply.asset.id });
    });
  const capture_frame = (seconds: number, apply: (background: CoverBackground) => void) =>
    run("提取封面画面", async () => {
      const current = project_ref.current;
      const frame = await ops.capture_cover_frame(current.id, current.revision, seconds);
      apply(frame);
    });

  const start = (kind: Start) => {
    if (busy_now || setup_sizes.length === 0) return;
    const base = default_cover(as_covers);
    const variants: Record<string, Cover> = {};
    for (const key of setup_sizes) {
      const size = parse_cover_size(key);
      if (size) variants[key] = rescale_cover(base, size.width, size.height);
    }
    set_group({ activeSize: setup_sizes[0], variants });
    set_started(true);
    set_template_flow(kind === "template");
    set_keep_content(kind !== "template");
    set_mode(kind === "template" ? "library" : "edit");
    set_inspector(kind === "frame" || kind === "picture" ? "image" : "text");
    set_layer("title");
    if (kind === "picture") void import_picture(set_every_background);
    if (kind === "frame") void capture_frame(Math.min(time, last_frame), set_every_background);
  };

  const choose_size = (key: string) => {
    set_group((current) => ({ ...current, activeSize: key }));
    set_text_request(undefined);
    set_exported(null);
    set_layer("title");
    set_template_label(CUSTOM_TEMPLATE_LABEL);
  };

  const add_sizes = (added: string[]) => {
    set_group((current) => {
      const source = current.variants[current.activeSize];
      const variants = { ...current.variants };
      let first_added = false;
      for (const [index, key] of added.entries()) {
        const size = parse_cover_size(key);
        if (!size || variants[key] || Object.keys(variants).length >= MAX_COVER_SIZES) continue;
        variants[key] = rescale_cover(source, size.width, size.height);
        if (index === 0) first_added = true;
      }
      return { activeSize: first_added ? added[0] : current.activeSize, variants };
    });
    set_adding(false);
    set_layer("title");
    set_exported(null);
  };

  const remove_size = (key: string) => {
    if (busy_now || keys.length <= 1) return;
    const index = keys.indexOf(key);
    const was_active = key === group.activeSize;
    set_removed({ key, cover: structuredClone(group.variants[key]), index, active: was_active });
    const rest = keys.filter((candidate) => candidate !== key);
    const variants = Object.fromEntries(
      rest.map((candidate) => [candidate, group.variants[candidate]]),
    );
    set_group({
      activeSize: was_active ? rest[Math.min(index, rest.length - 1)] : group.activeSize,
      variants,
    });
  };
  const undo_removal = () => {
    if (!removed || busy_now) return;
    const order = Object.keys(group.variants);
    if (order.includes(removed.key) || order.length >= MAX_COVER_SIZES) return;
    order.splice(Math.min(removed.index, order.length), 0, removed.key);
    const variants = Object.fromEntries(
      order.map((key) => [key, key === removed.key ? removed.cover : group.variants[key]]),
    );
    set_group({ activeSize: removed.active ? removed.key : group.activeSize, variants });
    set_removed(null);
  };

  const apply_template = (template: Template) => {
    const fit = (key: string, source: Cover) => {
      const size = parse_cover_size(key) ?? { width: source.width, height: source.height };
      return rescale_cover(template.cover, size.width, size.height);
    };
    if (template_flow) {
      set_group((current) => ({
        ...current,
        variants: Object.fromEntries(
          Object.entries(current.variants).map(([key, value]) => [key, fit(key, value)]),
        ),
      }));
      set_template_flow(false);
    } else {
      set_group((current) => {
        const present = current.variants[current.activeSize];
        let next = fit(current.activeSize, present);
        if (keep_content)
          next = {
            ...next,
            title: present.title,
            subtitle: present.subtitle,
            background: present.background,
            zoom: present.zoom,
            offsetX: present.offsetX,
            offsetY: present.offsetY,
          };
        return { ...current, variants: { ...current.variants, [current.activeSize]: next } };
      });
    }
    set_started(true);
    set_template_label(template.name);
    set_keep_content(true);
    set_exported(null);
    set_template_notice("");
    set_canvas_error("");
    set_mode("edit");
    set_inspector("text");
    set_layer("title");
  };

  const apply_style = (key: string) => {
    const preset = typography_preset(key);
    if (!preset) return;
    const scale = cover.width / 1080;
    update({
      ...preset,
      fontSize: Math.min(360, Math.round(preset.fontSize * scale)),
      subtitleStyle: {
        ...preset.subtitleStyle,
        fontSize: Math.min(160, Math.round(preset.subtitleStyle.fontSize * scale)),
      },
      template: key,
      textX: 0,
      textY: preset.textY ?? 0,
    });
    set_layer("title");
  };

  const reset_layer = () => {
    if (layer === "subtitle") {
      const style = { ...cover.subtitleStyle! };
      delete style.frame;
      update({ subtitleStyle: { ...style, x: 0, y: 0 } });
    } else if (layer.startsWith("decoration:")) {
      update({
        decorations: (cover.decorations ?? []).map((item) =>
          `decoration:${item.id}` === layer ? { ...item, x: 0.75, y: 0.3 } : item,
        ),
      });
    } else if (layer === "background") {
      update({ zoom: 1, offsetX: 0, offsetY: 0 });
    } else {
      set_group((current) => {
        const next = { ...current.variants[current.activeSize], textX: 0, textY: 0 };
        delete next.textFrame;
        return { ...current, variants: { ...current.variants, [current.activeSize]: next } };
      });
      edited();
    }
  };

  const export_active = () =>
    run("导出封面", async () => {
      const current = group_ref.current;
      if (dirty_ref.current) await save_group(current);
      const reply = await ops.export_cover(
        project_ref.current.id,
        current.variants[current.activeSize],
      );
      if (reply && alive.current) set_exported({ path: reply.output, count: 1 });
    });
  const export_batch = (sizes: string[]) =>
    run("批量导出封面", async () => {
      const current = group_ref.current;
      if (dirty_ref.current) await save_group(current);
      const reply = await ops.export_cover_group(project_ref.current.id, current, sizes);
      if (!alive.current) return;
      if (reply) set_exported({ path: reply.output, count: reply.outputs?.length ?? 0 });
      set_batch(null);
    });
  const save_template = (name: string) =>
    run("保存我的模板", async () => {
      const saved = await ops.save_cover_template(project_ref.current.id, name.trim(), cover);
      if (!alive.current) return;
      set_templates((list) => [...list, saved as Template]);
      set_template_form(null);
      set_template_notice("已保存到我的模板，下次可以换图、改字继续使用");
    });
  const reveal_export = (path: string) =>
    ops.reveal(path).catch((failure: unknown) => onError("查看封面", failure));

  const status = changed_elsewhere ? "封面已更新" : dirty ? "未保存" : "已保存";

  if (mode === "setup")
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
          selected={setup_sizes}
          onChange={set_setup_sizes}
          maxSelected={MAX_COVER_SIZES}
          disabled={busy_now}
        />
        <h3 className="font-medium">选择一个创作起点</h3>
        <div className="flex flex-wrap gap-2">
          {(
            [
              ["template", "从模板开始"],
              ["frame", "从视频选帧"],
              ["picture", "上传图片"],
              ["blank", "从空白开始"],
            ] as const
          ).map(([kind, label]) => (
            <Button
              key={kind}
              type="button"
              variant="outline"
              disabled={
                busy_now || setup_sizes.length === 0 || (kind === "frame" && timeline_empty)
              }
              title={kind === "frame" && timeline_empty ? "项目中还没有可选帧的视频" : undefined}
              onClick={() => start(kind)}
            >
              {label}
            </Button>
          ))}
        </div>
        <p className="text-muted-foreground text-xs">之后随时可以添加尺寸、替换背景或更换模板。</p>
      </section>
    );

  const personal_count = templates.filter((item) => item.kind === "mine").length;
  const tabs = (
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
              disabled={busy_now}
              onClick={() => choose_size(key)}
              className={`flex w-20 flex-col items-center gap-1 rounded border p-1 text-xs ${
                key === group.activeSize ? "border-[var(--vt-accent)]" : "border-transparent"
              }`}
            >
              <span className="block w-14">
                <CoverCanvas cover={variant} projectId={project.id} interactive={false} />
              </span>
              <span data-size-label="">{label}</span>
            </button>
            <DropdownMenu.Root>
              <DropdownMenu.Trigger asChild disabled={busy_now}>
                <Button variant="icon" label={`${label} 尺寸操作`}>
                  <Ellipsis size={14} />
                </Button>
              </DropdownMenu.Trigger>
              <DropdownMenu.Portal>
                <DropdownMenu.Content className="bg-popover z-50 rounded border p-1 text-sm shadow">
                  <DropdownMenu.Item
                    disabled={keys.length <= 1 || busy_now}
                    onSelect={() => remove_size(key)}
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
        ref={add_button}
        type="button"
        size="sm"
        variant="outline"
        disabled={busy_now || keys.length >= MAX_COVER_SIZES}
        title={keys.length >= MAX_COVER_SIZES ? "最多 8 个尺寸" : undefined}
        onClick={() => {
          set_adding(true);
          set_mode("edit");
        }}
      >
        <Plus />
        添加尺寸
      </Button>
      <span role="status" className="text-muted-foreground ml-2 text-xs" data-cover-status="">
        {status}
      </span>
    </nav>
  );

  const dialogs = (
    <>
      <AddSizesDialog
        open={adding}
        onOpenChange={set_adding}
        existing={keys}
        onAdd={add_sizes}
        disabled={busy_now}
        onFocusReturn={() => add_button.current?.focus()}
      />
      {batch && (
        <BatchExportDialog
          group={group}
          checked={batch}
          setChecked={set_batch}
          busy={busy_now}
          onExport={(sizes) => void export_batch(sizes)}
          onClose={() => {
            if (!page_store.get().busy) set_batch(null);
          }}
        />
      )}
      {template_form !== null && (
        <CoverDialog label="模板名称" onClose={() => set_template_form(null)}>
          <form
            className="grid gap-3"
            onSubmit={(event) => {
              event.preventDefault();
              if (template_form.trim() && !busy_now) void save_template(template_form);
            }}
          >
            <input
              autoFocus
              aria-label="模板名称"
              maxLength={TEMPLATE_NAME_MAX}
              value={template_form}
              onChange={(event) => set_template_form(event.target.value)}
              className="rounded border px-2 py-1"
            />
            <div className="flex justify-end gap-2">
              <Button type="button" variant="ghost" onClick={() => set_template_form(null)}>
                取消
              </Button>
              <Button type="submit" disabled={busy_now || template_form.trim() === ""}>
                保存模板
              </Button>
            </div>
          </form>
        </CoverDialog>
      )}
    </>
  );

  if (mode === "library")
    return (
      <section className="cover-workspace flex h-full min-h-0 flex-col gap-3 overflow-auto p-4">
        {tabs}
        <TemplateLibrary
          templates={templates}
          loading={templates_loading}
          error={templates_error}
          kind={library_kind}
          setKind={set_library_kind}
          search={search}
          setSearch={set_search}
          selected={selected_template}
          setSelected={set_selected_template}
          cover={cover}
          label={active_label}
          sizeCount={keys.length}
          templateFlow={template_flow}
          keepContent={keep_content}
          setKeepContent={set_keep_content}
          personalCount={personal_count}
          projectId={project.id}
          busy={busy_now}
          onApply={apply_template}
          onBack={() => {
            if (template_flow) {
              set_mode("setup");
              set_started(false);
            } else {
              set_mode("edit");
              set_started(true);
            }
          }}
          templateFlowBack={template_flow}
          onEdit={() => set_mode("edit")}
        />
        {dialogs}
      </section>
    );

  const removal_notice = removed && (
    <div role="status" className="flex items-center gap-2 rounded border px-2 py-1 text-sm">
      <span>已删除 {size_label(removed.key)}</span>
      {!keys.includes(removed.key) && keys.length < MAX_COVER_SIZES && (
        <Button type="button" size="sm" variant="ghost" disabled={busy_now} onClick={undo_removal}>
          撤销
        </Button>
      )}
      <Button variant="icon" label="关闭删除提示" onClick={() => set_removed(null)}>
        <X size={14} />
      </Button>
    </div>
  );

  const canvas_width = `min(100%, calc((100vh - 350px) * ${cover.width} / ${cover.height}))`;
  return (
    <section className="cover-workspace flex h-full min-h-0 gap-3 overflow-hidden p-3">
      <div className="flex min-w-0 flex-1 flex-col gap-2 overflow-auto">
        {tabs}
        <div className="flex flex-wrap items-center gap-2">
          {changed_elsewhere && (
            <Button
              type="button"
              size="sm"
              variant="outline"
              disabled={busy_now}
              onClick={load_project_cover}
            >
              加载项目封面
            </Button>
          )}
          <Button
            type="button"
            size="sm"
            variant="outline"
            disabled={!dirty || busy_now}
            onClick={() => void run("保存全部尺寸", () => save_group(group_ref.current))}
          >
            保存
          </Button>
          <Button
            type="button"
            size="sm"
            disabled={busy_now || canvas_error !== ""}
            onClick={() => void export_active()}
          >
            导出 {active_label}
          </Button>
          <DropdownMenu.Root>
            <DropdownMenu.Trigger asChild disabled={busy_now}>
              <Button variant="icon" label="更多导出选项">
                <ChevronDown size={14} />
              </Button>
            </DropdownMenu.Trigger>
            <DropdownMenu.Portal>
              <DropdownMenu.Content className="bg-popover z-50 rounded border p-1 text-sm shadow">
                <DropdownMenu.Item
                  className="cursor-pointer rounded px-2 py-1"
                  onSelect={() => set_batch(Object.keys(group_ref.current.variants))}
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
          <Button
            type="button"
            size="sm"
            variant="ghost"
            disabled={busy_now}
            onClick={() => set_text_request({ layer: "title", nonce: Date.now() })}
          >
            {cover.title ? "编辑标题" : "添加标题"}
          </Button>
          <Button
            type="button"
            size="sm"
            variant="ghost"
            disabled={busy_now}
            onClick={() => set_text_request({ layer: "subtitle", nonce: Date.now() })}
          >
            {cover.subtitle ? "编辑副标题" : "添加副标题"}
          </Button>
          <Button type="button" size="sm" variant="ghost" disabled={busy_now} onClick={reset_layer}>
            重置图层位置
          </Button>
        </div>
        <div style={{ width: canvas_width }} className="mx-auto">
          <CoverCanvas
            key={group.activeSize}
            cover={cover}
            projectId={project.id}
            activeLayer={layer}
            setActiveLayer={set_layer}
            update={update}
            disabled={busy_now}
            textRequest={text_request}
            onError={set_canvas_error}
          />
        </div>
        <p className="text-muted-foreground text-center text-xs">
          {cover.width} × {cover.height} · PNG <span className="ml-2">双击文字直接编辑</span>
        </p>
        {canvas_error && (
          <p role="alert" className="text-destructive text-sm">
            {canvas_error}
          </p>
        )}
        {exported && (
          <div role="status" className="flex items-center gap-2 text-sm">
            <span>{exported.count > 1 ? `已导出 ${exported.count} 个尺寸` : "封面已导出"}</span>
            <Button
              type="button"
              size="sm"
              variant="ghost"
              onClick={() => void reveal_export(exported.path)}
            >
              查看文件
            </Button>
          </div>
        )}
        {template_notice && (
          <div role="status" className="flex items-center gap-2 text-sm">
            <span>{template_notice}</span>
            <Button
              type="button"
              size="sm"
              variant="ghost"
              onClick={() => {
                set_library_kind("mine");
                set_search("");
                set_mode("library");
              }}
            >
              查看我的模板
            </Button>
          </div>
        )}
        <div className="flex flex-wrap items-center gap-2 text-sm">
          <span>当前版式 · {template_label}</span>
          <Button
            type="button"
            size="sm"
            variant="ghost"
            onClick={() => {
              set_inspector("templates");
              set_keep_content(true);
            }}
          >
            更换模板，保留图片和文案
          </Button>
          <Button type="button" size="sm" variant="ghost" onClick={() => set_inspector("image")}>
            替换背景
          </Button>
          <Button
            type="button"
            size="sm"
            variant="ghost"
            disabled={busy_now || canvas_error !== ""}
            onClick={() => set_template_form(`${project.name} · ${active_label}`)}
          >
            存为我的模板
          </Button>
        </div>
      </div>
      <aside aria-label="封面编辑工具" className="flex w-80 shrink-0 flex-col gap-2 overflow-auto">
        <div role="tablist" aria-label="封面编辑工具" className="flex gap-1">
          {(
            [
              ["templates", "模板"],
              ["text", "文字"],
              ["image", "画面"],
            ] as const
          ).map(([value, label]) => (
            <button
              key={value}
              type="button"
              role="tab"
              aria-selected={inspector === value}
              className={`rounded px-2 py-1 text-sm ${inspector === value ? "bg-secondary" : ""}`}
              onClick={() => set_inspector(value)}
            >
              {label}
            </button>
          ))}
        </div>
        <fieldset disabled={busy_now} className="grid min-w-0 gap-2">
          {inspector === "templates" && (
            <div className="grid gap-2">
              <h3 className="font-medium">更换模板</h3>
              <p className="text-muted-foreground text-xs">
                保留当前图片与文案，应用新的构图和花字。
              </p>
              <div className="grid grid-cols-2 gap-2">
                {templates.map((template) => (
                  <button
                    key={template.id}
                    type="button"
                    className="grid gap-1 rounded border p-1 text-left text-xs"
                    data-template={template.id}
                    onClick={() => apply_template(template)}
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
              <Button type="button" size="sm" variant="outline" onClick={() => set_mode("library")}>
                浏览完整模板库
              </Button>
            </div>
          )}
          {inspector === "text" && (
            <div className="grid gap-2">
              <StylePresets cover={cover} projectId={project.id} onChoose={apply_style} />
              <p className="text-muted-foreground text-xs">
                双击画布中的文字改内容，选中图层后调整样式。
              </p>
              <CoverPropertiesPanel
                cover={cover}
                update={update}
                activeLayer={layer}
                setActiveLayer={set_layer}
              />
            </div>
          )}
          {inspector === "image" && (
            <ImageInspector
              cover={cover}
              projectId={project.id}
              pictures={pictures}
              frameTime={frame_time}
              setFrameTime={set_frame_time}
              time={time}
              lastFrame={last_frame}
              frameStep={1 / (frameRate > 0 ? frameRate : 30)}
              timelineEmpty={timeline_empty}
              busy={busy_now}
              setBackground={(background) => update(with_background(cover, background))}
              onCapture={() =>
                void capture_frame(Math.min(frame_time, last_frame), (background) =>
                  update(
                    with_background(
                      group_ref.current.variants[group_ref.current.activeSize],
                      background,
                    ),
                  ),
                )
              }
              onImport={() =>
                void import_picture((background) =>
                  update(
                    with_background(
                      group_ref.current.variants[group_ref.current.activeSize],
                      background,
                    ),
                  ),
                )
              }
              update={update}
            />
          )}
        </fieldset>
      </aside>
      {dialogs}
    </section>
  );
}

function StylePresets({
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

function ImageInspector({
  cover,
  projectId,
  pictures,
  frameTime,
  setFrameTime,
  time,
  lastFrame,
  frameStep,
  timelineEmpty,
  busy,
  setBackground,
  onCapture,
  onImport,
  update,
}: {
  cover: Cover;
  projectId: string;
  pictures: NonNullable<Project["assets"]>;
  frameTime: number;
  setFrameTime: (seconds: number) => void;
  time: number;
  lastFrame: number;
  frameStep: number;
  timelineEmpty: boolean;
  busy: boolean;
  setBackground: (background: CoverBackground | null) => void;
  onCapture: () => void;
  onImport: () => void;
  update: (patch: CoverPatch) => void;
}) {
  const frame_disabled = timelineEmpty || busy;
  const background = cover.background;
  const frame_seconds =
    background?.kind === "frame" && typeof background.seconds === "number"
      ? background.seconds
      : undefined;
  return (
    <div className="grid gap-3 text-sm">
      <div className="grid gap-1">
        <h3 className="font-medium">替换背景</h3>
        <p className="text-muted-foreground text-xs">换画面时保留花字和排版。</p>
      </div>
      <div className="grid gap-1">
        <label className="grid gap-1">
          <span>成片选帧 {format_clock(frameTime)}</span>
          <input
            type="range"
            min={0}
            max={lastFrame}
            step={frameStep}
            value={Math.min(frameTime, lastFrame)}
            disabled={frame_disabled}
            onChange={(event) => setFrameTime(Number(event.target.value))}
          />
        </label>
        <div className="flex gap-2">
          <Button
            type="button"
            size="sm"
            variant="ghost"
            disabled={frame_disabled}
            onClick={() => setFrameTime(Math.min(time, lastFrame))}
          >
            用播放头时间
          </Button>
          <Button
            type="button"
            size="sm"
            variant="outline"
            disabled={frame_disabled}
            onClick={onCapture}
          >
            选用此帧
          </Button>
        </div>
        {frame_seconds !== undefined && (
          <p className="text-muted-foreground text-xs">
            已选 {format_clock(frame_seconds)} 的成片画面。
          </p>
        )}
      </div>
      <Button type="button" size="sm" variant="outline" disabled={busy} onClick={onImport}>
        上传 / 替换图片
      </Button>
      {pictures.length > 0 && (
        <div className="grid gap-1">
          <h4 className="text-xs font-medium">项目图片</h4>
          <div className="grid grid-cols-4 gap-1">
            {pictures.map((asset) => {
              const chosen = background?.kind === "asset" && background.assetId === asset.id;
              return (
                <button
                  key={asset.id}
                  type="button"
                  aria-label={`选用图片：${asset.name}`}
                  aria-pressed={chosen}
                  className={`overflow-hidden rounded border ${chosen ? "border-[var(--vt-accent)]" : ""}`}
                  onClick={() => setBackground({ kind: "asset", assetId: asset.id })}
                >
                  <img
                    alt=""
                    src={asset_media_url(projectId, asset.id, "thumbnail")}
                    className="aspect-square w-full object-cover"
                  />
                </button>
              );
            })}
          </div>
        </div>
      )}
      {background && (
        <Button type="button" size="sm" variant="ghost" onClick={() => setBackground(null)}>
          移除背景图片
        </Button>
      )}
      <div className="grid gap-2">
        <h4 className="text-xs font-medium">画面调整</h4>
        <Slider
          label={`压暗背景 ${Math.round(cover.shade * 100)}%`}
          min={0}
          max={0.85}
          value={cover.shade}
          onChange={(shade) => update({ shade })}
        />
        {background && (
          <>
            <Slider
              label={`画面缩放 ${cover.zoom.toFixed(2)}×`}
              min={1}
              max={3}
              value={cover.zoom}
              onChange={(zoom) => update({ zoom })}
            />
            <Slider
              label="水平位置"
              min={-1}
              max={1}
              value={cover.offsetX}
              onChange={(offsetX) => update({ offsetX })}
            />
            <Slider
              label="垂直位置"
              min={-1}
              max={1}
              value={cover.offsetY}
              onChange={(offsetY) => update({ offsetY })}
            />
            <Button
              type="button"
              size="sm"
              variant="ghost"
              onClick={() => update({ zoom: 1, offsetX: 0, offsetY: 0 })}
            >
              重置构图
            </Button>
          </>
        )}
      </div>
    </div>
  );
}

function Slider({
  label,
  min,
  max,
  value,
  onChange,
}: {
  label: string;
  min: number;
  max: number;
  value: number;
  onChange: (value: number) => void;
}) {
  return (
    <label className="grid gap-1 text-xs">
      <span>{label}</span>
      <input
        type="range"
        min={min}
        max={max}
        step={0.01}
        value={value}
        onChange={(event) => onChange(Number(event.target.value))}
      />
    </label>
  );
}

function TemplateLibrary({
  templates,
  loading,
  error,
  kind,
  setKind,
  search,
  setSearch,
  selected,
  setSelected,
  cover,
  label,
  sizeCount,
  templateFlow,
  keepContent,
  setKeepContent,
  personalCount,
  projectId,
  busy,
  onApply,
  onBack,
  templateFlowBack,
  onEdit,
}: {
  templates: Template[];
  loading: boolean;
  error: string;
  kind: "builtin" | "mine";
  setKind: (kind: "builtin" | "mine") => void;
  search: string;
  setSearch: (search: string) => void;
  selected: string;
  setSelected: (id: string) => void;
  cover: Cover;
  label: string;
  sizeCount: number;
  templateFlow: boolean;
  keepContent: boolean;
  setKeepContent: (keep: boolean) => void;
  personalCount: number;
  projectId: string;
  busy: boolean;
  onApply: (template: Template) => void;
  onBack: () => void;
  templateFlowBack: boolean;
  onEdit: () => void;
}) {
  const needle = search.trim().toLowerCase();
  const cards = templates.filter(
    (template) =>
      template.kind === kind &&
      (needle === "" || `${template.name} ${template.category}`.toLowerCase().includes(needle)),
  );
  const chosen = cards.find((template) => template.id === selected) ?? cards[0];
  return (
    <div className="grid gap-3">
      <div className="flex items-center gap-2">
        <Button type="button" size="sm" variant="ghost" onClick={onBack}>
          {templateFlowBack ? "返回选择尺寸" : "返回封面编辑"}
        </Button>
      </div>
      <h2 className="text-lg font-semibold">
        {templateFlow ? `为 ${label} 选择一个起点` : `更换 ${label} 的模板`}
      </h2>
      <p className="text-muted-foreground text-sm">
        {templateFlow
          ? `先创建 ${sizeCount} 个尺寸的初始版本，再分别调整`
          : "只应用到当前尺寸，其他版本保持自己的排版"}
      </p>
      <div className="flex flex-wrap items-center gap-2">
        <Button
          type="button"
          size="sm"
          variant={kind === "builtin" ? "secondary" : "ghost"}
          aria-pressed={kind === "builtin"}
          onClick={() => setKind("builtin")}
        >
          内置模板
        </Button>
        <Button
          type="button"
          size="sm"
          variant={kind === "mine" ? "secondary" : "ghost"}
          aria-pressed={kind === "mine"}
          onClick={() => setKind("mine")}
        >
          我的模板 {personalCount}
        </Button>
        <input
          type="search"
          aria-label="搜索封面模板"
          placeholder="搜索模板…"
          value={search}
          onChange={(event) => setSearch(event.target.value)}
          className="rounded border px-2 py-1 text-sm"
        />
      </div>
      {loading && <p role="status">正在加载模板…</p>}
      {error && <p role="alert">{error}</p>}
      {!loading && !error && cards.length === 0 && (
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
              <Button type="button" size="sm" variant="outline" onClick={onEdit}>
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
                onClick={() => setSelected(template.id)}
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
                  onChange={(event) => setKeepContent(event.target.checked)}
                />
                保留当前图片和文案
              </label>
            )}
            <Button type="button" disabled={busy} onClick={() => onApply(chosen)}>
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

function BatchExportDialog({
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
                    setChecked(
                      event.target.checked
                        ? keys.filter(
                            (candidate) => candidate === key || checked.includes(candidate),
                          )
                        : checked.filter((candidate) => candidate !== key),
                    )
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
