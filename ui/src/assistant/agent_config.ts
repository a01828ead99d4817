// The agents the assistant can use, the stored choice, when an agent counts as ready, and how
// its configuration options (model, reasoning effort, speed, execution mode) are shown.

import { BRAND } from "../brand/brand";
import { translate_ui } from "../i18n/translate";

export type AgentKind = "rig" | "codex" | "claude" | "kimi";

export const AGENT_KINDS: readonly { kind: AgentKind; name: string; color: string }[] = [
  { kind: "rig", name: BRAND.name, color: "#D4F54A" },
  { kind: "codex", name: "Codex", color: "#FFFFFF" },
  { kind: "claude", name: "Claude Code", color: "#D97757" },
  { kind: "kimi", name: "Kimi", color: "#FFFFFF" },
];

export const AGENT_STORAGE_KEY = "vantory.agent";

/** Where Kimi Code CLI, which speaks the protocol itself as `kimi acp`, tells how to install it. */
export const KIMI_INSTALL_PAGE = "https://github.com/MoonshotAI/kimi-code";

export function agent_name(kind: AgentKind): string {
  return AGENT_KINDS.find((agent) => agent.kind === kind)?.name ?? kind;
}

/** The stored agent choice; older names of the built-in agent count as it. */
export function stored_agent_kind(): AgentKind {
  let stored: string | null = null;
  try {
    stored = localStorage.getItem(AGENT_STORAGE_KEY);
  } catch {
    return "rig";
  }
  if (stored === "codex" || stored === "claude" || stored === "kimi") return stored;
  return "rig";
}

export function store_agent_kind(kind: AgentKind): void {
  try {
    localStorage.setItem(AGENT_STORAGE_KEY, kind);
  } catch {
    // The choice holds for this panel.
  }
}

/** An entry of the core's agent list; an outside agent also carries the terminal commands that
 * install it where the program looks (the data folder written out and quoted). */
export type AgentListEntry = { id: string; available: boolean; install?: readonly string[] };

/** The install commands the core gave for `kind`; none when it gave none. */
export function agent_install_commands(
  list: readonly AgentListEntry[],
  kind: AgentKind,
): readonly string[] {
  const install = list.find((entry) => entry.id === kind)?.install;
  return Array.isArray(install) ? install.filter((command) => typeof command === "string") : [];
}

/** The program a missing outside agent needs, as the core looks for it. */
export const AGENT_PROGRAMS: Readonly<Partial<Record<AgentKind, string>>> = {
  codex: "codex-acp",
  claude: "claude-agent-acp",
  kimi: "kimi",
};

/** What sending to an outside agent that is not found says: the missing program and how to install
 * it. */
export function missing_agent_note(list: readonly AgentListEntry[], kind: AgentKind): string {
  if (kind === "kimi")
    return translate_ui(
      "未找到 Kimi CLI：按 {0} 的说明安装 Kimi Code CLI（Vantory 以 kimi acp 启动它），再点击「重新检测本地 Agent」",
      [KIMI_INSTALL_PAGE],
    );
  const command = agent_install_commands(list, kind)[0];
  const program = AGENT_PROGRAMS[kind] ?? kind;
  return command
    ? translate_ui("未找到 {0}。在终端运行 {1} 安装，再点击「重新检测本地 Agent」", [
        program,
        command,
      ])
    : translate_ui("未找到 {0}，请在设置中选择可执行文件", [program]);
}

export function is_agent_available(list: readonly AgentListEntry[], kind: AgentKind): boolean {
  return list.some((entry) => entry.id === kind && entry.available === true);
}

// ----- hosted agent -----

export type CloudAccount = { connected?: boolean; balance?: number | null } & Record<
  string,
  unknown
>;
export type HostedModels = {
  enabled?: boolean;
  priceVersion?: unknown;
  catalogVersion?: unknown;
  models?: { id: string; available?: boolean }[];
};
export type HostedState = {
  account: CloudAccount | undefined;
  models: HostedModels | undefined;
  error: string;
};

export function balance_of(account: CloudAccount | undefined): number {
  return typeof account?.balance === "number" ? account.balance : 0;
}

export function agent_ready(
  kind: AgentKind,
  list: readonly AgentListEntry[],
  hosted: HostedState,
): boolean {
  if (!is_agent_available(list, kind)) return false;
  if (kind !== "rig") return true;
  return (
    hosted.account?.connected === true &&
    hosted.models?.enabled === true &&
    balance_of(hosted.account) > 0
  );
}

/** The note under the built-in agent: why it is not ready, or how it bills. */
export function hosted_readiness_note(hosted: HostedState): string {
  if (hosted.error) return translate_ui("无法连接 {0} 服务，请检查账户设置", [BRAND.name]);
  const { account, models } = hosted;
  if (!account) return translate_ui("正在读取账户和模型…");
  if (account.connected === true) {
    if (models?.enabled === true)
      return balance_of(account) <= 0
        ? translate_ui("积分不足，请补充额度")
        : translate_ui("按实际消耗扣除积分");
    return translate_ui("内置 Agent 尚未配置服务端模型");
  }
  return translate_ui("登录 {0} 账户后即可使用", [BRAND.name]);
}

// ----- config options -----

export type ConfigChoice = { value: string; name: string; description?: string };
export type ConfigChoiceOrGroup = ConfigChoice | { name?: string; options: ConfigChoiceOrGroup[] };
export type ConfigOption = {
  id: string;
  name: string;
  category?: string;
  type?: string;
  currentValue?: string | boolean;
  options?: ConfigChoiceOrGroup[];
};

/** The option's choices with groups opened in place. */
export function option_choices(option: ConfigOption): ConfigChoice[] {
  const flat: ConfigChoice[] = [];
  const walk = (list: readonly ConfigChoiceOrGroup[] | undefined) => {
    for (const choice of list ?? []) {
      if ("options" in choice && Array.isArray(choice.options)) walk(choice.options);
      else if ("value" in choice) flat.push(choice);
    }
  };
  walk(option.options);
  return flat;
}

export function current_choice(option: ConfigOption): ConfigChoice | undefined {
  return option_choices(option).find((choice) => choice.value === option.currentValue);
}

const VERSIONED_NAME = /^([A-Za-z_-]*?[A-Za-z])[-_]?(\d+(?:[-.]\d+)*?)(?:[-_]\d{8})?$/;

/** A short display name for a model id or name ("claude-opus-4-5-20251101" → "Opus 4.5"). */
export function model_display_name(name: string): string {
  let shown = name.replace(/\s*\([^()]*\)\s*$/, "");
  shown = shown.replace(/^(claude|moonshot|kimi)[-_]/i, "");
  const match = VERSIONED_NAME.exec(shown);
  if (match) {
    const word = match[1].replace(/[-_]+$/, "");
    shown = `${word.charAt(0).toUpperCase()}${word.slice(1)} ${match[2].replace(/[-_]/g, ".")}`;
  }
  if (/^\d/.test(shown)) shown = `GPT-${shown}`;
  return shown;
}

export function config_category_label(category: string | undefined): string {
  switch (category) {
    case "model":
      return "模型";
    case "thought_level":
      return "推理强度";
    case "model_config":
      return "模型设置";
    case "mode":
      return "模式";
    default:
      return "其他设置";
  }
}

/** The options shown in the model menu. */
export function model_menu_options(kind: AgentKind, options: readonly ConfigOption[]) {
  return options.filter(
    (option) =>
      ((option.category === "model" || option.category === "thought_level") &&
        typeof option.currentValue === "string" &&
        Array.isArray(option.options)) ||
      (kind === "codex" &&
        option.id === "fast-mode" &&
        (typeof option.currentValue === "string" || typeof option.currentValue === "boolean")),
  );
}

type ModeRow = { name: string; description: string; fullAccess: boolean };

export const EXECUTION_MODES: Record<Exclude<AgentKind, "rig">, Record<string, ModeRow>> = {
  kimi: {
    default: {
      name: "请求确认",
      description: "工具操作执行前请求你确认。",
      fullAccess: false,
    },
    plan: { name: "规划模式", description: "仅作只读规划，不执行修改。", fullAccess: false },
    auto: {
      name: "自动审核",
      description: "自动允许安全操作，需要时请求你确认。",
      fullAccess: false,
    },
    yolo: {
      name: "完全访问",
      description: "自动允许所有工具操作，包括文件修改和命令执行。",
      fullAccess: true,
    },
  },
  codex: {
    "read-only": {
      name: "请求确认",
      description: "修改项目之外的文件或使用网络时请求你确认。",
      fullAccess: false,
    },
    agent: {
      name: "自动审核",
      description: "自动审核操作，仅对需要确认的风险操作请求你确认。",
      fullAccess: false,
    },
    "agent-full-access": {
      name: "完全访问",
      description: "不限制访问网络和本机文件，执行操作时无需确认。",
      fullAccess: true,
    },
  },
  claude: {
    default: {
      name: "请求确认",
      description: "需要授权的操作执行前请求你确认。",
      fullAccess: false,
    },
    acceptEdits: {
      name: "允许编辑",
      description: "自动允许文件编辑；其他操作按 Agent 权限规则处理。",
      fullAccess: false,
    },
    plan: { name: "规划模式", description: "只读取和规划，不执行修改。", fullAccess: false },
    auto: {
      name: "自动审核",
      description: "由 Claude 自动判断操作是否需要确认。",
      fullAccess: false,
    },
    bypassPermissions: {
      name: "完全访问",
      description: "跳过工具权限确认，自动允许工具操作。",
      fullAccess: true,
    },
  },
};

/** The agent's execution-mode option, when it has a usable one. */
export function find_mode_option(options: readonly ConfigOption[]): ConfigOption | undefined {
  return options.find(
    (option) =>
      option.id === "mode" &&
      option.category === "mode" &&
      option.type === "select" &&
      typeof option.currentValue === "string" &&
      option_choices(option).length > 0,
  );
}

export type ModeDisplay = { name: string; description: string; fullAccess: boolean };

/** Name, description and full-access flag of a mode value of an agent. */
export function mode_choice_display(
  kind: AgentKind,
  option: ConfigOption,
  value: string,
): ModeDisplay | undefined {
  const rows = kind === "rig" ? undefined : EXECUTION_MODES[kind];
  const row = rows && Object.prototype.hasOwnProperty.call(rows, value) ? rows[value] : undefined;
  if (row)
    return {
      name: translate_ui(row.name),
      description: translate_ui(row.description),
      fullAccess: row.fullAccess,
    };
  const choice = option_choices(option).find((entry) => entry.value === value);
  if (!choice && value === "") return undefined;
  return { name: choice?.name ?? value, description: choice?.description ?? "", fullAccess: false };
}

/** The effort name as the pill shows it. */
export function short_effort_name(name: string): string {
  return name.replace(/^(thinking|reasoning|thought)\s*/i, "");
}
