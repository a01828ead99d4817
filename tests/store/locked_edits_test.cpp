/*
 * Runs asset removal and renaming, project renaming and soft deletion against stored project
 * files, and compares the returned document, the bytes on disk and the error text. A test builds a
 * project, takes its id and revision from that document and passes them to the edit, so each later
 * edit in a sequence has to start from the latest reply. Successful edits are mostly compared with
 * the old document plus the expected changes. Refused edits are compared by message and, where
 * state could have moved, by unchanged bytes. The last test needs no store and exercises the array
 * helpers directly.
 */
#include "store/locked_edits.h"

#include "store/change_protocol.h"
#include "store/project_lock.h"
#include "store/project_store_fixture.h"
#include "support/error.h"
#include "support/json_raw.h"
#include "support/uuid.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

namespace vantory {
namespace {

using testing::error_of;

class LockedEditsTest : public testing::ProjectStoreTest {
protected:
  static std::string id_of(const Json& project) { return project["id"]; }
  // The typed return value makes `revision_of(x) + 1` integer arithmetic instead of an operation
  // on a Json value.
  static std::uint64_t revision_of(const Json& project) { return project["revision"]; }

  // Id and revision both come from the document passed in, so an outdated copy yields a stale
  // request. Without a value, `asset_id` reaches the store as absent.
  static Json remove(const Json& project, const std::optional<std::string>& asset_id) {
    return edit_asset(id_of(project), revision_of(project), "移除素材", asset_id, AssetEdit::Remove,
                      Json::object());
  }
  // The arguments are handed on unchanged, which lets a test leave out the name or give it the
  // wrong type.
  static Json rename(const Json& project, const std::optional<std::string>& asset_id,
                     const Json& arguments) {
    return edit_asset(id_of(project), revision_of(project), "重命名素材", asset_id,
                      AssetEdit::Rename, arguments);
  }

  // Two video assets and an audio one; clips c1 and c3 show "a", c2 shows "b", c4 shows the audio.
  Json three_assets(const std::function<void(Json&)>& extra = {}) {
    return project_with([&](Json& project) {
      project["assets"] = Json::array({asset("a", "video", "Alpha"), asset("b", "video", "Beta"),
                                       asset("s", "audio", "Sound")});
      // The fixture's timeline already has two tracks, so v2 ends up at index 2. Tests that erase
      // a track by position depend on that.
      project["timeline"]["tracks"].push_back(
          {{"id", "v2"}, {"name", "V2"}, {"kind", "video"}, {"enabled", true}, {"muted", false}});
      project["timeline"]["clips"] =
          Json::array({clip("c1", "a", "v1", 0.0), clip("c2", "b", "v1", 1.0),
                       clip("c3", "a", "v2", 0.0), clip("c4", "s", "a1", 0.0)});
      project["media"] = project["assets"][0]; // as a change leaves it
      // Runs last, so a test can override or erase anything set above, including whole keys of the
      // timeline.
      if (extra)
        extra(project);
    });
  }
};

TEST_F(LockedEditsTest, RemovingAnAssetRemovesItsClipsAndCaptions) {
  Json before = three_assets([](Json& project) {
    // k2 carries no text and still has to survive: captions are chosen by their asset id alone.
    project["timeline"]["captions"] = Json::array(
        {{{"id", "k1"}, {"assetId", "a"}, {"text", "x"}}, {{"id", "k2"}, {"assetId", "b"}}});
  });
  Json after = remove(before, "a");
  // The 2 is the expected render revision. Removing an asset that is on screen raises it to the
  // document's new revision, here 1 + 1.
  Json expected = expected_after(before, after, "移除素材", RecordUndo::Yes, 2, [](Json& project) {
    project["assets"].erase(0);
    Json& timeline = project["timeline"];
    // Clips 0 and 2 (c1 and c3) show "a", so those at 1 and 3 stay in their old order.
    timeline["clips"] = Json::array({timeline["clips"][1], timeline["clips"][3]});
    timeline["captions"].erase(0);
    timeline["tracks"].erase(2); // v2 held only c3
    // This has to follow the erase at the top: index 0 is now "b", and `media` mirrors whichever
    // asset comes first.
    project["media"] = project["assets"][0];
  });
  expect_document(after, expected);
}

TEST_F(LockedEditsTest, RemovingAnAssetClearsTheCoverBackgroundsThatShowIt) {
  // Two kinds of background: one names the removed asset, the other is a frame without an asset id
  // and must come through untouched.
  Json shows = {{"kind", "asset"}, {"assetId", "a"}};
  Json frame = {{"kind", "frame"}, {"id", "f"}, {"seconds", 1}, {"revision", 1}};
  // The same background sits in the cover and in two of three variants. The 1080:1080 variant has
  // no other key, so clearing cannot depend on a width being there.
  Json before = three_assets([&](Json& project) {
    project["cover"] = {{"width", 1280}, {"height", 720}, {"background", shows}, {"title", "t"}};
    project["coverGroup"] = {{"activeSize", "1280:720"},
                             {"variants",
                              {{"1280:720", {{"width", 1280}, {"background", shows}}},
                               {"720:1280", {{"width", 720}, {"background", frame}}},
                               {"1080:1080", {{"background", shows}}}}}};
  });
  Json after = remove(before, "a");
  EXPECT_TRUE(after["cover"]["background"].is_null());
  EXPECT_EQ(after["cover"]["title"], "t");
  EXPECT_TRUE(after["coverGroup"]["variants"]["1280:720"]["background"].is_null());
  EXPECT_TRUE(after["coverGroup"]["variants"]["1080:1080"]["background"].is_null());
  EXPECT_TRUE(json_equal(after["coverGroup"]["variants"]["720:1280"]["background"], frame));
  // Reading an absent key through the non-const `operator[]` inserts null into `after`. Comparing
  // with the stored document therefore also covers whether the nulls seen above were really
  // written.
  EXPECT_TRUE(json_equal(stored(after["id"]), after));
}

TEST_F(LockedEditsTest, RemovalAddsNoKeys) {
  // Asset "b" is shown by c2 alone and v1 still holds c1, so one clip goes, 4 - 1 = 3, and the
  // track stays.
  Json before = three_assets([](Json& project) { project["timeline"].erase("captions"); });
  Json after = remove(before, "b");
  // `contains` is used because indexing with `[]` would create the very key whose absence is
  // tested.
  EXPECT_FALSE(after["timeline"].contains("captions"));
  EXPECT_FALSE(after.contains("cover"));
  EXPECT_FALSE(after.contains("coverGroup"));
  EXPECT_EQ(after["timeline"]["clips"].size(), 3u);
}

TEST_F(LockedEditsTest, RemovingTheLastClipKeepsTheFirstPlainVideoTrack) {
  Json before = project_with([](Json& project) {
    project["assets"] = Json::array({asset("a", "video", "Alpha")});
    // With a single track, the removal empties the whole timeline. An emptied track is normally
    // dropped, as v2 is in the first removal test, but this one has to stay so that a video track
    // remains.
    project["timeline"]["tracks"] = Json::array(
        {{{"id", "v1"}, {"name", "V1"}, {"kind", "video"}, {"enabled", true}, {"muted", false}}});
    project["timeline"]["clips"] = Json::array({clip("c1", "a", "v1", 0.0)});
  });
  Json after = remove(before, "a");
  ASSERT_EQ(after["timeline"]["tracks"].size(), 1u);
  EXPECT_EQ(after["timeline"]["tracks"][0]["id"], "v1");
  EXPECT_TRUE(after["assets"].empty());
  EXPECT_TRUE(after["timeline"]["clips"].empty());
}

TEST_F(LockedEditsTest, RemovalOfATimelineWithoutClipList) {
  // A missing clip list counts as nothing to remove: the asset still goes, and the key is not
  // created on the way.
  Json before = three_assets([](Json& project) { project["timeline"].erase("clips"); });
  Json after = remove(before, "a");
  EXPECT_EQ(after["assets"].size(), 2u);
  EXPECT_FALSE(after["timeline"].contains("clips"));
  EXPECT_TRUE(json_equal(stored(after["id"]), after));
}

TEST_F(LockedEditsTest, RemovalCanBeUndone) {
  Json before = three_assets();
  Json after = remove(before, "a");
  // The removal stored revision 2, so the undo has to name 2. It writes revision 3 and moves the
  // render revision to 3 as well, and adds no undo entry of its own.
  Json undone = undo_project(id_of(after), 2);
  expect_document(undone,
                  expected_after(after, undone, "撤销", RecordUndo::No, 3, restored(before)));
}

TEST_F(LockedEditsTest, RenamingTrimsAndChecksTheLength) {
  Json before = three_assets();
  // 200 characters of three UTF-8 bytes each, 600 bytes in all. That this name is accepted shows
  // the limit counts characters, not bytes.
  std::string name200;
  for (int i = 0; i < 200; ++i)
    name200 += "名";
  struct Case {
    std::string name;
    // The name expected after trimming; no value means the rename is refused.
    std::optional<std::string> stored;
  };
  // Trimming covers the ideographic space U+3000 and tabs as well as plain spaces. A name made of
  // such characters trims to nothing and is refused like the empty one; 201 characters are one too
  // many.
  const std::vector<Case> cases = {
      {"\u3000 New name \t", "New name"}, {name200, name200}, {name200 + "x", std::nullopt},
      {" \u3000 ", std::nullopt},         {"", std::nullopt},
  };
  // Moves on after each successful rename, since the next one must name the new revision. A
  // refused rename stores nothing, so the same document stays current.
  Json current = before;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.stored) {
      // Read afresh for each refused case, because earlier successful renames have changed the
      // file.
      std::string bytes = stored_bytes(id_of(before));
      EXPECT_EQ(error_of([&] { rename(current, "b", {{"name", c.name}}); }), "素材名称无效");
      EXPECT_EQ(stored_bytes(id_of(before)), bytes);
      continue;
    }
    Json after = rename(current, "b", {{"name", c.name}});
    EXPECT_EQ(after["assets"][1]["name"], *c.stored);
    EXPECT_EQ(after["lastAction"], "重命名素材");
    EXPECT_EQ(after["revision"], revision_of(current) + 1);
    current = after;
  }
}

TEST_F(LockedEditsTest, RenamingMovesTheRenderRevisionOnlyForAnAssetInUse) {
  Json before = three_assets([](Json& project) {
    // No clip shows "u", so its name cannot affect the rendered result. It lands at index 3, after
    // the three standard assets.
    project["assets"].push_back(asset("u", "image", "Unused"));
    project["revision"] = 4u;
    project["renderRevision"] = 2;
  });
  // Revision goes from 4 to 5 while the render revision stays at 2.
  Json unused = rename(before, "u", {{"name", "N"}});
  expect_document(
      unused, expected_after(before, unused, "重命名素材", RecordUndo::Yes, 2, [](Json& project) {
        project["assets"][3]["name"] = "N";
        project["media"] = project["assets"][0];
      }));
  // Clips c1 and c3 show "a". The render revision jumps from 2 to the new revision 6 rather than
  // counting up to 3.
  Json used = rename(unused, "a", {{"name", "M"}});
  EXPECT_EQ(used["renderRevision"], 6);
  EXPECT_EQ(used["revision"], 6);
}

TEST_F(LockedEditsTest, AssetEditFailuresComeAfterTheRevisionCheck) {
  Json before = three_assets();
  const std::string id = id_of(before);
  const std::string bytes = stored_bytes(id);
  Json stale = before;
  // The stored revision is still 1, so this copy is stale; the error text names the stored number,
  // not the 7 that was sent.
  stale["revision"] = 7u;
  struct Case {
    const char* what;
    std::function<void()> edit;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no asset id", [&] { remove(before, std::nullopt); }, "需要 assetId"},
      {"unknown asset", [&] { remove(before, "zz"); }, "素材不存在"},
      {"stale revision beats a missing asset id", [&] { remove(stale, std::nullopt); },
       "项目已被其他操作更新，请刷新后重试（当前版本为 1）"},
      {"rename without a name", [&] { rename(before, "a", Json::object()); }, "缺少字段 name"},
      {"rename with a numeric name",
       [&] {
         rename(before, "a", {{"name", 5}});
       },
       "缺少字段 name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of(c.edit), c.message);
    EXPECT_EQ(stored_bytes(id), bytes);
    // A refused edit has to give its lock back, or the next edit of the project would find it
    // busy.
    EXPECT_FALSE(std::filesystem::exists(project_file(id).parent_path() / "project.json.lock"));
  }
}

TEST_F(LockedEditsTest, InvalidHistoryStopsAssetEditsOnly) {
  // A history that is not an array cannot take an undo entry. Removing an asset records one and is
  // refused; renaming the project records none, so it passes the odd value through unchanged.
  Json before = three_assets([](Json& project) { project["history"] = "broken"; });
  EXPECT_EQ(error_of([&] { remove(before, "a"); }), "无效历史");
  // Revision 1 is still current because the refused removal stored nothing.
  Json renamed = set_project_name(id_of(before), 1, "重命名项目", {{"name", "Still fine"}});
  EXPECT_EQ(renamed["history"], "broken");
  EXPECT_EQ(renamed["name"], "Still fine");
}

TEST_F(LockedEditsTest, HistoryKeepsFiftyEntries) {
  Json before = three_assets([](Json& project) {
    // The entries run from "old 0" to "old 49". The rename adds a fifty-first, so "old 0" drops
    // off the front, "old 1" moves to index 0 and the new entry takes index 49.
    for (int i = 0; i < 50; ++i)
      project["history"].push_back({{"reason", "old " + std::to_string(i)}});
  });
  Json after = rename(before, "a", {{"name", "n"}});
  ASSERT_EQ(after["history"].size(), 50u);
  // Entries in a returned document can be raw JSON text, so they are parsed before a key is read.
  EXPECT_EQ(parse_raw_json(after["history"][0])["reason"], "old 1");
  EXPECT_TRUE(json_equal(after["history"][49], history_entry(before)));
}

TEST_F(LockedEditsTest, ProjectRenameAndDeletion) {
  Json before = three_assets([](Json& project) {
    // The two revisions start apart, so a project rename that wrongly moved the render revision
    // would show: 7 becomes 8 while 3 stays 3.
    project["revision"] = 7u;
    project["renderRevision"] = 3;
  });
  const std::string id = id_of(before);
  std::string name120(120, 'n');
  // The id is fixed but the revision comes from the document given, so passing an older document
  // makes a stale request.
  auto rename_project = [&](const Json& project, const std::string& name) {
    return set_project_name(id, revision_of(project), "重命名项目", {{"name", name}});
  };

  EXPECT_EQ(error_of([&] { rename_project(before, name120 + "n"); }), "项目名称无效");
  EXPECT_EQ(error_of([&] { rename_project(before, "\u3000"); }), "项目名称无效");
  EXPECT_EQ(error_of([&] { set_project_name(id, 7, "重命名项目", Json::object()); }),
            "缺少字段 name");
  // With its two spaces the name has 122 characters. It is accepted because the length is checked
  // after trimming.
  Json renamed = rename_project(before, " " + name120 + " ");
  expect_document(renamed, expected_after(before, renamed, "重命名项目", RecordUndo::No, 3,
                                          [&](Json& project) { project["name"] = name120; }));

  // `before` still says 7 while the file is at 8.
  EXPECT_EQ(error_of([&] { rename_project(before, "x"); }),
            "项目已被其他操作更新，请刷新后重试（当前版本为 8）");

  // The deletion time is set during the call and cannot be predicted, so its type is checked first
  // and the value is then copied into the expected document.
  Json deleted = soft_delete_project(id, revision_of(renamed), "删除项目");
  ASSERT_TRUE(deleted["deletedAt"].is_string());
  expect_document(
      deleted, expected_after(renamed, deleted, "删除项目", RecordUndo::No, 3,
                              [&](Json& project) { project["deletedAt"] = deleted["deletedAt"]; }));
  EXPECT_EQ(deleted["revision"], 9);
  // Deletion marks the document and leaves the file in its folder.
  EXPECT_TRUE(std::filesystem::exists(project_file(id)));
  // 9 is the current revision, so these refusals come from the deletion mark and not from the
  // revision check.
  EXPECT_EQ(error_of([&] { soft_delete_project(id, 9, "删除项目"); }), "项目已删除");
  EXPECT_EQ(error_of([&] { rename_project(deleted, "x"); }), "项目已删除");
  EXPECT_EQ(error_of([&] { remove(deleted, "a"); }), "项目已删除");
}

TEST_F(LockedEditsTest, ALiveLockMakesTheEditFailAndStays) {
  Json before = three_assets();
  const std::string id = id_of(before);
  // The lock is a directory beside the project file, with an `owner` file inside that its holder
  // keeps locked.
  auto lock = project_lock_path(project_file(id).parent_path());
  std::filesystem::create_directory(lock);
  // An owner file that this process holds: the lock is provably alive.
  int owner = ::open((lock / "owner").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(owner, 0);
  // An flock belongs to the open file description, so another open of the same file conflicts with
  // it even within one process. That lets the test play the other holder by itself.
  ASSERT_EQ(::flock(owner, LOCK_EX | LOCK_NB), 0);
  const std::string bytes = stored_bytes(id);
  struct Case {
    const char* what;
    std::function<void()> edit;
  };
  const std::vector<Case> cases = {
      {"project name",
       [&] {
         set_project_name(id, 1, "x", {{"name", "x"}});
       }},
      {"deletion", [&] { soft_delete_project(id, 1, "x"); }},
      {"asset removal", [&] { remove(before, "a"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of(c.edit), "项目正在被其他操作使用，请稍后重试");
    // An edit that fails to get the lock must not clear away one that somebody else still holds.
    EXPECT_TRUE(std::filesystem::is_directory(lock));
    EXPECT_EQ(stored_bytes(id), bytes);
  }
  ::close(owner);
}

TEST_F(LockedEditsTest, AProjectIdWithoutFolderIsRefusedAsMissingBeforeTheLock) {
  // Well formed, but no project was created under it. A lock is a directory inside the project's
  // folder, so there is no place to make one here.
  const std::string missing_id = new_uuid();
  const std::string missing(kMissingProjectMessage);
  struct Case {
    const char* what;
    std::function<void(const std::string& id)> edit;
  };
  const std::vector<Case> cases = {
      {"project name",
       [](const std::string& id) {
         set_project_name(id, 1, "x", {{"name", "x"}});
       }},
      {"deletion", [](const std::string& id) { soft_delete_project(id, 1, "x"); }},
      {"asset removal",
       [](const std::string& id) {
         edit_asset(id, 1, "x", "a", AssetEdit::Remove, Json::object());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of([&] { c.edit(missing_id); }), missing);
    // A malformed id is refused for its form, with a different message from that of a well-formed
    // id that has no project.
    EXPECT_EQ(error_of([&] { c.edit("not-a-uuid"); }), "无效的项目或任务 ID");
  }
}

TEST_F(LockedEditsTest, SchemaOneBackupIsMadeOnceAndNeverReplaced) {
  const std::string id = new_uuid();
  auto folder = projects() / id;
  // A document in the older shape: no `schemaVersion`, one media object and a segment list in
  // place of assets and a timeline. It is kept as text because the backup is compared byte by
  // byte.
  const std::string v1 = R"({"id":")" + id +
                         R"(","name":"Old","revision":4,"media":{"path":"/m.mp4",)"
                         R"("name":"m.mp4","duration":3,"width":640,"height":360,"fps":25,)"
                         R"("hasAudio":true,"size":10},"segments":[],"history":[]})";
  put_project(id, v1);
  // The first write upgrades the document to schema 2, and the earlier bytes go to the backup
  // file.
  Json renamed = set_project_name(id, 4, "重命名项目", {{"name", "New"}});
  EXPECT_EQ(renamed["schemaVersion"], 2);
  EXPECT_EQ(testing::read_file(folder / "project.v1.backup.json"), v1);
  // The file is now schema 2 at revision 5. A second backup would overwrite the original text with
  // the upgraded document.
  set_project_name(id, 5, "重命名项目", {{"name", "Newer"}});
  EXPECT_EQ(testing::read_file(folder / "project.v1.backup.json"), v1);
}

TEST(RemoveItems, KeepsOrderAndLeavesOddElements) {
  // Beside two ordinary items there are a bare string equal to the id searched for, a numeric id,
  // an item without an id and one without an asset id.
  Json items = Json::array({{{"id", "x"}, {"assetId", "a"}},
                            {{"id", "y"}, {"assetId", "b"}},
                            "x",
                            {{"id", 1}, {"assetId", "a"}},
                            {{"assetId", "a"}},
                            {{"id", "x"}}});
  Json by_id = items;
  remove_items_by_id(by_id, "x");
  // Items 0 and 5 go. The string "x" is not an object and the number 1 is not the text "x", so
  // both stay.
  EXPECT_TRUE(json_equal(by_id, Json::array({items[1], items[2], items[3], items[4]})));
  Json by_asset = items;
  remove_items_by_asset_id(by_asset, "a");
  // Items 0, 3 and 4 go: an asset id matches whether the item's own id is text, a number or
  // absent.
  EXPECT_TRUE(json_equal(by_asset, Json::array({items[1], items[2], items[5]})));
  // An object instead of an array is left alone, although its id matches; its size is its one key.
  Json not_array = {{"id", "x"}};
  remove_items_by_id(not_array, "x");
  EXPECT_EQ(not_array.size(), 1u);
}

} // namespace
} // namespace vantory
