/*
 * Answers skill listings and reads from a fresh discovery run. The two tool functions only unpack
 * JSON arguments and pass them to `list_discovered_skills` or `read_skill_resource`. A read finds
 * the skill by id, resolves the resource to a path, loads its text and then walks the folder for
 * further text files. No paths are remembered between calls, so an id from an earlier list fails
 * once its skill is gone.
 */
#include "skills/skill_tools.h"

#include "skills/skill_discovery.h"
#include "skills/skill_paths.h"
#include "support/args.h"
#include "support/error.h"

#include <algorithm>
#include <set>

namespace vantory {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kManifestName = "SKILL.md";

Json skills_array(const SkillDiscovery& discovery) {
  Json skills = Json::array();
  for (const Skill& skill : discovery.skills)
    skills.push_back(skill.json);
  return skills;
}

// The reference points into `discovery`, which must outlive it. Should two skills share an id, the
// first in discovery order is used.
const Skill& find_skill(const SkillDiscovery& discovery, const std::string& skill_id) {
  for (const Skill& skill : discovery.skills) {
    if (is_text(json_member(skill.json, "id"), skill_id))
      return skill;
  }
  throw Error("Skill 不存在、已移除或不属于当前 Agent");
}

// A relative path of plain names: no root, no "." or ".." step, no backslash, nothing a path
// cannot carry. Repeated or trailing separators are harmless.
bool is_plain_relative_path(std::string_view resource) {
  // The explicit length 2 makes the NUL character part of the set; without it the literal would
  // end at the backslash.
  if (resource.empty() || resource.starts_with('/') ||
      resource.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos)
    return false;
  // "a//b" splits into "a", "" and "b" and passes; "a/../b" fails although it would stay inside
  // the folder.
  while (!resource.empty()) {
    const std::size_t slash = resource.find('/');
    const std::string_view component = resource.substr(0, slash);
    if (component == "." || component == "..")
      return false;
    resource.remove_prefix(slash == std::string_view::npos ? resource.size() : slash + 1);
  }
  return true;
}

// The file a resource names, checked to stay inside the skill's folder once links are resolved.
fs::path resource_path(const Skill& skill, const std::string& resource) {
  // Also serves standalone skills, whose manifest file has another name. The path was resolved
  // during discovery.
  if (resource == kManifestName)
    return skill.manifest;
  // The directory of a standalone skill is the whole root, so other resources would reach into its
  // neighbours.
  if (skill.standalone || !is_plain_relative_path(resource))
    throw Error("技能资源路径无效");
  fs::path canonical;
  try {
    canonical = canonical_path(skill.directory / resource);
  } catch (const Error&) {
    rethrow_with_context("技能资源不存在");
  }
  // Plain names alone are not enough: a link inside the folder can still lead out of it.
  if (!path_within(canonical, skill.directory))
    throw Error("技能资源指向目录之外");
  return canonical;
}

// Reads the whole file and drops the text, so that a listed reference meets the same size and
// UTF-8 rules as a later read.
bool is_text_file(const fs::path& path) {
  try {
    read_skill_text(path);
    return true;
  } catch (const Error&) {
    return false;
  }
}

// The other text files of the skill's folder, down to four levels of subfolders. Past the entry
// limit the walk stops and returns what it found, in the order found.
Json skill_references(const Skill& skill) {
  struct Pending {
    fs::path folder;
    int depth;
  };
  // The folder pushed last is listed first, so references are not found in sorted order.
  std::vector<Pending> stack{{skill.directory, 0}};
  std::set<fs::path> visited;
  std::vector<std::string> references;
  std::size_t counter = 0;
  while (!stack.empty()) {
    const Pending current = std::move(stack.back());
    stack.pop_back();
    // Folders are pushed in canonical form, so links that form a loop or lead to the same folder
    // are walked once.
    if (!visited.insert(current.folder).second)
      continue;
    std::vector<fs::path> entries;
    try {
      entries = sorted_entries(current.folder);
    } catch (const Error&) {
      continue; // an unlistable folder only hides its own files
    }
    for (const fs::path& entry : entries) {
      // Counts all entries of all folders, before any is filtered out; entry 4097 ends the walk.
      if (++counter > kMaxScanEntries)
        return Json(references);
      std::error_code ignored;
      const fs::path canonical = fs::canonical(entry, ignored);
      // Skips broken links and those leading out of the folder, which `resource_path` would refuse
      // too.
      if (ignored || !path_within(canonical, skill.directory))
        continue;
      if (fs::is_directory(canonical, ignored)) {
        // The skill's folder has depth 0. A folder at depth 4 is still listed, but its subfolders
        // are not.
        if (current.depth < kMaxScanDepth)
          stack.push_back({canonical, current.depth + 1});
      } else if (fs::is_regular_file(canonical, ignored) && canonical != skill.manifest &&
                 is_text_file(canonical)) {
        // Built from the entry, not its target, so a linked file appears under the link's name.
        references.push_back(path_text(entry.lexically_relative(skill.directory)));
      }
    }
  }
  std::sort(references.begin(), references.end());
  return Json(references);
}

std::optional<std::string> text_argument(const Json& arguments, std::string_view key) {
  const Json& member = json_member(arguments, key);
  if (!member.is_string())
    return std::nullopt;
  return member.get<std::string>();
}

// A scope wins over the argument even when it is empty.
std::optional<std::string> project_argument(const Json& arguments,
                                            std::optional<std::string_view> scope) {
  if (scope)
    return std::string(*scope);
  return text_argument(arguments, "projectId");
}

} // namespace

Json list_discovered_skills(const std::optional<std::string>& agent_kind,
                            const std::optional<std::string>& project_id, SkillListForm form) {
  const SkillDiscovery discovery = discover_skills(agent_kind, project_id);
  if (form == SkillListForm::SkillsOnly)
    return skills_array(discovery);
  Json result = Json::object();
  result["skills"] = skills_array(discovery);
  result["issues"] = discovery.issues;
  result["locations"] = discovery.locations;
  return result;
}

Json read_skill_resource(const std::string& skill_id, const std::optional<std::string>& resource,
                         const std::optional<std::string>& agent_kind,
                         const std::optional<std::string>& project_id) {
  const SkillDiscovery discovery = discover_skills(agent_kind, project_id);
  const Skill& skill = find_skill(discovery, skill_id);
  const std::string requested = resource.value_or(std::string(kManifestName));
  const fs::path path = resource_path(skill, requested);
  // A copy, so the members added below do not touch the discovery result.
  Json result = skill.json;
  result["resource"] = requested;
  // The raw file: for "SKILL.md" the front matter is included. Reading it first lets a bad
  // resource fail before the folder walk.
  result["content"] = read_skill_text(path);
  result["references"] = skill.standalone ? Json::array() : skill_references(skill);
  return result;
}

Json list_skills_tool(const Json& arguments, std::optional<std::string_view> scope) {
  const bool diagnostics = is_true(json_member(arguments, "diagnostics"));
  return list_discovered_skills(
      text_argument(arguments, "agent"), project_argument(arguments, scope),
      diagnostics ? SkillListForm::WithDiagnostics : SkillListForm::SkillsOnly);
}

Json read_skill_tool(const Json& arguments, std::optional<std::string_view> scope) {
  // A missing id fails here, before the disk is scanned.
  const std::string& id = required_str_arg(arguments, "id");
  return read_skill_resource(id, text_argument(arguments, "resource"),
                             text_argument(arguments, "agent"), project_argument(arguments, scope));
}

} // namespace vantory
