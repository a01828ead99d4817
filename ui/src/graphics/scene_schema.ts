// The custom scene document, written once as schemas: the page validates and draws scenes with
// them, the motion engine checks what agents send with the same ones, and the scene schema that
// agents read is exported from them, so the three cannot drift apart.
//
// Every record is closed, every number finite and every text length counted in UTF-16 code
// units. The rules that span the whole scene (distinct ids, nesting, counts, references) are
// checked once every field has its right type, and every breach is reported together.

import * as z from "zod";

import { extent_breaches } from "./scene_extent";
import scene_limits from "./scene_limits.json";

export const SCENE_LIMITS = scene_limits;

/** Longest time anything in a scene may refer to, in seconds. */
const SCENE_SECONDS = scene_limits.durationSeconds;

// Characters no drawing can show and the rasteriser's XML reader refuses: the C0 controls but
// tab, line feed and carriage return, and the two noncharacters U+FFFE and U+FFFF.
// eslint-disable-next-line no-control-regex
const CONTROL_CHARACTERS = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]/;

/**
 * A text of at most `max` UTF-16 code units, as every length here is counted; zod's own limit
 * counts code points, so it only describes the limit for the exported schema.
 */
export function text_up_to(max: number, options: { min?: number; trim?: boolean } = {}) {
  let schema = z.string();
  if (options.trim) schema = schema.trim();
  if (options.min !== undefined) schema = schema.min(options.min);
  return schema
    .refine((text) => text.length <= max, {
      message: `Too long: expected at most ${max} UTF-16 code units`,
    })
    .refine((text) => !CONTROL_CHARACTERS.test(text), {
      message: "文字不能包含控制字符（换行、制表符除外）",
    })
    .meta({ maxLength: max });
}

export const IdentifierSchema = z
  .string()
  .regex(/^[A-Za-z0-9_-]{1,80}$/, "ID 只能由 1–80 个字母、数字、_ 和 - 组成");
export const ColorSchema = z.string().regex(/^#[0-9a-fA-F]{6}$/, "颜色须为 # 加六位十六进制数");
const Coordinate = z.number().min(-32768).max(32768);
const Size = z.number().min(0).max(32768);
const Scale = z.number().min(0).max(20);
const Fraction = z.number().min(0).max(1);
const Rotation = z.number().min(-36000).max(36000);
const BigValue = z.number().min(-1e12).max(1e12);
const Seconds = z.number().min(0).max(SCENE_SECONDS);

export const GradientSchema = z.strictObject({
  id: IdentifierSchema,
  type: z.enum(["linear", "radial"]).default("linear"),
  x1: Fraction.default(0),
  y1: Fraction.default(0),
  x2: Fraction.default(1),
  y2: Fraction.default(1),
  stops: z
    .array(
      z.strictObject({
        offset: Fraction,
        color: ColorSchema,
        opacity: Fraction.default(1),
      }),
    )
    .min(2)
    .max(16),
});

export const SCENE_EASINGS = ["linear", "ease-in", "ease-out", "ease-in-out", "spring"] as const;
export type SceneEasing = (typeof SCENE_EASINGS)[number];

export const KeyframeValuesSchema = z
  .strictObject({
    x: Coordinate.optional(),
    y: Coordinate.optional(),
    width: Size.optional(),
    height: Size.optional(),
    rotation: Rotation.optional(),
    scale: Scale.optional(),
    scaleX: Scale.optional(),
    scaleY: Scale.optional(),
    opacity: Fraction.optional(),
    reveal: Fraction.optional(),
    value: BigValue.optional(),
  })
  .refine((values) => Object.values(values).some((value) => value !== undefined), {
    message: "关键帧需要至少一个变化属性",
  });

export const KeyframeSchema = z.strictObject({
  time: Seconds,
  easing: z.enum(SCENE_EASINGS).default("ease-out"),
  values: KeyframeValuesSchema,
});

export const ClipShapeSchema = z.strictObject({
  type: z.enum(["rect", "ellipse"]).default("rect"),
  x: Coordinate.default(0),
  y: Coordinate.default(0),
  width: z.number().min(0.1).max(32768),
  height: z.number().min(0.1).max(32768),
  radius: z.number().min(0).max(4096).default(0),
});

/** The fields every element has, whatever its type. */
const ELEMENT_FIELDS = {
  id: IdentifierSchema,
  x: Coordinate.default(0),
  y: Coordinate.default(0),
  width: Size.default(400),
  height: Size.default(200),
  rotation: Rotation.default(0),
  scale: Scale.default(1),
  scaleX: Scale.default(1),
  scaleY: Scale.default(1),
  anchorX: Fraction.default(0.5),
  anchorY: Fraction.default(0.5),
  opacity: Fraction.default(1),
  reveal: Fraction.default(1),
  start: Seconds.default(0),
  end: z.number().min(0.001).max(SCENE_SECONDS).default(SCENE_SECONDS),
  keyframes: z.array(KeyframeSchema).max(120).default([]),
  clip: ClipShapeSchema.optional(),
};

export const PaintSchema = z
  .string()
  .regex(
    /^(?:#[0-9a-fA-F]{6}|none|transparent|gradient:[A-Za-z0-9_-]+)$/,
    '颜料须为颜色、"none"、"transparent" 或 "gradient:" 加渐变 ID',
  );

const PAINT_FIELDS = {
  fill: PaintSchema.default("#d4f54a"),
  stroke: PaintSchema.default("none"),
  strokeWidth: z.number().min(0).max(200).default(0),
};

const TEXT_STYLE_FIELDS = {
  fontSize: z.number().min(8).max(1000).default(64),
  fontWeight: z.int().min(100).max(900).default(700),
  color: ColorSchema.default("#f5f4ee"),
  align: z.enum(["left", "center", "right"]).default("left"),
  lineHeight: z.number().min(0.8).max(3).default(1.2),
};

export const TextElementSchema = z.strictObject({
  ...ELEMENT_FIELDS,
  type: z.literal("text"),
  ...TEXT_STYLE_FIELDS,
  text: text_up_to(4000, { min: 1 }),
});

export const NumberElementSchema = z.strictObject({
  ...ELEMENT_FIELDS,
  type: z.literal("number"),
  ...TEXT_STYLE_FIELDS,
  value: BigValue.default(0),
  decimals: z.int().min(0).max(3).default(0),
  prefix: text_up_to(30).default(""),
  suffix: text_up_to(30).default(""),
});

export const RectElementSchema = z.strictObject({
  ...ELEMENT_FIELDS,
  type: z.literal("rect"),
  ...PAINT_FIELDS,
  radius: z.number().min(0).max(4096).default(0),
});

export const EllipseElementSchema = z.strictObject({
  ...ELEMENT_FIELDS,
  type: z.literal("ellipse"),
  ...PAINT_FIELDS,
});

const LINE_FIELDS = {
  stroke: ColorSchema.default("#d4f54a"),
  strokeWidth: z.number().min(0.1).max(200).default(4),
  arrowSize: z.number().min(1).max(300).default(20),
};

export const LineElementSchema = z.strictObject({
  ...ELEMENT_FIELDS,
  type: z.literal("line"),
  ...LINE_FIELDS,
});

export const ArrowElementSchema = z.strictObject({
  ...ELEMENT_FIELDS,
  type: z.literal("arrow"),
  ...LINE_FIELDS,
});

export const PathElementSchema = z.strictObject({
  ...ELEMENT_FIELDS,
  type: z.literal("path"),
  ...PAINT_FIELDS,
  d: text_up_to(20000, { min: 1 }).regex(
    /^[MmLlHhVvCcSsQqTtAaZz0-9eE+.,\s-]+$/,
    "路径只能包含路径命令、数字和分隔符",
  ),
  viewBox: z
    .strictObject({
      x: Coordinate.default(0),
      y: Coordinate.default(0),
      width: z.number().min(0.1).max(32768),
      height: z.number().min(0.1).max(32768),
    })
    .optional(),
});

export const ImageElementSchema = z.strictObject({
  ...ELEMENT_FIELDS,
  type: z.literal("image"),
  assetId: text_up_to(80, { min: 1 }),
  fit: z.enum(["contain", "cover"]).default("contain"),
  crop: z
    .strictObject({
      x: Fraction,
      y: Fraction,
      width: z.number().min(0.001).max(1),
      height: z.number().min(0.001).max(1),
    })
    .refine((crop) => crop.x + crop.width <= 1.00001 && crop.y + crop.height <= 1.00001, {
      message: "裁切区域超出图片边界",
    })
    .optional(),
});

export const ChartElementSchema = z.strictObject({
  ...ELEMENT_FIELDS,
  type: z.literal("chart"),
  chartType: z.enum(["bar", "line", "donut"]),
  data: z
    .array(
      z.strictObject({
        label: text_up_to(100, { min: 1 }),
        value: BigValue,
        color: ColorSchema.optional(),
      }),
    )
    .min(1)
    .max(128),
  color: ColorSchema.default("#d4f54a"),
  textColor: ColorSchema.default("#e7ebe9"),
  gridColor: ColorSchema.default("#364149"),
  fontSize: z.number().min(8).max(160).default(24),
  strokeWidth: z.number().min(1).max(40).default(5),
  minValue: BigValue.optional(),
  maxValue: BigValue.optional(),
  decimals: z.int().min(0).max(3).default(0),
  suffix: text_up_to(20).default(""),
  showValues: z.boolean().default(true),
  sequential: z.boolean().default(false),
  innerRadius: z.number().min(0).max(0.9).default(0.64),
});

const GroupFieldsSchema = z.strictObject({ ...ELEMENT_FIELDS, type: z.literal("group") });

/** The element types that hold no other elements. */
const LeafElementSchema = z.discriminatedUnion("type", [
  TextElementSchema,
  NumberElementSchema,
  RectElementSchema,
  EllipseElementSchema,
  LineElementSchema,
  ArrowElementSchema,
  PathElementSchema,
  ImageElementSchema,
  ChartElementSchema,
]);

// A group nests elements, so its type is spelled out once here to end the recursion.
export type GroupElement = z.output<typeof GroupFieldsSchema> & { children: SceneElement[] };
export type SceneElement = z.output<typeof LeafElementSchema> | GroupElement;
type GroupElementInput = z.input<typeof GroupFieldsSchema> & { children: SceneElementInput[] };
export type SceneElementInput = z.input<typeof LeafElementSchema> | GroupElementInput;

export const GroupElementSchema = GroupFieldsSchema.extend({
  get children(): z.ZodType<SceneElement[], SceneElementInput[]> {
    return z.array(SceneElementSchema).max(scene_limits.elements);
  },
});

export const SceneElementSchema: z.ZodType<SceneElement, SceneElementInput> = z.discriminatedUnion(
  "type",
  [...LeafElementSchema.options, GroupElementSchema],
);

export type Gradient = z.output<typeof GradientSchema>;
export type Keyframe = z.output<typeof KeyframeSchema>;
export type KeyframeValues = z.output<typeof KeyframeValuesSchema>;
export type ClipShape = z.output<typeof ClipShapeSchema>;
export type TextElement = z.output<typeof TextElementSchema>;
export type NumberElement = z.output<typeof NumberElementSchema>;
export type RectElement = z.output<typeof RectElementSchema>;
export type EllipseElement = z.output<typeof EllipseElementSchema>;
export type LineElement = z.output<typeof LineElementSchema>;
export type ArrowElement = z.output<typeof ArrowElementSchema>;
export type PathElement = z.output<typeof PathElementSchema>;
export type ImageElement = z.output<typeof ImageElementSchema>;
export type ChartElement = z.output<typeof ChartElementSchema>;

/** The scene's fields alone, before the rules that span the whole scene. */
const SceneFieldsSchema = z.strictObject({
  version: z.literal(1).default(1),
  name: text_up_to(120, { min: 1, trim: true }),
  width: z.int().min(16).max(4096).default(1920),
  height: z.int().min(16).max(4096).default(1080),
  background: z.union([ColorSchema, z.literal("transparent")]).default("transparent"),
  gradients: z.array(GradientSchema).max(16).default([]),
  elements: z.array(SceneElementSchema).min(1).max(scene_limits.elements),
});

/** Every element in pre-order: an element, then its children. */
export function flatten_scene_elements(elements: readonly SceneElement[]): SceneElement[] {
  const flat: SceneElement[] = [];
  const walk = (list: readonly SceneElement[]) => {
    for (const element of list) {
      flat.push(element);
      if (element.type === "group") walk(element.children);
    }
  };
  walk(elements);
  return flat;
}

/** The distinct image asset ids of a scene, in first-seen order. */
export function scene_image_ids(scene: { elements: readonly SceneElement[] }): string[] {
  const ids = new Set<string>();
  for (const element of flatten_scene_elements(scene.elements))
    if (element.type === "image") ids.add(element.assetId);
  return [...ids];
}

/**
 * The range the value axis of a bar or line chart spans: the given bounds, else zero and the
 * data's extremes; a flat range without a given top grows by one.
 */
export function chart_value_range(chart: ChartElement): { lo: number; hi: number } {
  const values = chart.data.map((point) => point.value);
  const lo = chart.minValue ?? Math.min(0, ...values);
  let hi = chart.maxValue ?? Math.max(0, ...values);
  if (hi === lo && chart.maxValue === undefined) hi = lo + 1;
  return { lo, hi };
}

/** The scene rules: every breach, each as its message. */
function scene_rule_breaches(scene: z.output<typeof SceneFieldsSchema>): string[] {
  const breaches: string[] = [];
  const gradient_ids = new Set<string>();
  for (const gradient of scene.gradients) {
    if (gradient_ids.has(gradient.id)) breaches.push("渐变 ID 重复");
    gradient_ids.add(gradient.id);
  }
  const seen = new Set<string>();
  let count = 0;
  const check_paint = (id: string, paint: string) => {
    if (paint.startsWith("gradient:") && !gradient_ids.has(paint.slice("gradient:".length)))
      breaches.push(`${id} 引用了不存在的渐变`);
  };
  const walk = (list: readonly SceneElement[], depth: number) => {
    if (depth > scene_limits.groupDepth) {
      breaches.push("元素分组最多八层");
      return;
    }
    for (const element of list) {
      count += 1;
      const id = element.id;
      if (seen.has(id)) breaches.push(`元素 ID 重复：${id}`);
      seen.add(id);
      if (element.end <= element.start) breaches.push(`${id} 的结束时间须晚于开始时间`);
      if (
        element.keyframes.some(
          (k, index) => index > 0 && k.time <= element.keyframes[index - 1].time,
        )
      )
        breaches.push(`${id} 的关键帧时间须严格递增`);
      if ("fill" in element) {
        check_paint(id, element.fill);
        check_paint(id, element.stroke);
      }
      if (element.type === "chart") breaches.push(...chart_breaches(element));
      if (element.type === "group") walk(element.children, depth + 1);
    }
  };
  walk(scene.elements, 1);
  if (count > scene_limits.elements) breaches.push("场景最多包含 128 个元素（含分组）");
  if (scene_image_ids(scene).length > scene_limits.images)
    breaches.push("场景最多引用八张不同图片");
  // Groups nested too deep were reported above; their extent is not worth measuring.
  if (breaches.length === 0) breaches.push(...extent_breaches(scene.elements, scene));
  return breaches;
}

function chart_breaches(chart: ChartElement): string[] {
  const values = chart.data.map((point) => point.value);
  if (chart.chartType === "donut") {
    const sum = values.reduce((total, value) => total + value, 0);
    return values.some((value) => value < 0) || sum <= 0 ? ["环图需要非负数据且总和大于零"] : [];
  }
  const breaches: string[] = [];
  if (chart.chartType === "line" && values.length < 2) breaches.push("折线至少需要两个数据点");
  const { lo, hi } = chart_value_range(chart);
  if (lo >= hi || values.some((value) => value < lo || value > hi))
    breaches.push(`${chart.id} 的坐标范围需要包含全部数据，且最大值大于最小值`);
  return breaches;
}

export const AnimationSceneSchema = SceneFieldsSchema.superRefine((scene, context) => {
  for (const message of scene_rule_breaches(scene)) context.addIssue({ code: "custom", message });
});

export type AnimationScene = z.output<typeof AnimationSceneSchema>;
export type AnimationSceneInput = z.input<typeof AnimationSceneSchema>;

/** A failed check of graphic parameters or of a scene, with every breach found. */
export class GraphicValidationError extends Error {
  constructor(readonly breaches: string[]) {
    super(breaches.join("\n"));
    this.name = "GraphicValidationError";
  }
}

/** The breaches of a failed parse, each naming the offending key's path when it has one. */
export function validation_breaches(error: z.ZodError): string[] {
  return error.issues.map((issue) =>
    issue.path.length > 0 ? `${issue.path.join(".")}: ${issue.message}` : issue.message,
  );
}

// Groups nested far past the allowed eight levels are refused before the schema walks them, since
// its recursive checks would run out of stack long before a scene's size limit is reached.
const DEEPEST_CHECKED = 64;

/** Fails, as the nesting rule does, for a raw scene whose groups nest far too deep to check. */
export function check_scene_nesting(value: unknown): void {
  const elements = (value as { elements?: unknown } | null)?.elements;
  const lists: [unknown, number][] = [[elements, 1]];
  while (lists.length > 0) {
    const [list, depth] = lists.pop()!;
    if (!Array.isArray(list)) continue;
    if (depth > DEEPEST_CHECKED) throw new GraphicValidationError(["元素分组最多八层"]);
    for (const element of list)
      if (typeof element === "object" && element !== null)
        lists.push([(element as { children?: unknown }).children, depth + 1]);
  }
}

/** The scene with its defaults filled in, or an error listing every breach. */
export function validate_scene(value: unknown): AnimationScene {
  check_scene_nesting(value);
  const result = AnimationSceneSchema.safeParse(value);
  if (!result.success) throw new GraphicValidationError(validation_breaches(result.error));
  return result.data;
}

/**
 * Fails for the first element, in pre-order, that starts at or after the animation's end or has
 * a keyframe later than it.
 */
export function check_scene_timing(scene: AnimationScene, duration: number): void {
  for (const element of flatten_scene_elements(scene.elements)) {
    if (element.start >= duration || element.keyframes.some((k) => k.time > duration))
      throw new Error(`${element.id} 的开始时间或关键帧超出动画时长`);
  }
}
