#include "shell/roles.h"

#include "agent/acp_start.h"
#include "agent/agent_kinds.h"
#include "common/export_fixture.h"
#include "common/test_support.h"
#include "media/export.h"
#include "platform/data_dir.h"
#include "platform/desktop_integration.h"
#include "shell/dispatcher.h"
#include "skills/skill_discovery.h"
#include "store/project.h"
#include "support/events.h"
#include "support/json_file.h"
#include "tools/tool_executor.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace vantory {
namespace {

struct RoleCase {
  Role role;
  // What the role needs, in the table's order.
  std::vector<std::string> slots;
};

std::string role_name(Role role) {
  switch (role) {
  case Role::CommandLine:
    return "CommandLine";
  case Role::Mcp:
    return "Mcp";
  case Role::Acp:
    return "Acp";
  case Role::Desktop:
    return "Desktop";
  }
  return "Unknown";
}

void PrintTo(const RoleCase& role_case, std::ostream* out) {
  *out << role_name(role_case.role);
}

// Empties every slot that a role fills, before and after each case, so that a case sees only
// what its own role installs.
class Roles : public ::testing::TestWithParam<RoleCase> {
protected:
  void SetUp() override { empty_slots(); }
  void TearDown() override { empty_slots(); }

  static void empty_slots() {
    set_caption_overlay_renderer({});
    set_graphic_frames_renderer({});
    set_project_agents_closer({});
    set_cloud_account({});
    set_builtin_agent_identity_source({});
    enable_project_cache(0);
    set_ui_event_sink({});
    set_resource_dir_lookup({});
    set_menu_rebuilder({});
    set_desktop_integration(nullptr);
    set_update_status_source(nullptr);
  }
};

TEST_P(Roles, InstallingTheRoleFillsEverySlotItNeeds) {
  const RoleCase& role_case = GetParam();
  EXPECT_EQ(missing_role_slots(role_case.role), role_case.slots);
  install_role(role_case.role);
  EXPECT_EQ(missing_role_slots(role_case.role), std::vector<std::string>{});
}

const std::vector<std::string> kEveryRolesSlots = {
    "caption_overlay_renderer", "graphic_frames_renderer", "project_agents_closer", "cloud_account",
    "builtin_agent_identity"};

std::vector<std::string> with(std::vector<std::string> slots,
                              const std::vector<std::string>& more) {
  slots.insert(slots.end(), more.begin(), more.end());
  return slots;
}

INSTANTIATE_TEST_SUITE_P(
    EachRole, Roles,
    ::testing::Values(RoleCase{Role::CommandLine, kEveryRolesSlots},
                      RoleCase{Role::Mcp, with(kEveryRolesSlots, {"project_cache"})},
                      RoleCase{Role::Acp, with(kEveryRolesSlots, {"project_cache"})},
                      RoleCase{
                          Role::Desktop,
                          with(kEveryRolesSlots,
                               {"project_cache", "ui_event_sink", "resource_dir_lookup",
                                "menu_rebuilder", "desktop_integration", "update_status_source"})}),
    [](const ::testing::TestParamInfo<RoleCase>& info) { return role_name(info.param.role); });

TEST(RoleOfCommand, TheFirstWordChoosesTheProtocolRoles) {
  struct Case {
    std::vector<std::string> words;
    Role role;
  };
  const std::vector<Case> cases = {
      {{"mcp", "--project", "x"}, Role::Mcp}, {{"acp"}, Role::Acp},
      {{"tool", "mcp"}, Role::CommandLine},   {{"MCP"}, Role::CommandLine},
      {{"list_projects"}, Role::CommandLine}, {{}, Role::CommandLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.empty() ? "(no words)" : c.words.front());
    EXPECT_EQ(role_of_command(c.words), c.role);
  }
}

// The command line's caption stand-in refuses where the export always did: in the job, which
// ends "error" with the refusal, before ffmpeg writes anything.
TEST(CommandLineRole, ACaptionedExportEndsWithTheRefusal) {
  testing::TempDir dir;
  testing::ScopedEnv home("VANTORY_HOME", (dir / "home").string());
  ensure_data_dirs();
  const std::string project_id = testing::long_export_project("Captioned");
  Json document = load_project(project_id);
  document["timeline"]["captions"] =
      Json::array({Json{{"id", "c1"}, {"start", 1}, {"end", 2}, {"text", "hello"}}});
  write_json_atomic(project_dir(project_id) / "project.json", document);
  const auto place = dir / "out";
  std::filesystem::create_directories(place);

  auto result = testing::run_vantory(
      {"start_export", to_compact_json(Json{{"projectId", project_id},
                                            {"outputPath", (place / "movie.mp4").string()}})});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "{\"error\":\"\\\"字幕导出尚未提供\\\"\"}\n");
  EXPECT_EQ(testing::names_in(place), std::vector<std::string>{});
}

} // namespace
} // namespace vantory
