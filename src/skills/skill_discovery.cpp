/*
 * Finds the skills an agent kind can use, together with the places searched and the problems met.
 * `discover_skills` settles the kind, lists the roots in a fixed order and scans them in turn,
 * handing one `seen` set to the manifest parser throughout. An unknown kind or a malformed project
 * ID throws before any scan, while a folder that cannot be resolved or listed becomes an issue and
 * the scan goes on.
 */
#include "skills/skill_discovery.h"

#include "platform/data_dir.h"
#include "platform/program_discovery.h"
#include "skills/skill_paths.h"
#include "support/error.h"
#include "support/slot.h"
#include "support/text.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace vantory {

namespace fs = std::filesystem;

namespace {

// Guards the installed lookup; it is copied out before it runs.
Slot<ResourceDirLookup> g_resource_lookup;

// The number is part of the text, so it has to change together with `kMaxScanEntries`.
constexpr std::string_view kTooManyEntries = "技能目录超过扫描上限 4096 项";

std::optional<fs::path> shell_resource_dir() {
  ResourceDirLookup lookup = g_resource_lookup.get();
  return lookup ? lookup() : std::nullopt;
}

// True for files as well as folders, so a Git worktree's `.git` file also ends the climb in
// `project_folders`.
bool metadata_readable(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

bool is_folder(const fs::path& path) {
  std::error_code ignored;
  return fs::is_directory(path, ignored);
}

bool is_regular(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

// A variable set to nothing gives an empty string, not `nullopt`, so it still overrides the
// default.
std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value)
    return std::nullopt;
  return std::string(value);
}

// The caller's choice wins over the environment, and that over "rig". An environment value that is
// not UTF-8 is ignored, but a readable unknown one throws.
std::string resolve_agent_kind(const std::optional<std::string>& given) {
  std::string kind = "rig";
  if (given)
    kind = *given;
  else if (auto variable = environment_text("VANTORY_AGENT_KIND");
           variable && is_valid_utf8(*variable))
    kind = *variable;
  if (kind == "goose" || kind == "builtin")
    kind = "rig";
  if (kind != "rig" && kind != "codex" && kind != "claude" && kind != "kimi")
    throw Error("未知 Agent：" + kind);
  return kind;
}

std::string display_name(const std::string& kind) {
  if (kind == "codex")
    return "Codex";
  if (kind == "claude")
    return "Claude";
  return "Kimi";
}

// "Codex · .agents": the kind's display name and the name of the folder's parent.
std::string agent_user_label(const std::string& kind, const fs::path& folder) {
  std::string parent = folder.parent_path().filename().native();
  // The label ends up in JSON, so a name that is missing or not UTF-8 is replaced.
  if (parent.empty() || parent == "." || parent == ".." || !is_valid_utf8(parent))
    parent = "用户";
  return display_name(kind) + " · " + parent;
}

std::vector<fs::path> agent_user_folders(const std::string& kind) {
  const fs::path home = home_dir();
  // The variable replaces the agent's folder, not the "skills" below it: `CODEX_HOME=/srv/cx`
  // gives `/srv/cx/skills`.
  auto home_or = [&](const char* variable, const char* folder) {
    auto value = environment_text(variable);
    return (value ? fs::path(*value) : home / folder) / "skills";
  };
  if (kind == "codex")
    return {home / ".agents/skills", home_or("CODEX_HOME", ".codex")};
  if (kind == "claude")
    return {home / ".claude/skills"};
  if (kind == "kimi")
    return {home_or("KIMI_CODE_HOME", ".kimi-code"), home / ".agents/skills"};
  return {};
}

std::vector<std::string> project_skill_paths(const std::string& kind) {
  if (kind == "codex")
    return {".agents/skills"};
  if (kind == "claude")
    return {".claude/skills"};
  if (kind == "kimi")
    return {".kimi-code/skills", ".agents/skills"};
  return {};
}

// One plain file name: no separator, not "." or "..", and nothing a path cannot carry.
bool is_plain_component(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

// The workspace and its ancestors up to the nearest one holding ".git", nearest first; the
// workspace alone when none does.
std::vector<fs::path> project_folders(const std::string& project_id) {
  const fs::path workspace = data_dir() / "agent-workspaces" / project_id;
  std::vector<fs::path> folders;
  for (fs::path folder = workspace; !folder.empty();) {
    folders.push_back(folder);
    if (metadata_readable(folder / ".git"))
      return folders;
    fs::path parent = folder.parent_path();
    // The file system's root is its own parent; without this test the climb would never end.
    if (parent == folder)
      break;
    folder = std::move(parent);
  }
  return {workspace};
}

// Order is scan order: shipped, user, the agent's own, system, then project folders from the
// nearest outward. "rig" stops after the first two and never looks at the project ID.
std::vector<SkillRoot> skill_roots(const std::string& kind,
                                   const std::optional<std::string>& project_id) {
  std::vector<SkillRoot> roots;
  roots.push_back(
      {shipped_skills_dir(shell_resource_dir(), current_program_search_roots().executable_dir),
       "应用内置", std::nullopt, "builtin", false});
  roots.push_back({data_dir() / "skills", "Vantory 用户", std::nullopt, "user", false});
  if (kind == "rig")
    return roots;
  const bool standalone = kind == "kimi";
  for (const fs::path& folder : agent_user_folders(kind))
    roots.push_back({folder, agent_user_label(kind, folder), kind, "agent-user", standalone});
  if (kind == "codex")
    roots.push_back({"/etc/codex/skills", "codex · 系统", kind, "agent-system", false});
  if (!project_id || project_id->empty())
    return roots;
  // Must come before `project_folders` joins the ID to a path: ".." or a slash would lead out of
  // `agent-workspaces`.
  if (!is_plain_component(*project_id))
    throw Error("无效项目 ID");
  for (const fs::path& folder : project_folders(*project_id)) {
    for (const std::string& path : project_skill_paths(kind))
      roots.push_back({folder / path, kind + " · 项目", kind, "agent-project", standalone});
  }
  return roots;
}

void add_issue(SkillDiscovery& discovery, const fs::path& path, std::string_view message) {
  Json issue = Json::object();
  issue["path"] = path_text(path);
  issue["error"] = message;
  discovery.issues.push_back(std::move(issue));
}

// Depth first in sorted order, within the entry and depth limits; the visited set keeps links
// that lead back up from looping.
void scan_root(const SkillRoot& root, std::set<fs::path>& seen, SkillDiscovery& discovery) {
  Json location = Json::object();
  location["path"] = path_text(root.path);
  location["source"] = root.source;
  location["label"] = root.label;
  location["exists"] = is_folder(root.path);
  // Recorded before the test below, so a missing root is still listed, with `exists` false and no
  // issue.
  discovery.locations.push_back(std::move(location));
  if (!metadata_readable(root.path))
    return;

  struct Pending {
    fs::path folder;
    int depth;
  };
  std::vector<Pending> stack{{root.path, 0}};
  // This set and the counter start afresh for each root, so one large root does not use up the
  // next one's allowance.
  std::set<fs::path> visited;
  std::size_t counter = 0;
  while (!stack.empty()) {
    const Pending current = std::move(stack.back());
    stack.pop_back();
    std::vector<fs::path> entries;
    try {
      if (!visited.insert(canonical_path(current.folder)).second)
        continue;
      entries = sorted_entries(current.folder);
    } catch (const Error& error) {
      add_issue(discovery, current.folder, error.message());
      continue;
    }
    std::vector<fs::path> subfolders;
    for (const fs::path& entry : entries) {
      // Files count as well as folders, over the whole root. Passing the limit drops the rest of
      // this root but keeps the skills already found.
      if (++counter > kMaxScanEntries) {
        add_issue(discovery, root.path, kTooManyEntries);
        return;
      }
      const std::string name = entry.filename().native();
      if (is_folder(entry) && name != ".git" && name != "node_modules") {
        // A folder with a manifest is a leaf: nothing below it is searched. The test precedes the
        // depth check, so skills directly inside a folder at the depth limit are still found.
        if (is_regular(entry / "SKILL.md"))
          parse_skill_manifest(root, entry / "SKILL.md", ManifestLayout::InFolder, seen, discovery);
        else if (current.depth < kMaxScanDepth)
          subfolders.push_back(entry);
        continue;
      }
      // Single-file skills count only directly in the root, and the folder form wins: `notes.md`
      // is skipped when `notes/SKILL.md` exists.
      if (current.depth == 0 && root.standalone_files && entry.extension() == ".md" &&
          !is_regular(root.path / entry.stem() / "SKILL.md"))
        parse_skill_manifest(root, entry, ManifestLayout::Standalone, seen, discovery);
    }
    // Pushed in reverse because the stack hands back the last one first: for a and b, a and
    // everything below it is scanned before b.
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it)
      stack.push_back({*it, current.depth + 1});
  }
}

} // namespace

fs::path shipped_skills_dir(const std::optional<fs::path>& resource_dir,
                            const std::optional<fs::path>& executable_dir) {
  if (resource_dir && is_folder(*resource_dir / "skills"))
    return *resource_dir / "skills";
  if (executable_dir) {
    for (const char* candidate : {"../Resources/skills", "../skills", "skills", "resources/skills",
                                  "../lib/vantory/skills"}) {
      if (is_folder(*executable_dir / candidate))
        return *executable_dir / candidate;
    }
  }
  // Nothing was found, so this path may not exist; `scan_root` then lists it as missing.
  return executable_dir.value_or(".") / "skills";
}

void set_resource_dir_lookup(ResourceDirLookup lookup) {
  g_resource_lookup.set(std::move(lookup));
}

bool has_resource_dir_lookup() {
  return g_resource_lookup.filled();
}

SkillDiscovery discover_skills(const std::optional<std::string>& agent_kind,
                               const std::optional<std::string>& project_id) {
  const std::string kind = resolve_agent_kind(agent_kind);
  const std::vector<SkillRoot> roots = skill_roots(kind, project_id);
  SkillDiscovery discovery;
  std::set<fs::path> seen;
  for (const SkillRoot& root : roots)
    scan_root(root, seen, discovery);
  return discovery;
}

} // namespace vantory
