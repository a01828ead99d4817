// The per-turn skill menu beside the execution mode: which of the agent's skills the next turn
// uses, or automatic choice. Off in this release (SKILL_PICKER_SHOWN); a test turns it on.

import { Check, RefreshCw, Sparkles, X } from "lucide-react";
import { DropdownMenu } from "radix-ui";
import { useCallback, useEffect, useRef, useState } from "react";

import { clean_error_message } from "../bridge/error_text";
import { translate_message, translate_ui } from "../i18n/translate";
import { has_bridge, run_tool } from "../project/operations";
import type { AgentKind } from "./agent_config";

/** Whether the composer offers the per-turn skill menu. */
export const SKILL_PICKER_SHOWN = false;

export type ChosenSkill = { id: string; name: string };

type SkillEntry = {
  id: string;
  name: string;
  description: string;
  sourceLabel: string;
  allowAutomatic: boolean;
  directory: string;
};

type SkillList = {
  skills?: unknown;
  issues?: unknown;
  locations?: unknown;
};

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function as_entry(value: unknown): SkillEntry | undefined {
  if (value === null || typeof value !== "object") return undefined;
  const record = value as Record<string, unknown>;
  const id = text(record.id);
  if (!id) return undefined;
  return {
    id,
    name: text(record.name) || id,
    description: text(record.description),
    sourceLabel: text(record.sourceLabel),
    allowAutomatic: record.allowAutomatic !== false,
    directory: text(record.directory),
  };
}

export function SkillPicker({
  kind,
  projectId,
  chosen,
  onChoose,
  disabled,
}: {
  kind: AgentKind;
  projectId: string | undefined;
  chosen: ChosenSkill | undefined;
  onChoose: (skill: ChosenSkill | undefined) => void;
  disabled: boolean;
}) {
  const [skills, set_skills] = useState<SkillEntry[]>([]);
  const [error, set_error] = useState("");
  const [warning, set_warning] = useState("");
  const [folder, set_folder] = useState("");
  // Only the newest read is applied.
  const serial = useRef(0);
  const chosen_ref = useRef(chosen);
  chosen_ref.current = chosen;
  const choose_ref = useRef(onChoose);
  choose_ref.current = onChoose;

  const read = useCallback(async () => {
    const mine = ++serial.current;
    try {
      if (!has_bridge()) throw new Error("技能工具不可用");
      const reply = await run_tool<SkillList>("list_skills", {
        agent: kind,
        ...(projectId ? { projectId } : {}),
        diagnostics: true,
      });
      if (mine !== serial.current) return;
      if (!reply || !Array.isArray(reply.skills)) throw new Error("技能列表格式无效");
      const list = reply.skills.map(as_entry).filter((entry) => entry !== undefined);
      set_skills(list);
      set_error("");
      const issues = Array.isArray(reply.issues) ? reply.issues.length : 0;
      set_warning(
        issues > 0 ? `${issues}${translate_ui(" 个技能未加载（格式或类型不支持）")}` : "",
      );
      const user = Array.isArray(reply.locations)
        ? (reply.locations as Record<string, unknown>[]).find(
            (location) => location?.source === "user",
          )
        : undefined;
      set_folder(text(user?.path));
      const current = chosen_ref.current;
      if (current && !list.some((entry) => entry.id === current.id)) choose_ref.current(undefined);
    } catch (failure) {
      if (mine === serial.current) set_error(clean_error_message(failure));
    }
  }, [kind, projectId]);

  useEffect(() => {
    void read();
    const on_focus = () => void read();
    window.addEventListener("focus", on_focus);
    return () => window.removeEventListener("focus", on_focus);
  }, [read]);

  return (
    <DropdownMenu.Root onOpenChange={(open) => open && void read()}>
      <DropdownMenu.Trigger asChild>
        <button
          type="button"
          className="skill-picker"
          aria-label={translate_ui("选择 Skill")}
          title={translate_ui(chosen ? "更换本轮 Skill" : "Skill · 自动按任务选择")}
          disabled={disabled}
        >
          <Sparkles size={14} />
          Skill
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="agent-menu skill-menu" side="top" align="start">
          <p className="agent-menu-heading">{translate_ui("本轮使用的 Skill")}</p>
          <DropdownMenu.Item className="agent-menu-item" onSelect={() => onChoose(undefined)}>
            {!chosen && <Check size={13} />}
            <span>
              <strong>{translate_ui("自动")}</strong>
              <small>{translate_ui("Agent 根据任务按需选择，无需手动设置")}</small>
            </span>
          </DropdownMenu.Item>
          {skills.map((skill) => (
            <DropdownMenu.Item
              key={skill.id}
              className="agent-menu-item"
              title={[skill.description, skill.directory].filter(Boolean).join("\n")}
              onSelect={() => onChoose({ id: skill.id, name: skill.name })}
            >
              {chosen?.id === skill.id && <Check size={13} />}
              <span>
                <strong>{skill.name}</strong>
                {skill.sourceLabel && <small>{translate_message(skill.sourceLabel)}</small>}
                {skill.description && <small>{skill.description}</small>}
                {!skill.allowAutomatic && <small>{translate_ui("仅手动选择")}</small>}
              </span>
            </DropdownMenu.Item>
          ))}
          {error && (
            <p className="agent-config-error" role="alert">
              {translate_ui("技能列表加载失败：")}
              {translate_message(error)}
            </p>
          )}
          {warning && <p className="agent-menu-note">{warning}</p>}
          {folder && (
            <p className="agent-menu-note">
              {translate_ui("添加技能：将文件夹放入")} <code>{folder}</code>
            </p>
          )}
          <DropdownMenu.Item
            className="agent-menu-item"
            onSelect={(event) => {
              event.preventDefault();
              void read();
            }}
          >
            <RefreshCw size={13} />
            {translate_ui("重新扫描")}
          </DropdownMenu.Item>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

/** The composer's chip of the chosen skill, with the button that goes back to automatic choice. */
export function SkillChip({ skill, onClear }: { skill: ChosenSkill; onClear: () => void }) {
  return (
    <div className="composer-chip">
      <span>
        {translate_ui("本轮 Skill：")}
        {skill.name}
      </span>
      <button
        type="button"
        aria-label={translate_ui("恢复自动选择 Skill")}
        title={translate_ui("恢复自动选择 Skill")}
        onClick={onClear}
      >
        <X size={12} />
      </button>
    </div>
  );
}
