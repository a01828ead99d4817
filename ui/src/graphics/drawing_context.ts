// What every drawing routine receives for one frame: the resolved parameters, the frame and the
// logical canvas (1200 units wide, `height` units high).

import type { ReactNode } from "react";

import type { SceneImageSource } from "./CustomSceneRenderer";
import type { GraphicParams } from "./graphic_params";

export type ImageSource = SceneImageSource;

export interface DrawContext {
  templateId: string;
  params: GraphicParams;
  frame: number;
  fps: number;
  /** The logical height H of the canvas; the width is always 1200. */
  height: number;
  duration: number;
  uid: string;
  imageUrl?: string;
  imageSources?: Record<string, ImageSource>;
}

export const CANVAS_WIDTH = 1200;

/**
 * A family template's frame: its own full-frame background, which stays where it is, and its
 * content, which the renderer moves by the placement.
 */
export interface FamilyDrawing {
  background: ReactNode;
  content: ReactNode;
}

export function is_portrait(height: number): boolean {
  return height > CANVAS_WIDTH;
}
