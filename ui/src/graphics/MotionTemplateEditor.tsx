// The dialog that adjusts one template's parameters with a live preview and saves the result as
// an MG asset, or hands it to the assistant. Every field writes straight into the working
// parameter document; the preview, the checks and the save all read that one document.

import { MessageSquarePlus, Pause, Play, Plus, Trash2 } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";

import { current_language, use_language } from "../i18n/language";
import { translate_template, translate_ui } from "../i18n/translate";
import { project_timeline_view } from "../project/project_view";
import type { Asset, Project } from "../project/project_types";
import { Button } from "../shared/button";
import { DialogPanel } from "../shared/DialogPanel";
import { new_uuid } from "../shared/uuid";
import {
  build_graphic_context,
  CUSTOM_SCENE_ID,
  max_template_items,
  merge_graphic_params,
  resolve_graphic_params,
  template_sample_patch,
  type GraphicContext,
  type MotionTemplate,
} from "./graphic_params";
import { graphic_image_url, needs_image_sources, project_image_sources } from "./GraphicPicture";
import { MotionGraphicRenderer } from "./MotionGraphicRenderer";
import { preview_clock } from "./preview_clock";
import { check_scene_timing } from "./scene_schema";

const MAX_DURATION = 60;

/** What the editor asks the root to save. */
export type SaveGraphicRequest = {
  template: string;
  params: Record<string, unknown>;
  expectedRevision: number;
  operationId: string;
  duration: number;
  deferRender: true;
  insert: boolean;
  assetId?: string;
  at?: number;
};

export type MotionTemplateEditorProps = {
  template: MotionTemplate;
  project: Project;
  asset?: Asset;
  at: number;
  busy: boolean;
  onClose: () => void;
  onSave: (request: SaveGraphicRequest) => Promise<boolean>;
  onAgent: (text: string, context: GraphicContext) => void;
};

type Working = Record<string, unknown>;
type Item = { label: string; detail: string; value: number; checked: boolean };

/** The starting document: the stored parameters resolved, or merged as they are when they no
 * longer resolve, so that the user sees what is wrong; a new graphic starts from the demo content
 * in the interface language. */
function initial_params(template: MotionTemplate, asset?: Asset): Working {
  const stored = asset
    ? (asset.graphic?.params ?? {})
    : template_sample_patch(template.id, current_language());
  try {
    return resolve_graphic_params(template.id, stored) as unknown as Working;
  } catch {
    return merge_graphic_params(template.defaults, stored) as Working;
  }
}

/** The message of the first rule the document breaks, or "". */
export function editor_error(template_id: string, params: Working, duration: number): string {
  try {
    const resolved = resolve_graphic_params(template_id, params);
    if (resolved.scene) check_scene_timing(resolved.scene, duration);
    return "";
  } catch (failure) {
    return failure instanceof Error ? failure.message || "无效参数" : "无效参数";
  }
}

/** The least duration of an asset: the longest stretch of it a clip uses, at least 0.1 s. */
export function min_graphic_duration(project: Project, asset_id?: string): number {
  if (!asset_id) return 0.1;
  const clips = project_timeline_view(project).timeline.clips;
  let least = 0.1;
  for (const clip of clips) if (clip.assetId === asset_id) least = Math.max(least, clip.out);
  return Math.round(least * 1000) / 1000;
}

/** Digits typed after the decimal point, before any exponent. */
export function typed_decimals(text: string): number {
  const mantissa = text.split(/[eE]/)[0];
  const point = mantissa.indexOf(".");
  return point < 0 ? 0 : mantissa.length - point - 1;
}

/** A number input that holds its own text, so that an emptied field stays empty (no number). */
function NumberField({
  label,
  value,
  onChange,
  disabled,
  min,
  max,
  step = "any",
}: {
  label: string;
  value: unknown;
  onChange: (value: number, text: string) => void;
  disabled: boolean;
  min?: number;
  max?: number;
  step?: number | "any";
}) {
  const shown = typeof value === "number" && Number.isFinite(value) ? String(value) : "";
  const [text, set_text] = useState(shown);
  // A change from elsewhere (a removed item, a reset) shows; one the text already says does not.
  useEffect(() => {
    if (Number(text) !== value || text === "") set_text(shown);
    // Only the outside value is followed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shown]);
  return (
    <label className="editor-field">
      <span>{label}</span>
      <input
        type="number"
        aria-label={label}
        value={text}
        min={min}
        max={max}
        step={step}
        disabled={disabled}
        onChange={(event) => {
          const typed = event.target.value;
          set_text(typed);
          onChange(typed.trim() === "" ? Number.NaN : Number(typed), typed);
        }}
      />
    </label>
  );
}

function TextField({
  label,
  value,
  onChange,
  disabled,
  maxLength,
  required,
  placeholder,
}: {
  label: string;
  value: unknown;
  onChange: (value: string) => void;
  disabled: boolean;
  maxLength: number;
  required?: boolean;
  placeholder?: string;
}) {
  return (
    <label className="editor-field">
      <span>{label}</span>
      <input
        type="text"
        aria-label={label}
        value={typeof value === "string" ? value : ""}
        maxLength={maxLength}
        required={required}
        placeholder={placeholder}
        disabled={disabled}
        onChange={(event) => onChange(event.target.value)}
      />
    </label>
  );
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="editor-field">
      <span>{label}</span>
      {children}
    </label>
  );
}

/** A choice among the project's pictures; `value` is the chosen asset's id, if any. */
function ImageField({
  label,
  value,
  images,
  disabled,
  onChange,
}: {
  label: string;
  value: unknown;
  images: readonly Asset[];
  disabled: boolean;
  onChange: (value: string) => void;
}) {
  return (
    <Field label={label}>
      <select
        value={typeof value === "string" ? value : ""}
        disabled={disabled}
        onChange={(event) => onChange(event.target.value)}
      >
        <option value="">{translate_ui("选择图片…")}</option>
        {images.map((image) => (
          <option key={image.id} value={image.id}>
            {image.name}
          </option>
        ))}
      </select>
    </Field>
  );
}

export function MotionTemplateEditor({
  template,
  project,
  asset,
  at,
  busy,
  onClose,
  onSave,
  onAgent,
}: MotionTemplateEditorProps) {
  use_language();
  const [params, set_params] = useState<Working>(() => initial_params(template, asset));
  const [duration, set_duration] = useState(() => asset?.graphic?.duration ?? template.duration);
  const [destination, set_destination] = useState<"timeline" | "assets">("timeline");
  const [playing, set_playing] = useState(false);
  const [saving, set_saving] = useState(false);
  // The revision the dialog opened on: a save after a change made elsewhere must fail, not
  // overwrite that change.
  const [open_revision] = useState(project.revision);
  const saving_now = useRef(false);
  const safe_duration = Number.isFinite(duration) && duration > 0 ? duration : template.duration;
  const [clock, set_clock] = preview_clock(safe_duration, playing);

  const view = useMemo(() => project_timeline_view(project), [project]);
  const width = view.timeline.width || 1920;
  const height = view.timeline.height || 1080;
  const fps = view.timeline.fps || 30;
  const images = view.assets.filter((entry) => entry.kind === "image" && !entry.graphic);
  const is_scene = template.id === CUSTOM_SCENE_ID;
  const has = (field: string) => (template.fields as string[]).includes(field);
  const is_new = asset === undefined;

  const error_text = editor_error(template.id, params, duration);
  const min_duration = min_graphic_duration(project, asset?.id);
  const valid =
    error_text === "" &&
    Number.isFinite(duration) &&
    min_duration <= duration &&
    duration <= MAX_DURATION;
  const resolved = useMemo(() => {
    if (!valid) return undefined;
    try {
      return resolve_graphic_params(template.id, params);
    } catch {
      return undefined;
    }
  }, [valid, template.id, params]);

  const set = (key: string, value: unknown) => set_params((old) => ({ ...old, [key]: value }));
  const set_motion = (key: string, value: number) =>
    set_params((old) => ({ ...old, motion: { ...(old.motion as object), [key]: value } }));
  const items = (Array.isArray(params.items) ? params.items : []) as Item[];
  const set_item = (index: number, patch: Partial<Item>) =>
    set(
      "items",
      items.map((item, at_index) => (at_index === index ? { ...item, ...patch } : item)),
    );
  const motion = (params.motion ?? {}) as Record<string, unknown>;
  const disabled = saving;

  const close = () => {
    if (!saving_now.current) onClose();
  };

  const submit = async () => {
    if (!valid || busy || saving_now.current) return;
    saving_now.current = true;
    set_saving(true);
    set_playing(false);
    const request: SaveGraphicRequest = {
      template: template.id,
      params,
      expectedRevision: open_revision,
      operationId: new_uuid(),
      duration,
      deferRender: true,
      insert: is_new && destination === "timeline",
      ...(asset ? { assetId: asset.id } : { at }),
    };
    let saved = false;
    try {
      saved = await onSave(request);
    } finally {
      saving_now.current = false;
      set_saving(false);
    }
    if (saved) onClose();
  };

  const toggle_play = () => {
    if (!playing) set_clock(0);
    set_playing(!playing);
  };

  const data_items = template.category === "数据可视化";
  const name = translate_template(template, "name");
  const shown_time = Math.min(clock, safe_duration);
  const submit_text = translate_ui(
    saving
      ? "正在保存…"
      : !is_new
        ? "保存修改"
        : destination === "assets"
          ? "保存到我的素材"
          : "加入时间线",
  );

  return (
    <DialogPanel
      title={name}
      description={translate_template(template, "effect")}
      label={translate_ui(is_new ? "调整 {0}" : "编辑 {0}", [name])}
      closeLabel={translate_ui("关闭动画编辑")}
      closeDisabled={saving}
      onClose={close}
      className="motion-editor sm:max-w-[940px]"
    >
      <form
        className="motion-editor-body"
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        <div className="motion-editor-preview">
          <div
            className="motion-editor-stage demo-checker"
            style={{ aspectRatio: `${width} / ${height}`, maxHeight: 420 }}
          >
            {resolved ? (
              <MotionGraphicRenderer
                templateId={template.id}
                label={translate_ui("{0} · 动画预览", [resolved.text])}
                params={resolved}
                frame={Math.floor(shown_time * fps)}
                fps={fps}
                width={width}
                height={height}
                duration={duration}
                uid="editor"
                imageUrl={graphic_image_url(project.id, view.assets, resolved)}
                imageSources={
                  needs_image_sources(resolved)
                    ? project_image_sources(project.id, view.assets)
                    : undefined
                }
              />
            ) : (
              <p className="motion-editor-invalid">{translate_ui("请补全有效内容")}</p>
            )}
          </div>
          <p className="motion-editor-caption">
            {translate_ui(
              params.mode === "overlay" ? "透明叠加 · 网格仅供预览" : "完整画面 · 保留口播音频",
            )}
          </p>
          <div className="motion-editor-controls">
            <Button
              variant="icon"
              label={translate_ui(playing ? "暂停预览" : "播放动画预览")}
              disabled={!valid}
              onClick={toggle_play}
            >
              {playing ? <Pause size={14} /> : <Play size={14} />}
            </Button>
            <input
              type="range"
              aria-label={translate_ui("动画预览进度")}
              min={0}
              max={valid ? duration : 1}
              step={1 / fps}
              value={valid ? shown_time : 0}
              onChange={(event) => {
                set_playing(false);
                set_clock(Number(event.target.value));
              }}
            />
            <span>
              {translate_ui("{0} / {1} 秒", [
                shown_time.toFixed(1),
                Number.isFinite(duration) ? duration : "",
              ])}
            </span>
          </div>
          <p className="motion-editor-note">
            {!is_new
              ? translate_ui("修改会同步到引用此素材的所有片段，保留位置和裁剪，可撤销。")
              : destination === "assets"
                ? translate_ui("保存为独立素材，稍后可加入时间线。")
                : translate_ui("从播放头 {0} 秒加入 MG 轨道。", [at.toFixed(1)])}
          </p>
        </div>
        <div className="motion-editor-fields">
          <h3>
            {translate_ui("调整动画")} <small>{translate_ui("修改后即时预览")}</small>
          </h3>
          <TextField
            label={translate_ui(
              is_scene ? "素材名称" : template.id === "lower-third" ? "姓名" : "主文字",
            )}
            value={params.text}
            maxLength={120}
            required
            disabled={disabled}
            onChange={(value) => set("text", value)}
          />
          {is_scene && (
            <p className="motion-editor-hint">
              {translate_ui(
                "自定义场景的文字、图片、图表与关键帧可附加到对话中，让 Agent 持续编辑。",
              )}
            </p>
          )}
          {has("subtitle") && (
            <TextField
              label={translate_ui(template.id === "lower-third" ? "身份 / 职位" : "辅助文字")}
              value={params.subtitle}
              maxLength={200}
              disabled={disabled}
              onChange={(value) => set("subtitle", value)}
            />
          )}
          {has("value") && (
            <>
              <NumberField
                label={translate_ui("数字")}
                value={params.value}
                disabled={disabled}
                onChange={(value, text) =>
                  set_params((old) => {
                    const decimals = typeof old.decimals === "number" ? old.decimals : 0;
                    const typed = Math.min(3, typed_decimals(text));
                    return { ...old, value, decimals: Math.max(decimals, typed) };
                  })
                }
              />
              <div className="editor-row">
                <TextField
                  label={translate_ui("前缀")}
                  value={params.prefix}
                  maxLength={12}
                  disabled={disabled}
                  onChange={(value) => set("prefix", value)}
                />
                <TextField
                  label={translate_ui("单位")}
                  value={params.suffix}
                  maxLength={12}
                  disabled={disabled}
                  onChange={(value) => set("suffix", value)}
                />
              </div>
            </>
          )}
          {has("items") && (
            <fieldset className="editor-items">
              <legend>
                {translate_ui(data_items ? "数据项（请替换为真实数据）" : "内容项目")}
              </legend>
              {items.map((item, index) => {
                const n = index + 1;
                return (
                  <div className="editor-item" key={index}>
                    <TextField
                      label={translate_ui("项目 {0} 名称", [n])}
                      value={item.label}
                      maxLength={100}
                      disabled={disabled}
                      onChange={(value) => set_item(index, { label: value })}
                    />
                    {data_items ? (
                      <NumberField
                        label={translate_ui("项目 {0} 数值", [n])}
                        value={item.value}
                        min={0}
                        disabled={disabled}
                        onChange={(value) => set_item(index, { value })}
                      />
                    ) : (
                      <TextField
                        label={translate_ui("项目 {0} 说明", [n])}
                        value={item.detail}
                        maxLength={200}
                        placeholder={translate_ui("说明（可选）")}
                        disabled={disabled}
                        onChange={(value) => set_item(index, { detail: value })}
                      />
                    )}
                    {template.id === "motion-metrics" && (
                      <TextField
                        label={translate_ui("指标 {0} 单位", [n])}
                        value={item.detail}
                        maxLength={12}
                        placeholder={translate_ui("单位")}
                        disabled={disabled}
                        onChange={(value) => set_item(index, { detail: value })}
                      />
                    )}
                    {template.id === "checklist" && (
                      <label className="editor-check">
                        <input
                          type="checkbox"
                          aria-label={translate_ui("勾选项目 {0}", [n])}
                          checked={item.checked !== false}
                          disabled={disabled}
                          onChange={(event) => set_item(index, { checked: event.target.checked })}
                        />
                      </label>
                    )}
                    <Button
                      variant="icon"
                      label={translate_ui("删除内容项目 {0}", [n])}
                      disabled={disabled}
                      onClick={() =>
                        set(
                          "items",
                          items.filter((_, at_index) => at_index !== index),
                        )
                      }
                    >
                      <Trash2 size={14} />
                    </Button>
                  </div>
                );
              })}
              <Button
                variant="outline"
                size="sm"
                type="button"
                disabled={disabled || items.length >= max_template_items(template.id)}
                onClick={() =>
                  set("items", [
                    ...items,
                    { label: translate_ui("新项目"), detail: "", value: 0, checked: true },
                  ])
                }
              >
                <Plus size={14} /> {translate_ui("添加项目")}
              </Button>
            </fieldset>
          )}
          {has("image") && (
            <ImageField
              label={translate_ui("项目图片")}
              value={params.imageAssetId}
              images={images}
              disabled={disabled}
              onChange={(value) => set("imageAssetId", value)}
            />
          )}
          {has("secondImage") && (
            <ImageField
              label={translate_ui("对比后的图片")}
              value={params.secondImageAssetId}
              images={images}
              disabled={disabled}
              onChange={(value) => set("secondImageAssetId", value)}
            />
          )}
          {has("source") && (
            <TextField
              label={translate_ui("来源 / 署名")}
              value={params.source}
              maxLength={200}
              disabled={disabled}
              onChange={(value) => set("source", value)}
            />
          )}
          {!is_scene && (
            <div className="editor-row">
              <Field label={translate_ui("主题")}>
                <select
                  value={String(params.theme ?? "editorial")}
                  disabled={disabled}
                  onChange={(event) => set("theme", event.target.value)}
                >
                  <option value="editorial">{translate_ui("纸张编辑")}</option>
                  <option value="studio">{translate_ui("深色演播室")}</option>
                  <option value="tech">{translate_ui("科技网格")}</option>
                </select>
              </Field>
              <Field label={translate_ui("强调色")}>
                <input
                  type="color"
                  value={String(params.accent ?? "#b8f26a")}
                  disabled={disabled}
                  onChange={(event) => set("accent", event.target.value)}
                />
              </Field>
            </div>
          )}
          {!is_scene && (
            <Field label={translate_ui("画面形式")}>
              <select
                value={String(params.mode ?? "overlay")}
                disabled={disabled}
                onChange={(event) => set("mode", event.target.value)}
              >
                <option value="overlay">{translate_ui("透明叠加")}</option>
                <option value="full">{translate_ui("完整画面")}</option>
              </select>
            </Field>
          )}
          <NumberField
            label={translate_ui("动画时长（秒）")}
            value={duration}
            min={min_duration}
            max={MAX_DURATION}
            disabled={disabled}
            onChange={(value) => set_duration(value)}
          />
          {!is_scene && (
            <Field label={translate_ui("文字大小")}>
              <input
                type="range"
                min={0.6}
                max={1.4}
                step={0.05}
                value={typeof params.fontScale === "number" ? params.fontScale : 1}
                disabled={disabled}
                onChange={(event) => set("fontScale", Number(event.target.value))}
              />
            </Field>
          )}
          {!is_scene && (
            <div className="editor-row">
              <NumberField
                label={translate_ui("入场时长（秒）")}
                value={motion.enterDuration}
                min={0.1}
                max={4}
                disabled={disabled}
                onChange={(value) => set_motion("enterDuration", value)}
              />
              <NumberField
                label={translate_ui("逐项间隔（秒）")}
                value={motion.stagger}
                min={0}
                max={1}
                disabled={disabled}
                onChange={(value) => set_motion("stagger", value)}
              />
            </div>
          )}
          {is_new && (
            <Field label={translate_ui("保存位置")}>
              <select
                value={destination}
                disabled={disabled}
                onChange={(event) => set_destination(event.target.value as "timeline" | "assets")}
              >
                <option value="timeline">{translate_ui("我的素材，并加入时间线")}</option>
                <option value="assets">{translate_ui("仅保存到我的素材")}</option>
              </select>
            </Field>
          )}
          {!valid && (
            <p className="motion-editor-alert" role="alert">
              {error_text
                ? translate_ui("请检查文字、数据或参数。")
                : translate_ui("动画时长需在 {0}–60 秒之间，并覆盖已有片段。", [min_duration])}
            </p>
          )}
          <div className="motion-editor-agent">
            <Button
              variant="outline"
              size="sm"
              type="button"
              disabled={!valid || busy || saving}
              onClick={() =>
                onAgent(
                  "",
                  build_graphic_context(
                    project.id,
                    template,
                    params,
                    at,
                    duration,
                    asset,
                    destination === "timeline",
                  ),
                )
              }
            >
              <MessageSquarePlus size={14} /> {translate_ui("附加到对话")}
            </Button>
            <span>{translate_ui("携带当前动画与未保存的调整，在主对话中描述需求。")}</span>
          </div>
        </div>
        <footer className="motion-editor-footer">
          <span>
            {translate_ui(saving ? "正在保存动画…" : "保存后即可继续编辑，完整动画在后台渲染。")}
          </span>
          <Button variant="outline" type="button" disabled={saving} onClick={onClose}>
            {translate_ui("取消")}
          </Button>
          <Button type="submit" disabled={!valid || busy || saving}>
            {submit_text}
          </Button>
        </footer>
      </form>
    </DialogPanel>
  );
}
