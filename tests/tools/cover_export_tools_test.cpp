// The two cover export tools: each renders what the project has saved (never a cover of the
// arguments), in the order of checks that decides which message a call with several faults
// gets, through the executor and through the real executable.
#include "tools_fixture.h"

#include "content/png_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>

namespace vantory::testing {
namespace {

namespace fs = std::filesystem;

Json cover_of(int width, int height) {
  Json cover = Json::object();
  cover["width"] = width;
  cover["height"] = height;
  Json rest = Json::parse(R"({"title": "工具导出", "subtitle": "", "template": "minimal",
      "position": "bottom", "fontSize": 96, "color": "#ffffff", "shade": 0.2, "zoom": 1,
      "offsetX": 0, "offsetY": 0, "background": null})");
  for (const auto& [key, value] : rest.items())
    cover[key] = value;
  return cover;
}

class CoverExportTools : public ToolsTest {
protected:
  TempDir place;
  fs::path out = fs::canonical(place.path());

  // A project whose cover was saved as an agent saves it: one size through `set_cover`, or a
  // whole group through `set_cover_group`; a null cover saves nothing.
  std::string project_saving(const Json& cover, const Json& group = Json()) {
    const std::string id = new_project("a/b")["id"];
    if (!group.is_null())
      call("set_cover_group", {{"projectId", id}, {"expectedRevision", 1u}, {"group", group}});
    else if (!cover.is_null())
      call("set_cover", {{"projectId", id}, {"expectedRevision", 1u}, {"cover", cover}});
    return id;
  }

  // A project from before cover groups: one "cover" and no "coverGroup", which no tool writes
  // any more, so the store's change writes it.
  std::string project_with_legacy_cover(const Json& cover) {
    const std::string id = new_project("a/b")["id"];
    change_project(ChangeRequest{id, 1, "保存封面组", RecordUndo::No, Normalise::None},
                   [&](Json& doc) { doc["cover"] = cover; });
    return id;
  }

  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(out))
      if (entry.path().filename().string().starts_with(".vantory-cover-"))
        found.push_back(entry.path().string());
    return found;
  }
};

TEST_F(CoverExportTools, ExportCoverRendersTheSavedCoverToANewFile) {
  const std::string id = project_saving(cover_of(1080, 1440));
  const std::string target = (out / "a.png").string();
  // A cover in the arguments plays no part.
  EXPECT_EQ(call("export_cover",
                 {{"projectId", id}, {"outputPath", target}, {"cover", cover_of(400, 320)}}),
            Json({{"output", target}}));
  const PngImage image = read_png(target);
  EXPECT_EQ(std::pair(image.width, image.height), std::pair(1080u, 1440u));
  const std::string before = read_file(target);
  EXPECT_EQ(error_of("export_cover", {{"projectId", id}, {"outputPath", target}}),
            "目标文件已存在，请选择新文件名");
  EXPECT_EQ(read_file(target), before);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(CoverExportTools, ExportCoverChecksInItsOrder) {
  const std::string without = project_saving(Json());
  const std::string with = project_saving(cover_of(1080, 1440));
  fs::create_directories(out / "media");
  write_file(out / "media" / "pic.png", "own");
  fs::create_symlink(out / "media", out / "linked");
  change_project(ChangeRequest{with, 2, "测试", RecordUndo::No, Normalise::None}, [&](Json& doc) {
    doc["assets"] = Json::array({Json{{"id", "pic"},
                                      {"kind", "image"},
                                      {"path", (out / "media" / "pic.png").string()},
                                      {"width", 64},
                                      {"height", 64}}});
  });
  const std::string data = home.path().string();
  struct Case {
    const char* name;
    std::string project;
    Json output;
    std::string message;
  };
  const std::vector<Case> cases{
      {"no project", "nope", (out / "x.png").string(), "无效的项目或任务 ID"},
      {"no outputPath", with, Json(), "缺少字段 outputPath"},
      {"relative", with, "a.png", "封面需导出到绝对路径的 PNG 文件"},
      {"upper case", with, (out / "a.PNG").string(), "封面需导出到绝对路径的 PNG 文件"},
      {"inside the data folder", with, data + "/projects/a.png",
       "请选择项目数据目录之外的导出位置"},
      {"the picture through a linked folder", with, (out / "linked" / "pic.png").string(),
       "不能覆盖项目中的原始素材"},
      // Without a saved cover the path is still checked first.
      {"no saved cover, bad path", without, "a.png", "封面需导出到绝对路径的 PNG 文件"},
      {"no saved cover", without, (out / "b.png").string(), "封面参数无效"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    Json args{{"projectId", item.project}};
    if (!item.output.is_null())
      args["outputPath"] = item.output;
    EXPECT_EQ(error_of("export_cover", args), item.message);
  }
  EXPECT_EQ(read_file(out / "media" / "pic.png"), "own");
  EXPECT_FALSE(fs::exists(out / "b.png"));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(CoverExportTools, ExportCoverGroupWritesTheSavedSizesIntoANewFolder) {
  Json variants = Json::object();
  variants["1080:1440"] = cover_of(1080, 1440);
  variants["1920:1080"] = cover_of(1920, 1080);
  const std::string id = project_saving(cover_of(1080, 1440),
                                        Json{{"activeSize", "1080:1440"}, {"variants", variants}});
  const Json reply = call("export_cover_group", {{"projectId", id},
                                                 {"sizes", {"1080:1440", "1920:1080"}},
                                                 {"outputDirectory", out.string()}});
  const fs::path folder = reply["output"].get<std::string>();
  EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex("a-b-封面-[0-9a-f]{8}")));
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"1080x1440.png", "1920x1080.png"}));
  EXPECT_EQ(read_png(folder / "1920x1080.png").height, 1080u);
  EXPECT_EQ(reply["outputs"].size(), 2u);

  struct Case {
    const char* name;
    Json sizes;
    Json output;
    std::string message;
  };
  const std::vector<Case> cases{
      {"no sizes", Json(), out.string(), "导出尺寸无效"},
      {"sizes a text", "1080:1440", out.string(), "导出尺寸无效"},
      {"a size a number", Json::array({1080}), out.string(), "导出尺寸无效"},
      {"no folder", Json::array({"1080:1440"}), Json(), "缺少字段 outputDirectory"},
      {"empty", Json::array(), out.string(), "请选择要导出的封面尺寸"},
      {"repeated", Json::array({"1080:1440", "1080:1440"}), out.string(), "导出的封面尺寸重复"},
      {"unknown", Json::array({"720:720"}), out.string(), "导出的封面尺寸不存在"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    Json args{{"projectId", id}};
    if (!item.sizes.is_null())
      args["sizes"] = item.sizes;
    if (!item.output.is_null())
      args["outputDirectory"] = item.output;
    EXPECT_EQ(error_of("export_cover_group", args), item.message);
  }
  EXPECT_EQ(names_in(out).size(), 1u);
}

TEST_F(CoverExportTools, ASingleLegacyCoverIsAGroupOfItsOwnSize) {
  const std::string id = project_with_legacy_cover(cover_of(720, 960));
  EXPECT_EQ(
      error_of("export_cover_group",
               {{"projectId", id}, {"sizes", {"1080:1440"}}, {"outputDirectory", out.string()}}),
      "导出的封面尺寸不存在");
  const Json reply =
      call("export_cover_group",
           {{"projectId", id}, {"sizes", {"720:960"}}, {"outputDirectory", out.string()}});
  EXPECT_EQ(read_png(reply["outputs"][0].get<std::string>()).width, 720u);
  // Without any saved cover the legacy cover's check fails before the sizes are read.
  EXPECT_EQ(error_of("export_cover_group", {{"projectId", project_saving(Json())}}),
            "封面参数无效");
}

TEST_F(CoverExportTools, TheExecutableExportsTheSavedCover) {
  const std::string id = new_project("a/b")["id"];
  const std::map<std::string, std::optional<std::string>> env{
      {"VANTORY_HOME", home.path().string()}};
  const std::string cover =
      Json{{"projectId", id}, {"expectedRevision", 1u}, {"cover", cover_of(1080, 1440)}}.dump();
  RunResult saved = run_vantory({"tool", "set_cover", cover}, env);
  ASSERT_EQ(saved.exit_status, 0) << saved.err;
  const std::string target = (out / "cli.png").string();
  const std::string args = Json{{"projectId", id}, {"outputPath", target}}.dump();
  RunResult run = run_vantory({"tool", "export_cover", args}, env);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(parse_json(run.out)["output"], target);
  EXPECT_EQ(read_png(target).width, 1080u);
  EXPECT_EQ(read_png(target).height, 1440u);
  RunResult again = run_vantory({"tool", "export_cover", args}, env);
  EXPECT_NE(again.exit_status, 0);
  EXPECT_NE(again.err.find("目标文件已存在，请选择新文件名"), std::string::npos) << again.err;
}

// A background far larger than the cover is read row by row at the size the cover shows it, and
// one beyond the pixel limit is refused from its header: either way the process tree of the
// export stays far below the memory a whole decode takes (a 16000² picture is 1 GB of pixels).
TEST_F(CoverExportTools, HugeBackgroundsExportWithinBoundedMemory) {
  constexpr std::uint64_t kMemoryBound = std::uint64_t{1} << 30;
  constexpr std::uint32_t kSide = 16000;
  // Left half red, right half blue.
  const fs::path huge = place / "huge.png";
  write_png_by_rows(huge, kSide, kSide, [](std::uint32_t, std::uint8_t* row) {
    for (std::uint32_t x = 0; x < kSide; ++x) {
      std::uint8_t* pixel = row + std::size_t{x} * 4;
      pixel[0] = x < kSide / 2 ? 255 : 0;
      pixel[1] = 0;
      pixel[2] = x < kSide / 2 ? 0 : 255;
      pixel[3] = 255;
    }
  });
  // The header of a 30000² picture and little else, as a small hostile file states it.
  const fs::path hostile = place / "hostile.png";
  write_file(
      hostile,
      std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x75\x30\0\0\x75\x30\x08\x06\0\0\0", 29) +
          std::string(1000, '\0'));
  const std::map<std::string, std::optional<std::string>> env{
      {"VANTORY_HOME", home.path().string()}};
  struct Case {
    const char* name;
    fs::path picture;
    std::uint32_t side;
    std::string error;
  };
  const Case cases[] = {
      {"a 16000² PNG", huge, kSide, ""},
      {"a 30000² PNG", hostile, 30000, "背景图片过大：最多 3 亿像素，长宽各不超过 32768 像素"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = new_project("大图")["id"];
    change_project(ChangeRequest{id, 1, "测试", RecordUndo::No, Normalise::None}, [&](Json& doc) {
      doc["assets"] = Json::array({Json{{"id", "bg"},
                                        {"kind", "image"},
                                        {"path", c.picture.string()},
                                        {"width", c.side},
                                        {"height", c.side}}});
      Json cover = cover_of(1080, 1440);
      cover["background"] = Json{{"kind", "asset"}, {"assetId", "bg"}};
      doc["cover"] = cover;
    });
    const std::string target =
        (out / (std::string(c.error.empty() ? "ok" : "refused") + ".png")).string();
    RunResult run = run_vantory(
        {"tool", "export_cover", Json{{"projectId", id}, {"outputPath", target}}.dump()}, env);
    std::printf("[ measured ] %s: peak memory of the export's process tree %.0f MiB\n", c.name,
                static_cast<double>(run.peak_memory) / (1 << 20));
    EXPECT_LT(run.peak_memory, kMemoryBound);
    if (!c.error.empty()) {
      EXPECT_NE(run.exit_status, 0);
      EXPECT_EQ(parse_json(run.err)["error"], c.error);
      EXPECT_FALSE(fs::exists(target));
      continue;
    }
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // The picture is shown cut to the cover's shape: red on the left, blue on the right.
    const PngImage cover = read_png(target);
    ASSERT_EQ(cover.width, 1080u);
    ASSERT_EQ(cover.height, 1440u);
    const PngPixel left = cover.pixel(100, 100);
    const PngPixel right = cover.pixel(980, 100);
    EXPECT_GT(left.red, 3 * left.blue);
    EXPECT_GT(right.blue, 3 * right.red);
  }
}

// Project names may hold 120 characters: in CJK or emoji that is far more than a file name's 255
// bytes, so the stem is cut between two characters before "-封面-" and the digits are added.
TEST_F(CoverExportTools, TheExecutableExportsTheGroupOfAProjectWithALongName) {
  auto repeated = [](std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
      text += piece;
    return text;
  };
  struct Case {
    const char* name;
    std::string project_name;
    std::string stem;
  };
  const std::vector<Case> cases{
      {"CJK", repeated("封", 120), repeated("封", 78)},
      {"emoji", repeated("🎬", 120), repeated("🎬", 58)},
      {"CJK after one Latin letter", "a" + repeated("封", 119), "a" + repeated("封", 77)},
      {"Latin with separators", repeated("ab/c:", 24), repeated("ab-c-", 24)},
  };
  const std::map<std::string, std::optional<std::string>> env{
      {"VANTORY_HOME", home.path().string()}};
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    const std::string id = new_project(item.project_name)["id"];
    const Json save{{"projectId", id}, {"expectedRevision", 1u}, {"cover", cover_of(720, 960)}};
    RunResult saved = run_vantory({"tool", "set_cover", save.dump()}, env);
    ASSERT_EQ(saved.exit_status, 0) << saved.err;
    const Json args{{"projectId", id}, {"sizes", {"720:960"}}, {"outputDirectory", out.string()}};
    RunResult run = run_vantory({"tool", "export_cover_group", args.dump()}, env);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const Json reply = parse_json(run.out);
    const fs::path folder = reply["output"].get<std::string>();
    const std::string folder_name = folder.filename().string();
    EXPECT_LE(folder_name.size(), 255u);
    ASSERT_TRUE(folder_name.starts_with(item.stem + "-封面-")) << folder_name;
    EXPECT_EQ(folder_name.size(), item.stem.size() + std::string_view("-封面-").size() + 8);
    EXPECT_EQ(read_png(folder / "720x960.png").width, 720u);
    fs::remove_all(folder);
  }
}

} // namespace
} // namespace vantory::testing
