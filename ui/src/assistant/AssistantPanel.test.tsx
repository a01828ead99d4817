// @vitest-environment jsdom
// Drafts that other screens hand to the assistant, with a stand-in bridge that answers at once.
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

import { set_language } from "../i18n/language";
import { AssistantPanel, type IncomingDraft } from "./AssistantPanel";

const PROJECT = { id: "p1", name: "Demo", assets: [{ id: "a1", name: "片头动画" }] };
const GRAPHIC = {
  projectId: "p1",
  templateId: "t1",
  assetId: "a1",
  at: 2,
  duration: 5,
  contentPatch: {},
};

beforeEach(() => {
  localStorage.clear();
  set_language("zh");
  const answer = (value: unknown) => vi.fn(() => Promise.resolve(value));
  window.pelmora = {
    agents: answer([{ id: "codex", available: true }]),
    agentStatus: answer({ running: false }),
    agentConfigOptions: answer([]),
    cloudAccount: answer({ connected: false }),
    cloudAgentModels: answer({ enabled: false }),
    onAgentEvent: vi.fn(() => () => {}),
  } as unknown as typeof window.pelmora;
  localStorage.setItem("vantory.agent", "codex");
});

afterEach(() => {
  cleanup();
  delete window.pelmora;
});

function panel(draft: IncomingDraft | undefined, consumed: () => void) {
  return (
    <AssistantPanel
      project={PROJECT}
      busy=""
      setBusy={() => {}}
      incomingDraft={draft}
      onDraftConsumed={consumed}
    />
  );
}

const composer = (container: HTMLElement) =>
  container.querySelector<HTMLTextAreaElement>("textarea.composer-input")!;

test("a draft for this project fills the composer once and keeps the text it replaced", async () => {
  localStorage.setItem("vantory.draft.p1", "my own words");
  const consumed = vi.fn();
  const draft = {
    id: "d1",
    projectId: "p1",
    text: "改一下动画",
    graphic: GRAPHIC,
    label: "片头动画",
  };
  const { container, rerender } = render(panel(draft, consumed));
  await act(async () => {});
  expect(composer(container).value).toBe("改一下动画");
  expect(container.textContent).toContain("编辑动画：片头动画");
  expect(container.textContent).toContain("原草稿已保留");
  expect(consumed).toHaveBeenCalledTimes(1);

  // The same draft again changes nothing.
  rerender(panel({ ...draft, text: "再来一次" }, consumed));
  await act(async () => {});
  expect(composer(container).value).toBe("改一下动画");
  expect(consumed).toHaveBeenCalledTimes(1);

  const restore = [...container.querySelectorAll("button")].find(
    (button) => button.textContent === "恢复原草稿",
  )!;
  await act(async () => restore.click());
  expect(composer(container).value).toBe("my own words");
  expect(container.textContent).not.toContain("编辑动画：");
  expect(container.textContent).not.toContain("原草稿已保留");
});

test("a draft for another project is ignored", async () => {
  const consumed = vi.fn();
  const { container } = render(panel({ id: "d2", projectId: "p2", text: "别的项目" }, consumed));
  await act(async () => {});
  expect(composer(container).value).toBe("");
  expect(consumed).not.toHaveBeenCalled();
});
