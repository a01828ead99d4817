// The assistant panel put together with the pieces it shares with the other creation screens:
// the creation tabs as its header and the project tasks drawer, both over the project's task list
// (the agent-started renders of the last refresh and the project's generation jobs).

import { memo } from "react";

import {
  AssistantPanel,
  type AssistantPanelProps,
  type PanelProject,
} from "../assistant/AssistantPanel";
import { GENERATION_TABS_SHOWN } from "../creation/creation_flags";
import { CreationTabs } from "../creation/CreationTabs";
import { GraphicsCreationPanel } from "../creation/GraphicsCreationPanel";
import { ImageWorkspace } from "../creation/ImageWorkspace";
import { ProjectTasksDrawer } from "../creation/ProjectTasksDrawer";
import { collect_project_tasks } from "../generation/project_tasks";
import type { Job } from "../project/app_data";
import type { CloudGenerationJob } from "../project/generation_types";
import type { Project } from "../project/project_types";

export type AssistantSideProps = Omit<
  AssistantPanelProps,
  "project" | "generationJobs" | "renderTabs" | "renderTasks" | "renderImage" | "renderGraphics"
> & {
  project: Project | undefined;
  /** The refresh's job records, frame-cache renders left out. */
  jobs: readonly Job[];
  generationJobs: readonly CloudGenerationJob[];
};

/** The side renders again only when what it is given changes: the host's handlers are stable. */
export const AssistantSide = memo(AssistantSideView);

function AssistantSideView({ project, jobs, generationJobs, ...panel }: AssistantSideProps) {
  const tasks = collect_project_tasks(project, jobs, generationJobs);
  return (
    <AssistantPanel
      {...panel}
      project={project as PanelProject | undefined}
      generationJobs={generationJobs}
      renderTabs={(input) => (
        <CreationTabs {...input} tasks={tasks} showGenerationTabs={GENERATION_TABS_SHOWN} />
      )}
      renderGraphics={(input) => (
        <GraphicsCreationPanel
          project={project}
          onCreate={input.onCreate}
          onRefine={input.onRefine}
          onPreview={(asset_id) => panel.onPreview?.(asset_id)}
          onAdd={(asset_id) => panel.onAdd?.(asset_id)}
          busy={panel.busy !== ""}
        />
      )}
      renderImage={(input) => (
        <ImageWorkspace
          {...input}
          project={project}
          jobs={generationJobs}
          onProject={(updated) => panel.onProjectUpdate?.(updated)}
          onPreview={(asset_id) => panel.onPreview?.(asset_id)}
          onAdd={(asset_id) => panel.onAdd?.(asset_id)}
          busy={panel.busy !== ""}
          error={panel.generationError}
          onRefresh={() => panel.onRefreshTasks?.()}
        />
      )}
      renderTasks={(input) => (
        <ProjectTasksDrawer
          {...input}
          onEditImage={(job) => input.onEditImage(job)}
          project={project}
          tasks={tasks}
          busy={panel.busy !== ""}
          error={panel.generationError}
          onPreview={(asset_id) => panel.onPreview?.(asset_id)}
          onAdd={(asset_id) => panel.onAdd?.(asset_id)}
          onRefresh={() => panel.onRefreshTasks?.()}
        />
      )}
    />
  );
}
