// The typography each cover template brings. The table is the file the core embeds as well, so
// that a template looks the same in the page and in the exported picture.

import type { Decoration, SubtitleStyle } from "./cover_types";
import presets from "./typography_presets.json";

export type TypographyPreset = {
  fontSize: number;
  fontFamily: string;
  color: string;
  strokeColor: string;
  letterSpacing: number;
  lineHeight: number;
  rotation: number;
  strokeWidth: number;
  shadowDepth: number;
  subtitleStyle: SubtitleStyle;
  decorations: Decoration[];
  textY?: number;
};

/** Template name -> its preset, in the order cream, handwritten, editorial, bold, neon, retro. */
export const TYPOGRAPHY_PRESETS: Readonly<Record<string, TypographyPreset>> = presets;

/** A deep copy of a template's preset, or none for a template without one. */
export function typography_preset(template: string): TypographyPreset | undefined {
  const preset = Object.hasOwn(TYPOGRAPHY_PRESETS, template)
    ? TYPOGRAPHY_PRESETS[template]
    : undefined;
  return preset && structuredClone(preset);
}
