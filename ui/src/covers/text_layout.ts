// The automatic layout of a cover's title and subtitle: lines broken by measured width, the
// title shrunk until the block fits, the block placed by the cover's position, and a frame for
// each text. It is the same arithmetic the core lays a cover out with before it renders it, so
// that the page shows what the export draws.

import type { TextMeasure } from "./cover_fonts";
import type { Cover, CoverPatch, SubtitleStyle, TextAlign, TextFrame } from "./cover_types";

const SHRINK_FLOOR = 24;
const FIRST_FIT_FLOOR = 0.2;
const BLOCK_SHARE = 0.7;

const CENTERED_TEMPLATES = new Set(["bold", "cream", "neon", "retro"]);

export type CoverTextLayout = {
  font: string;
  tracking: number;
  lineHeight: number;
  stroke: number;
  depth: number;
  size: number;
  subSize: number;
  title: string[];
  subtitles: string[];
  sub: SubtitleStyle;
  subTracking: number;
  subLineHeight: number;
  titleH: number;
  subH: number;
  block: number;
  top: number;
  x: number;
  pad: number;
  centered: boolean;
  titleW: number;
  subW: number;
  subY: number;
  titleFrame: TextFrame;
  subtitleFrame: TextFrame;
};

/** The cover's subtitle style, or the one a cover without a style gets from its title size. */
export function subtitle_style_of(cover: Cover): SubtitleStyle {
  return (
    cover.subtitleStyle ?? {
      fontFamily: "sans",
      fontSize: Math.max(16, Math.round(cover.fontSize * 0.38)),
      color: "#ffffff",
      rotation: 0,
      paper: false,
      gap: 0.3,
      x: 0,
      y: 0,
    }
  );
}

/** The title's font key: its own, else the template's. */
export function title_font(cover: Cover): string {
  if (cover.fontFamily) return cover.fontFamily;
  if (cover.template === "handwritten") return "wenkai";
  if (cover.template === "editorial") return "serif";
  return "sans";
}

/** A character of a script written without spaces between words (CJK ideographs, kana, hangul,
 * full-width forms): a line may end before or after any of them. */
function is_unspaced_script(character: string): boolean {
  const code = character.codePointAt(0) ?? 0;
  return (
    (code >= 0x2e80 && code <= 0x9fff) ||
    (code >= 0xac00 && code <= 0xd7af) ||
    (code >= 0xf900 && code <= 0xfaff) ||
    (code >= 0xfe30 && code <= 0xfe4f) ||
    (code >= 0xff00 && code <= 0xffef) ||
    (code >= 0x20000 && code <= 0x3ffff)
  );
}

/** A line may end after a space, or before or after a character of a script without spaces. */
function may_break_between(before: string, after: string): boolean {
  return before === " " || is_unspaced_script(before) || is_unspaced_script(after);
}

/** `text` broken at its line breaks, then wherever the line so far would grow wider than `width`:
 * at the last space that fits, which the break drops with the spaces around it, or beside a CJK
 * character; by character only within a word longer than the line. The first character of a
 * line always stays on it, and the last piece of every source line is kept, even when empty. The
 * core breaks cover text the same way, measuring the same sums. */
export function break_lines(
  text: string,
  key: string,
  size: number,
  tracking: number,
  width: number,
  measure: TextMeasure,
): string[] {
  const lines: string[] = [];
  for (const source of text.split("\n")) {
    const characters = Array.from(source);
    // The current line is characters [begin, i).
    let begin = 0;
    let wrapped = false;
    const line = (end: number) => characters.slice(begin, end).join("");
    const too_wide_with = (i: number) =>
      measure(line(i) + characters[i], key, size, tracking) > width;
    // A line ended by a break shows none of the spaces it ends with.
    const end_line = (end: number) => {
      let last = end;
      while (last > begin && characters[last - 1] === " ") last -= 1;
      lines.push(line(last));
    };
    for (let i = 0; i < characters.length; i += 1) {
      const character = characters[i];
      // The spaces that a break leaves at the start of the next line are dropped with the break.
      if (wrapped && begin === i && character === " ") {
        begin = i + 1;
        continue;
      }
      if (i > begin && too_wide_with(i)) {
        if (character === " ") {
          end_line(i);
          begin = i + 1;
          wrapped = true;
          continue;
        }
        // The line ends at its last place to break that has text before it; a line without one
        // is a word longer than the line, which breaks before this character.
        let cut = i;
        if (!may_break_between(characters[i - 1], character)) {
          let text_before = false;
          for (let k = begin + 1; k < i; k += 1) {
            text_before = text_before || characters[k - 1] !== " ";
            if (text_before && may_break_between(characters[k - 1], characters[k])) cut = k;
          }
        }
        end_line(cut);
        begin = cut;
        while (begin < i && characters[begin] === " ") begin += 1;
        wrapped = true;
        // The start of a word carried down may still leave no room for this character: the word
        // is longer than a line.
        if (i > begin && too_wide_with(i)) {
          end_line(i);
          begin = i;
        }
      }
    }
    lines.push(line(characters.length));
  }
  return lines;
}

/** The largest measured width of `lines`, at least `floor`; widths that are not numbers are
 * ignored. */
function widest(
  lines: string[],
  key: string,
  size: number,
  tracking: number,
  floor: number,
  measure: TextMeasure,
): number {
  let largest = floor;
  for (const line of lines) {
    const width = measure(line, key, size, tracking);
    if (!Number.isNaN(width)) largest = Math.max(largest, width);
  }
  return largest;
}

export function layout_cover_text(cover: Cover, measure: TextMeasure): CoverTextLayout {
  const W = cover.width;
  const H = cover.height;
  const font = title_font(cover);
  const tracking = cover.letterSpacing ?? 0;
  const lineHeight = cover.lineHeight ?? (cover.template === "cream" ? 1.04 : 1.18);
  const stroke =
    cover.strokeWidth ??
    (cover.template === "cream" ? 0.095 : cover.template === "bold" ? 0.045 : 0);
  const depth = cover.shadowDepth ?? (cover.template === "cream" ? 0.045 : 0);
  const sub = subtitle_style_of(cover);
  const subTracking = sub.letterSpacing ?? 0;
  const subLineHeight = sub.lineHeight ?? 1.35;

  const pad = W * 0.075;
  const available = W - 2 * pad;
  const manual = cover.textFrame !== undefined || sub.frame !== undefined;
  let size = cover.fontSize;

  if (!manual && cover.title.includes("\n")) {
    const largest = widest(cover.title.split("\n"), font, size, tracking, 0, measure);
    const room = available - 2 * size * stroke;
    if (largest > room) size *= Math.max(FIRST_FIT_FLOOR, room / largest);
  }

  const title_width = () =>
    Math.max(1, cover.textFrame ? cover.textFrame.width : available - 2 * size * stroke);
  const subtitle_width = Math.max(1, sub.frame ? sub.frame.width : available - W * 0.04);
  let subSize = sub.fontSize;
  const break_title = () => break_lines(cover.title, font, size, tracking, title_width(), measure);
  const break_subtitle = () =>
    cover.subtitle === ""
      ? []
      : break_lines(cover.subtitle, sub.fontFamily, subSize, subTracking, subtitle_width, measure);
  let title = break_title();
  let subtitles = break_subtitle();

  // The gap counts here even without a subtitle.
  const needed = () =>
    title.length * size * lineHeight + size * sub.gap + subtitles.length * subSize * subLineHeight;
  while (!manual && needed() > H * BLOCK_SHARE && size > SHRINK_FLOOR) {
    size -= 1;
    subSize = Math.max(16, (sub.fontSize * size) / cover.fontSize);
    title = break_title();
    subtitles = break_subtitle();
  }

  const titleH = title.length * size * lineHeight;
  const subH = subtitles.length * subSize * subLineHeight;
  const block = titleH + (subtitles.length > 0 ? size * sub.gap + subH : 0);
  const preferred =
    cover.position === "top"
      ? H * 0.08
      : cover.position === "center"
        ? (H - block) / 2
        : H * 0.9 - block;
  const edge = size * stroke;
  const top = Math.max(edge, Math.min(preferred, Math.max(edge, H - block - edge)));

  const centered = CENTERED_TEMPLATES.has(cover.template);
  const x = centered ? W / 2 : pad;
  const titleW = widest(title, font, size, tracking, 1, measure);
  const subW = widest(subtitles, sub.fontFamily, subSize, subTracking, 1, measure);
  const align: TextAlign = centered ? "center" : "left";
  const titleFrame = cover.textFrame ?? {
    x: (centered ? x - titleW / 2 : x) + (cover.textX ?? 0) * W,
    y: top + (cover.textY ?? 0) * H,
    width: titleW,
    align,
  };
  const subY = top + titleH + size * sub.gap;
  const subtitleFrame = sub.frame ?? {
    x: (centered ? x - subW / 2 : x) + sub.x * W,
    y: subY + sub.y * H,
    width: subW,
    align,
  };
  return {
    font,
    tracking,
    lineHeight,
    stroke,
    depth,
    size,
    subSize,
    title,
    subtitles,
    sub,
    subTracking,
    subLineHeight,
    titleH,
    subH,
    block,
    top,
    x,
    pad,
    centered,
    titleW,
    subW,
    subY,
    titleFrame,
    subtitleFrame,
  };
}

/** The patch every manual adjustment starts from: the automatic layout written down as explicit
 * frames (a little wider than the lines, so that they do not wrap again) and rounded sizes. */
export function freeze_text_frames(cover: Cover, layout: CoverTextLayout): CoverPatch {
  return {
    fontSize: Math.round(layout.size),
    textFrame: cover.textFrame ?? {
      ...layout.titleFrame,
      width: Math.max(16, layout.titleFrame.width + 0.5),
    },
    subtitleStyle: {
      ...layout.sub,
      fontSize: Math.round(layout.subSize),
      frame: layout.sub.frame ?? {
        ...layout.subtitleFrame,
        width: Math.max(layout.subtitleFrame.width + 0.5, layout.subSize),
      },
    },
  };
}

/** The x every line of a frame is anchored at: its left edge, centre or right edge. */
export function frame_anchor_x(frame: TextFrame): number {
  if (frame.align === "center") return frame.x + frame.width / 2;
  if (frame.align === "right") return frame.x + frame.width;
  return frame.x;
}

/** The SVG text anchor of an alignment. */
export function text_anchor(align: string): "start" | "middle" | "end" {
  if (align === "center") return "middle";
  if (align === "right") return "end";
  return "start";
}
