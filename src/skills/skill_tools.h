// The operations behind the skill tools: the skill list of one discovery run and the read of one
// skill's guidance or other text file, plus the bodies of "list_skills" and "read_skill" that
// read the tools' JSON arguments. Both only read the file system and run a full discovery on
// every call; safe from any thread.
#pragma once

#include "support/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace vantory {

// Whether the skill list carries the scan's issues and locations.
enum class SkillListForm { SkillsOnly, WithDiagnostics };

// The skills' JSON objects in discovery order; with diagnostics the object {skills, issues,
// locations}. Fails as `discover_skills` fails.
Json list_discovered_skills(const std::optional<std::string>& agent_kind,
                            const std::optional<std::string>& project_id, SkillListForm form);

// The skill's JSON object with "resource" (as requested, "SKILL.md" when none), "content" (the
// file's text) and "references" (the folder's other text files, relative, "/" between
// components, in byte order; empty for a standalone skill) added. Any resource other than
// "SKILL.md" must be a relative path of plain names that stays inside the skill's folder once
// links are resolved. Fails with "Skill 不存在、已移除或不属于当前 Agent", "技能资源路径无效",
// "技能资源不存在", "技能资源指向目录之外", a reader's message or a discovery failure.
Json read_skill_resource(const std::string& skill_id, const std::optional<std::string>& resource,
                         const std::optional<std::string>& agent_kind,
                         const std::optional<std::string>& project_id);

// "list_skills": `agent` and `projectId` count when they are texts (a session project scope
// replaces `projectId`), and only the boolean true turns `diagnostics` on.
Json list_skills_tool(const Json& arguments, std::optional<std::string_view> scope);

// "read_skill": `id` is required ("缺少字段 id"), `resource`, `agent` and `projectId` count when
// they are texts, and a session project scope replaces `projectId`.
Json read_skill_tool(const Json& arguments, std::optional<std::string_view> scope);

} // namespace vantory
