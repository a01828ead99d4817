// Skill manifests: how one "SKILL.md" (or a standalone Markdown file) becomes a `Skill` with the
// JSON object every consumer of skills sees, and the one bounded reader of skill files. Nothing
// is cached; every call reads the disk again. Pure functions over the file system; safe from any
// thread.
#pragma once

#include "support/json.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantory {

// The largest skill file that is read.
inline constexpr std::size_t kMaxSkillTextBytes = 524288;

// One folder that discovery scans.
struct SkillRoot {
  std::filesystem::path path;
  // Shown to people, as "应用内置" or "Codex · .agents".
  std::string label;
  // "codex", "claude" or "kimi"; none for the shipped and the user root.
  std::optional<std::string> agent;
  // "builtin", "user", "agent-user", "agent-system" or "agent-project".
  std::string source;
  // Single ".md" files lying directly in the folder count as skills.
  bool standalone_files = false;
};

// One discovered skill.
struct Skill {
  // Canonical path of the manifest file.
  std::filesystem::path manifest;
  // Canonical path of the folder that holds it; for a standalone skill the root itself.
  std::filesystem::path directory;
  // id, name, skillName, description, version, source, sourceLabel, agent, allowAutomatic,
  // directory, manifest, in this order.
  Json json;
  bool standalone = false;
};

// The result of one scan: skills in discovery order, the problems met ({path, error} objects)
// and one {path, source, label, exists} object per root.
struct SkillDiscovery {
  std::vector<Skill> skills;
  Json issues = Json::array();
  Json locations = Json::array();
};

// What a manifest path names.
enum class ManifestLayout { InFolder, Standalone };

// The whole file as UTF-8 text. Fails with the system's error when the path cannot be examined,
// with "技能文件不是文本文件或超过 512 KiB" when it is no regular file or larger than
// `kMaxSkillTextBytes`, and with "无法读取技能文本" (the system's error as cause) when it cannot
// be read or is no valid UTF-8.
std::string read_skill_text(const std::filesystem::path& path);

// Reads the manifest at `manifest` (as discovery found it) for `root` and appends to `discovery`
// exactly one of: the skill, an issue with the failure's own message, or nothing when its
// canonical path is in `seen` already (it is added there otherwise). Never throws for a bad
// manifest.
void parse_skill_manifest(const SkillRoot& root, const std::filesystem::path& manifest,
                          ManifestLayout layout, std::set<std::filesystem::path>& seen,
                          SkillDiscovery& discovery);

} // namespace vantory
