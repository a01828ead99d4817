// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, test, vi } from "vitest";

import { set_language } from "../i18n/language";
import type { Project } from "../project/project_types";
import { GraphicsCreationPanel } from "./GraphicsCreationPanel";

afterEach(cleanup);

const PROJECT: Project = {
  id: "p1",
  name: "Demo",
  revision: 1,
  updatedAt: "",
  assets: [
    { id: "v", kind: "video", name: "talk.mp4", path: "/talk.mp4", duration: 9 },
    {
      id: "g",
      kind: "image",
      name: "片头",
      path: "/g.json",
      duration: 0,
      graphic: { templateId: "title", duration: 5 },
    },
  ],
};

function panel(project: Project | undefined, busy = false) {
  const calls = { create: vi.fn(), refine: vi.fn(), preview: vi.fn(), add: vi.fn() };
  render(
    <GraphicsCreationPanel
      project={project}
      busy={busy}
      onCreate={calls.create}
      onRefine={calls.refine}
      onPreview={calls.preview}
      onAdd={calls.add}
    />,
  );
  return calls;
}

test("lists only the motion graphics and hands one to the assistant as a finished task", () => {
  set_language("en");
  const calls = panel(PROJECT);
  expect(screen.getByText("Motion graphics")).toBeTruthy();
  expect(screen.queryByText("talk.mp4")).toBeNull();
  fireEvent.click(screen.getByRole("button", { name: "Preview 片头" }));
  expect(calls.preview).toHaveBeenCalledWith("g");
  fireEvent.click(screen.getByRole("button", { name: "Add to timeline" }));
  expect(calls.add).toHaveBeenCalledWith("g");
  fireEvent.click(screen.getByRole("button", { name: "Refine with assistant" }));
  expect(calls.refine).toHaveBeenCalledWith({
    id: "g",
    title: "片头",
    kind: "graphics",
    state: "done",
    status: "done",
    createdAt: "",
    assetIds: ["g"],
  });
  fireEvent.click(screen.getByRole("button", { name: "Create with assistant" }));
  expect(calls.create).toHaveBeenCalledTimes(1);
});

test("without graphics it says where they will appear; without a project nothing can start", () => {
  set_language("zh");
  const calls = panel(undefined);
  expect(screen.getByText("创建的动画会显示在这里，并加入我的素材。")).toBeTruthy();
  const create = screen.getByRole("button", { name: "让助手创建动画" }) as HTMLButtonElement;
  expect(create.disabled).toBe(true);
  fireEvent.click(create);
  expect(calls.create).not.toHaveBeenCalled();
});
