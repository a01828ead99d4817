// @vitest-environment jsdom
// The assistant's generation tabs, which this release keeps off (GENERATION_TABS_SHOWN), turned on
// here: the tab strip with its five tabs, the video and audio panels' notices, and the
// motion-graphics panel's request to create an animation.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

import { AssistantPanel } from "../assistant/AssistantPanel";
import { GENERATION_TABS_SHOWN } from "../creation/creation_flags";
import { CreationTabs } from "../creation/CreationTabs";
import { GraphicsCreationPanel } from "../creation/GraphicsCreationPanel";
import { set_language } from "../i18n/language";

const PROJECT = {
  id: "p1",
  name: "Demo",
  revision: 1,
  updatedAt: "2026-01-01T00:00:00Z",
  assets: [],
};

beforeEach(() => {
  localStorage.clear();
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
  set_language("zh");
});

function panel_with_tabs_on() {
  return (
    <AssistantPanel
      project={PROJECT}
      busy=""
      setBusy={() => {}}
      renderTabs={(input) => <CreationTabs {...input} tasks={[]} showGenerationTabs />}
      renderGraphics={(input) => (
        <GraphicsCreationPanel
          project={PROJECT}
          onCreate={input.onCreate}
          onRefine={input.onRefine}
          onPreview={() => {}}
          onAdd={() => {}}
          busy={false}
        />
      )}
    />
  );
}

const composer = () => document.querySelector<HTMLTextAreaElement>("textarea.composer-input")!;

test("this release keeps the generation tabs off", () => {
  expect(GENERATION_TABS_SHOWN).toBe(false);
});

test.each([
  [
    "zh",
    ["AI", "图片", "视频", "音频", "MG"],
    "根据当前项目创建一个 MG 动画，先和我确认内容与样式。",
  ],
  [
    "en",
    ["AI", "Image", "Video", "Audio", "MG"],
    "Create a motion graphic for this project. Confirm the content and style with me first.",
  ],
] as const)(
  "in %s, turned on, the tabs lead to their panels and MG creates an animation",
  async (language, tabs, prompt) => {
    set_language(language);
    await act(async () => {
      render(panel_with_tabs_on());
    });
    expect(screen.getAllByRole("tab").map((tab) => tab.textContent)).toEqual(tabs);
    await act(async () => fireEvent.change(composer(), { target: { value: "my own words" } }));

    fireEvent.click(screen.getByRole("tab", { name: tabs[2] }));
    const video = document.getElementById("creation-panel-video")!;
    expect(video.textContent).toContain(language === "zh" ? "视频生成尚未开放" : "Video");
    fireEvent.click(screen.getByRole("tab", { name: tabs[3] }));
    expect(document.getElementById("creation-panel-audio")).not.toBeNull();

    fireEvent.click(screen.getByRole("tab", { name: "MG" }));
    const graphics = document.getElementById("creation-panel-graphics")!;
    fireEvent.click(graphics.querySelector("button") as HTMLButtonElement);
    // Back on the assistant, the request waits in the composer; the user's words are kept aside.
    expect(document.getElementById("creation-panel-graphics")).toBeNull();
    expect(composer().value).toBe(prompt);
    expect(
      screen.getByText(language === "zh" ? "原草稿已保留" : "Original draft saved"),
    ).toBeTruthy();
  },
);
