/*
 * Runs the project tools by name, from creation and import to listing, renaming and deletion, and
 * checks both the reply and what is stored. A change needs the revision of the document it is
 * based on, so the tests build its arguments with revision_args() from the document last returned.
 * The refusal tests also check that nothing was created or altered. The rule that turns a path
 * into a project name is tested on its own first.
 */
#include "common/media_fixture.h"
#include "media/probe.h"
#include "store/project.h"
#include "support/text.h"
#include "support/uuid.h"
#include "tools/project_tools.h"
#include "tools_fixture.h"

#include <gtest/gtest.h>

#include <map>

namespace vantory {
namespace {

using testing::ToolsTest;

// The name is the last real component of the path, cut at its last dot: "talk.final.mp4" gives
// "talk.final". A leading dot starts no extension, so ".mp4" stays whole, and ".." is kept as it
// is. Trailing slashes and a final "." are skipped, so "/videos/./" gives "videos", while the root
// and an empty path give an empty name.
TEST(ProjectNameFromPath, FileNameWithoutItsLastExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/videos/talk.mp4", "talk"},
      {"/videos/talk.final.mp4", "talk.final"},
      {"/videos/.mp4", ".mp4"},
      {"/videos/..", ".."},
      {"/videos/noext", "noext"},
      {"/videos/trailing.", "trailing"},
      {"/videos/dir/", "dir"},
      {"relative/clip.mov", "clip"},
      {"/videos/./", "videos"},
      {"/", ""},
      {"", ""},
      {"/a.b/c", "c"},
  };
  for (const auto& [path, name] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(project_name_from_path(path), name);
  }
}

class ProjectToolsTest : public ToolsTest {};

TEST_F(ProjectToolsTest, ListingLeavesOutDeletedProjectsNewestFirst) {
  // The two dates are fixed a year apart, so the expected order does not depend on the clock.
  Json older = project_with([](Json& p) { p["updatedAt"] = "2024-01-01T00:00:00.000Z"; }, "old");
  Json newer = project_with([](Json& p) { p["updatedAt"] = "2025-01-01T00:00:00.000Z"; }, "new");
  Json gone = new_project("gone");
  call("delete_project", revision_args(gone));
  Json listed = call("list_projects", Json::object());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], newer["id"]);
  EXPECT_EQ(listed[1]["id"], older["id"]);
  // Documents come whole, history included.
  EXPECT_TRUE(listed[0].contains("history"));
  // A project id does not narrow an unscoped listing.
  EXPECT_EQ(call("list_projects", {{"projectId", older["id"]}}).size(), 2u);
}

TEST_F(ProjectToolsTest, Creation) {
  // U+3000 is the ideographic space. It counts as blank like the ordinary ones around it, so the
  // name falls back to the default instead of being refused.
  Json blank = call("create_project", {{"name", " \u3000 "}});
  EXPECT_EQ(blank["name"], "未命名项目");
  EXPECT_EQ(blank["revision"], 1);
  EXPECT_EQ(blank["lastAction"], "创建项目");
  EXPECT_TRUE(json_equal(stored(blank["id"]), blank));

  // Builds 121 characters of three UTF-8 bytes each, 363 bytes in all.
  std::string long_name;
  for (int i = 0; i < 121; ++i)
    long_name += "长";
  EXPECT_EQ(error_of("create_project", {{"name", long_name}}), "项目名称过长");
  EXPECT_EQ(error_of("create_project", Json::object()), "缺少字段 name");
  EXPECT_EQ(error_of("create_project", {{"name", 3}}), "缺少字段 name");
  // Only the blank-named project exists; the three refused calls created none.
  EXPECT_EQ(call("list_projects", Json::object()).size(), 1u);
}

TEST_F(ProjectToolsTest, ReadingAProject) {
  Json project = new_project("P");
  Json got = call("get_project", {{"projectId", project["id"]}});
  EXPECT_TRUE(json_equal(got, project));
  // Text that is not a valid id is refused for its form, before any question of whether such a
  // project exists.
  EXPECT_EQ(error_of("get_project", {{"projectId", "nope"}}), "无效的项目或任务 ID");
}

TEST_F(ProjectToolsTest, AReadForACallerThatDropsHistoriesIsTheDocumentWithoutIt) {
  // Undo entries as the change protocol keeps them, with a member after the history.
  // An asset that itself looks like a project keeps its "history" reachable, for the callers
  // that drop every project's history from a result.
  Json project = project_with([](Json& p) {
    // Replaces the history outright, so the document has entries to lose when histories are left
    // out.
    p["history"] = Json::array({Json{{"reason", "剪辑"}, {"timeline", p["timeline"]}},
                                Json{{"reason", "改名"}, {"assets", Json::array()}}});
    p["assets"] = parse_json(R"([{"id":"a","revision":1,"timeline":{},"history":[1]}])");
  });
  std::string id = project["id"];
  enable_project_cache();
  // The checks run twice with the cache switched on, so the second round can meet what the first
  // one loaded and must give the same result.
  for (bool warm : {false, true}) {
    SCOPED_TRACE(warm ? "cached" : "read now");
    Json whole = call("get_project", {{"projectId", id}});
    // With an empty history the comparisons below would say little about leaving it out.
    ASSERT_FALSE(whole["history"].empty());
    Json expected = whole;
    // The result must match the whole document after swap_remove() in key order as well as
    // content, which is why the keys and both text forms are compared besides json_equal().
    swap_remove(expected, "history");
    // Called directly because the last argument, which leaves the histories out, is not among
    // those given to call(). The std::nullopt is the project scope, here none.
    Json without = execute_tool("get_project", {{"projectId", id}}, std::nullopt, {},
                                ProjectHistories::LeftOut);
    EXPECT_EQ(testing::keys_of(without), testing::keys_of(expected));
    EXPECT_EQ(to_compact_json(without), to_compact_json(expected));
    EXPECT_EQ(to_pretty_json(without), to_pretty_json(expected));
    EXPECT_TRUE(json_equal(without, expected));
    // Only the project's own history goes; a member of the same name inside an asset stays.
    EXPECT_EQ(without["assets"][0]["history"], Json::array({1}));
    // The listing, whole or confined to the project, gives the same.
    for (std::optional<std::string_view> scope : {std::optional<std::string_view>(), {id}}) {
      Json listed =
          execute_tool("list_projects", Json::object(), scope, {}, ProjectHistories::LeftOut);
      ASSERT_EQ(listed.size(), 1u);
      EXPECT_EQ(to_compact_json(listed[0]), to_compact_json(expected));
    }
  }
  enable_project_cache(0);
  // A project that does not load fails the same way either way.
  const std::string missing = new_uuid();
  // Inside the fixture the plain name means its member, which takes a tool and arguments. The
  // qualified one takes a callable, needed here to pass LeftOut.
  EXPECT_EQ(::vantory::testing::error_of([&] {
              execute_tool("get_project", {{"projectId", missing}}, std::nullopt, {},
                           ProjectHistories::LeftOut);
            }),
            error_of("get_project", {{"projectId", missing}}));
}

TEST_F(ProjectToolsTest, ImportVideoMakesAProjectWithItsFirstTimeline) {
  auto file = make_video(home.path() / "My talk.take2.mp4", 2.5);
  // Cleared just before the import, so the events checked at the end are its own.
  clear_events();
  Json project = call("import_video", {{"path", file.string()}});
  EXPECT_EQ(project["name"], "My talk.take2");
  // Creation gives revision 1, as the Creation test shows, so two more changes follow it, the last
  // being the timeline's.
  EXPECT_EQ(project["revision"], 3);
  EXPECT_EQ(project["lastAction"], "创建时间轴");
  ASSERT_EQ(project["assets"].size(), 1u);
  const Json& asset = project["assets"][0];
  ASSERT_EQ(project["timeline"]["clips"].size(), 1u);
  const Json& clip = project["timeline"]["clips"][0];
  EXPECT_EQ(clip["trackId"], "v1");
  EXPECT_EQ(clip["assetId"], asset["id"]);
  EXPECT_EQ(clip["label"], asset["name"]);
  EXPECT_TRUE(json_equal(clip["at"], Json(0.0)));
  EXPECT_TRUE(json_equal(clip["in"], Json(0)));
  // The clip runs from 0 to the asset's full duration, so the new timeline shows the whole video.
  EXPECT_TRUE(json_equal(clip["out"], asset["duration"]));
  EXPECT_TRUE(is_uuid(clip["id"].get<std::string>()));
  EXPECT_TRUE(json_equal(stored(project["id"]), project));
  // The import announces its change itself; the frame adds nothing without a projectId argument.
  for (const auto& event : events())
    EXPECT_FALSE(event.payload.contains("revision")) << event.payload.dump();
}

// Besides the listing, the folder names are compared, because a half-made project could leave a
// folder that no listing shows.
TEST_F(ProjectToolsTest, AFailedImportVideoLeavesNoProject) {
  new_project("kept");
  const Json before = call("list_projects", Json::object());
  const std::vector<std::string> folders = testing::names_in(projects());
  // A folder whose name ends like a video's, so the name alone cannot get it accepted.
  std::filesystem::create_directories(home.path() / "folder.mp4");
  // The expected ffprobe message quotes the path, so it is resolved here to its canonical form,
  // without symbolic links or dots.
  const std::filesystem::path garbage =
      std::filesystem::canonical(testing::test_media("garbage.bin"));
  const std::map<std::string, std::filesystem::path> hostile =
      testing::write_hostile_media(home.path() / "hostile");
  // at() throws for a name that was not written, so a misspelt case fails instead of quietly
  // testing an empty path.
  auto path_of = [&](const std::string& name) { return Json{{"path", hostile.at(name).string()}}; };
  const std::string not_a_video = "所选文件不是视频，请选择含有画面的视频文件";
  struct Case {
    std::string name;
    Json arguments;
    std::string message;
  };
  // The still picture is refused as not being a video, but the 30000×30000 one, 900 million pixels
  // against a limit of 250 million, gets the size message. The pixel limit is therefore reported
  // ahead of the kind of file.
  const std::vector<Case> cases{
      {"a missing file", {{"path", (home.path() / "missing.mp4").string()}}, "素材文件不存在"},
      {"a folder", {{"path", (home.path() / "folder.mp4").string()}}, "请选择文件"},
      {"a file that is no media",
       {{"path", garbage.string()}},
       "ffprobe 执行失败: " + garbage.string() + ": Invalid data found when processing input\n"},
      {"no path", {{"path", 7}}, "缺少字段 path"},
      {"a picture", {{"path", testing::test_media("still.png").string()}}, not_a_video},
      {"a sound file", {{"path", testing::test_media("tone.wav").string()}}, not_a_video},
      {"one frame, shorter than a clip", path_of("one-frame.mp4"),
       "视频时长需在 0.04 秒到 24 小时之间"},
      {"markup named .svg", path_of("markup.svg"), std::string(kUnplayableVideo)},
      {"plain text named .svg", path_of("notes.svg"), std::string(kUnplayableVideo)},
      {"a picture over the pixel limit", path_of("30000x30000.png"),
       "图片过大：30000×30000 像素，最多可导入 2.5 亿像素"},
  };
  // The state is compared after each case, so a leftover project is reported under the name of the
  // case that made it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of("import_video", c.arguments), c.message);
    EXPECT_TRUE(json_equal(call("list_projects", Json::object()), before));
    EXPECT_EQ(testing::names_in(projects()), folders);
  }
}

// The streams hold 3 s while the movie header claims 2 147 483.647 s: the project gets the 3 s
// the file plays, and no clip can reach past them.
TEST_F(ProjectToolsTest, ImportVideoTakesTheLengthOfTheStreamsOverALyingHeader) {
  const std::map<std::string, std::filesystem::path> hostile =
      testing::write_hostile_media(home.path() / "hostile");
  Json project = call("import_video", {{"path", hostile.at("claims-days.mp4").string()}});
  ASSERT_EQ(project["assets"].size(), 1u);
  EXPECT_NEAR(project["assets"][0]["duration"].get<double>(), 3.0, 0.02);
  EXPECT_TRUE(json_equal(project["timeline"]["clips"][0]["out"], project["assets"][0]["duration"]));

  Json timeline = project["timeline"];
  // 86400 s is 24 hours: well inside the length the header claims but far past the 3 s of the
  // streams, so the edit fails only if the stored duration came from the streams.
  timeline["clips"][0]["out"] = 86400.0;
  EXPECT_EQ(error_of("set_timeline", revision_args(project, {{"timeline", timeline}})),
            "片段入出点超出素材范围");
}

TEST_F(ProjectToolsTest, RenameAndDeleteNameTheirChange) {
  Json project = new_project("P");
  // The reason given by the caller does not replace the tool's own action name. The returned
  // document is used for the deletion, as it carries the new revision.
  Json renamed = call("rename_project", revision_args(project, {{"name", "Q"}, {"reason", "x"}}));
  EXPECT_EQ(renamed["lastAction"], "重命名项目");
  Json deleted = call("delete_project", revision_args(renamed, {{"reason", "x"}}));
  EXPECT_EQ(deleted["lastAction"], "删除项目");
}

// Only a whole number that is not negative counts as a revision: 1.0 is refused although it equals
// 1, and so is the text "1".
TEST_F(ProjectToolsTest, RenameAndDeleteNeedARevision) {
  Json project = new_project("P");
  for (const char* tool : {"rename_project", "delete_project"}) {
    // The null never reaches the tool; it marks the round in which the argument is left out
    // altogether.
    for (const Json& revision : {Json(nullptr), Json(1.0), Json(-1), Json("1")}) {
      SCOPED_TRACE(std::string(tool) + " " + revision.dump());
      // The name is always given, so rename_project has no other missing argument to complain
      // about.
      Json args = {{"projectId", project["id"]}, {"name", "x"}};
      if (!revision.is_null())
        args["expectedRevision"] = revision;
      EXPECT_EQ(error_of(tool, args), "需要 expectedRevision");
    }
  }
  // After all eight refused calls the stored project is still the one first created.
  EXPECT_TRUE(json_equal(stored(project["id"]), project));
}

} // namespace
} // namespace vantory
