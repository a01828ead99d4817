// The four cover fonts the page draws covers with, registered under families of their own, and
// the measurer that the layout reads text widths from. The faces are the ones the core renders
// covers with, so that a width measured here is the width of the exported picture.

/** Font key -> the family registered in the page and its file under covers/. */
export const COVER_FONT_FAMILIES = {
  sans: { family: "VTCoverSans", file: "covers/sans.woff2" },
  bobo: { family: "VTCoverBobo", file: "covers/bobo.woff2" },
  wenkai: { family: "VTCoverWenkai", file: "covers/wenkai.woff2" },
  serif: { family: "VTCoverSerif", file: "covers/serif.woff2" },
} as const;

/** The emoji face that every cover family falls back to for the characters it lacks, as
 * in the core's cover font set. */
export const COVER_EMOJI_FONT = { family: "VTCoverEmoji", file: "covers/emoji.woff2" } as const;

export type CoverFontKey = keyof typeof COVER_FONT_FAMILIES;

/** The families of a font key, its own followed by the emoji face; an unknown key draws in the
 * sans family, as the core does. */
export function cover_font_family(key: string): string {
  const own = Object.hasOwn(COVER_FONT_FAMILIES, key)
    ? COVER_FONT_FAMILIES[key as CoverFontKey].family
    : COVER_FONT_FAMILIES.sans.family;
  return `${own}, ${COVER_EMOJI_FONT.family}`;
}

/** The font of cover text: always bold, in the key's family. */
export function cover_font(key: string, size: number): string {
  return `700 ${size}px ${cover_font_family(key)}`;
}

let loading: Promise<void> | null = null;

/** Loads the four faces and the emoji face into the page, all at once. Later calls share the first one's promise;
 * after a failure the next call tries again. Each face is declared at weight 700, the weight all
 * cover text is drawn at, so that the browser never makes a bold of its own from it. */
export function load_cover_fonts(): Promise<void> {
  if (loading) return loading;
  const faces = [...Object.values(COVER_FONT_FAMILIES), COVER_EMOJI_FONT];
  const started = Promise.all(
    faces.map(async ({ family, file }) => {
      const face = new FontFace(family, `url("./${file}")`, { weight: "700" });
      document.fonts.add(await face.load());
    }),
  ).then(() => undefined);
  loading = started;
  started.catch(() => {
    if (loading === started) loading = null;
  });
  return started;
}

/** Width in pixels of `text` in the font of `key` at `size`, with `tracking` em between
 * characters. */
export type TextMeasure = (text: string, key: string, size: number, tracking: number) => number;

/** The width of a character is measured once per font (bold, at 100 px, divided by 100); a text
 * is its characters (code points) summed, plus the tracking between them, times the size. Make
 * a new measurer when the fonts have finished loading: widths cached before measured a fallback. */
export function make_text_measurer(): TextMeasure {
  const context = document.createElement("canvas").getContext("2d");
  const cache = new Map<string, number>();
  const advance = (key: string, character: string) => {
    const cache_key = `${key}\u0000${character}`;
    let width = cache.get(cache_key);
    if (width === undefined) {
      if (context) {
        context.font = cover_font(key, 100);
        width = context.measureText(character).width / 100;
      } else {
        width = 0.55;
      }
      cache.set(cache_key, width);
    }
    return width;
  };
  return (text, key, size, tracking) => {
    let sum = 0;
    let count = 0;
    for (const character of text) {
      sum += advance(key, character);
      count += 1;
    }
    return (sum + tracking * Math.max(0, count - 1)) * size;
  };
}
