// The skills block of every agent prompt: a catalogue of up to 64 skill summaries with the usage
// rules and the skill locations, followed, when the user picked a skill for the turn, by that
// skill's "SKILL.md". Scans the disk on every call; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace vantory {

// Skills summarised in the prompt; "list_skills" gives the rest.
inline constexpr std::size_t kMaxPromptSkills = 64;

// The block for `agent_kind` and `project_id`, with the guidance of `selected_skill_id` when one
// is given. All or nothing: fails with a discovery message ("未知 Agent：…", "无效项目 ID") or,
// for the selected skill, the message of `read_skill_resource`.
std::string build_skills_prompt(const std::optional<std::string>& selected_skill_id,
                                const std::string& agent_kind,
                                const std::optional<std::string>& project_id);

} // namespace vantory
