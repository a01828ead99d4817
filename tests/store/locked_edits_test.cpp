#include "tools/locked_edits.h"

#include "store/change_protocol.h"
#include "store/project_lock.h"
#include "support/error.h"
#include "support/uuid.h"
#include "tools_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vantory {
namespace {

using testing::ToolsTest;

class LockedEditsTest : public ToolsTest {
protected:
  // The document that an edit of `before` must have written: `edit` applied, the undo snapshot of
  // `before` pushed when `record_undo`, and the stamps of a change at `before`'s revision.
  // "updatedAt" is taken from `after`, and "renderRevision" is given by the test.
  static Json expected_after(const Json& before, const Json& after, const std::string& reason,
                             bool record_undo, const Json& render_revision,
                             const std::function<void(Json&)>& edit) {
    Json expected = before;
    if (record_undo)
      expected["history"].push_back(history_entry(before));
    edit(expected);
    expected["renderRevision"] = render_revision;
    expected["revision"] = before["revision"].get<std::uint64_t>() + 1;
    expected["updatedAt"] = after["updatedAt"];
    expected["lastAction"] = reason;
    return expected;
  }

  // Checks the whole document that a call returned and stored.
  void expect_document(const Json& got, const Json& expected) {
    EXPECT_TRUE(json_equal(got, expected))
        << "got " << got.dump(2) << "\nexpected " << expected.dump(2);
    EXPECT_TRUE(json_equal(stored(got["id"]), got));
  }

  // Two video assets and an audio one; clips c1 and c3 show "a", c2 shows "b", c4 shows the audio.
  Json three_assets(const std::function<void(Json&)>& extra = {}) {
    return project_with([&](Json& project) {
      project["assets"] = Json::array({asset("a", "video", "Alpha"), asset("b", "video", "Beta"),
                                       asset("s", "audio", "Sound")});
      project["timeline"]["tracks"].push_back(
          {{"id", "v2"}, {"name", "V2"}, {"kind", "video"}, {"enabled", true}, {"muted", false}});
      project["timeline"]["clips"] =
          Json::array({clip("c1", "a", "v1", 0.0), clip("c2", "b", "v1", 1.0),
                       clip("c3", "a", "v2", 0.0), clip("c4", "s", "a1", 0.0)});
      if (extra)
        extra(project);
    });
  }
};

TEST_F(LockedEditsTest, RemovingAnAssetRemovesItsClipsAndCaptions) {
  Json before = three_assets([](Json& project) {
    project["timeline"]["captions"] = Json::array(
        {{{"id", "k1"}, {"assetId", "a"}, {"text", "x"}}, {{"id", "k2"}, {"assetId", "b"}}});
  });
  Json after = call("remove_asset", revision_args(before, {{"assetId", "a"}, {"reason", "no"}}));
  Json expected = expected_after(before, after, "移除素材", true, 2, [](Json& project) {
    project["assets"].erase(0);
    Json& timeline = project["timeline"];
    timeline["clips"] = Json::array({timeline["clips"][1], timeline["clips"][3]});
    timeline["captions"].erase(0);
    timeline["tracks"].erase(2); // v2 held only c3
    project["media"] = project["assets"][0];
  });
  expect_document(after, expected);
}

TEST_F(LockedEditsTest, RemovingAnAssetClearsTheCoverBackgroundsThatShowIt) {
  Json shows = {{"kind", "asset"}, {"assetId", "a"}};
  Json frame = {{"kind", "frame"}, {"id", "f"}, {"seconds", 1}, {"revision", 1}};
  Json before = three_assets([&](Json& project) {
    project["cover"] = {{"width", 1280}, {"height", 720}, {"background", shows}, {"title", "t"}};
    project["coverGroup"] = {{"activeSize", "1280:720"},
                             {"variants",
                              {{"1280:720", {{"width", 1280}, {"background", shows}}},
                               {"720:1280", {{"width", 720}, {"background", frame}}},
                               {"1080:1080", {{"background", shows}}}}}};
  });
  Json after = call("remove_asset", revision_args(before, {{"assetId", "a"}}));
  EXPECT_TRUE(after["cover"]["background"].is_null());
  EXPECT_EQ(after["cover"]["title"], "t");
  EXPECT_TRUE(after["coverGroup"]["variants"]["1280:720"]["background"].is_null());
  EXPECT_TRUE(after["coverGroup"]["variants"]["1080:1080"]["background"].is_null());
  EXPECT_TRUE(json_equal(after["coverGroup"]["variants"]["720:1280"]["background"], frame));
  EXPECT_TRUE(json_equal(stored(after["id"]), after));
}

TEST_F(LockedEditsTest, RemovalAddsNoKeys) {
  Json before = three_assets([](Json& project) { project["timeline"].erase("captions"); });
  Json after = call("remove_asset", revision_args(before, {{"assetId", "b"}}));
  EXPECT_FALSE(after["timeline"].contains("captions"));
  EXPECT_FALSE(after.contains("cover"));
  EXPECT_FALSE(after.contains("coverGroup"));
  EXPECT_EQ(after["timeline"]["clips"].size(), 3u);
}

TEST_F(LockedEditsTest, RemovingTheLastClipKeepsTheFirstPlainVideoTrack) {
  Json before = project_with([](Json& project) {
    project["assets"] = Json::array({asset("a", "video", "Alpha")});
    project["timeline"]["tracks"] = Json::array(
        {{{"id", "v1"}, {"name", "V1"}, {"kind", "video"}, {"enabled", true}, {"muted", false}}});
    project["timeline"]["clips"] = Json::array({clip("c1", "a", "v1", 0.0)});
  });
  Json after = call("remove_asset", revision_args(before, {{"assetId", "a"}}));
  ASSERT_EQ(after["timeline"]["tracks"].size(), 1u);
  EXPECT_EQ(after["timeline"]["tracks"][0]["id"], "v1");
  EXPECT_TRUE(after["assets"].empty());
  EXPECT_TRUE(after["timeline"]["clips"].empty());
}

TEST_F(LockedEditsTest, RemovalOfATimelineWithoutClipList) {
  Json before = three_assets([](Json& project) { project["timeline"].erase("clips"); });
  Json after = call("remove_asset", revision_args(before, {{"assetId", "a"}}));
  EXPECT_EQ(after["assets"].size(), 2u);
  EXPECT_FALSE(after["timeline"].contains("clips"));
  EXPECT_TRUE(json_equal(stored(after["id"]), after));
}

TEST_F(LockedEditsTest, RemovalCanBeUndone) {
  Json before = three_assets();
  Json after = call("remove_asset", revision_args(before, {{"assetId", "a"}}));
  Json undone = undo_project(after["id"].get<std::string>(), 2);
  EXPECT_TRUE(json_equal(undone["assets"], before["assets"]));
  EXPECT_TRUE(json_equal(undone["timeline"], before["timeline"]));
  EXPECT_EQ(undone["revision"], 3);
}

TEST_F(LockedEditsTest, RenamingTrimsAndChecksTheLength) {
  Json before = three_assets();
  std::string name200;
  for (int i = 0; i < 200; ++i)
    name200 += "名";
  struct Case {
    std::string name;
    std::optional<std::string> stored;
  };
  const std::vector<Case> cases = {
      {"\u3000 New name \t", "New name"}, {name200, name200}, {name200 + "x", std::nullopt},
      {" \u3000 ", std::nullopt},         {"", std::nullopt},
  };
  std::uint64_t revision = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json args = {{"projectId", before["id"]},
                 {"expectedRevision", revision},
                 {"assetId", "b"},
                 {"name", c.name},
                 {"reason", "ignored"}};
    if (!c.stored) {
      std::string bytes = stored_bytes(before["id"]);
      EXPECT_EQ(error_of("rename_asset", args), "素材名称无效");
      EXPECT_EQ(stored_bytes(before["id"]), bytes);
      continue;
    }
    Json after = call("rename_asset", args);
    ++revision;
    EXPECT_EQ(after["assets"][1]["name"], *c.stored);
    EXPECT_EQ(after["lastAction"], "重命名素材");
    EXPECT_EQ(after["revision"], revision);
  }
}

TEST_F(LockedEditsTest, RenamingMovesTheRenderRevisionOnlyForAnAssetInUse) {
  Json before = three_assets([](Json& project) {
    project["assets"].push_back(asset("u", "image", "Unused"));
    project["revision"] = 4u;
    project["renderRevision"] = 2;
  });
  Json unused = call("rename_asset", revision_args(before, {{"assetId", "u"}, {"name", "N"}}));
  expect_document(unused, expected_after(before, unused, "重命名素材", true, 2, [](Json& project) {
                    project["assets"][3]["name"] = "N";
                    project["media"] = project["assets"][0];
                  }));
  Json used = call("rename_asset", revision_args(unused, {{"assetId", "a"}, {"name", "M"}}));
  EXPECT_EQ(used["renderRevision"], 6);
  EXPECT_EQ(used["revision"], 6);
}

TEST_F(LockedEditsTest, AssetEditFailuresComeAfterTheRevisionCheck) {
  Json before = three_assets();
  const std::string id = before["id"];
  const std::string bytes = stored_bytes(id);
  struct Case {
    const char* what;
    std::string tool;
    Json args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no asset id",
       "remove_asset",
       {{"projectId", id}, {"expectedRevision", 1u}},
       "需要 assetId"},
      {"numeric asset id",
       "remove_asset",
       {{"projectId", id}, {"expectedRevision", 1u}, {"assetId", 3}},
       "需要 assetId"},
      {"unknown asset",
       "remove_asset",
       {{"projectId", id}, {"expectedRevision", 1u}, {"assetId", "zz"}},
       "素材不存在"},
      {"stale revision beats a bad asset id",
       "remove_asset",
       {{"projectId", id}, {"expectedRevision", 7u}, {"assetId", 3}},
       "项目已被其他操作更新，请刷新后重试"},
      {"rename without a name",
       "rename_asset",
       {{"projectId", id}, {"expectedRevision", 1u}, {"assetId", "a"}},
       "缺少字段 name"},
      {"rename with a numeric name",
       "rename_asset",
       {{"projectId", id}, {"expectedRevision", 1u}, {"assetId", "a"}, {"name", 5}},
       "缺少字段 name"},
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
}

TEST_F(LockedEditsTest, InvalidHistoryStopsAssetEditsOnly) {
  Json before = three_assets([](Json& project) { project["history"] = "broken"; });
  EXPECT_EQ(error_of("remove_asset", revision_args(before, {{"assetId", "a"}})), "无效历史");
  Json renamed = call("rename_project", revision_args(before, {{"name", "Still fine"}}));
  EXPECT_EQ(renamed["history"], "broken");
  EXPECT_EQ(renamed["name"], "Still fine");
}

TEST_F(LockedEditsTest, HistoryKeepsFiftyEntries) {
  Json before = three_assets([](Json& project) {
    for (int i = 0; i < 50; ++i)
      project["history"].push_back({{"reason", "old " + std::to_string(i)}});
  });
  Json after = call("rename_asset", revision_args(before, {{"assetId", "a"}, {"name", "n"}}));
  ASSERT_EQ(after["history"].size(), 50u);
  EXPECT_EQ(after["history"][0]["reason"], "old 1");
  EXPECT_TRUE(json_equal(after["history"][49], history_entry(before)));
}

TEST_F(LockedEditsTest, ProjectRenameAndDeletion) {
  Json before = three_assets([](Json& project) {
    project["revision"] = 7u;
    project["renderRevision"] = 3;
  });
  const std::string id = before["id"];
  std::string name120(120, 'n');

  EXPECT_EQ(error_of("rename_project", revision_args(before, {{"name", name120 + "n"}})),
            "项目名称无效");
  EXPECT_EQ(error_of("rename_project", revision_args(before, {{"name", "\u3000"}})),
            "项目名称无效");
  EXPECT_EQ(error_of("rename_project", revision_args(before)), "缺少字段 name");
  Json renamed = call("rename_project", revision_args(before, {{"name", " " + name120 + " "}}));
  expect_document(renamed, expected_after(before, renamed, "重命名项目", false, 3,
                                          [&](Json& project) { project["name"] = name120; }));

  EXPECT_EQ(error_of("rename_project", revision_args(before, {{"name", "x"}})),
            "项目已被其他操作更新，请刷新后重试");

  Json deleted = call("delete_project", revision_args(renamed, {{"reason", "ignored"}}));
  ASSERT_TRUE(deleted["deletedAt"].is_string());
  expect_document(
      deleted, expected_after(renamed, deleted, "删除项目", false, 3,
                              [&](Json& project) { project["deletedAt"] = deleted["deletedAt"]; }));
  EXPECT_EQ(deleted["revision"], 9);
  EXPECT_TRUE(std::filesystem::exists(project_file(id)));
  EXPECT_EQ(error_of("delete_project", revision_args(deleted)), "项目已删除");
  EXPECT_EQ(error_of("rename_project", revision_args(deleted, {{"name", "x"}})), "项目已删除");
  EXPECT_EQ(error_of("remove_asset", revision_args(deleted, {{"assetId", "a"}})), "项目已删除");
}

TEST_F(LockedEditsTest, ALiveLockMakesTheEditFailAndStays) {
  Json before = three_assets();
  auto folder = project_file(before["id"]).parent_path();
  auto lock = project_lock_path(folder);
  std::filesystem::create_directory(lock);
  // An owner file that this process holds: the lock is provably alive.
  int owner = ::open((lock / "owner").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(owner, 0);
  ASSERT_EQ(::flock(owner, LOCK_EX | LOCK_NB), 0);
  const std::string bytes = stored_bytes(before["id"]);
  for (const char* tool : {"rename_project", "delete_project", "remove_asset"}) {
    SCOPED_TRACE(tool);
    EXPECT_EQ(error_of(tool, revision_args(before, {{"assetId", "a"}, {"name", "x"}})),
              "项目正在被其他操作使用，请稍后重试");
    EXPECT_TRUE(std::filesystem::is_directory(lock));
    EXPECT_EQ(stored_bytes(before["id"]), bytes);
  }
  ::close(owner);
}

TEST_F(LockedEditsTest, AProjectIdWithoutFolderFailsAtTheLock) {
  Json args = {{"projectId", new_uuid()}, {"expectedRevision", 1u}, {"assetId", "a"}};
  std::string missing = system_error(ENOENT).what();
  for (const char* tool : {"rename_project", "delete_project", "remove_asset"}) {
    SCOPED_TRACE(tool);
    EXPECT_EQ(error_of(tool, args), missing);
  }
  args["projectId"] = "not-a-uuid";
  EXPECT_EQ(error_of("remove_asset", args), "无效的项目或任务 ID");
}

TEST_F(LockedEditsTest, SchemaOneBackupIsMadeOnceAndNeverReplaced) {
  const std::string id = new_uuid();
  auto folder = home.path() / "projects" / id;
  const std::string v1 = R"({"id":")" + id +
                         R"(","name":"Old","revision":4,"media":{"path":"/m.mp4",)"
                         R"("name":"m.mp4","duration":3,"width":640,"height":360,"fps":25,)"
                         R"("hasAudio":true,"size":10},"segments":[],"history":[]})";
  testing::write_file(folder / "project.json", v1);
  Json renamed =
      call("rename_project", {{"projectId", id}, {"expectedRevision", 4u}, {"name", "New"}});
  EXPECT_EQ(renamed["schemaVersion"], 2);
  EXPECT_EQ(testing::read_file(folder / "project.v1.backup.json"), v1);
  call("rename_project", {{"projectId", id}, {"expectedRevision", 5u}, {"name", "Newer"}});
  EXPECT_EQ(testing::read_file(folder / "project.v1.backup.json"), v1);
}

TEST(RemoveItems, KeepsOrderAndLeavesOddElements) {
  Json items = Json::array({{{"id", "x"}, {"assetId", "a"}},
                            {{"id", "y"}, {"assetId", "b"}},
                            "x",
                            {{"id", 1}, {"assetId", "a"}},
                            {{"assetId", "a"}},
                            {{"id", "x"}}});
  Json by_id = items;
  remove_items_by_id(by_id, "x");
  EXPECT_TRUE(json_equal(by_id, Json::array({items[1], items[2], items[3], items[4]})));
  Json by_asset = items;
  remove_items_by_asset_id(by_asset, "a");
  EXPECT_TRUE(json_equal(by_asset, Json::array({items[1], items[2], items[5]})));
  Json not_array = {{"id", "x"}};
  remove_items_by_id(not_array, "x");
  EXPECT_EQ(not_array.size(), 1u);
}

} // namespace
} // namespace vantory
