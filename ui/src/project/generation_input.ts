// The request a paid generation sends, fitted to the model the user picked: the members a model
// does not offer are dropped and the ones it offers get a value it lists. The in-chat card and
// the image workspace share the model and quote shapes and the stored pending request key that
// makes a retry of one input re-send one key.

import { new_uuid } from "../shared/uuid";

export function is_record(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export type GenerationMediaType = "image" | "video" | "music";

/** One model of "list_generation_models"; members the page does not name pass through. */
export type GenerationModel = {
  id: string;
  name?: string;
  aspectRatios?: string[];
  resolutions?: string[];
  defaultResolution?: string;
  qualities?: string[];
  defaultQuality?: string;
  durations?: number[];
  defaultDuration?: number;
  audio?: string;
  supportsInstrumental?: boolean;
  supportsLyrics?: boolean;
  transparentBackground?: boolean;
  maxReferences?: number;
  [member: string]: unknown;
};

/** The `input` of a quote and of a submission. */
export type GenerationInput = {
  modelId?: string;
  prompt?: string;
  mediaType?: GenerationMediaType;
  aspectRatio?: string;
  imageCount?: number;
  resolution?: string;
  quality?: string;
  duration?: number;
  generateAudio?: boolean;
  instrumental?: boolean;
  lyrics?: string;
  background?: string;
  referenceIds?: string[];
};

/** A quote, with the JSON text of the input it was made for. */
export type GenerationQuote = {
  costUnits?: number;
  costCredits?: number;
  priceVersion?: string;
  inputText: string;
};

/** A request key kept until its submission answers, with the input it was made for. */
export type PendingRequest = { key: string; input: string };

export const IMAGE_ASPECT_RATIOS = ["16:9", "9:16", "1:1", "4:3", "3:4"] as const;
export const IMAGE_COUNTS = [1, 2, 3, 4] as const;

const listed = <T>(list: readonly T[] | undefined): list is readonly T[] =>
  Array.isArray(list) && list.length > 0;

/** The input's value when the list holds it, else the default when given, else the first. */
function pick<T>(value: T | undefined, list: readonly T[], fallback: T | undefined): T {
  if (value !== undefined && list.includes(value)) return value;
  return fallback !== undefined ? fallback : list[0];
}

/** Whether a model's duration is fixed by its resolution ("veo-" models outside 720p). */
export function fixed_duration(model: GenerationModel | undefined, resolution?: string): boolean {
  return model !== undefined && model.id.startsWith("veo-") && resolution !== "720p";
}

const VEO_FIXED_SECONDS = 8;

/** The input `e` fitted to model `m` for media type `t`. */
export function normalize_generation_input(
  e: GenerationInput,
  m: GenerationModel,
  t: GenerationMediaType,
): GenerationInput {
  const out: GenerationInput = { modelId: m.id, prompt: e.prompt ?? "" };
  if (t === "image") {
    out.aspectRatio = e.aspectRatio ?? "16:9";
    out.imageCount = e.imageCount ?? 1;
  } else {
    out.mediaType = t;
    if (listed(m.aspectRatios)) out.aspectRatio = pick(e.aspectRatio, m.aspectRatios, undefined);
  }
  if (listed(m.resolutions))
    out.resolution = pick(e.resolution, m.resolutions, m.defaultResolution);
  if (listed(m.qualities)) out.quality = pick(e.quality, m.qualities, m.defaultQuality);
  if (listed(m.durations)) out.duration = pick(e.duration, m.durations, m.defaultDuration);
  if (fixed_duration(m, out.resolution)) out.duration = VEO_FIXED_SECONDS;
  if (m.audio === "optional") out.generateAudio = e.generateAudio ?? true;
  if (m.supportsInstrumental) out.instrumental = e.instrumental ?? true;
  if (m.supportsLyrics) out.lyrics = e.lyrics ?? "";
  if (m.transparentBackground) out.background = e.background ?? "opaque";
  if (typeof m.maxReferences === "number" && listed(e.referenceIds))
    out.referenceIds = e.referenceIds.slice(0, m.maxReferences);
  return out;
}

/** The image input fitted to a model: resolution, quality and background as it offers them;
 * ratio, count and references stay. */
export function apply_image_model(input: GenerationInput, model: GenerationModel): GenerationInput {
  const out: GenerationInput = { ...input, modelId: model.id };
  if (listed(model.resolutions))
    out.resolution = pick(input.resolution, model.resolutions, model.defaultResolution);
  else delete out.resolution;
  if (listed(model.qualities))
    out.quality = pick(input.quality, model.qualities, model.defaultQuality);
  else delete out.quality;
  if (!model.transparentBackground) delete out.background;
  return out;
}

/** A job that is still on its way. */
export function is_active_generation(job: { status?: string }): boolean {
  return job.status === "pending" || job.status === "processing" || job.status === "submitting";
}

/** The models of a "list_generation_models" reply and whether generation is available. */
export function read_models(reply: unknown): { models: GenerationModel[]; enabled: boolean } {
  const record = is_record(reply) ? reply : {};
  const list: unknown[] = Array.isArray(record.models) ? record.models : [];
  const models = list.filter(
    (model): model is GenerationModel => is_record(model) && typeof model.id === "string",
  );
  return { models, enabled: record.enabled === true };
}

/** The quote of a reply, tagged with the input text it was made for. */
export function read_quote(reply: unknown, input_text: string): GenerationQuote {
  const record = is_record(reply) ? reply : {};
  const quote: GenerationQuote = { inputText: input_text };
  if (typeof record.costUnits === "number") quote.costUnits = record.costUnits;
  if (typeof record.costCredits === "number") quote.costCredits = record.costCredits;
  if (typeof record.priceVersion === "string") quote.priceVersion = record.priceVersion;
  return quote;
}

export function read_pending(value: unknown): PendingRequest | undefined {
  return is_record(value) && typeof value.key === "string" && typeof value.input === "string"
    ? { key: value.key, input: value.input }
    : undefined;
}

/** A fresh request key for the input of that JSON text. */
export function new_pending(input_text: string): PendingRequest {
  const key = typeof crypto.randomUUID === "function" ? crypto.randomUUID() : new_uuid();
  return { key, input: input_text };
}

export const QUOTE_TOOLS: Record<GenerationMediaType, string> = {
  image: "quote_image_generation",
  video: "quote_video_generation",
  music: "quote_music_generation",
};

export const GENERATE_TOOLS: Record<GenerationMediaType, string> = {
  image: "generate_image",
  video: "generate_video",
  music: "generate_music",
};

/** Reads a stored JSON object; a missing or unreadable entry is {}. */
export function read_stored(key: string): Record<string, unknown> {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(key) ?? "{}");
    return is_record(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

/** Stores a JSON object; a full or refused store is ignored. */
export function write_stored(key: string, value: Record<string, unknown>): void {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // The state lives on in memory; only a reload would lose it.
  }
}
