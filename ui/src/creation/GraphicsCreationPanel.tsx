// The motion-graphics creation panel: the project's animations, each with a way to hand it to the
// assistant for refining, and the request to create a new one. The assistant's creation tabs do
// not offer it in this release; it is kept ready for when they do.

import { ArrowRight, Clapperboard } from "lucide-react";

import { translate_ui } from "../i18n/translate";
import type { Project } from "../project/project_types";
import { Button } from "../shared/button";
import { AssetResultList } from "./AssetResultList";

/** A task handed to the assistant to refine one animation. */
export type GraphicTask = {
  id: string;
  title: string;
  kind: "graphics";
  state: "done";
  status: "done";
  createdAt: string;
  assetIds: string[];
};

export function GraphicsCreationPanel({
  project,
  onCreate,
  onRefine,
  onPreview,
  onAdd,
  busy,
}: {
  project?: Project;
  onCreate: () => void;
  onRefine: (task: GraphicTask) => void;
  onPreview: (assetId: string) => void;
  onAdd: (assetId: string) => void;
  busy: boolean;
}) {
  const graphics = (project?.assets ?? []).filter((asset) => asset.graphic);
  return (
    <section className="graphics-creation">
      <h3>{translate_ui("MG 动画")}</h3>
      <p>{translate_ui("让助手创建标题、图表和讲解动画。")}</p>
      <Button type="button" disabled={!project || busy} onClick={onCreate}>
        <Clapperboard size={14} />
        {translate_ui("让助手创建动画")}
        <ArrowRight size={14} />
      </Button>
      {project && graphics.length > 0 ? (
        graphics.map((asset) => (
          <div key={asset.id} className="graphics-creation-item">
            <AssetResultList
              project={project}
              ids={[asset.id]}
              onPreview={onPreview}
              onAdd={onAdd}
              busy={busy}
            />
            <Button
              variant="outline"
              size="sm"
              type="button"
              disabled={busy}
              onClick={() =>
                onRefine({
                  id: asset.id,
                  title: asset.name,
                  kind: "graphics",
                  state: "done",
                  status: "done",
                  createdAt: "",
                  assetIds: [asset.id],
                })
              }
            >
              {translate_ui("交给助手完善")}
            </Button>
          </div>
        ))
      ) : (
        <p className="graphics-creation-empty">
          <Clapperboard size={20} />
          {translate_ui("创建的动画会显示在这里，并加入我的素材。")}
        </p>
      )}
    </section>
  );
}
