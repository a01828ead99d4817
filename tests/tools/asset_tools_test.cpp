#include "support/lower_case.h"
#include "tools/asset_tools.h"
#include "tools_fixture.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

using testing::ToolsTest;

class AssetToolsTest : public ToolsTest {};

std::vector<std::string> ids_of(const Json& assets) {
  std::vector<std::string> ids;
  for (const Json& asset : assets)
    ids.push_back(asset["id"]);
  return ids;
}

TEST_F(AssetToolsTest, SearchByNameAndKind) {
  Json project = project_with([](Json& p) {
    Json nameless = asset("n", "video", "");
    nameless.erase("name");
    Json numbered = asset("k", "video", "");
    numbered["name"] = 12;
    p["assets"] =
        Json::array({asset("v1", "video", "Interview intro"), asset("a1", "audio", "intro music"),
                     asset("i1", "image", "Logo"), asset("a2", "audio", "Outro"),
                     asset("g1", "video", "ΟΔΟΣ"), nameless, numbered});
  });
  const Json id = project["id"];
  struct Case {
    const char* what;
    Json args;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"capital query inside a word", {{"query", "INTRO"}}, {"v1", "a1"}},
      {"query and kind", {{"query", "INTRO"}, {"kind", "audio"}}, {"a1"}},
      {"kind only", {{"kind", "audio"}}, {"a1", "a2"}},
      {"kind differing in case", {{"kind", "Video"}}, {}},
      {"kind null", {{"kind", nullptr}, {"query", "o"}}, {"v1", "a1", "i1", "a2"}},
      {"kind that is no text", {{"kind", 1}}, {}},
      {"no arguments", Json::object(), {"v1", "a1", "i1", "a2", "g1", "n", "k"}},
      {"query that is no text", {{"query", 5}}, {"v1", "a1", "i1", "a2", "g1", "n", "k"}},
      {"final sigma", {{"query", "οδος"}}, {"g1"}},
      {"query is not trimmed", {{"query", " intro"}}, {"v1"}},
      {"path and id are not searched", {{"query", "media"}}, {}},
      {"no match", {{"query", "zzz"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json args = c.args;
    args["projectId"] = id;
    Json found = call("search_assets", args);
    EXPECT_EQ(ids_of(found), c.ids);
  }
  // Whole records come back, and no event: the result is an array.
  clear_events();
  Json found = call("search_assets", {{"projectId", id}, {"query", "logo"}});
  EXPECT_TRUE(json_equal(found[0], project["assets"][2]));
  EXPECT_TRUE(events().empty());
}

TEST_F(AssetToolsTest, SearchOfAProjectWithoutAssetsOrDeleted) {
  Json project = new_project("P");
  EXPECT_TRUE(call("search_assets", {{"projectId", project["id"]}}).empty());
  call("delete_project", revision_args(project));
  EXPECT_EQ(error_of("search_assets", {{"projectId", project["id"]}}), "项目已删除");
}

TEST_F(AssetToolsTest, EditToolsReadTheirArgumentsAndNameTheirChange) {
  Json project = project_with([](Json& p) {
    p["assets"] = Json::array({asset("a", "video", "Alpha"), asset("b", "video", "Beta")});
  });
  const std::string id = project["id"];
  const std::string bytes = stored_bytes(id);
  struct Case {
    const char* what;
    std::string tool;
    Json args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"numeric asset id",
       "remove_asset",
       {{"projectId", id}, {"expectedRevision", 1u}, {"assetId", 3}},
       "需要 assetId"},
      {"stale revision beats a bad asset id",
       "remove_asset",
       {{"projectId", id}, {"expectedRevision", 7u}, {"assetId", 3}},
       "项目已被其他操作更新，请刷新后重试（当前版本为 1）"},
      {"revision as a float",
       "rename_asset",
       {{"projectId", id}, {"expectedRevision", 1.0}, {"assetId", "a"}, {"name", "n"}},
       "需要 expectedRevision"},
      {"negative revision",
       "remove_asset",
       {{"projectId", id}, {"expectedRevision", -1}, {"assetId", "a"}},
       "需要 expectedRevision"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of(c.tool, c.args), c.message);
    EXPECT_EQ(stored_bytes(id), bytes);
    EXPECT_FALSE(std::filesystem::exists(project_file(id).parent_path() / "project.json.lock"));
  }
  // The reason is the tool's own, whatever the arguments say.
  Json renamed = call("rename_asset",
                      revision_args(project, {{"assetId", "b"}, {"name", "N"}, {"reason", "x"}}));
  EXPECT_EQ(renamed["lastAction"], "重命名素材");
  Json removed = call("remove_asset", revision_args(renamed, {{"assetId", "b"}, {"reason", "x"}}));
  EXPECT_EQ(removed["lastAction"], "移除素材");
}

TEST(LowerCase, FullMapping) {
  EXPECT_EQ(to_lower_full("ABC Ünïcode"), "abc ünïcode");
  EXPECT_EQ(to_lower_full("ΟΔΟΣ"), "οδος");
  EXPECT_EQ(to_lower_full("İ"), "i\u0307");
  EXPECT_EQ(to_lower_full("中文"), "中文");
}

TEST_F(AssetToolsTest, ImportArgumentChecksComeBeforeAnyFile) {
  Json project = new_project("P");
  auto file = make_video(home.path() / "a.mp4", 1);
  Json hundred_and_one = Json::array();
  for (int i = 0; i < 101; ++i)
    hundred_and_one.push_back(file.string());
  struct Case {
    const char* what;
    Json args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no revision, bad paths", {{"paths", "x"}}, "需要 expectedRevision"},
      {"paths as a text", {{"expectedRevision", 1u}, {"paths", file.string()}}, "缺少数组 paths"},
      {"no paths", {{"expectedRevision", 1u}}, "缺少数组 paths"},
      {"third path a number",
       {{"expectedRevision", 1u}, {"paths", {file.string(), file.string(), 3}}},
       "素材路径无效"},
      {"101 paths",
       {{"expectedRevision", 1u}, {"paths", hundred_and_one}},
       "一次最多导入 100 个素材"},
      {"stale revision",
       {{"expectedRevision", 4u}, {"paths", {file.string()}}},
       "项目已被其他操作更新，请刷新后重试（当前版本为 1）"},
  };
  const std::string bytes = stored_bytes(project["id"]);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json args = c.args;
    args["projectId"] = project["id"];
    EXPECT_EQ(error_of("import_assets", args), c.message);
    EXPECT_EQ(stored_bytes(project["id"]), bytes);
  }
  EXPECT_EQ(parse_import_paths(Json::array({"", "rel/x"})).size(), 2u);
}

TEST_F(AssetToolsTest, ImportAddsAssetsWithoutClips) {
  Json project = new_project("P");
  auto video = make_video(home.path() / "clip.mp4", 1);
  clear_events();
  Json imported = call("import_assets", revision_args(project, {{"paths", {video.string()}}}));
  EXPECT_EQ(imported["revision"], 2);
  EXPECT_EQ(imported["lastAction"], "导入素材");
  ASSERT_EQ(imported["assets"].size(), 1u);
  EXPECT_EQ(imported["assets"][0]["kind"], "video");
  EXPECT_TRUE(imported["timeline"]["clips"].empty());
  // The frame's epilogue names the new revision.
  bool announced = false;
  for (const auto& event : events())
    announced =
        announced || json_equal(event.payload, Json{{"projectId", project["id"]}, {"revision", 2}});
  EXPECT_TRUE(announced);
}

} // namespace
} // namespace vantory
