// The parameter document of a motion graphic and the rules that turn a stored patch into a
// complete, valid document for a template. The page draws, previews and edits graphics without
// asking the core, so it keeps its own copy of the catalog and of these rules; the motion
// engine runs this same module in Node.

import * as z from "zod";

import type { Asset } from "../project/project_types";
import {
  AnimationSceneSchema,
  check_scene_nesting,
  ColorSchema,
  GraphicValidationError,
  text_up_to,
  validation_breaches,
} from "./scene_schema";
import scene_limits from "./scene_limits.json";
import catalog from "./template_catalog.json";
import english_defaults from "./template_english_defaults.json";

/** An input the template editor offers. */
export type TemplateField =
  "text" | "subtitle" | "value" | "items" | "image" | "secondImage" | "source";

/** One template of the catalog (or the custom scene). */
export type MotionTemplate = {
  id: string;
  name: string;
  category: string;
  description: string;
  effect: string;
  version: number;
  engine: "remotion";
  duration: number;
  fields: TemplateField[];
  /** A partial parameter document: the template's demo content. */
  defaults: Record<string, unknown>;
};

/** The built-in templates, in library order. */
export const MOTION_TEMPLATES = catalog as MotionTemplate[];

export const CUSTOM_SCENE_ID = "custom-scene";

const CUSTOM_SCENE_TEMPLATE: MotionTemplate = {
  id: CUSTOM_SCENE_ID,
  name: "自定义 MG 场景",
  category: "自定义动画",
  description: "Agent 自行组合元素、图片、图表与关键帧",
  effect: "独立场景 · 持续编辑",
  version: 1,
  engine: "remotion",
  duration: 7,
  fields: [],
  defaults: {
    text: "自定义 MG 场景",
    mode: "overlay",
    motion: {
      entrance: "none",
      exitDuration: 0,
      enterDuration: 0.65,
      easing: "smooth",
      direction: "up",
      delay: 0,
      stagger: 0,
      distance: 0,
      counterDuration: 1,
    },
  },
};

/** A failure of the parameter rules, with the message the user is shown. */
export class GraphicParamsError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "GraphicParamsError";
  }
}

const BigValue = z.number().min(-1e12).max(1e12);

export const MotionSettingsSchema = z.strictObject({
  entrance: z.enum(["slide", "reveal", "scale", "typewriter", "none"]).default("slide"),
  easing: z.enum(["smooth", "snappy", "cubic", "linear"]).default("smooth"),
  direction: z.enum(["up", "down", "left", "right"]).default("up"),
  enterDuration: z.number().min(0.1).max(4).default(0.65),
  exitDuration: z.number().min(0).max(2).default(0.35),
  delay: z.number().min(0).max(5).default(0.1),
  stagger: z.number().min(0).max(1).default(0.16),
  distance: z.number().min(0).max(180).default(36),
  counterDuration: z.number().min(0.2).max(10).default(1.8),
});

export const GraphicItemSchema = z.strictObject({
  label: text_up_to(100, { min: 1 }),
  detail: text_up_to(200).default(""),
  value: z.number().min(0).max(1e12).default(0),
  checked: z.boolean().default(true),
});

export const GraphicOverlaySchema = z
  .strictObject({
    id: text_up_to(80, { min: 1 }),
    type: z.enum(["text", "badge", "line", "arrow", "circle"]),
    text: text_up_to(200).default(""),
    x: z.number().min(0).max(100),
    y: z.number().min(0).max(100),
    width: z.number().min(1).max(100).default(30),
    height: z.number().min(1).max(100).default(8),
    color: ColorSchema.default("#b8f26a"),
    fontSize: z.number().min(10).max(160).default(32),
    start: z.number().min(0).max(60).default(0),
    end: z.number().min(0.1).max(60).default(60),
  })
  .refine((overlay) => overlay.end > overlay.start, {
    message: "图层结束时间需大于开始时间",
    path: ["end"],
  });

export const GraphicParamsSchema = z.strictObject({
  text: text_up_to(120, { min: 1, trim: true }),
  subtitle: text_up_to(200).default(""),
  accent: ColorSchema.default("#b8f26a"),
  theme: z.enum(["editorial", "studio", "tech"]).default("editorial"),
  mode: z.enum(["overlay", "full"]).default("overlay"),
  placement: z.enum(["auto", "left", "center", "right"]).default("auto"),
  fontScale: z.number().min(0.6).max(1.4).default(1),
  radius: z.number().min(0).max(40).default(16),
  source: text_up_to(200).default(""),
  imageAssetId: text_up_to(80).default(""),
  secondImageAssetId: text_up_to(80).default(""),
  value: BigValue.default(75),
  from: BigValue.default(0),
  prefix: text_up_to(12).default(""),
  suffix: text_up_to(12).default("%"),
  decimals: z.int().min(0).max(3).default(0),
  items: z.array(GraphicItemSchema).max(8).default([]),
  motion: MotionSettingsSchema.prefault({}),
  overlays: z
    .array(GraphicOverlaySchema)
    .max(12)
    .default([])
    .refine((overlays) => new Set(overlays.map((o) => o.id)).size === overlays.length, {
      message: "图层 ID 重复",
    }),
  scene: AnimationSceneSchema.optional(),
});

export type MotionSettings = z.output<typeof MotionSettingsSchema>;
export type GraphicItem = z.output<typeof GraphicItemSchema>;
export type GraphicOverlay = z.output<typeof GraphicOverlaySchema>;
export type GraphicParams = z.output<typeof GraphicParamsSchema>;
export type GraphicParamsInput = z.input<typeof GraphicParamsSchema>;

/** The keys an assistant request may change, in the order the core expects them. */
export const CONTENT_KEYS = [
  "text",
  "subtitle",
  "value",
  "decimals",
  "prefix",
  "suffix",
  "items",
  "source",
  "imageAssetId",
  "secondImageAssetId",
  "accent",
  "theme",
  "mode",
  "placement",
  "fontScale",
  "radius",
  "motion",
] as const;

/** What an assistant request says about the graphic it is about. */
export type GraphicContext = {
  projectId: string;
  templateId: string;
  assetId?: string;
  at: number;
  duration: number;
  insert: boolean;
  contentPatch: Record<string, unknown>;
};

/** The custom scene template for "custom-scene", else the catalog's template. */
export function template_by_id(id: string): MotionTemplate {
  if (id === CUSTOM_SCENE_ID) return CUSTOM_SCENE_TEMPLATE;
  const template = MOTION_TEMPLATES.find((candidate) => candidate.id === id);
  if (!template) throw new GraphicParamsError("未知动画模板");
  return template;
}

const ITEM_LIMITS: Record<string, number> = {
  "motion-wipe": 2,
  "motion-metrics": 3,
  "speaker-card": 3,
  "comparison-card": 4,
  "flow-steps": 5,
  "timeline-milestones": 5,
  "recap-cta": 4,
  "chat-bubbles": 5,
  "signature-contrast": 2,
  "signature-cause": 4,
  "signature-roadmap": 4,
  "signature-takeaways": 4,
};

/** The largest number of items a template shows. */
export function max_template_items(id: string): number {
  return ITEM_LIMITS[id] ?? 8;
}

const FORBIDDEN_KEYS = new Set(["__proto__", "constructor", "prototype"]);

function is_json_object(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * Merges a patch into a target as a JSON merge patch: objects merge key by key, null removes a
 * key, anything else (lists included) replaces. A key that could reach an object's prototype
 * fails the whole merge.
 */
export function merge_graphic_params(target: unknown, patch: unknown): unknown {
  if (!is_json_object(patch)) return patch;
  const result: Record<string, unknown> = is_json_object(target) ? { ...target } : {};
  for (const [key, value] of Object.entries(patch)) {
    if (FORBIDDEN_KEYS.has(key)) throw new GraphicParamsError("无效参数字段");
    if (value === null) delete result[key];
    else result[key] = merge_graphic_params(result[key], value);
  }
  return result;
}

const TWO_ITEM_TEMPLATES = new Set([
  "line-chart",
  "signature-chart",
  "signature-contrast",
  "signature-cause",
  "signature-roadmap",
  "comparison-card",
  "flow-steps",
  "timeline-milestones",
]);
const CHART_TEMPLATES = new Set(["donut-chart", "bar-chart", "line-chart", "signature-chart"]);

/** Bytes of a value's compact JSON text in UTF-8. */
function compact_json_bytes(value: unknown): number {
  return new TextEncoder().encode(JSON.stringify(value)).length;
}

/**
 * The complete, valid parameters of a template with a stored patch applied (an empty patch
 * gives the template's demo content), or the first rule it breaks.
 */
export function resolve_graphic_params(templateId: string, patch: unknown): GraphicParams {
  const template = template_by_id(templateId);
  const merged = merge_graphic_params(template.defaults, patch);
  check_scene_nesting((merged as { scene?: unknown } | null)?.scene);
  const parsed = GraphicParamsSchema.safeParse(merged);
  if (!parsed.success) throw new GraphicValidationError(validation_breaches(parsed.error));
  const params = parsed.data;
  if (template.id === CUSTOM_SCENE_ID) {
    if (!params.scene) throw new GraphicParamsError("自定义动画需要 scene 场景定义");
    params.mode = params.scene.background === "transparent" ? "overlay" : "full";
    if (compact_json_bytes(params) > scene_limits.serializedParameterBytes)
      throw new GraphicParamsError("完整场景参数超过 256 KiB，请减少元素或关键帧");
    return params;
  }
  if (params.scene) throw new GraphicParamsError("场景定义只能用于自定义动画");
  const items = params.items.length;
  if (template.id === "motion-wipe" && !params.imageAssetId !== !params.secondImageAssetId)
    throw new GraphicParamsError("前后对比需要两张项目图片，或留空查看示意");
  if (template.id === "motion-metrics" && items !== 3)
    throw new GraphicParamsError("多指标数据卡需要三个指标");
  if (template.fields.includes("items") && items === 0)
    throw new GraphicParamsError("请至少填写一个内容项目");
  const limit = max_template_items(template.id);
  if (items > limit) throw new GraphicParamsError(`此模板最多支持 ${limit} 个项目`);
  if (TWO_ITEM_TEMPLATES.has(template.id) && items < 2)
    throw new GraphicParamsError("此模板需要至少两个项目");
  if (CHART_TEMPLATES.has(template.id) && params.items.every((item) => item.value === 0))
    throw new GraphicParamsError("图表需要至少一个非零数据");
  if (
    template.id === "progress-ring" &&
    [params.value, params.from].some((value) => value < 0 || value > 100)
  )
    throw new GraphicParamsError("进度环数值需为 0–100");
  return params;
}

const ENGLISH_DEFAULTS: Readonly<Record<string, Record<string, unknown>>> = english_defaults;

/** What a new graphic of the template starts from in the given interface language: nothing over
 * the template's defaults in Chinese, the English sample texts in English. Stored parameters
 * never pass through it, so a graphic keeps the texts it was made with. */
export function template_sample_patch(templateId: string, language: string) {
  return (language === "en" ? ENGLISH_DEFAULTS[templateId] : undefined) ?? {};
}

/** A template's demo content in the given interface language. */
export function template_demo_params(templateId: string, language: string): GraphicParams {
  return resolve_graphic_params(templateId, template_sample_patch(templateId, language));
}

/** The content keys whose current value differs from the base, with their current values. */
export function graphic_content_patch(
  base: Readonly<Record<string, unknown>>,
  current: Readonly<Record<string, unknown>>,
): Record<string, unknown> {
  const patch: Record<string, unknown> = {};
  for (const key of CONTENT_KEYS) {
    const value = current[key];
    if (value === undefined) continue;
    if (typeof value === "number" && !Number.isFinite(value)) continue;
    if (JSON.stringify(value) !== JSON.stringify(base[key])) patch[key] = value;
  }
  return patch;
}

/**
 * The graphic an assistant request is about: the template, where it sits, and what the editor
 * changed against the stored parameters (or the demo content for a graphic not yet saved).
 */
export function build_graphic_context(
  projectId: string,
  template: Pick<MotionTemplate, "id">,
  currentParams: Readonly<Record<string, unknown>>,
  at: number,
  duration: number,
  asset?: Pick<Asset, "id" | "graphic">,
  insert = true,
): GraphicContext {
  const base = resolve_graphic_params(template.id, asset ? (asset.graphic?.params ?? {}) : {});
  return {
    projectId,
    templateId: template.id,
    ...(asset ? { assetId: asset.id } : {}),
    at,
    duration,
    insert,
    contentPatch: graphic_content_patch(base, currentParams),
  };
}
