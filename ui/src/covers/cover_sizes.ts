// The sizes a project's cover comes in: the preset sizes, size keys and custom sizes, the cover a
// project starts with, copying a cover to another size, and a project's group of size variants.

import type { Cover, CoverGroup, CoverProject, Shadow, TextFrame } from "./cover_types";
import { subtitle_style_of } from "./text_layout";
import { typography_preset } from "./typography_presets";

export type CoverSize = { width: number; height: number };
export type CoverSizePreset = CoverSize & { label: string; use: string };

export const COVER_SIZE_PRESETS: readonly CoverSizePreset[] = [
  { label: "16:9", width: 1920, height: 1080, use: "横版视频封面" },
  { label: "9:16", width: 1080, height: 1920, use: "竖屏视频封面" },
  { label: "1:1", width: 1080, height: 1080, use: "方形图文封面" },
  { label: "3:4", width: 1080, height: 1440, use: "竖版图文封面" },
  { label: "4:3", width: 1440, height: 1080, use: "横版图文封面" },
  { label: "4:5", width: 1080, height: 1350, use: "竖版图文封面" },
  { label: "2:3", width: 1080, height: 1620, use: "长图封面" },
  { label: "21:9", width: 2520, height: 1080, use: "宽屏封面" },
];

export const MAX_COVER_SIZES = 8;
export const MIN_COVER_SIDE = 320;
export const MAX_COVER_SIDE = 2560;
export const CUSTOM_SIZE_USE = "自定义";

/** The name of a project that has not been named. */
const UNNAMED_PROJECT = "未命名项目";

/** The size of a key "<width>:<height>" with whole sides from 320 to 2560, or none. */
export function parse_cover_size(key: string): CoverSize | null {
  const match = /^(\d+):(\d+)$/.exec(key);
  if (!match) return null;
  const width = Number(match[1]);
  const height = Number(match[2]);
  const fits = (side: number) => side >= MIN_COVER_SIDE && side <= MAX_COVER_SIDE;
  return fits(width) && fits(height) ? { width, height } : null;
}

export function size_key(size: CoverSize): string {
  return `${size.width}:${size.height}`;
}

export function preset_of(key: string): CoverSizePreset | undefined {
  return COVER_SIZE_PRESETS.find((preset) => size_key(preset) === key);
}

/** A preset's label, else the key as "<width> × <height>". */
export function size_label(key: string): string {
  return preset_of(key)?.label ?? key.replace(":", " × ");
}

/** What a size is for: the preset's use, else "自定义". */
export function size_use(key: string): string {
  return preset_of(key)?.use ?? CUSTOM_SIZE_USE;
}

/** The cover of a project that has none: a 3:4 cover titled with the project's name, in the
 * "cream" template. */
export function default_cover(project: Pick<CoverProject, "name">): Cover {
  const base: Cover = {
    width: 1080,
    height: 1440,
    title: project.name === UNNAMED_PROJECT ? "" : project.name,
    subtitle: "",
    template: "cream",
    position: "top",
    fontSize: 210,
    color: "#fff5cd",
    strokeColor: "#352414",
    textX: 0,
    textY: 0,
    shade: 0.08,
    zoom: 1,
    offsetX: 0,
    offsetY: 0,
    background: null,
  };
  return { ...base, ...typography_preset("cream") };
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

function scale_frame(frame: TextFrame, sx: number, sy: number): TextFrame {
  return { ...frame, x: frame.x * sx, y: frame.y * sy, width: Math.max(16, frame.width * sx) };
}

function scale_shadow(shadow: Shadow, sx: number, sy: number): Shadow {
  return {
    ...shadow,
    x: clamp(shadow.x * sx, -256, 256),
    y: clamp(shadow.y * sy, -256, 256),
    blur: Math.min(128, shadow.blur * sx),
  };
}

/** A copy of the cover at another size: pixel lengths scale with the canvas (the title and
 * subtitle sizes within their limits); fractions of the canvas, colours and texts stay. */
export function rescale_cover(cover: Cover, width: number, height: number): Cover {
  const sx = width / cover.width;
  const sy = height / cover.height;
  const copy = structuredClone(cover);
  const style = structuredClone(subtitle_style_of(cover));
  const result: Cover = {
    ...copy,
    width,
    height,
    fontSize: clamp(Math.round(cover.fontSize * sx), 24, 360),
    subtitleStyle: {
      ...style,
      fontSize: clamp(Math.round(style.fontSize * sx), 16, 360),
      ...(style.frame && { frame: scale_frame(style.frame, sx, sy) }),
      ...(style.shadow && { shadow: scale_shadow(style.shadow, sx, sy) }),
    },
  };
  if (copy.textFrame) result.textFrame = scale_frame(copy.textFrame, sx, sy);
  if (copy.shadow) result.shadow = scale_shadow(copy.shadow, sx, sy);
  return result;
}

/** The project's cover group; a project with a single cover, or none, has a group of one. */
export function cover_group_of(project: CoverProject): CoverGroup {
  if (project.coverGroup)
    return {
      activeSize: project.coverGroup.activeSize,
      variants: structuredClone(project.coverGroup.variants),
    };
  const cover = project.cover ? structuredClone(project.cover) : default_cover(project);
  const key = size_key(cover);
  return { activeSize: key, variants: { [key]: cover } };
}

function sorted(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(sorted);
  if (value !== null && typeof value === "object")
    return Object.fromEntries(
      Object.keys(value)
        .sort()
        .map((key) => [key, sorted((value as Record<string, unknown>)[key])]),
    );
  return value;
}

/** A text equal for two groups exactly when their variants hold the same covers; the order of
 * members and the active size do not count. */
export function group_compare_key(group: CoverGroup): string {
  return JSON.stringify(sorted({ variants: group.variants }));
}
