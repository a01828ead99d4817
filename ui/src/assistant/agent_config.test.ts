// @vitest-environment jsdom
import { beforeEach, describe, expect, test } from "vitest";

import { set_language } from "../i18n/language";
import {
  agent_install_commands,
  agent_ready,
  find_mode_option,
  hosted_readiness_note,
  missing_agent_note,
  mode_choice_display,
  model_display_name,
  model_menu_options,
  option_choices,
  stored_agent_kind,
  type ConfigOption,
  type HostedState,
} from "./agent_config";

beforeEach(() => {
  localStorage.clear();
  set_language("zh");
});

test.each([
  ["claude-opus-4-5-20251101", "Opus 4.5"],
  ["claude_sonnet-4-20250514", "Sonnet 4"],
  ["Claude-Haiku-4.5 (latest)", "Haiku 4.5"],
  ["kimi-k2", "K 2"],
  ["moonshot-v1-128k", "v1-128k"],
  ["5.1", "GPT-5.1"],
  ["5.1-codex-max", "GPT-5.1-codex-max"],
  ["gpt-5.1-codex", "gpt-5.1-codex"],
  ["default", "default"],
])("model %j is shown as %j", (name, shown) => {
  expect(model_display_name(name)).toBe(shown);
});

test.each([
  ["builtin", "rig"],
  ["api", "rig"],
  ["goose", "rig"],
  ["rig", "rig"],
  ["codex", "codex"],
  ["claude", "claude"],
  ["kimi", "kimi"],
  ["Kimi", "rig"],
  [null, "rig"],
])("stored agent %j reads as %j", (stored, kind) => {
  if (stored !== null) localStorage.setItem("vantory.agent", stored);
  expect(stored_agent_kind()).toBe(kind);
  // Reading never writes the mapped value back.
  expect(localStorage.getItem("vantory.agent")).toBe(stored);
});

const available = [
  { id: "rig", available: true },
  { id: "codex", available: true },
  { id: "claude", available: false },
];
const hosted = (account: HostedState["account"], enabled = true, error = ""): HostedState => ({
  account,
  models: account ? { enabled, models: [] } : undefined,
  error,
});

describe("readiness", () => {
  test.each([
    ["rig", hosted({ connected: true, balance: 10 }), true, "按实际消耗扣除积分"],
    ["rig", hosted({ connected: true, balance: 0 }), false, "积分不足，请补充额度"],
    ["rig", hosted({ connected: true }), false, "积分不足，请补充额度"],
    ["rig", hosted({ connected: true, balance: 5 }, false), false, "内置 Agent 尚未配置服务端模型"],
    ["rig", hosted({ connected: false }), false, "登录 Vantory 账户后即可使用"],
    ["rig", hosted(undefined), false, "正在读取账户和模型…"],
    [
      "rig",
      hosted({ connected: true, balance: 5 }, true, "offline"),
      true,
      "无法连接 Vantory 服务，请检查账户设置",
    ],
    ["codex", hosted(undefined), true, undefined],
    ["claude", hosted(undefined), false, undefined],
    ["kimi", hosted(undefined), false, undefined],
  ] as const)("%s with %j: ready %s", (kind, state, ready, note) => {
    expect(agent_ready(kind, available, state)).toBe(ready);
    if (note) expect(hosted_readiness_note(state)).toBe(note);
  });

  test("the built-in agent is not ready when the agent list leaves it out", () => {
    expect(agent_ready("rig", [], hosted({ connected: true, balance: 10 }))).toBe(false);
  });
});

const mode = (currentValue: string, choices = [{ value: currentValue, name: "Own name" }]) =>
  ({
    id: "mode",
    name: "Mode",
    category: "mode",
    type: "select",
    currentValue,
    options: choices,
  }) as ConfigOption;

describe("options", () => {
  test("groups of choices are opened in place", () => {
    const option: ConfigOption = {
      id: "model",
      name: "Model",
      category: "model",
      currentValue: "b",
      options: [
        { value: "a", name: "A" },
        { name: "G", options: [{ value: "b", name: "B" }] },
      ],
    };
    expect(option_choices(option).map((choice) => choice.value)).toEqual(["a", "b"]);
  });

  test("the model menu shows model and effort options with text values and codex's fast mode", () => {
    const options: ConfigOption[] = [
      { id: "model", name: "Model", category: "model", currentValue: "a", options: [] },
      { id: "effort", name: "Effort", category: "thought_level", currentValue: true, options: [] },
      { id: "fast-mode", name: "Fast", currentValue: true },
      mode("default"),
    ];
    expect(model_menu_options("codex", options).map((option) => option.id)).toEqual([
      "model",
      "fast-mode",
    ]);
    expect(model_menu_options("claude", options).map((option) => option.id)).toEqual(["model"]);
  });

  test.each([
    ["kimi", "yolo", "完全访问", "自动允许所有工具操作，包括文件修改和命令执行。", true],
    ["codex", "read-only", "请求确认", "修改项目之外的文件或使用网络时请求你确认。", false],
    [
      "claude",
      "acceptEdits",
      "允许编辑",
      "自动允许文件编辑；其他操作按 Agent 权限规则处理。",
      false,
    ],
    ["claude", "custom", "Own name", "", false],
    ["kimi", "constructor", "Own name", "", false],
  ] as const)("mode %s/%s is %s", (kind, value, name, description, full) => {
    const option = mode(value);
    expect(find_mode_option([option])).toBe(option);
    expect(mode_choice_display(kind, option, value)).toEqual({
      name,
      description,
      fullAccess: full,
    });
  });

  test("a mode option needs type select, a text value and a choice", () => {
    expect(find_mode_option([{ ...mode("a"), type: "boolean" }])).toBeUndefined();
    expect(find_mode_option([mode("a", [])])).toBeUndefined();
    expect(find_mode_option([{ ...mode("a"), currentValue: true }])).toBeUndefined();
  });
});

describe("an outside agent that is not found", () => {
  const codex_install =
    "npm install --prefix '/home/u/.local/share/Vantory/agents' @zed-industries/codex-acp @openai/codex";
  const list = [
    { id: "codex", available: false, install: [codex_install] },
    { id: "claude", available: false, install: [] },
    { id: "kimi", available: false, install: [] },
  ];
  test.each([
    [
      "zh",
      "codex",
      `未找到 codex-acp。在终端运行 ${codex_install} 安装，再点击「重新检测本地 Agent」`,
    ],
    [
      "en",
      "codex",
      `Could not find codex-acp. Install it by running ${codex_install} in a terminal, then click “Detect local agents again”.`,
    ],
    ["zh", "claude", "未找到 claude-agent-acp，请在设置中选择可执行文件"],
    ["en", "claude", "Could not find claude-agent-acp. Choose its executable in settings."],
    [
      "en",
      "kimi",
      "Could not find the Kimi CLI. Install Kimi Code CLI as https://github.com/MoonshotAI/kimi-code describes (Vantory starts it as kimi acp), then click “Detect local agents again”.",
    ],
  ] as const)("in %s, %s names the program and its install", (language, kind, note) => {
    set_language(language);
    expect(missing_agent_note(list, kind)).toBe(note);
  });

  test("only text commands of the core's list are taken", () => {
    expect(
      agent_install_commands(
        [{ id: "codex", available: false, install: ["a", 3 as unknown as string] }],
        "codex",
      ),
    ).toEqual(["a"]);
    expect(agent_install_commands([{ id: "codex", available: false }], "codex")).toEqual([]);
  });
});
