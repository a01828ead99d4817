// The composer's agent and model pill with its menu, and the execution-mode button.

import { Bot, ChevronDown, RefreshCw, ShieldAlert, ShieldCheck } from "lucide-react";
import { DropdownMenu } from "radix-ui";

import { BRAND } from "../brand/brand";
import { translate_ui } from "../i18n/translate";
import {
  AGENT_KINDS,
  agent_install_commands,
  KIMI_INSTALL_PAGE,
  agent_name,
  config_category_label,
  current_choice,
  find_mode_option,
  is_agent_available,
  mode_choice_display,
  model_display_name,
  model_menu_options,
  option_choices,
  short_effort_name,
  type AgentKind,
  type ConfigOption,
} from "./agent_config";
import { AGENT_PICKER, type AgentSettings } from "./use_agent_settings";
import { emit_page_event, START_LOGIN } from "../project/page_events";

export function AgentIcon({ kind, size }: { kind: AgentKind; size: number }) {
  const color = AGENT_KINDS.find((agent) => agent.kind === kind)?.color ?? "#FFFFFF";
  return (
    <span className="agent-icon" data-agent={kind} aria-hidden="true" style={{ color }}>
      <Bot size={size} />
    </span>
  );
}

function ChoiceList({
  option,
  settings,
  shown,
  unavailable,
}: {
  option: ConfigOption;
  settings: AgentSettings;
  shown: (value: string, name: string) => string;
  unavailable?: ReadonlySet<string>;
}) {
  return (
    <DropdownMenu.RadioGroup
      value={String(option.currentValue ?? "")}
      onValueChange={(value) => settings.set_option(option.id, value)}
    >
      {option_choices(option).map((choice) => {
        const off = unavailable?.has(choice.value) ?? false;
        return (
          <DropdownMenu.RadioItem
            key={choice.value}
            value={choice.value}
            className="agent-menu-item"
            disabled={off || settings.setting}
            onSelect={(event) => event.preventDefault()}
          >
            {shown(choice.value, choice.name)}
            {off && <span className="agent-menu-tag">{translate_ui("待启用")}</span>}
          </DropdownMenu.RadioItem>
        );
      })}
    </DropdownMenu.RadioGroup>
  );
}

function ConfigSubmenu({
  label,
  option,
  settings,
  shown,
}: {
  label: string;
  option: ConfigOption;
  settings: AgentSettings;
  shown: (value: string, name: string) => string;
}) {
  const current = current_choice(option);
  return (
    <DropdownMenu.Sub>
      <DropdownMenu.SubTrigger className="agent-menu-item agent-submenu">
        {label}
        <span className="agent-menu-note">{current ? shown(current.value, current.name) : ""}</span>
      </DropdownMenu.SubTrigger>
      <DropdownMenu.Portal>
        <DropdownMenu.SubContent className="agent-menu">
          <ChoiceList option={option} settings={settings} shown={shown} />
        </DropdownMenu.SubContent>
      </DropdownMenu.Portal>
    </DropdownMenu.Sub>
  );
}

const speed_name = (value: string) => translate_ui(value === "on" ? "快速" : "普通");

/** The options of an agent in the menu's right column. */
export function AgentConfigMenu({
  settings,
  options,
  unavailable,
}: {
  settings: AgentSettings;
  options: readonly ConfigOption[];
  unavailable?: ReadonlySet<string>;
}) {
  const kind = settings.kind;
  const efforts = options.filter((option) => option.category === "thought_level");
  const fast = kind === "codex" ? options.find((option) => option.id === "fast-mode") : undefined;
  const rest = options.filter((option) => option.category !== "thought_level" && option !== fast);
  const groups: { label: string; options: ConfigOption[] }[] = [];
  for (const option of rest) {
    const label = config_category_label(option.category);
    const group = groups.find((entry) => entry.label === label);
    if (group) group.options.push(option);
    else groups.push({ label, options: [option] });
  }
  const fast_option: ConfigOption | undefined = fast && {
    ...fast,
    currentValue:
      typeof fast.currentValue === "boolean"
        ? fast.currentValue
          ? "on"
          : "off"
        : fast.currentValue,
    options:
      fast.options && fast.options.length > 0
        ? fast.options
        : [
            { value: "off", name: "off" },
            { value: "on", name: "on" },
          ],
  };
  return (
    <div className="agent-config-menu">
      {kind === "codex" && efforts.length === 0 && (
        <div className="agent-menu-item inactive">
          {translate_ui("推理强度")}
          <span className="agent-menu-note">{translate_ui("选择模型后显示")}</span>
        </div>
      )}
      {efforts.map((option) => (
        <ConfigSubmenu
          key={option.id}
          label={translate_ui("推理强度")}
          option={option}
          settings={settings}
          shown={(_, name) => name}
        />
      ))}
      {fast_option && (
        <ConfigSubmenu
          label={translate_ui("速度")}
          option={fast_option}
          settings={settings}
          shown={(value) => speed_name(value)}
        />
      )}
      {groups.map((group) => (
        <DropdownMenu.Group key={group.label} className="agent-menu-group">
          <DropdownMenu.Label className="agent-menu-heading">
            {translate_ui(group.label)}
          </DropdownMenu.Label>
          {group.options.map((option) => (
            <div key={option.id}>
              {(group.label === "其他设置" ||
                group.label === "模型设置" ||
                group.options.length > 1) && <p className="agent-menu-note">{option.name}</p>}
              <ChoiceList
                option={option}
                settings={settings}
                unavailable={option.category === "model" ? unavailable : undefined}
                shown={(value, name) =>
                  option.category === "model"
                    ? model_display_name(name)
                    : (mode_choice_display(kind, option, value)?.name ?? name)
                }
              />
            </div>
          ))}
        </DropdownMenu.Group>
      ))}
    </div>
  );
}

function HostedColumn({ settings }: { settings: AgentSettings }) {
  const { hosted } = settings;
  const connected = hosted.account?.connected === true;
  const unavailable = new Set(
    (hosted.models?.models ?? []).filter((model) => model.available === false).map((m) => m.id),
  );
  return (
    <div className="agent-menu-column">
      {!connected && <p className="agent-menu-heading">{BRAND.name}</p>}
      {connected && hosted.models?.enabled === true ? (
        settings.options && settings.options.length > 0 ? (
          <AgentConfigMenu
            settings={settings}
            options={settings.options}
            unavailable={unavailable}
          />
        ) : (
          <p className="agent-menu-note">
            {settings.config_error
              ? translate_ui("暂时无法读取模型，请重试")
              : translate_ui("正在读取配置…")}
          </p>
        )
      ) : connected ? (
        <p className="agent-menu-note">
          {hosted.error ? translate_ui("暂时无法读取模型，请重试") : translate_ui("暂无可用模型")}
        </p>
      ) : !hosted.account && hosted.error ? (
        <p className="agent-menu-note">{translate_ui("暂时无法读取账户，请重试")}</p>
      ) : hosted.account ? (
        <>
          <p className="agent-menu-note">{translate_ui("请先登录")}</p>
          <DropdownMenu.Item
            className="agent-menu-item"
            onSelect={() => emit_page_event(START_LOGIN, { source: AGENT_PICKER })}
          >
            {translate_ui("登录 {0}", [BRAND.name])}
          </DropdownMenu.Item>
        </>
      ) : (
        <p className="agent-menu-note">{translate_ui("正在读取账户和模型…")}</p>
      )}
    </div>
  );
}

export function AgentPill({ settings, app_busy }: { settings: AgentSettings; app_busy: boolean }) {
  const kind = settings.kind;
  const options = settings.options ?? [];
  const shown = model_menu_options(kind, options);
  const model = options.find((option) => option.category === "model");
  const effort = options.find((option) => option.category === "thought_level");
  const model_choice = model && current_choice(model);
  const effort_choice = effort && current_choice(effort);
  const name = agent_name(kind);
  const tooltip = [name, model_choice?.name, effort_choice?.name].filter(Boolean).join(" · ");
  const two_columns = kind === "rig" || shown.length > 0 || settings.loading_options;
  return (
    <DropdownMenu.Root
      open={settings.menu_open}
      onOpenChange={(next) => {
        if (next) settings.refresh_options();
        settings.set_menu_open(next);
      }}
    >
      <DropdownMenu.Trigger
        className="agent-pill"
        aria-label={translate_ui("Agent 与模型")}
        title={tooltip}
        disabled={app_busy || settings.setting}
      >
        <AgentIcon kind={kind} size={14} />
        <span className="agent-pill-model">
          {model_choice ? model_display_name(model_choice.name) : name}
        </span>
        {effort_choice && (
          <span className="agent-pill-effort">{short_effort_name(effort_choice.name)}</span>
        )}
        <ChevronDown size={12} />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          className="agent-menu"
          data-columns={two_columns ? "2" : "1"}
          side="top"
          align="start"
        >
          <div className="agent-menu-columns">
            <div className="agent-menu-column">
              <div className="agent-menu-heading-row">
                <span className="agent-menu-heading">Agent</span>
                <button
                  type="button"
                  className="agent-redetect"
                  aria-label={translate_ui("重新检测本地 Agent")}
                  title={translate_ui("重新检测本地 Agent")}
                  disabled={settings.agents_loading}
                  onClick={settings.redetect}
                >
                  <RefreshCw size={13} className={settings.agents_loading ? "spin" : undefined} />
                </button>
              </div>
              <DropdownMenu.RadioGroup
                value={kind}
                onValueChange={(value) => settings.choose_kind(value as AgentKind)}
              >
                {AGENT_KINDS.map((agent) => (
                  <DropdownMenu.RadioItem
                    key={agent.kind}
                    value={agent.kind}
                    className="agent-menu-item agent-choice"
                    onSelect={(event) => event.preventDefault()}
                  >
                    <AgentIcon kind={agent.kind} size={20} />
                    <span>
                      <strong>{agent.name}</strong>
                      {!is_agent_available(settings.agents, agent.kind) && (
                        <span className="agent-menu-note">{translate_ui("尚未就绪")}</span>
                      )}
                    </span>
                  </DropdownMenu.RadioItem>
                ))}
              </DropdownMenu.RadioGroup>
            </div>
            {kind === "rig" ? (
              <HostedColumn settings={settings} />
            ) : !is_agent_available(settings.agents, kind) ? (
              <InstallColumn kind={kind} commands={agent_install_commands(settings.agents, kind)} />
            ) : shown.length > 0 ? (
              <div className="agent-menu-column">
                <AgentConfigMenu settings={settings} options={shown} />
              </div>
            ) : settings.loading_options ? (
              <div className="agent-menu-column">
                <p className="agent-menu-heading">{translate_ui("模型")}</p>
                <p className="agent-menu-note">{translate_ui("正在读取配置…")}</p>
              </div>
            ) : null}
          </div>
          {settings.config_error && (
            <p className="agent-config-error">
              {translate_ui("无法读取或更新 Agent 配置：")}
              {settings.config_error}
            </p>
          )}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

/** How to make an outside agent that was not found ready: the commands that install it where the
 * program looks (for Codex the adapter and the Codex program it drives), then a check. */
function InstallColumn({ kind, commands }: { kind: AgentKind; commands: readonly string[] }) {
  return (
    <div className="agent-menu-column agent-install">
      <p className="agent-menu-heading">{translate_ui("安装 {0}", [agent_name(kind)])}</p>
      {kind === "kimi" ? (
        <>
          <p className="agent-menu-note">
            {translate_ui("按 {0} 的说明安装 Kimi Code CLI；Vantory 以下面的命令启动它：", [
              KIMI_INSTALL_PAGE,
            ])}
          </p>
          <code className="agent-install-command">kimi acp</code>
        </>
      ) : commands.length > 0 ? (
        <>
          <p className="agent-menu-note">
            {kind === "codex"
              ? translate_ui("在终端运行（同时安装适配器和它驱动的 Codex 程序）：")
              : translate_ui("在终端运行：")}
          </p>
          {commands.map((command) => (
            <code key={command} className="agent-install-command">
              {command}
            </code>
          ))}
        </>
      ) : null}
      <p className="agent-menu-note">
        {translate_ui("安装后用 Agent 自己的工具登录，再点击「重新检测本地 Agent」。")}
      </p>
    </div>
  );
}

export function ExecutionModeButton({
  settings,
  app_busy,
}: {
  settings: AgentSettings;
  app_busy: boolean;
}) {
  const kind = settings.kind;
  if (kind === "rig") return null;
  const option = find_mode_option(settings.options ?? []);
  if (!option) return null;
  const display = mode_choice_display(kind, option, String(option.currentValue));
  if (!display) return null;
  const Shield = display.fullAccess ? ShieldAlert : ShieldCheck;
  return (
    <DropdownMenu.Root
      onOpenChange={(next) => {
        if (next) settings.refresh_options();
      }}
    >
      <DropdownMenu.Trigger
        className="mode-button"
        data-full-access={display.fullAccess ? "" : undefined}
        aria-label={translate_ui("执行模式：{0}", [display.name])}
        title={display.description}
        disabled={app_busy || settings.setting}
      >
        <Shield size={14} />
        <span>{display.name}</span>
        <ChevronDown size={12} />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="agent-menu" side="top" align="start">
          <DropdownMenu.Label className="agent-menu-heading">
            {translate_ui("执行模式 ·")}
            {agent_name(kind)}
          </DropdownMenu.Label>
          <DropdownMenu.RadioGroup
            value={String(option.currentValue)}
            onValueChange={(value) => settings.set_option("mode", value)}
          >
            {option_choices(option).map((choice) => {
              const shown = mode_choice_display(kind, option, choice.value);
              return (
                <DropdownMenu.RadioItem
                  key={choice.value}
                  value={choice.value}
                  className="agent-menu-item mode-choice"
                  data-full-access={shown?.fullAccess ? "" : undefined}
                  disabled={settings.setting}
                >
                  <strong>{shown?.name ?? choice.name}</strong>
                  {shown?.description && (
                    <span className="agent-menu-note">{shown.description}</span>
                  )}
                </DropdownMenu.RadioItem>
              );
            })}
          </DropdownMenu.RadioGroup>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
