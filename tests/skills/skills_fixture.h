// A temporary machine for skill tests: a data folder, a home folder and a desktop resource
// folder whose "skills" is the shipped root, with the agent variables cleared; helpers that
// write skill folders and read discovery results.
#pragma once

#include "common/test_support.h"
#include "skills/skill_discovery.h"
#include "support/json.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vantory::testing {

class SkillsTest : public ::testing::Test {
protected:
  TempDir temp;
  ScopedEnv vantory_home{"VANTORY_HOME", (temp / "data").string()};
  ScopedEnv pelmora_home{"PELMORA_HOME", std::nullopt};
  ScopedEnv home_variable{"HOME", (temp / "home").string()};
  ScopedEnv agent_kind{"VANTORY_AGENT_KIND", std::nullopt};
  ScopedEnv codex_home{"CODEX_HOME", std::nullopt};
  ScopedEnv kimi_home{"KIMI_CODE_HOME", std::nullopt};

  SkillsTest() {
    std::filesystem::create_directories(shipped_root());
    std::filesystem::create_directories(user_root());
    set_resource_dir_lookup([dir = temp / "app"] { return std::optional(dir); });
  }
  ~SkillsTest() override { set_resource_dir_lookup({}); }

  std::filesystem::path shipped_root() const { return temp / "app" / "skills"; }
  std::filesystem::path user_root() const { return temp / "data" / "skills"; }
  std::filesystem::path home() const { return temp / "home"; }
  std::filesystem::path workspace(const std::string& project_id) const {
    return temp / "data" / "agent-workspaces" / project_id;
  }

  // Writes `folder`/SKILL.md.
  static void write_skill(const std::filesystem::path& folder, const std::string& text) {
    write_file(folder / "SKILL.md", text);
  }
  // A manifest with the given front matter lines and a short body.
  static std::string manifest(const std::string& front_matter,
                              const std::string& body = "Body.\n") {
    return "---\n" + front_matter + "---\n" + body;
  }
  // A manifest with a name and a description.
  static std::string named(const std::string& name, const std::string& extra = "") {
    return manifest("name: " + name + "\ndescription: About " + name + ".\n" + extra);
  }
};

// The values of `key` in each element of a JSON array, as compact JSON texts.
inline std::vector<std::string> column(const Json& items, const std::string& key) {
  std::vector<std::string> values;
  for (const Json& item : items)
    values.push_back(item.contains(key) ? to_compact_json(item[key]) : "<none>");
  return values;
}

} // namespace vantory::testing
