// The cover records as the page holds them: one size variant of a project's cover, its
// typography sub-records and decorations, and the group of size variants the screens edit.
// Absent optional members stay absent; what an absence means is the layout's business.

export type TextAlign = "left" | "center" | "right";

/** A fixed box in canvas pixels that a text is laid out in. */
export type TextFrame = { x: number; y: number; width: number; align: TextAlign };

export type Shadow = {
  enabled: boolean;
  color: string;
  opacity: number;
  x: number;
  y: number;
  blur: number;
};

export type SubtitleStyle = {
  fontFamily: string;
  fontSize: number;
  color: string;
  rotation: number;
  paper: boolean;
  gap: number;
  x: number;
  y: number;
  frame?: TextFrame;
  letterSpacing?: number;
  lineHeight?: number;
  fillOpacity?: number;
  strokeColor?: string;
  strokeWidth?: number;
  shadow?: Shadow;
};

export type DecorationKind = "sun" | "underline";

export type Decoration = {
  id: string;
  kind: DecorationKind | string;
  x: number;
  y: number;
  width: number;
  rotation: number;
  visible: boolean;
};

/** Where the picture behind a cover comes from; the core checks and loads it. */
export type CoverBackground = { kind: string } & Record<string, unknown>;

export type Cover = {
  width: number;
  height: number;
  title: string;
  subtitle: string;
  template: string;
  position: string;
  fontSize: number;
  color: string;
  strokeColor?: string;
  textX?: number;
  textY?: number;
  fontFamily?: string;
  letterSpacing?: number;
  lineHeight?: number;
  rotation?: number;
  strokeWidth?: number;
  shadowDepth?: number;
  textFrame?: TextFrame;
  fillOpacity?: number;
  shadow?: Shadow;
  subtitleStyle?: SubtitleStyle;
  decorations?: Decoration[];
  shade: number;
  zoom: number;
  offsetX: number;
  offsetY: number;
  background: CoverBackground | null;
};

/** A change of some members of a cover; the workspace applies it on top. */
export type CoverPatch = Partial<Cover>;

/** A project's covers as the screens hold them: the size being edited and one cover per size key,
 * in the order the sizes were added. */
export type CoverGroup = { activeSize: string; variants: Record<string, Cover> };

/** What the cover screens read of a project. */
export type CoverProject = {
  name: string;
  cover?: Cover | null;
  coverGroup?: { activeSize: string; variants: Record<string, Cover> } | null;
};
