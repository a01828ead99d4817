/*
 * Checks the two lookups that decide which file a desktop request may touch. `check_export_output`
 * is given job lists built in memory, while `asset_file_path` reads a project stored in the
 * fixture's data folder.
 */
#include "shell/desktop_routines.h"

#include "dispatcher_fixture.h"

#include <gtest/gtest.h>

namespace vantory::testing {
namespace {

TEST(CheckExportOutput, HoldsOnlyForAFinishedExportOfThatExactText) {
  auto record = [](Json status, Json kind, Json output) {
    return Json{{"status", status}, {"kind", kind}, {"output", output}};
  };
  // Each refused record misses on one point: its status, its kind, an output that is a list, or an
  // entry that is no object at all. The doubled slash shows that paths are not normalised.
  Json jobs = Json::array({
      record("error", "export", "/out/a.mp4"),
      record("done", "graphics", "/out/b.mp4"),
      record("done", "export", "/out//c.mp4"),
      record("done", "export", Json::array({"/out/d.mp4"})),
      "/out/e.mp4",
      record("done", "export", "/out/f.mp4"),
  });
  for (const char* refused : {"/out/a.mp4", "/out/b.mp4", "/out/c.mp4", "/out/d.mp4", "/out/e.mp4",
                              "/out/f.mp4 ", "/OUT/f.mp4"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(check_export_output(jobs, refused));
  }
  EXPECT_TRUE(check_export_output(jobs, "/out/f.mp4"));
  EXPECT_TRUE(check_export_output(jobs, "/out//c.mp4"));
  // Jobs that are no list hold no export, and asking is not an error.
  EXPECT_FALSE(check_export_output(Json::object(), "/out/f.mp4"));
}

TEST_F(DispatcherTest, AssetFilePathNeedsTheAssetAndItsTextPath) {
  Json project = new_project("P");
  std::string id = project["id"];
  EXPECT_EQ(error_of([&] { asset_file_path(id, "a1"); }), "素材不存在");
  // The document is edited directly to store a path that is a number; "a2" is then found but fails
  // on its path.
  change_project(ChangeRequest{id, 1, "测试", RecordUndo::No, Normalise::None}, [](Json& doc) {
    doc["assets"] = Json::array(
        {Json{{"id", "a1"}, {"path", "/media/a.mp4"}}, Json{{"id", "a2"}, {"path", 5}}});
  });
  EXPECT_EQ(asset_file_path(id, "a1"), "/media/a.mp4");
  EXPECT_EQ(error_of([&] { asset_file_path(id, "a2"); }), "缺少字段 path");
  EXPECT_EQ(error_of([&] { asset_file_path("nope", "a1"); }), "无效的项目或任务 ID");
}

} // namespace
} // namespace vantory::testing
