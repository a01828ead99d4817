// The program monitor's drawing of motion graphics: one frame of an MG asset at a time into its
// clip, or of a template's demo content. The player knows nothing of templates; the root hands it
// this component, so that the player's folder stays free of the drawings.

import { memo } from "react";

import { asset_media_url } from "../bridge/media_url";
import { use_language } from "../i18n/language";
import { translate_ui } from "../i18n/translate";
import type { Asset } from "../project/project_types";
import type { ImageSource } from "./drawing_context";
import {
  resolve_graphic_params,
  template_sample_patch,
  type GraphicParams,
} from "./graphic_params";
import { MotionGraphicRenderer } from "./MotionGraphicRenderer";

const DEFAULT_FPS = 30;
const DEFAULT_SECONDS = 5;

/** The images of a project a graphic may show: every image asset that is no graphic itself. */
export function project_image_sources(
  projectId: string,
  assets: readonly Asset[],
): Record<string, ImageSource> {
  const sources: Record<string, ImageSource> = {};
  for (const asset of assets) {
    if (asset.kind !== "image" || asset.graphic) continue;
    sources[asset.id] = {
      url: asset_media_url(projectId, asset.id),
      width: asset.width ?? 0,
      height: asset.height ?? 0,
    };
  }
  return sources;
}

/** The address of the image a graphic's parameters name, when the project has that image. */
export function graphic_image_url(
  projectId: string,
  assets: readonly Asset[],
  params: GraphicParams,
): string | undefined {
  const id = params.imageAssetId;
  if (!id) return undefined;
  const found = assets.find((asset) => asset.id === id && asset.kind === "image" && !asset.graphic);
  return found ? asset_media_url(projectId, found.id) : undefined;
}

/** Whether the parameters need the image map besides the main image. */
export function needs_image_sources(params: GraphicParams): boolean {
  return params.scene !== undefined || params.secondImageAssetId !== "";
}

function resolved(template_id: string, patch: unknown): GraphicParams | undefined {
  try {
    return resolve_graphic_params(template_id, patch);
  } catch {
    return undefined;
  }
}

export type GraphicPictureProps = {
  projectId?: string;
  /** The project's assets, for the images a graphic shows. */
  assets: readonly Asset[];
  /** The MG asset drawn; without one, the demo of `template`. */
  asset?: Asset;
  template?: { id: string; duration: number };
  /** Seconds into the graphic. */
  time: number;
  /** The picture size of a template demo (an asset uses its own). */
  width: number;
  height: number;
};

/** One frame of a motion graphic, or nothing when its parameters do not resolve. */
export const GraphicPicture = memo(function GraphicPicture(props: GraphicPictureProps) {
  const { asset, template, assets, projectId, time } = props;
  const language = use_language();
  if (asset) {
    const graphic = asset.graphic;
    const template_id = graphic?.templateId;
    if (!template_id) return null;
    const params = resolved(template_id, graphic?.params ?? {});
    if (!params) return null;
    const fps = graphic?.fps || asset.fps || DEFAULT_FPS;
    return (
      <MotionGraphicRenderer
        templateId={template_id}
        params={params}
        frame={Math.floor(time * fps)}
        fps={fps}
        width={asset.width || props.width}
        height={asset.height || props.height}
        duration={graphic?.duration ?? DEFAULT_SECONDS}
        uid={`layer-${asset.id}`}
        label={translate_ui("{0} · 动画预览", [params.text])}
        imageUrl={projectId ? graphic_image_url(projectId, assets, params) : undefined}
        imageSources={
          projectId && needs_image_sources(params)
            ? project_image_sources(projectId, assets)
            : undefined
        }
      />
    );
  }
  if (!template) return null;
  const params = resolved(template.id, template_sample_patch(template.id, language));
  if (!params) return null;
  return (
    <MotionGraphicRenderer
      templateId={template.id}
      params={params}
      frame={Math.floor(time * DEFAULT_FPS)}
      fps={DEFAULT_FPS}
      width={props.width}
      height={props.height}
      duration={template.duration}
      uid={`demo-${template.id}`}
      label={translate_ui("{0} · 动画预览", [params.text])}
    />
  );
});
