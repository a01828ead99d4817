// The built-in cover templates and their shared preset table, the order of personal templates,
// and the turning of the export's arguments into a one-frame capture.
#include "cover/cover_capture.h"
#include "cover/cover_records.h"
#include "cover/cover_templates.h"

#include "common/test_support.h"
#include "store/project.h"
#include "support/json_file.h"
#include "support/uuid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace vantory::testing {
namespace {

namespace fs = std::filesystem;

// Returns the member names in iteration order, so comparing the result checks order as well as
// presence. The lists expected below are not alphabetical and match only while Json keeps members
// as they were inserted.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items())
    keys.push_back(key);
  return keys;
}

class cover_templates : public ::testing::Test {
protected:
  cover_templates() : m_env("VANTORY_HOME", m_home.path().string()) {}

  // A personal template folder holding `document`.
  void put_template(const Json& document) {
    // A fresh UUID per call keeps templates apart whatever their id or name. The folder name has
    // no relation to the id inside the document.
    const fs::path folder = m_home.path() / "cover-templates" / new_uuid();
    fs::create_directories(folder);
    write_json_atomic(folder / "template.json", document);
  }

  // A null created_at leaves the member out instead of storing null. Any other value is stored as
  // given, which lets a test write a createdAt that is not text.
  static Json personal(const std::string& name, const Json& created_at) {
    Json document = {{"id", name}, {"name", name}, {"kind", "mine"}};
    if (!created_at.is_null())
      document["createdAt"] = created_at;
    document["cover"] = Json::parse(R"({"width": 800, "height": 800, "title": "t",
        "subtitle": "", "template": "bold", "position": "top", "fontSize": 100,
        "color": "#ffffff", "shade": 0, "zoom": 1, "offsetX": 0, "offsetY": 0})");
    return document;
  }

  // Members are initialised in declaration order, and m_env is built from m_home's path, so m_home
  // has to stay first.
  TempDir m_home;
  ScopedEnv m_env;
};

TEST_F(cover_templates, ThePresetTableIsThePagesFileInItsOrder) {
  const Json& presets = cover_typography_presets();
  // The table is compared with the UI's own file in the source tree, so a change to either has to
  // be made in both.
  EXPECT_EQ(presets,
            read_json_file(fs::path(VANTORY_SOURCE_DIR) / "ui/src/covers/typography_presets.json"));
  EXPECT_EQ(keys_of(presets), (std::vector<std::string>{"cream", "handwritten", "editorial", "bold",
                                                        "neon", "retro"}));
  const std::vector<std::string> members = {
      "fontSize", "fontFamily",  "color",       "strokeColor",   "letterSpacing", "lineHeight",
      "rotation", "strokeWidth", "shadowDepth", "subtitleStyle", "decorations"};
  for (const auto& [name, preset] : presets.items()) {
    SCOPED_TRACE(name);
    std::vector<std::string> expected = members;
    // Cream alone carries textY, and as its last member.
    if (name == "cream")
      expected.push_back("textY");
    EXPECT_EQ(keys_of(preset), expected);
    EXPECT_EQ(keys_of(preset["subtitleStyle"]),
              (std::vector<std::string>{"fontFamily", "fontSize", "color", "rotation", "paper",
                                        "gap", "x", "y"}));
  }
  EXPECT_EQ(presets["handwritten"]["decorations"][0]["id"], "underline");
  EXPECT_TRUE(presets["bold"]["decorations"].empty());
}

TEST_F(cover_templates, PersonalTemplatesListNewestFirstAndUndatedLast) {
  const Json project = new_project("P");
  // The folders are written out of date order, so the expected order cannot simply follow from the
  // order of creation.
  put_template(personal("old", "2024-01-01T00:00:00Z"));
  put_template(personal("undated", nullptr));
  put_template(personal("new", "2026-01-01T00:00:00Z"));
  // A createdAt that is a number counts as no date, which puts this template at the end beside the
  // undated one.
  put_template(personal("number", 5));
  put_template(personal("middle", "2025-01-01T00:00:00Z"));
  // A staging folder is not listed.
  const fs::path draft = m_home.path() / "cover-templates" / ("draft-" + new_uuid());
  fs::create_directories(draft);
  // With the newest date of all, this one would take index 6 if it were listed.
  write_json_atomic(draft / "template.json", personal("draft", "2030-01-01T00:00:00Z"));

  const Json list = collect_cover_templates(project["id"].get<std::string>());
  // Six built-in templates come first, at indexes 0 to 5, followed by the five personal ones.
  ASSERT_EQ(list.size(), 11u);
  EXPECT_EQ(list[6]["id"], "new");
  EXPECT_EQ(list[7]["id"], "middle");
  EXPECT_EQ(list[8]["id"], "old");
  // No order is promised between the two templates without a usable date, so their ids are sorted
  // before comparing.
  std::vector<std::string> last = {list[9]["id"], list[10]["id"]};
  std::sort(last.begin(), last.end());
  EXPECT_EQ(last, (std::vector<std::string>{"number", "undated"}));
}

TEST_F(cover_templates, StoredTemplatesAreHeldToTheSaveLimitsWhenRead) {
  const Json project = new_project("P");
  // Counted while no personal template exists, so that everything from this index on in the later
  // list is personal.
  const std::size_t builtins = collect_cover_templates(project["id"].get<std::string>()).size();
  // The document is taken by value and returned changed. Replacing "name" leaves "id" as it was,
  // so a template can still be recognised by its id below.
  auto with = [](Json document, const std::string& key, const Json& value) {
    document[key] = value;
    return document;
  };
  struct Case {
    const char* name;
    Json document;
    bool listed;
  };
  // The cases sit on both sides of the limits: 4096 bytes of padding pass and 5 MiB do not, 80
  // characters of name pass and 81 do not.
  const Case cases[] = {
      {"an extra member", with(personal("extra", nullptr), "padding", std::string(4096, 'x')),
       true},
      {"a file larger than any save writes",
       with(personal("huge", nullptr), "padding", std::string(5u << 20, 'x')), false},
      {"a name of a megabyte", with(personal("long", nullptr), "name", std::string(1u << 20, 'n')),
       false},
      {"a name of 81 characters", with(personal("81", nullptr), "name", std::string(81, 'n')),
       false},
      {"an empty name", with(personal("empty", nullptr), "name", ""), false},
      {"a name with white space around it", with(personal("spaced", nullptr), "name", " x "),
       false},
      {"a name that is no text", with(personal("number", nullptr), "name", 5), false},
      {"80 characters", with(personal("80", nullptr), "name", std::string(80, 'n')), true},
  };
  // All eight are stored together, so a refused template must not keep the others from being
  // listed.
  for (const Case& c : cases)
    put_template(c.document);
  const Json list = collect_cover_templates(project["id"].get<std::string>());
  std::vector<std::string> listed;
  for (std::size_t k = builtins; k < list.size(); ++k)
    listed.push_back(list[k]["id"].get<std::string>());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"80", "extra"}));
}

TEST_F(cover_templates, TheListNeedsTheProject) {
  EXPECT_EQ(error_of([] { collect_cover_templates("not-an-id"); }), "无效的项目或任务 ID");
  const Json project = new_project("P");
  // A link to a template folder is not one.
  put_template(personal("real", "2024-01-01T00:00:00Z"));
  fs::path real;
  // Only one folder exists at this point, so the loop ends with its path.
  for (const auto& entry : fs::directory_iterator(m_home.path() / "cover-templates"))
    real = entry.path();
  // The link has a UUID name and leads to a valid template, so only its being a link can exclude
  // it. The count below is six built-ins plus one; following the link would give 8.
  fs::create_directory_symlink(real, m_home.path() / "cover-templates" / new_uuid());
  EXPECT_EQ(collect_cover_templates(project["id"].get<std::string>()).size(), 7u);
}

TEST_F(cover_templates, TheCaptureTakesTheExportsGraphAndItsFirstMap) {
  const std::vector<std::string> export_args = {
      "-y",      "-i",      "a.mp4", "-filter_complex", "[0:v]null[video];anullsrc[audio]",
      "-map",    "[video]", "-map",  "[audio]",         "-c:v",
      "libx264", "out.mp4"};
  struct Case {
    double seconds;
    const char* written;
  };
  // Times are written in their shortest form: 3 has no decimal point, and negative zero loses its
  // sign.
  for (const Case& item : {Case{1.5, "1.5"}, Case{3, "3"}, Case{0.04, "0.04"}, Case{-0.0, "0"}}) {
    SCOPED_TRACE(item.written);
    // Only the first -map is kept. The graph's [audio] output would then be unconnected, which
    // ffmpeg refuses, so anullsink consumes it. Standing after the input, -ss applies to the
    // output, and the single PNG frame goes to standard output instead of out.mp4.
    EXPECT_EQ(capture_frame_args(export_args, item.seconds),
              (std::vector<std::string>{"-y", "-i", "a.mp4", "-filter_complex",
                                        "[0:v]null[video];anullsrc[audio];[audio]anullsink", "-map",
                                        "[video]", "-ss", item.written, "-frames:v", "1", "-an",
                                        "-c:v", "png", "-f", "image2pipe", "pipe:1"}));
  }
  struct Broken {
    std::vector<std::string> args;
    const char* message;
  };
  // An option that ends the list without a value counts as missing, and -MAP does not match
  // because case matters.
  for (const Broken& item :
       {Broken{{"-i", "a.mp4", "-map", "[v]"}, "缺少合成参数"},
        Broken{{"-map", "[v]", "-filter_complex"}, "缺少合成参数"},
        Broken{{"-filter_complex", "g", "out.mp4"}, "缺少画面输出"},
        Broken{{"-filter_complex", "g", "-MAP", "[v]", "-map"}, "缺少画面输出"}}) {
    SCOPED_TRACE(item.message);
    EXPECT_EQ(error_of([&] { capture_frame_args(item.args, 1); }), item.message);
  }
  EXPECT_EQ(find_map_arg({"-map", "a", "-map"}), 0u);
  // The finder returns the option's index even when no value follows, so a caller has to check
  // that before reading the next argument.
  EXPECT_EQ(find_filter_complex_arg({"x", "-filter_complex"}), 1u);
  // The whole argument must match; a longer option with the same beginning is not accepted.
  EXPECT_FALSE(find_filter_complex_arg({"-filter_complex_script"}));
}

} // namespace
} // namespace vantory::testing
