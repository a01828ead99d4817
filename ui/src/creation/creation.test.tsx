// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

import { set_language } from "../i18n/language";
import { AssetResultList } from "./AssetResultList";
import { CreationTabs, task_badge, type CreationTabKey } from "./CreationTabs";

beforeEach(() => set_language("zh"));
afterEach(cleanup);

test.each([
  [[{ state: "running" }, { state: "running" }, { state: "attention" }], 2, "2 进行中"],
  [[{ state: "attention" }, { state: "done" }], 1, "1 需要处理"],
  [[{ state: "done" }, { state: "done" }, { state: "error" }], 3, "项目任务"],
  [[], 0, "项目任务"],
])("tasks %j give the badge %d and the title %s", (tasks, count, title) => {
  expect(task_badge(tasks)).toEqual({ count, title });
});

function tabs(props: Partial<Parameters<typeof CreationTabs>[0]> = {}) {
  const onChange = vi.fn();
  const view = render(
    <CreationTabs
      value="assistant"
      onChange={onChange}
      tasks={[]}
      tasksOpen={false}
      onTasks={() => {}}
      agentRunning={false}
      {...props}
    />,
  );
  return { onChange, view };
}

test("with the default inputs only the AI tab is shown and the arrows keep it", () => {
  const { onChange } = tabs();
  const all = screen.getAllByRole("tab");
  expect(all.map((tab) => tab.textContent)).toEqual(["AI"]);
  expect(all[0].getAttribute("aria-selected")).toBe("true");
  fireEvent.keyDown(all[0], { key: "ArrowRight" });
  fireEvent.keyDown(all[0], { key: "ArrowLeft" });
  expect(onChange.mock.calls).toEqual([["assistant"], ["assistant"]]);
});

test.each<[CreationTabKey, string, CreationTabKey]>([
  ["assistant", "ArrowLeft", "graphics"],
  ["graphics", "ArrowRight", "assistant"],
  ["image", "ArrowRight", "video"],
  ["audio", "Home", "assistant"],
  ["image", "End", "graphics"],
])("from %s, %s chooses %s", (value, key, expected) => {
  const { onChange } = tabs({ value, showGenerationTabs: true });
  const list = screen.getByRole("tablist", { name: "创作工作区" });
  fireEvent.keyDown(list, { key });
  expect(onChange).toHaveBeenCalledWith(expected);
  expect(document.activeElement?.id).toBe(`creation-tab-${expected}`);
});

test("an open task list unselects every tab; the running agent shows its spinner", () => {
  tabs({ tasksOpen: true, agentRunning: true, showGenerationTabs: true });
  expect(
    screen.getAllByRole("tab").every((tab) => tab.getAttribute("aria-selected") === "false"),
  ).toBe(true);
  expect(screen.getByRole("img", { name: "助手正在处理请求" })).toBeTruthy();
  const button = screen.getByRole("button", { name: "查看项目任务" });
  expect(button.getAttribute("aria-expanded")).toBe("true");
  expect(button.getAttribute("aria-controls")).toBe("project-task-workspace");
});

test("the result list skips ids of removed assets and adds or previews the others", () => {
  const onAdd = vi.fn();
  const onPreview = vi.fn();
  const project = {
    id: "p",
    assets: [
      { id: "a", kind: "image" as const, name: "封面.png", path: "/a.png", duration: 0 },
      { id: "b", kind: "video" as const, name: "片头.mp4", path: "/b.mp4", duration: 3 },
    ],
  };
  const view = render(
    <AssetResultList
      project={project}
      ids={["gone", "b", "a"]}
      onAdd={onAdd}
      onPreview={onPreview}
      busy={false}
    />,
  );
  expect(screen.getAllByRole("listitem").map((item) => item.textContent)).toEqual([
    "片头.mp4加入时间轴",
    "封面.png加入时间轴",
  ]);
  fireEvent.click(screen.getByRole("button", { name: "预览 片头.mp4" }));
  fireEvent.click(screen.getAllByRole("button", { name: "加入时间轴" })[1]);
  expect(onPreview).toHaveBeenCalledWith("b");
  expect(onAdd).toHaveBeenCalledWith("a");
  view.rerender(
    <AssetResultList
      project={project}
      ids={["gone"]}
      onAdd={onAdd}
      onPreview={onPreview}
      busy={false}
    />,
  );
  expect(screen.queryByRole("list")).toBeNull();
});
