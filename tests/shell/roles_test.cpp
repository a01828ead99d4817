#include "shell/roles.h"

#include "agent/acp_start.h"
#include "agent/agent_kinds.h"
#include "common/export_fixture.h"
#include "common/test_support.h"
#include "content/still_title.h"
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

#include <algorithm>
#include <cstdlib>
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

// Only the desktop loads the window toolkit: the other roles start without GTK, WebKitGTK and
// GStreamer, which would otherwise make up most of every start.
TEST(RoleLibraries, NoRoleButTheDesktopMapsTheWindowToolkit) {
  testing::TempDir dir;
  const std::string home = (dir.path() / "home").string();
  testing::RunResult created = testing::run_vantory({"tool", "create_project", R"({"name":"库"})"},
                                                    {{"VANTORY_HOME", home}});
  ASSERT_EQ(created.exit_status, 0) << created.err;
  const std::string project = parse_json(created.out)["id"];
  const std::vector<std::vector<std::string>> role_words = {
      {"--version"}, {"tool", "list_projects", "{}"}, {"list"}, {"mcp"}, {"acp"}};
  for (const std::vector<std::string>& words : role_words) {
    SCOPED_TRACE(words.front());
    std::filesystem::path maps = dir.path() / "maps.txt";
    std::filesystem::remove(maps);
    // A login, without which "acp" ends as a failed start.
    testing::RunResult run =
        testing::run_vantory_with_stand_ins(words, {{"VANTORY_HOME", home},
                                                    {"VANTORY_PROJECT", project},
                                                    {"VANTORY_CLOUD_URL", "http://127.0.0.1:9"},
                                                    {"VANTORY_CLOUD_TOKEN", "x"},
                                                    {"VANTORY_TEST_MAPS_FILE", maps.string()}});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::string mapped = testing::read_file(maps);
    ASSERT_NE(mapped.find("libstdc++"), std::string::npos) << "not a memory map:\n" << mapped;
    for (const char* library : {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcore",
                                "libgstreamer", "vantory-window"})
      EXPECT_EQ(mapped.find(library), std::string::npos) << library << " is mapped";
  }
}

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

// A 2 s H.264 + AAC clip at `source` of the lavfi picture `picture` with a tone.
void make_talk(const std::filesystem::path& source, const std::string& picture) {
  auto made = testing::run_program(
      testing::program_on_path("ffmpeg"),
      {"-nostdin", "-v",      "error",        "-f",        "lavfi",           "-i",
       picture,    "-f",      "lavfi",        "-i",        "sine=duration=2", "-shortest",
       "-c:v",     "libx264", "-preset",      "ultrafast", "-pix_fmt",        "yuv420p",
       "-c:a",     "aac",     source.string()});
  ASSERT_EQ(made.exit_status, 0) << made.err;
}

// A whole, centred, full-size clip of `asset` from `at` on `track`, `out` seconds long.
Json clip_of(const char* id, const Json& asset, const char* track, double at, double out) {
  return Json{{"id", id},         {"label", id},     {"assetId", asset.at("id")},
              {"trackId", track}, {"at", at},        {"in", 0},
              {"out", out},       {"enabled", true}, {"gain", 1},
              {"x", 0},           {"y", 0},          {"scale", 1}};
}

// The picture of `file` at `seconds` as packed RGB bytes, grabbed by ffmpeg.
std::string frame_at(const std::filesystem::path& file, double seconds) {
  auto grabbed = testing::run_program(testing::program_on_path("ffmpeg"),
                                      {"-nostdin", "-v", "error", "-ss", std::to_string(seconds),
                                       "-i", file.string(), "-frames:v", "1", "-f", "rawvideo",
                                       "-pix_fmt", "rgb24", "-"});
  EXPECT_EQ(grabbed.exit_status, 0) << grabbed.err;
  return grabbed.out;
}

// Pixels of rows [first_row, last_row) of two width-wide RGB frames whose channels differ by more
// than the encoder's noise.
std::size_t changed_pixels(const std::string& a, const std::string& b, std::size_t width,
                           std::size_t first_row, std::size_t last_row) {
  std::size_t changed = 0;
  for (std::size_t row = first_row; row < last_row; ++row)
    for (std::size_t x = 0; x < width; ++x) {
      std::size_t at = (row * width + x) * 3;
      if (at + 2 >= a.size() || at + 2 >= b.size())
        return changed;
      int most = 0;
      for (int channel = 0; channel < 3; ++channel)
        most = std::max(most, std::abs(static_cast<unsigned char>(a[at + channel]) -
                                       static_cast<unsigned char>(b[at + channel])));
      if (most > 80)
        ++changed;
    }
  return changed;
}

// Writes a project showing `asset` whole from 0 s on a `width`×`height` canvas with one caption
// and exports it through the command line; the exported file, or an empty path after a failure.
std::filesystem::path export_with_caption(const std::filesystem::path& dir, const Json& asset,
                                          std::uint64_t width, std::uint64_t height, double start,
                                          double end, const std::string& text,
                                          std::string* project_id_out = nullptr) {
  Json document = new_project("Captioned");
  document["assets"] = Json::array({asset});
  Json& timeline = document["timeline"];
  timeline["width"] = width;
  timeline["height"] = height;
  timeline["clips"] = Json::array({clip_of("c1", asset, "v1", 0, 2)});
  timeline["captions"] =
      Json::array({Json{{"id", "k1"}, {"start", start}, {"end", end}, {"text", text}}});
  const std::string project_id = document.at("id").get<std::string>();
  write_json_atomic(project_dir(project_id) / "project.json", document);
  if (project_id_out)
    *project_id_out = project_id;
  const auto output = dir / (project_id + ".mp4");
  auto result = testing::run_vantory(
      {"start_export",
       to_compact_json(Json{{"projectId", project_id}, {"outputPath", output.string()}})});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  return result.exit_status == 0 ? output : std::filesystem::path();
}

// Every role burns the captions into its exports: the command line's export of a still test
// picture with one caption shows the caption in its band while the caption lasts, and the plain
// picture outside it. A caption holding code points an XML document cannot hold is drawn without
// them, instead of failing the export.
TEST(CommandLineRole, AnExportBurnsTheCaptionsIn) {
  testing::TempDir dir;
  testing::ScopedEnv home("VANTORY_HOME", (dir / "home").string());
  ensure_data_dirs();
  const auto source = dir / "bars.mp4";
  ASSERT_NO_FATAL_FAILURE(make_talk(source, "smptebars=size=640x360:rate=30:duration=2"));
  Json asset = probe_media_asset(source);

  const std::vector<std::pair<std::string, std::string>> cases{
      {"plain text", "HELLO WORLD 字幕 HELLO"},
      {"U+0000, U+FFFE and U+FFFF",
       std::string("HELLO") + '\0' + " WORLD \xEF\xBF\xBE字幕 HELLO\xEF\xBF\xBF"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    std::string project_id;
    const std::filesystem::path output =
        export_with_caption(dir.path(), asset, 640, 360, 0.5, 1.2, text, &project_id);
    ASSERT_FALSE(output.empty());

    auto probed = testing::run_program(
        testing::program_on_path("ffprobe"),
        {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", output.string()});
    ASSERT_EQ(probed.exit_status, 0) << probed.err;
    EXPECT_NEAR(std::stod(probed.out), 2.0, 0.1);

    // The caption's band: a line's height above the bottom baseline (0.93 × 360) to below it.
    const std::size_t band_top = 334 - 20;
    const std::size_t band_bottom = 345;
    EXPECT_GT(
        changed_pixels(frame_at(output, 0.85), frame_at(source, 0.85), 640, band_top, band_bottom),
        200u);
    EXPECT_LT(changed_pixels(frame_at(output, 0.85), frame_at(source, 0.85), 640, 0, band_top),
              20u);
    EXPECT_LT(changed_pixels(frame_at(output, 1.6), frame_at(source, 1.6), 640, 0, 360), 20u);
    // The caption frames were the job's scratch files.
    for (const std::string& file : testing::names_in(project_dir(project_id)))
      EXPECT_FALSE(file.starts_with("captions-")) << file;
  }
}

// Pixels of rows [first_row, last_row) of a width-wide RGB frame in the caption highlight's
// yellow-green: far more green than blue and clearly more than red (white text and its dark
// outline have neither).
std::size_t highlight_pixels(const std::string& frame, std::size_t width, std::size_t first_row,
                             std::size_t last_row) {
  std::size_t found = 0;
  for (std::size_t row = first_row; row < last_row; ++row)
    for (std::size_t x = 0; x < width; ++x) {
      std::size_t at = (row * width + x) * 3;
      if (at + 2 >= frame.size())
        return found;
      const int red = static_cast<unsigned char>(frame[at]);
      const int green = static_cast<unsigned char>(frame[at + 1]);
      const int blue = static_cast<unsigned char>(frame[at + 2]);
      if (green > 170 && green - red > 10 && green - blue > 60)
        ++found;
    }
  return found;
}

// An export of a flat light-grey talk with a lower-third title over its first second and a caption
// with one highlighted word after it: the title's band differs from the source at the title's time,
// and the caption's band holds the highlight colour at the caption's.
TEST(CommandLineRole, AnExportShowsAStillTitleAndHighlightedCaptions) {
  testing::TempDir dir;
  testing::ScopedEnv home("VANTORY_HOME", (dir / "home").string());
  ensure_data_dirs();
  const auto source = dir / "grey.mp4";
  ASSERT_NO_FATAL_FAILURE(make_talk(source, "color=c=0xc0c0c0:size=1280x720:rate=30:d=2"));

  Json asset = probe_media_asset(source);
  Json document = new_project("Titled");
  document["assets"] = Json::array({asset});
  const std::string project_id = document.at("id").get<std::string>();
  write_json_atomic(project_dir(project_id) / "project.json", document);
  const Json titled = create_title_png(project_id, document.at("revision").get<std::uint64_t>(),
                                       "lower-third", "Lower third");
  const Json& title = titled.at("asset");

  document = titled.at("project");
  Json& timeline = document["timeline"];
  timeline["width"] = std::uint64_t{1280};
  timeline["height"] = std::uint64_t{720};
  timeline["tracks"].push_back(
      Json{{"id", "v2"}, {"name", "V2"}, {"kind", "video"}, {"enabled", true}, {"muted", false}});
  timeline["clips"] =
      Json::array({clip_of("talk", asset, "v1", 0, 2), clip_of("title", title, "v2", 0, 1)});
  timeline["captions"] = Json::array({Json{{"id", "k1"},
                                           {"start", 1.1},
                                           {"end", 1.9},
                                           {"text", "KEY words here"},
                                           {"highlights", Json::array({"KEY"})}}});
  write_json_atomic(project_dir(project_id) / "project.json", document);
  const auto output = dir / "titled.mp4";

  auto result = testing::run_vantory(
      {"start_export",
       to_compact_json(Json{{"projectId", project_id}, {"outputPath", output.string()}})});
  ASSERT_EQ(result.exit_status, 0) << result.err;

  // The lower third's band: 0.709 to 0.931 of the height (510 to 670 of 720).
  const std::string with_title = frame_at(output, 0.5);
  EXPECT_GT(changed_pixels(with_title, frame_at(source, 0.5), 1280, 520, 660), 1280u * 100);
  EXPECT_LT(changed_pixels(with_title, frame_at(source, 0.5), 1280, 0, 490), 20u);
  EXPECT_EQ(highlight_pixels(with_title, 1280, 0, 720), 0u) << "no caption before its start";

  // The caption's line sits on the bottom baseline (0.93 × 720).
  const std::string captioned = frame_at(output, 1.5);
  EXPECT_GT(highlight_pixels(captioned, 1280, 620, 690), 60u);
  EXPECT_LT(changed_pixels(captioned, frame_at(source, 1.5), 1280, 0, 600), 20u)
      << "the title ends with its clip";
}

// A burned-in English caption too long for one line breaks at the last space that fits, as the
// player wraps it: the export of the 90-character caption draws the same picture as the caption
// broken there by hand, two lines on the bottom baselines, and not the picture of a break between
// the characters at the line's count.
TEST(CommandLineRole, AnExportBreaksAnEnglishCaptionAtASpace) {
  testing::TempDir dir;
  testing::ScopedEnv home("VANTORY_HOME", (dir / "home").string());
  ensure_data_dirs();
  const auto source = dir / "grey.mp4";
  ASSERT_NO_FATAL_FAILURE(make_talk(source, "color=c=0x808080:size=1280x720:rate=30:d=2"));
  const Json asset = probe_media_asset(source);

  const std::string text =
      "Our plan for this new season is simple: we keep it short and practical for all new viewers";
  ASSERT_EQ(text.size(), 90u);
  const std::size_t space = text.find(" for all");
  const std::vector<std::pair<std::string, std::string>> captions{
      {"as typed", text},
      {"broken at the space by hand", text.substr(0, space) + "\n" + text.substr(space + 1)},
      {"broken after 73 characters by hand", text.substr(0, 73) + "\n" + text.substr(73)},
  };
  std::vector<std::string> frames;
  for (const auto& [name, caption] : captions) {
    SCOPED_TRACE(name);
    const std::filesystem::path output =
        export_with_caption(dir.path(), asset, 1280, 720, 0.5, 1.5, caption);
    ASSERT_FALSE(output.empty());
    frames.push_back(frame_at(output, 1.0));
  }
  const std::string plain = frame_at(source, 1.0);
  // Baselines at 0.93 × 720 and one line (26 px × 1.3) above it.
  EXPECT_GT(changed_pixels(frames[0], plain, 1280, 650, 672), 500u) << "the bottom line";
  EXPECT_GT(changed_pixels(frames[0], plain, 1280, 615, 636), 500u) << "the line above it";
  EXPECT_LT(changed_pixels(frames[0], plain, 1280, 0, 600), 20u) << "a third line";
  EXPECT_LT(changed_pixels(frames[0], frames[1], 1280, 0, 720), 20u);
  EXPECT_GT(changed_pixels(frames[0], frames[2], 1280, 0, 720), 500u);
}

} // namespace
} // namespace vantory
