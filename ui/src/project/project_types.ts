// The project document's records as the page reads them. The core's documents are untyped JSON,
// so these types name the members the screens use; anything else a document carries passes
// through untouched until the timeline check drops it before a save.

export type TrackKind = "video" | "audio";
export type AssetKind = "video" | "audio" | "image";

export type Track = {
  id: string;
  name: string;
  kind: TrackKind;
  enabled: boolean;
  muted: boolean;
  /** "graphics" marks the motion-graphics lane (video tracks only). */
  role?: "graphics";
};

export type Clip = {
  id: string;
  assetId: string;
  trackId: string;
  label: string;
  /** Timeline start in seconds; the clip covers [at, at + out − in). */
  at: number;
  in: number;
  out: number;
  enabled: boolean;
  gain: number;
  x: number;
  y: number;
  scale: number;
  fadeIn?: number;
  fadeOut?: number;
};

export type Caption = {
  id: string;
  start: number;
  end: number;
  text: string;
  assetId?: string;
  trackId?: string;
  highlight?: boolean;
  highlights?: string[];
};

export type Timeline = {
  width: number;
  height: number;
  fps: number;
  tracks: Track[];
  clips: Clip[];
  captionTrackName?: string;
  captions?: Caption[];
};

export type GraphicRecord = {
  templateId?: string;
  params?: Record<string, unknown>;
  duration?: number;
  engine?: string;
  fps?: number;
  framesPath?: string;
};

export type Asset = {
  id: string;
  kind: AssetKind;
  name: string;
  path: string;
  duration: number;
  width?: number;
  height?: number;
  fps?: number;
  hasAudio?: boolean;
  size?: number;
  template?: unknown;
  graphic?: GraphicRecord;
  source?: Record<string, unknown>;
  /** The request a generated picture, video or music came from. */
  generation?: Record<string, unknown>;
};

/** The single source file of a project of the first schema. */
export type LegacyMedia = {
  path?: string;
  name?: string;
  duration?: number;
  width?: number;
  height?: number;
  fps?: number;
  hasAudio?: boolean;
  size?: number;
};

/** One entry of the first schema's cut list. */
export type LegacySegment = {
  id: string;
  label?: string;
  start: number;
  end: number;
  enabled?: boolean;
};

export type Project = {
  id: string;
  name: string;
  revision: number;
  renderRevision?: number;
  updatedAt: string;
  deletedAt?: string | null;
  assets?: Asset[];
  timeline?: Timeline;
  media?: LegacyMedia;
  segments?: LegacySegment[];
  // The undo entries. Only their number is read here (is there anything to undo?), and the
  // window sends each as an empty object: undo is made from the stored project.
  history?: unknown[];
  lastAction?: string;
};

/** What a listing holds in place of a project whose file the core cannot read: its id and the
 * reason, and `unreadable` true, which no project document has. */
export type UnreadableProject = {
  id: string;
  unreadable: true;
  error: string;
};

export function is_unreadable_project(value: unknown): value is UnreadableProject {
  return (
    value !== null &&
    typeof value === "object" &&
    (value as Record<string, unknown>).unreadable === true
  );
}
