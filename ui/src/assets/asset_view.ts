// What the asset bin and the details dialog show of an asset, apart from drawing it.

import { translate_ui } from "../i18n/translate";
import { format_clock } from "../shared/clock";
import { project_timeline_view } from "../project/project_view";
import type { Asset, Project } from "../project/project_types";

/** A motion graphic without its own length lasts this long. */
export const DEFAULT_GRAPHIC_SECONDS = 5;

/** The context menu keeps this far from the window's right and bottom edges. */
export const MENU_EDGE_X = 200;
export const MENU_EDGE_Y = 190;

export type AssetStock = {
  provider: string;
  author?: string;
  sourcePage?: string;
  authorPage?: string;
  attribution?: string;
  attributionRequired?: boolean;
  licenseUrl?: string;
};

function text_member(record: Record<string, unknown>, name: string): string | undefined {
  const value = record[name];
  return typeof value === "string" && value !== "" ? value : undefined;
}

// The libraries as the rest of the program names them; the stored source keeps the id.
const STOCK_PROVIDER_NAMES: Readonly<Record<string, string>> = {
  openverse: "Openverse",
  pexels: "Pexels",
  pixabay: "Pixabay",
  unsplash: "Unsplash",
  freesound: "Freesound",
};

/** A stock library's name from its id; an id the program does not know is shown as it is. */
export function stock_provider_name(provider: string): string {
  return Object.hasOwn(STOCK_PROVIDER_NAMES, provider) ? STOCK_PROVIDER_NAMES[provider] : provider;
}

/** The stock source of an asset, when it names a provider, with the provider's name. */
export function asset_stock(asset: Asset): AssetStock | undefined {
  const source = asset.source;
  if (!source || typeof source !== "object") return undefined;
  const provider = text_member(source, "provider");
  if (!provider) return undefined;
  return {
    provider: stock_provider_name(provider),
    author: text_member(source, "author"),
    sourcePage: text_member(source, "sourcePage"),
    authorPage: text_member(source, "authorPage"),
    attribution: text_member(source, "attribution"),
    attributionRequired: source.attributionRequired === true,
    licenseUrl: text_member(source, "licenseUrl"),
  };
}

export type AssetGeneration = {
  prompt?: string;
  model?: string;
  /** "agent": asked for in an assistant chat; "manual": by the user in a creation tab. */
  origin: "agent" | "manual";
};

/** What a generated asset keeps of its request, when it came from one. */
export function asset_generation(asset: Asset): AssetGeneration | undefined {
  const generation = asset.generation;
  if (!generation || typeof generation !== "object") return undefined;
  return {
    prompt: text_member(generation, "prompt"),
    model: text_member(generation, "model"),
    origin: generation.origin === "agent" ? "agent" : "manual",
  };
}

export function graphic_seconds(asset: Asset): number {
  return asset.graphic?.duration ?? DEFAULT_GRAPHIC_SECONDS;
}

/** A still title: an image drawn from a text template. */
export function is_still_title(asset: Asset): boolean {
  return !asset.graphic && asset.template !== undefined && asset.template !== null;
}

export function asset_type_label(asset: Asset): string {
  if (asset.graphic) return translate_ui("MG 动画");
  if (is_still_title(asset)) return translate_ui("文字画面");
  if (asset.kind === "video") return translate_ui("视频");
  if (asset.kind === "audio") return translate_ui("音频");
  return translate_ui("图片");
}

export function asset_duration_label(asset: Asset): string {
  if (asset.graphic) return format_clock(graphic_seconds(asset));
  if (asset.kind === "image") return translate_ui("静态图片");
  return format_clock(asset.duration);
}

/** A file's size: whole bytes below a kilobyte, else kilobytes or megabytes with one decimal,
 * so that a small file does not read as empty. */
export function format_megabytes(bytes: number | undefined): string {
  const size = bytes ?? 0;
  if (size < 1024) return `${size} B`;
  if (size < 1024 * 1024) return `${(size / 1024).toFixed(1)} KB`;
  return `${(size / 1024 / 1024).toFixed(1)} MB`;
}

export function clip_references(project: Project | undefined, asset_id: string): number {
  if (!project) return 0;
  return project_timeline_view(project).timeline.clips.filter((clip) => clip.assetId === asset_id)
    .length;
}

/** The menu's corner: at the pointer, but never nearer the right and bottom edges than the
 * margins (nor off the left or top). */
export function clamp_menu_position(
  x: number,
  y: number,
  width: number,
  height: number,
): { x: number; y: number } {
  return {
    x: Math.max(0, Math.min(x, width - MENU_EDGE_X)),
    y: Math.max(0, Math.min(y, height - MENU_EDGE_Y)),
  };
}

/** Assets whose name contains the search text, whatever its case. */
export function matching_assets(assets: readonly Asset[], search: string): Asset[] {
  const needle = search.toLowerCase();
  return assets.filter((asset) => asset.name.toLowerCase().includes(needle));
}

/** Only web pages are handed to the system's opener: a link from a project's stock record must not
 * launch a local file or another program's address scheme. */
export function is_web_address(url: string | undefined): url is string {
  return url !== undefined && /^https?:\/\/[^\s]+$/i.test(url);
}
