// Skill discovery: the ordered skill folders for an agent kind and a project (shipped with the
// program, the user's own, the agent's own and the project's), and the bounded walk that hands
// every manifest found to `parse_skill_manifest`. Nothing is registered or cached; every call
// scans the disk again. Runs on the caller's thread; concurrent runs share only the file system.
#pragma once

#include "skills/skill_manifest.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vantory {

// Directory entries counted per root (and per references walk of a skill folder).
inline constexpr std::size_t kMaxScanEntries = 4096;
// Folders are listed down to this many levels below a root.
inline constexpr int kMaxScanDepth = 4;

// Scans the roots for `agent_kind` (none: `VANTORY_AGENT_KIND`, else "rig"; "goose" and
// "builtin" mean "rig") and `project_id`. Fails only with "未知 Agent：<kind>" or "无效项目 ID";
// every other problem becomes an issue of the result.
SkillDiscovery discover_skills(const std::optional<std::string>& agent_kind,
                               const std::optional<std::string>& project_id);

// The shipped skills folder: "skills" in the desktop shell's resource folder when that is a
// folder; else the first folder among "../Resources/skills", "../skills", "skills",
// "resources/skills" and "../lib/vantory/skills" beside the executable; else "skills" beside the
// executable (or in "." when its folder is unknown), whether it exists or not.
std::filesystem::path
shipped_skills_dir(const std::optional<std::filesystem::path>& resource_dir,
                   const std::optional<std::filesystem::path>& executable_dir);

// Asks the desktop shell for its resource folder; none when there is none. The desktop role
// installs it once its application handle is stored; without it (command line, MCP, agents)
// there is no resource folder. Safe to install and call from any thread; must not throw.
using ResourceDirLookup = std::function<std::optional<std::filesystem::path>()>;
void set_resource_dir_lookup(ResourceDirLookup lookup);
// Whether a lookup is installed.
bool has_resource_dir_lookup();

} // namespace vantory
