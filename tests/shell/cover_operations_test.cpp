// The cover operations that save, list and capture, through the dispatcher with the arguments as
// the page sends them.
#include "shell/dispatcher_fixture.h"

#include <gtest/gtest.h>

namespace vantory::testing {
namespace {

// A complete cover that the save operations accept, with its background given as null. Tests break
// or resize a copy of it.
Json small_cover() {
  return Json::parse(R"({"width": 1280, "height": 720, "title": "封面", "subtitle": "",
      "template": "bold", "position": "center", "fontSize": 120, "color": "#ffffff",
      "shade": 0.2, "zoom": 1, "offsetX": 0, "offsetY": 0, "background": null})");
}

// Only the title differs from the accepted cover, so a refusal can come from nothing else.
Json with_title(const std::string& title) {
  Json cover = small_cover();
  cover["title"] = title;
  return cover;
}

// Each case expects one exact message from arguments that fail at one point, and none of the calls
// may change the project.
TEST_F(DispatcherTest, CoverOperationsReadTheirArgumentsFirst) {
  const Json project = new_project("P");
  const std::string id = project["id"];
  struct Case {
    const char* operation;
    Json args;
    const char* message;
  };
  // Revisions 1.5 and -1 are refused like a missing one. The flag in the group case consists of
  // two code points, and the message names the first of them, U+1F1E8.
  const Case cases[] = {
      {"captureCoverFrame", {{"id", id}, {"revision", 1}, {"seconds", "1"}}, "选帧时间无效"},
      {"captureCoverFrame", {{"id", id}, {"revision", 1}}, "选帧时间无效"},
      {"captureCoverFrame", {{"id", id}, {"seconds", 1}}, "版本无效"},
      // An integer is a time too; the empty timeline has none to offer.
      {"captureCoverFrame",
       {{"id", id}, {"revision", 1}, {"seconds", 0}},
       "选帧时间需在成片范围内"},
      {"saveCover", {{"id", id}, {"revision", 1.5}, {"cover", small_cover()}}, "版本无效"},
      {"saveCover", {{"id", id}, {"revision", 1}}, "封面参数无效"},
      {"saveCoverGroup", {{"id", id}, {"revision", -1}}, "版本无效"},
      {"saveCoverGroup", {{"id", id}, {"revision", 1}}, "封面组参数无效"},
      // The page's own saves refuse what the export could not draw.
      {"saveCover",
       {{"id", id}, {"revision", 1}, {"cover", with_title("\U0001FAE0")}},
       "封面文字含有无法绘制的表情符号 U+1FAE0，请换一个表情"},
      {"saveCoverGroup",
       {{"id", id},
        {"revision", 1},
        {"group",
         {{"activeSize", "1280:720"},
          {"variants", {{"1280:720", with_title("\U0001F1E8\U0001F1F3")}}}}}},
       "封面文字含有无法绘制的表情符号 U+1F1E8，请换一个表情"},
      {"saveCoverTemplate", {{"id", id}, {"cover", small_cover()}}, "缺少字段 name"},
      {"coverTemplates", {{"id", "nope"}}, "无效的项目或任务 ID"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(std::string(item.operation) + " " + item.args.dump());
    EXPECT_EQ(failure(item.operation, item.args), item.message);
  }
  // Read from the file and not from a reply, so a refused save that had written anything under a
  // new revision would show.
  EXPECT_EQ(read_json_file(project_file(id))["revision"], 1);
}

TEST_F(DispatcherTest, SavingACoverAnnouncesTheProjectOnce) {
  const Json project = new_project("P");
  const std::string id = project["id"];
  // The single cover is also filed in the group, under the key made from its size: 1280 by 720
  // gives "1280:720".
  Json saved = run("saveCover", {{"id", id}, {"revision", 1}, {"cover", small_cover()}});
  EXPECT_EQ(saved["revision"], 2);
  EXPECT_EQ(saved["coverGroup"]["activeSize"], "1280:720");
  // Counted before the next save, so the one event belongs to this save alone. It carries only the
  // project's id.
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].name, "project-changed");
  EXPECT_EQ(events()[0].payload, (Json{{"projectId", id}}));

  // The variant starts as the wide cover, so its width and height are swapped below to agree with
  // the key "720:1280".
  Json group = {{"activeSize", "720:1280"}, {"variants", {{"720:1280", small_cover()}}}};
  group["variants"]["720:1280"]["width"] = 720;
  group["variants"]["720:1280"]["height"] = 1280;
  Json replaced = run("saveCoverGroup", {{"id", id}, {"revision", 2}, {"group", group}});
  // Saving a group also sets the project's single cover, here to the active variant.
  EXPECT_EQ(replaced["cover"]["height"], 1280);
  // The group is replaced and not merged: the "1280:720" variant of the first save is gone.
  EXPECT_EQ(replaced["coverGroup"]["variants"].size(), 1u);

  // Six templates are offered before any is saved. The user's own is appended after them, which
  // makes seven and puts it at index 6.
  EXPECT_EQ(run("coverTemplates", {{"id", id}}).size(), 6u);
  Json kept = run("saveCoverTemplate", {{"id", id}, {"name", "留着"}, {"cover", small_cover()}});
  EXPECT_EQ(kept["kind"], "mine");
  Json list = run("coverTemplates", {{"id", id}});
  ASSERT_EQ(list.size(), 7u);
  EXPECT_EQ(list[6]["id"], kept["id"]);
}

} // namespace
} // namespace vantory::testing
