// The strip of assets a generation task or a motion-graphic panel produced, each with a preview
// and a button that adds it to the timeline.

import { Plus } from "lucide-react";

import { translate_ui } from "../i18n/translate";
import { asset_media_url } from "../bridge/media_url";
import type { Asset } from "../project/project_types";

export function AssetResultList({
  project,
  ids,
  onPreview,
  onAdd,
  busy,
}: {
  project: { id: string; assets?: Asset[] };
  ids: readonly string[];
  onPreview: (assetId: string) => void;
  onAdd: (assetId: string) => void;
  busy: boolean;
}) {
  const by_id = new Map((project.assets ?? []).map((asset) => [asset.id, asset]));
  const found = ids.flatMap((id) => {
    const asset = by_id.get(id);
    return asset ? [asset] : [];
  });
  if (found.length === 0) return null;
  return (
    <ul className="asset-results">
      {found.map((asset) => (
        <li key={asset.id}>
          <button
            type="button"
            className="asset-result-preview"
            aria-label={translate_ui("预览 {0}", [asset.name])}
            onClick={() => onPreview(asset.id)}
          >
            <img src={asset_media_url(project.id, asset.id, "thumbnail")} alt={asset.name} />
          </button>
          <span className="asset-result-name" title={asset.name}>
            {asset.name}
          </span>
          <button type="button" disabled={busy} onClick={() => onAdd(asset.id)}>
            <Plus size={14} />
            {translate_ui("加入时间轴")}
          </button>
        </li>
      ))}
    </ul>
  );
}
