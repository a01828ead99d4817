// @vitest-environment jsdom
// The per-turn skill menu, which this release keeps off (SKILL_PICKER_SHOWN), turned on in the
// assistant panel: the list read with "list_skills", a chosen skill shown as the composer's chip
// and sent with the turn, the way back to automatic choice, and a list in the wrong shape.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

import { set_language } from "../i18n/language";
import { AssistantPanel } from "./AssistantPanel";
import { SKILL_PICKER_SHOWN } from "./SkillPicker";

const PROJECT = { id: "p1", name: "Demo", assets: [] };
const SKILLS = {
  skills: [
    {
      id: "user:cut",
      name: "Cut pauses",
      description: "Removes pauses",
      sourceLabel: "Vantory 用户",
      allowAutomatic: false,
      directory: "/skills/cut",
    },
  ],
  issues: [{ path: "/skills/bad" }],
  locations: [{ source: "user", path: "/home/u/.vantory/skills" }],
};

let tool: ReturnType<typeof vi.fn>;
let propose: ReturnType<typeof vi.fn>;

beforeEach(() => {
  localStorage.clear();
  set_language("zh");
  const answer = (value: unknown) => vi.fn(() => Promise.resolve(value));
  tool = vi.fn(() => Promise.resolve(SKILLS));
  propose = vi.fn(() => new Promise(() => {}));
  window.pelmora = {
    agents: answer([{ id: "codex", available: true }]),
    agentStatus: answer({ running: false }),
    agentConfigOptions: answer([]),
    cloudAccount: answer({ connected: false }),
    cloudAgentModels: answer({ enabled: false }),
    onAgentEvent: vi.fn(() => () => {}),
    tool,
    proposeWithAgent: propose,
  } as unknown as typeof window.pelmora;
  localStorage.setItem("vantory.agent", "codex");
});

afterEach(() => {
  cleanup();
  delete window.pelmora;
});

async function open_menu() {
  const trigger = screen.getByRole("button", { name: "选择 Skill" });
  await act(async () => {
    trigger.focus();
    fireEvent.keyDown(trigger, { key: "Enter" });
  });
}

test("this release keeps the skill menu off", () => {
  expect(SKILL_PICKER_SHOWN).toBe(false);
});

test("turned on, the menu lists the agent's skills and the chosen one goes with the turn", async () => {
  await act(async () => {
    render(<AssistantPanel project={PROJECT} busy="" setBusy={() => {}} showSkillPicker />);
  });
  expect(tool).toHaveBeenCalledWith("list_skills", {
    agent: "codex",
    projectId: "p1",
    diagnostics: true,
  });
  await open_menu();
  expect(screen.getByText("本轮使用的 Skill")).toBeTruthy();
  expect(screen.getByText("仅手动选择")).toBeTruthy();
  expect(screen.getByText("1 个技能未加载（格式或类型不支持）")).toBeTruthy();
  expect(screen.getByText("/home/u/.vantory/skills")).toBeTruthy();
  expect(screen.getByText("Vantory 用户")).toBeTruthy();
  await act(async () => fireEvent.click(screen.getByText("Cut pauses")));
  expect(screen.getByText("本轮 Skill：Cut pauses")).toBeTruthy();

  const composer = document.querySelector<HTMLTextAreaElement>("textarea.composer-input")!;
  await act(async () => fireEvent.change(composer, { target: { value: "cut it" } }));
  await act(async () => fireEvent.keyDown(composer, { key: "Enter" }));
  expect(propose).toHaveBeenCalledTimes(1);
  // The bridge takes the request's members in order: the prompt, and the skill's id last.
  expect(propose.mock.calls[0]).toContain("cut it");
  expect(propose.mock.calls[0].at(-1)).toBe("user:cut");
});

test("in English the skill's place is named in English", async () => {
  set_language("en");
  await act(async () => {
    render(<AssistantPanel project={PROJECT} busy="" setBusy={() => {}} showSkillPicker />);
  });
  const trigger = screen.getByRole("button", { name: "Choose a skill" });
  await act(async () => {
    trigger.focus();
    fireEvent.keyDown(trigger, { key: "Enter" });
  });
  expect(screen.getByText("Vantory user")).toBeTruthy();
  expect(screen.queryByText("Vantory 用户")).toBeNull();
});

test("the chip goes back to automatic choice, and a list of the wrong shape is reported", async () => {
  await act(async () => {
    render(<AssistantPanel project={PROJECT} busy="" setBusy={() => {}} showSkillPicker />);
  });
  await open_menu();
  await act(async () => fireEvent.click(screen.getByText("Cut pauses")));
  await act(async () =>
    fireEvent.click(screen.getByRole("button", { name: "恢复自动选择 Skill" })),
  );
  expect(screen.queryByText("本轮 Skill：Cut pauses")).toBeNull();

  tool.mockImplementation(() => Promise.resolve({ skills: "none" }));
  await open_menu();
  expect(await screen.findByText(/技能列表格式无效/)).toBeTruthy();
});
