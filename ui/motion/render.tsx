// The motion engine: `node render.mjs REQUEST.json` draws a template or a custom scene with the
// page's own renderers and rasterises the frames with resvg. The request's mode selects the work:
// "poster" prints the poster answer, "frames" writes every frame with a manifest and a thumbnail
// (printing one progress line per frame), "still" writes one thumbnail, "edit-scene" prints an
// edited scene. A failure prints only its message, as the last line of standard error, and exits 1.

import { existsSync, readdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { availableParallelism } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { isMainThread, parentPort, Worker, workerData } from "node:worker_threads";
import { crc32, deflateSync } from "node:zlib";

import { type RenderedImage, Resvg, type ResvgRenderOptions } from "@resvg/resvg-js";
import * as z from "zod";

import {
  CUSTOM_SCENE_ID,
  merge_graphic_params,
  resolve_graphic_params,
  template_by_id,
  type GraphicParams,
} from "../src/graphics/graphic_params";
import { motion_graphic_markup } from "../src/graphics/MotionGraphicRenderer";
import {
  check_scene_timing,
  GraphicValidationError,
  validate_scene,
} from "../src/graphics/scene_schema";

/** Raised whenever any drawing's output changes, so that cached frames are made again. */
export const RENDER_VERSION = 3;

const DEFAULT_FPS = 30;
const DEFAULT_WIDTH = 1920;
const DEFAULT_HEIGHT = 1080;
const POSTER_SECONDS = 2.3;
const THUMBNAIL_LONGER_SIDE = 480;
const MAX_WORKERS = 4;
// Each frame's pixels and picture lie outside the JavaScript heap, held by small objects that
// only a collection lets go: with a small young generation a worker collects them every few
// frames instead of letting hundreds of megabytes pile up between collections. Where node exposes
// the collector (the program runs the engine so), a worker also collects its young generation
// after every frame, so that little more than the frame it draws is held.
const WORKER_YOUNG_GENERATION_MB = 2;
/** The longest one frame may take to draw; a scene that needs more is too complex to render. */
export const FRAME_TIME_LIMIT_MS = 60_000;
// The Chinese faces hold only what Inter lacks (see the build), so a text without a family is set
// in Inter and its Chinese runs in the Chinese face, as every drawing's own family list asks.
const DEFAULT_FONT_FAMILY = "Inter";
const UID = "mg";

type ImageSources = Record<string, { url: string; width: number; height: number }>;

/** The request file as the program writes it; members may be null where it has no value. */
type RenderInput = {
  mode?: unknown;
  templateId?: unknown;
  params?: unknown;
  width?: unknown;
  height?: unknown;
  fps?: unknown;
  duration?: unknown;
  seconds?: unknown;
  outputDir?: unknown;
  imageUrl?: unknown;
  imageSources?: unknown;
  scene?: unknown;
  edit?: unknown;
};

/** Everything one frame needs, resolved once and handed to every worker. */
type Job = {
  templateId: string;
  params: GraphicParams;
  width: number;
  height: number;
  fps: number;
  duration: number;
  frameCount: number;
  imageUrl?: string;
  imageSources?: ImageSources;
};

class EngineError extends Error {}

// The engine's answers reach the user inside Chinese sentences: the schema's own wording of a
// breach ("Too big: expected number to be <=1.4") must be Chinese too.
z.config(z.locales.zhCN());

function positive_number(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : fallback;
}

function whole_size(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isInteger(value) && value > 0 ? value : fallback;
}

function text_member(input: RenderInput, key: keyof RenderInput): string {
  const value = input[key];
  if (typeof value !== "string" || value === "") throw new EngineError(`请求缺少 ${key}`);
  return value;
}

/** Frames of an animation: at least one, and enough to cover its whole length. */
export function frame_count(duration: number, fps: number): number {
  // A product such as 2.2 × 30 lands a hair above its whole value; it still means 66 frames.
  return Math.max(1, Math.ceil(duration * fps - 1e-9));
}

function frame_at(seconds: number, job: Job): number {
  return Math.min(job.frameCount - 1, Math.max(0, Math.floor(seconds * job.fps + 1e-9)));
}

export function resolve_job(input: RenderInput): Job {
  const templateId = text_member(input, "templateId");
  const template = template_by_id(templateId);
  const params = resolve_graphic_params(templateId, input.params ?? {});
  const fps = positive_number(input.fps, DEFAULT_FPS);
  const duration = positive_number(input.duration, template.duration);
  if (templateId === CUSTOM_SCENE_ID && params.scene) check_scene_timing(params.scene, duration);
  return {
    templateId,
    params,
    width: whole_size(input.width, DEFAULT_WIDTH),
    height: whole_size(input.height, DEFAULT_HEIGHT),
    fps,
    duration,
    frameCount: frame_count(duration, fps),
    imageUrl: typeof input.imageUrl === "string" ? input.imageUrl : undefined,
    imageSources:
      typeof input.imageSources === "object" && input.imageSources !== null
        ? (input.imageSources as ImageSources)
        : undefined,
  };
}

export function frame_markup(job: Job, frame: number): string {
  return motion_graphic_markup({
    templateId: job.templateId,
    params: job.params,
    frame,
    fps: job.fps,
    width: job.width,
    height: job.height,
    duration: job.duration,
    uid: UID,
    imageUrl: job.imageUrl,
    imageSources: job.imageSources,
  });
}

const here = path.dirname(fileURLToPath(import.meta.url));

/** The page's faces, as resvg reads them: no system font takes part, so every machine agrees. */
export function font_options(folder = path.join(here, "fonts")): ResvgRenderOptions["font"] {
  // The regular faces first: where resvg has to take a character from another face than the
  // text's, it takes the first face that has it, whatever the weight.
  const heavier = (name: string) => (/(Medium|SemiBold|Bold|Black)/.test(name) ? 1 : 0);
  const fontFiles = existsSync(folder)
    ? readdirSync(folder)
        .filter((name) => /\.(ttf|otf)$/i.test(name))
        .sort((a, b) => heavier(a) - heavier(b) || a.localeCompare(b))
        .map((name) => path.join(folder, name))
    : [];
  return { loadSystemFonts: false, fontFiles, defaultFontFamily: DEFAULT_FONT_FAMILY };
}

/** The weight of the static face a browser would pick for `weight` among those of the page's
 * faces (every hundred from 400 to 900): above 500 the next heavier, from 400 to 500 the lighter,
 * below 400 the regular. resvg draws any weight between the hundreds in the regular face. */
export function face_weight(weight: number): number {
  if (weight > 500) return Math.min(900, Math.ceil(weight / 100) * 100);
  if (weight === 500) return 500;
  return 400;
}

// Chinese, Japanese and Korean characters and their punctuation, which the Latin face lacks.
const CJK_RUN =
  /[\u2e80-\u9fff\ua960-\ua97f\uac00-\ud7ff\uf900-\ufaff\ufe30-\ufe4f\uff00-\uffef]+/g;
const CJK_FAMILY = "Noto Sans SC";

/** The markup as resvg must be given it to draw what a browser draws: weights between the
 * hundreds moved to the face a browser would use, and the Chinese characters of every text set in
 * the Chinese face. A browser takes each character the first face lacks from the next face of the
 * list, in the text's weight; resvg takes a character the text's face lacks from the first
 * installed face that has it, whatever the text's weight. */
export function markup_for_resvg(svg: string): string {
  let depth = 0;
  return svg.replace(/<[^>]*>|[^<]+/g, (token) => {
    if (token.startsWith("<")) {
      if (/^<text[\s>]/.test(token)) depth += 1;
      else if (token.startsWith("</text")) depth = Math.max(0, depth - 1);
      return token.replace(
        /(\sfont-weight=")(\d+(?:\.\d+)?)"/g,
        (_, name: string, value: string) => `${name}${face_weight(Number(value))}"`,
      );
    }
    if (depth === 0) return token;
    return token.replace(CJK_RUN, (run) => `<tspan font-family="${CJK_FAMILY}">${run}</tspan>`);
  });
}

// Properties that a text takes from the elements around it and that shape or paint its glyphs.
// The elements around a text keep everything else (place, opacity, clipping) in the frame itself.
const INHERITED_TEXT_PROPERTIES = new Set([
  "fill",
  "fill-opacity",
  "fill-rule",
  "stroke",
  "stroke-width",
  "stroke-opacity",
  "stroke-linecap",
  "stroke-linejoin",
  "stroke-miterlimit",
  "stroke-dasharray",
  "stroke-dashoffset",
  "paint-order",
  "font",
  "font-family",
  "font-size",
  "font-weight",
  "font-style",
  "font-variant",
  "font-stretch",
  "font-kerning",
  "font-feature-settings",
  "font-variation-settings",
  "letter-spacing",
  "word-spacing",
  "text-anchor",
  "text-decoration",
  "dominant-baseline",
  "direction",
  "writing-mode",
  "unicode-bidi",
  "visibility",
  "text-rendering",
  "shape-rendering",
  "color",
  "lang",
  "xml:lang",
  "xml:space",
  "white-space",
]);
// Elements whose texts may become groups of outlines (inside the document's own root): a clip
// path or mask takes shapes only. A nested viewport without a view box of its own (as wipes
// use to clip) keeps the user space of its parent, so it may hold outlines too.
const OUTLINE_PARENTS = new Set(["g", "a", "svg"]);
// The outlines are written with the values of paint properties left out where they are the
// initial ones; set here, they cannot be taken instead from the elements around the text.
const OUTLINE_GROUP =
  '<g fill-opacity="1" fill-rule="nonzero" stroke-opacity="1" stroke-width="1" ' +
  'stroke-linecap="butt" stroke-linejoin="miter" stroke-miterlimit="4" ' +
  'stroke-dasharray="none" stroke-dashoffset="0" paint-order="normal">';
const OUTLINE_ID = "text-outline-";
const TAG_ATTRIBUTE = /([^\s=]+)\s*=\s*("[^"]*"|'[^']*')/g;

function tag_name(tag: string): string {
  return /^<\/?([^\s/>]+)/.exec(tag)?.[1] ?? "";
}

/** The attributes of an element around a text that the text inherits, as markup; null when one
 * of them refers to another element, whose outlines would not be the text's alone. */
function inherited_attributes(tag: string): string | null {
  let kept = "";
  for (const [, name, quoted] of tag.matchAll(TAG_ATTRIBUTE)) {
    const value = quoted.slice(1, -1);
    if (name === "style") {
      const declarations = value
        .split(";")
        .map((declaration) => declaration.trim())
        .filter((declaration) =>
          INHERITED_TEXT_PROPERTIES.has(declaration.split(":")[0].trim().toLowerCase()),
        );
      if (declarations.length === 0) continue;
      if (declarations.some((declaration) => declaration.includes("url("))) return null;
      kept += ` style="${declarations.join(";")}"`;
    } else if (INHERITED_TEXT_PROPERTIES.has(name)) {
      if (value.includes("url(")) return null;
      kept += ` ${name}=${quoted}`;
    }
  }
  return kept;
}

type Placement = { start: number; end: number; key: string; element: string; context: string };

/**
 * The texts of a render's frames as outlines, each laid out once: a frame's texts are looked up
 * by their markup and what they inherit, the new ones laid out together (the only time the font
 * files are read), and the frame drawn with outlines in their place, so that drawing it needs no
 * font. A text that refers to other elements (a gradient, a path), or sits in a clip path or
 * mask, stays a text and is laid out with its frame.
 */
export class TextOutlines {
  private readonly outlines: Map<string, string | null>;

  /** `known`: outlines laid out before, as `known()` of another gives them. */
  constructor(
    private readonly font: ResvgRenderOptions["font"],
    known?: Map<string, string | null>,
  ) {
    this.outlines = new Map(known);
  }

  /** Every text laid out so far and its outlines (null for one that stays a text). */
  known(): Map<string, string | null> {
    return this.outlines;
  }

  /** The markup (as `markup_for_resvg` gives it) with the texts it can draw as outlines. */
  apply(svg: string): string {
    if (/<style[\s>]/.test(svg)) return svg;
    const root = /^<svg[^>]*>/.exec(svg)?.[0];
    const viewBox = root && /\sviewBox="([^"]*)"/.exec(root)?.[1];
    const size = viewBox
      ?.trim()
      .split(/[\s,]+/)
      .map(Number);
    if (!size || size.length !== 4 || !size.every(Number.isFinite)) return svg;

    const placements: Placement[] = [];
    const open: { name: string; inherited: string | null; scaled: boolean }[] = [];
    const tokens = /<[^>]*>|[^<]+/g;
    for (let match = tokens.exec(svg); match; match = tokens.exec(svg)) {
      const token = match[0];
      if (!token.startsWith("<") || token.startsWith("<!") || token.startsWith("<?")) continue;
      if (token.startsWith("</")) {
        open.pop();
        continue;
      }
      const name = tag_name(token);
      if (name === "text" && !token.endsWith("/>")) {
        const close = svg.indexOf("</text>", match.index);
        if (close < 0) return svg;
        const end = close + "</text>".length;
        const element = svg.slice(match.index, end);
        tokens.lastIndex = end;
        const outside = open.every((parent, depth) =>
          depth === 0
            ? parent.name === "svg"
            : OUTLINE_PARENTS.has(parent.name) && !(parent.scaled || element.includes("%")),
        );
        const inherited = open.map((parent) => parent.inherited);
        if (
          !outside ||
          inherited.some((attributes) => attributes === null) ||
          /url\(|href|<textPath/.test(element)
        )
          continue;
        const context = inherited.map((attributes) => `<g${attributes}>`).join("");
        placements.push({
          start: match.index,
          end,
          key: `${context}\n${element}`,
          element,
          context,
        });
        continue;
      }
      if (!token.endsWith("/>"))
        open.push({
          name,
          inherited: inherited_attributes(token),
          scaled: name === "svg" && /\sviewBox=/.test(token),
        });
    }

    this.lay_out(
      placements.filter((placement) => !this.outlines.has(placement.key)),
      viewBox!,
      size,
    );
    let result = "";
    let from = 0;
    for (const placement of placements) {
      const outline = this.outlines.get(placement.key);
      if (outline == null) continue;
      result += svg.slice(from, placement.start) + outline;
      from = placement.end;
    }
    return result + svg.slice(from);
  }

  /** Lays the texts out in one document and keeps each one's outlines. */
  private lay_out(texts: Placement[], viewBox: string, size: number[]): void {
    const fresh = [...new Map(texts.map((text) => [text.key, text])).values()];
    if (fresh.length === 0) return;
    const body = fresh
      .map(
        (text, index) =>
          `<g id="${OUTLINE_ID}${index}">${text.context}${text.element}${"</g>".repeat(
            (text.context.match(/<g/g) ?? []).length,
          )}</g>`,
      )
      .join("");
    const document = `<svg xmlns="http://www.w3.org/2000/svg" width="${size[2]}" height="${size[3]}" viewBox="${viewBox}">${body}</svg>`;
    let laid: Map<number, string>;
    try {
      laid = outline_groups(new Resvg(document, { font: this.font }).toString());
    } catch {
      laid = new Map();
    }
    fresh.forEach((text, index) => {
      const inner = laid.get(index);
      this.outlines.set(
        text.key,
        inner === undefined || /url\(|href/.test(inner) ? null : `${OUTLINE_GROUP}${inner}</g>`,
      );
    });
  }
}

/** The content of each outline group of a laid-out document, by its number. */
function outline_groups(svg: string): Map<number, string> {
  const groups = new Map<number, string>();
  const tags = /<[^>]*>/g;
  let depth = 0;
  let current: { index: number; start: number; depth: number } | null = null;
  for (let match = tags.exec(svg); match; match = tags.exec(svg)) {
    const tag = match[0];
    if (tag.startsWith("<?") || tag.startsWith("<!")) continue;
    if (tag.startsWith("</")) {
      depth -= 1;
      if (current && depth === current.depth) {
        groups.set(current.index, svg.slice(current.start, match.index));
        current = null;
      }
      continue;
    }
    const id = new RegExp(`^<g id="${OUTLINE_ID}(\\d+)"`).exec(tag);
    if (id && !current) {
      if (tag.endsWith("/>")) groups.set(Number(id[1]), "");
      else current = { index: Number(id[1]), start: match.index + tag.length, depth };
    }
    if (!tag.endsWith("/>")) depth += 1;
  }
  return groups;
}

/** One picture as RGBA PNG, `width` pixels wide (the height follows the drawing's shape). With
 * `outlines`, the texts are drawn from those a render has laid out already. */
export function rasterise(
  svg: string,
  width: number,
  font: ResvgRenderOptions["font"],
  outlines?: TextOutlines,
): Buffer {
  const markup = outlines ? outlines.apply(markup_for_resvg(svg)) : markup_for_resvg(svg);
  // A frame whose texts are all outlines reads no font file.
  const fonts = /<text[\s>]/.test(markup) ? font : { ...font, fontFiles: [] };
  const resvg = new Resvg(markup, { font: fonts, fitTo: { mode: "width", value: width } });
  return png_of(resvg.render());
}

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

function png_chunk(type: string, data: Buffer): Buffer {
  const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// The rows of the last picture written, kept for the next one of the same size: a frame's worth
// of fresh memory every frame costs the kernel more than the copy.
let last_rows: Buffer | undefined;

function png_rows(size: number): Buffer {
  if (last_rows?.length !== size) last_rows = Buffer.alloc(size);
  return last_rows;
}

/** The picture as an 8-bit RGBA PNG of the same pixels that resvg's own writer gives, compressed
 * lightly: resvg's writer spends more time than the drawing on every frame. */
function png_of(image: RenderedImage): Buffer {
  const { width, height } = image;
  // resvg keeps its pixels with the colour multiplied by the alpha; a PNG holds them apart.
  const pixels = image.pixels;
  const stride = width * 4;
  const rows = png_rows((stride + 1) * height);
  for (let y = 0; y < height; y++) {
    rows[y * (stride + 1)] = 0; // no filter
    const row = y * (stride + 1) + 1;
    pixels.copy(rows, row, y * stride, (y + 1) * stride);
    for (let alpha = row + 3; alpha < row + stride; alpha += 4) {
      const a = rows[alpha];
      if (a === 255 || a === 0) continue;
      for (let c = alpha - 3; c < alpha; c++) rows[c] = Math.floor((rows[c] * 255) / a + 0.5);
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits a channel
  header[9] = 6; // RGBA
  return Buffer.concat([
    PNG_SIGNATURE,
    png_chunk("IHDR", header),
    png_chunk("IDAT", deflateSync(rows, { level: 1 })),
    png_chunk("IEND", Buffer.alloc(0)),
  ]);
}

/**
 * Where a custom scene lies in the job's picture when its shape differs from the picture's, in
 * the picture's units; none when it fills the picture.
 */
export function letterbox(
  job: Job,
): { x: number; y: number; width: number; height: number } | undefined {
  const scene = job.templateId === CUSTOM_SCENE_ID ? job.params.scene : undefined;
  if (!scene || job.width * scene.height === job.height * scene.width) return undefined;
  const scale = Math.min(job.width / scene.width, job.height / scene.height);
  const width = scene.width * scale;
  const height = scene.height * scale;
  return { x: (job.width - width) / 2, y: (job.height - height) / 2, width, height };
}

/**
 * One frame as RGBA PNG, `width` pixels wide. A letterboxed scene is drawn alone at its own
 * shape, where the picture's edges cut it off, and then placed on the picture: a scene clipped to
 * its place inside a larger picture puts every translucent group of it inside a clip layer, and
 * the rasteriser fails on nested layers there.
 */
export function frame_png(
  job: Job,
  frame: number,
  width: number,
  font: ResvgRenderOptions["font"],
  outlines?: TextOutlines,
): Buffer {
  const box = letterbox(job);
  if (!box) return rasterise(frame_markup(job, frame), width, font, outlines);
  const scale = width / job.width;
  const alone_width = Math.max(1, Math.round(box.width * scale));
  const background = job.params.scene!.background;
  const bars =
    background === "transparent"
      ? ""
      : `<rect width="${job.width}" height="${job.height}" fill="${background}"/>`;
  // A scene less than a pixel thin shows nothing but its background.
  const shown =
    (box.height * alone_width) / box.width < 1
      ? ""
      : `<image x="${box.x}" y="${box.y}" width="${box.width}" height="${box.height}" ` +
        `preserveAspectRatio="none" href="data:image/png;base64,${rasterise(
          frame_markup({ ...job, width: box.width, height: box.height }, frame),
          alone_width,
          font,
          outlines,
        ).toString("base64")}"/>`;
  const placed =
    `<svg xmlns="http://www.w3.org/2000/svg" width="${job.width}" height="${job.height}" ` +
    `viewBox="0 0 ${job.width} ${job.height}">${bars}${shown}</svg>`;
  return rasterise(placed, width, font);
}

/** Writes a file so that it appears only complete: a killed run leaves no half picture. */
function write_whole(file: string, bytes: Buffer | string): void {
  const partial = `${file}.partial-${process.pid}`;
  writeFileSync(partial, bytes);
  renameSync(partial, file);
}

function frame_file(outputDir: string, frame: number): string {
  return path.join(outputDir, `frame-${String(frame).padStart(6, "0")}.png`);
}

function thumbnail_width(job: Job): number {
  const longer = Math.max(job.width, job.height);
  const scale = Math.min(1, THUMBNAIL_LONGER_SIDE / longer);
  return Math.max(1, Math.round(job.width * scale));
}

type FrameRequest = { frame: number } | { stop: true };
type FrameReply = { frame: number } | { error: string };

/** Worker side: renders the frames it is sent, one at a time. */
function serve_frames(): void {
  const { job, outputDir, known } = workerData as {
    job: Job;
    outputDir: string;
    known: Map<string, string | null>;
  };
  const font = font_options();
  // A worker's frames share the outlines laid out before the render and those it lays out
  // itself: each text is laid out once.
  const outlines = new TextOutlines(font, known);
  parentPort!.on("message", (request: FrameRequest) => {
    if ("stop" in request) {
      parentPort!.close();
      return;
    }
    let reply: FrameReply;
    try {
      write_whole(
        frame_file(outputDir, request.frame),
        frame_png(job, request.frame, job.width, font, outlines),
      );
      // The young generation only: that lets the frame's objects go in a few milliseconds, where
      // a full collection after every frame doubled a render's processor time.
      globalThis.gc?.({ type: "minor" });
      reply = { frame: request.frame };
    } catch (error) {
      reply = { error: message_of(error) };
    }
    parentPort!.postMessage(reply);
  });
}

/** The texts of the render's first, poster and last frames, laid out before its workers start:
 * where a graphic's texts stay the same, no worker lays out a text or reads a font file. */
function outlines_before_render(job: Job): Map<string, string | null> {
  const outlines = new TextOutlines(font_options());
  const poster = frame_at(Math.min(POSTER_SECONDS, job.duration / 2), job);
  try {
    for (const frame of new Set([0, poster, job.frameCount - 1]))
      outlines.apply(markup_for_resvg(frame_markup(job, frame)));
  } catch {
    // A frame that cannot be drawn fails in its worker, with its number.
  }
  return outlines.known();
}

export function pool_size(frameCount: number, requested?: number): number {
  const cores = requested ?? Math.min(MAX_WORKERS, availableParallelism());
  return Math.max(1, Math.min(MAX_WORKERS, cores, frameCount));
}

/**
 * Renders frames [0, frameCount) on a pool of worker threads, calling `done` for each finished
 * frame in frame order (frames finished early wait for their predecessors).
 */
export function render_frames(
  job: Job,
  outputDir: string,
  done: (frame: number) => void,
  workers = pool_size(job.frameCount),
  frameTimeLimit = FRAME_TIME_LIMIT_MS,
): Promise<void> {
  return new Promise((resolve, reject) => {
    let next = 0;
    let reported = 0;
    let failed = false;
    const finished = new Set<number>();
    const pool: Worker[] = [];
    const released = new Set<Worker>();
    const timers = new Map<Worker, ReturnType<typeof setTimeout>>();
    const stop_all = () => {
      timers.forEach((timer) => clearTimeout(timer));
      timers.clear();
      pool.forEach((worker) => void worker.terminate());
    };
    const fail = (message: string) => {
      if (failed) return;
      failed = true;
      stop_all();
      reject(new EngineError(message));
    };
    const feed = (worker: Worker) => {
      if (next < job.frameCount) {
        const frame = next++;
        timers.set(
          worker,
          setTimeout(
            () =>
              fail(
                `第 ${frame + 1} 帧绘制超过 ${Math.round(frameTimeLimit / 1000)} 秒，场景过于复杂，请简化后重试`,
              ),
            frameTimeLimit,
          ),
        );
        worker.postMessage({ frame } satisfies FrameRequest);
      } else {
        released.add(worker);
        worker.postMessage({ stop: true } satisfies FrameRequest);
      }
    };
    const known = outlines_before_render(job);
    for (let i = 0; i < workers; i++) {
      const worker = new Worker(fileURLToPath(import.meta.url), {
        workerData: { job, outputDir, known },
        resourceLimits: { maxYoungGenerationSizeMb: WORKER_YOUNG_GENERATION_MB },
      });
      pool.push(worker);
      worker.on("message", (reply: FrameReply) => {
        clearTimeout(timers.get(worker));
        timers.delete(worker);
        if (failed) return;
        if ("error" in reply) return fail(reply.error);
        finished.add(reply.frame);
        while (finished.delete(reported)) done(reported++);
        if (reported === job.frameCount) {
          stop_all();
          resolve();
        } else feed(worker);
      });
      worker.on("error", (error) => fail(message_of(error)));
      // A worker that ends on its own before the last frame would leave the run waiting.
      worker.on("exit", () => {
        if (!released.has(worker) && reported < job.frameCount) fail("渲染线程意外退出");
      });
      feed(worker);
    }
  });
}

function output_dir(input: RenderInput): string {
  const folder = text_member(input, "outputDir");
  if (!existsSync(folder)) throw new EngineError(`输出目录不存在：${folder}`);
  return folder;
}

function poster(input: RenderInput): void {
  const job = resolve_job(input);
  const frame = frame_at(Math.min(POSTER_SECONDS, job.duration / 2), job);
  const answer = {
    svg: frame_markup(job, frame),
    params: input.params ?? null,
    fps: job.fps,
    frameCount: job.frameCount,
    renderVersion: RENDER_VERSION,
    width: job.width,
    height: job.height,
    duration: job.duration,
  };
  process.stdout.write(JSON.stringify(answer));
}

async function frames(input: RenderInput): Promise<void> {
  const job = resolve_job(input);
  const folder = output_dir(input);
  const progress: string[] = [];
  const flush = () => {
    if (progress.length > 0) process.stdout.write(progress.splice(0).join(""));
  };
  await render_frames(job, folder, (frame) => {
    progress.push(`out_time_us=${Math.round(((frame + 1) / job.fps) * 1e6)}\n`);
    flush();
  });
  const font = font_options();
  const posterFrame = frame_at(Math.min(POSTER_SECONDS, job.duration / 2), job);
  write_whole(
    path.join(folder, "thumbnail.png"),
    frame_png(job, posterFrame, thumbnail_width(job), font),
  );
  const manifest = {
    templateId: job.templateId,
    params: input.params ?? null,
    fps: job.fps,
    frameCount: job.frameCount,
    renderVersion: RENDER_VERSION,
    width: job.width,
    height: job.height,
    duration: job.duration,
  };
  write_whole(path.join(folder, "manifest.json"), JSON.stringify(manifest, null, 2));
}

function still(input: RenderInput): void {
  const job = resolve_job(input);
  const folder = output_dir(input);
  const seconds = typeof input.seconds === "number" && input.seconds >= 0 ? input.seconds : 0;
  const png = frame_png(job, frame_at(seconds, job), job.width, font_options());
  write_whole(path.join(folder, "thumbnail.png"), png);
}

type Operation =
  | { op: "add"; element: unknown; parentId?: string; index?: number }
  | { op: "update"; id: string; patch: unknown }
  | { op: "remove"; id: string };

type RawElement = Record<string, unknown> & { id?: unknown; children?: unknown };

function is_object(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The element list holding the element of that id, and its place there, searched depth-first. */
function locate(elements: RawElement[], id: string): { list: RawElement[]; index: number } | null {
  for (let index = 0; index < elements.length; index++) {
    const element = elements[index];
    if (element.id === id) return { list: elements, index };
    if (Array.isArray(element.children)) {
      const found = locate(element.children as RawElement[], id);
      if (found) return found;
    }
  }
  return null;
}

/**
 * Applies a scene edit: the scene patch merges into the scene's own members, then each operation
 * in order. The result must be a valid scene that fits the animation's length.
 */
export function edit_scene(scene: unknown, edit: unknown, duration: number): unknown {
  if (!is_object(edit)) throw new EngineError("需要场景修改或元素操作");
  const operations = edit.operations ?? [];
  if (!Array.isArray(operations)) throw new EngineError("operations 须为数组");
  if (edit.scenePatch === undefined && operations.length === 0)
    throw new EngineError("需要场景修改或元素操作");
  let result = structuredClone(is_object(scene) ? scene : {}) as Record<string, unknown>;
  if (edit.scenePatch !== undefined) {
    if (!is_object(edit.scenePatch)) throw new EngineError("scenePatch 须为对象");
    const allowed = new Set(["name", "width", "height", "background", "gradients"]);
    for (const key of Object.keys(edit.scenePatch))
      if (!allowed.has(key)) throw new EngineError(`scenePatch 不能修改 ${key}`);
    result = merge_graphic_params(result, edit.scenePatch) as Record<string, unknown>;
  }
  if (!Array.isArray(result.elements)) result.elements = [];
  const top = result.elements as RawElement[];
  for (const operation of operations as Operation[]) {
    if (!is_object(operation)) throw new EngineError("元素操作须为对象");
    if (operation.op === "add") {
      if (!is_object(operation.element)) throw new EngineError("add 需要 element 对象");
      let list = top;
      if (operation.parentId !== undefined) {
        const parent = locate(top, String(operation.parentId));
        if (!parent) throw new EngineError(`找不到父元素 ${operation.parentId}`);
        const group = parent.list[parent.index];
        if (group.type !== "group") throw new EngineError(`${operation.parentId} 不是分组`);
        if (!Array.isArray(group.children)) group.children = [];
        list = group.children as RawElement[];
      }
      const index =
        typeof operation.index === "number" && Number.isInteger(operation.index)
          ? Math.min(Math.max(0, operation.index), list.length)
          : list.length;
      list.splice(index, 0, structuredClone(operation.element) as RawElement);
    } else if (operation.op === "update" || operation.op === "remove") {
      const found = locate(top, String(operation.id));
      if (!found) throw new EngineError(`找不到元素 ${operation.id}`);
      if (operation.op === "remove") found.list.splice(found.index, 1);
      else {
        if (!is_object(operation.patch)) throw new EngineError("update 需要 patch 对象");
        found.list[found.index] = merge_graphic_params(
          found.list[found.index],
          operation.patch,
        ) as RawElement;
      }
    } else throw new EngineError(`未知元素操作 ${String((operation as { op?: unknown }).op)}`);
  }
  check_scene_timing(validate_scene(result), duration);
  return result;
}

function edit(input: RenderInput): void {
  const duration = positive_number(input.duration, Number.NaN);
  if (Number.isNaN(duration)) throw new EngineError("缺少动画时长");
  process.stdout.write(JSON.stringify(edit_scene(input.scene, input.edit, duration)));
}

function message_of(error: unknown): string {
  if (error instanceof GraphicValidationError) return error.breaches.join("；");
  if (error instanceof Error) return error.message.replaceAll("\n", "；");
  return String(error);
}

async function main(): Promise<void> {
  const file = process.argv[2];
  if (!file) throw new EngineError("用法：node render.mjs 请求文件.json");
  let input: RenderInput;
  try {
    input = JSON.parse(readFileSync(file, "utf8")) as RenderInput;
  } catch (error) {
    throw new EngineError(`无法读取请求文件：${message_of(error)}`);
  }
  if (!is_object(input)) throw new EngineError("请求文件须为 JSON 对象");
  switch (input.mode) {
    case "poster":
      return poster(input);
    case "frames":
      return frames(input);
    case "still":
      return still(input);
    case "edit-scene":
      return edit(input);
    default:
      throw new EngineError(`未知模式：${String(input.mode)}`);
  }
}

if (!isMainThread) serve_frames();
else if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url))
  main().catch((error: unknown) => {
    process.stderr.write(`${message_of(error)}\n`);
    process.exitCode = 1;
  });
