// The resolved parameter document as the drawings read it. Callers resolve it from a template's
// defaults and the stored patch before drawing; the drawings never fill a default themselves.

export type Easing = "smooth" | "snappy" | "cubic" | "linear";
export type Entrance = "slide" | "reveal" | "scale" | "typewriter" | "none";

export interface MotionSettings {
  entrance: Entrance;
  easing: Easing;
  direction: "up" | "down" | "left" | "right";
  enterDuration: number;
  exitDuration: number;
  delay: number;
  stagger: number;
  distance: number;
  counterDuration: number;
}

export interface GraphicItem {
  label: string;
  detail: string;
  value: number;
  checked: boolean;
}

export interface GraphicOverlay {
  id: string;
  type: "text" | "badge" | "line" | "arrow" | "circle";
  text: string;
  x: number;
  y: number;
  width: number;
  height: number;
  color: string;
  fontSize: number;
  start: number;
  end: number;
}

export interface GraphicParams {
  text: string;
  subtitle: string;
  accent: string;
  theme: "editorial" | "studio" | "tech";
  mode: "overlay" | "full";
  placement: "auto" | "left" | "center" | "right";
  fontScale: number;
  radius: number;
  source: string;
  imageAssetId: string;
  secondImageAssetId: string;
  value: number;
  from: number;
  prefix: string;
  suffix: string;
  decimals: number;
  items: GraphicItem[];
  motion: MotionSettings;
  overlays: GraphicOverlay[];
  scene?: unknown;
}
