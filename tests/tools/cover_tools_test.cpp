// The cover tools through the tool executor, on projects in a temporary data folder: templates,
// saving sizes and groups under the revision check with undo, personal templates with their own
// picture copies, and frame captures of the composed timeline made by the real ffmpeg.
#include "common/media_fixture.h"
#include "common/test_support.h"
#include "content/caption_overlay.h"
#include "cover/cover_capture.h"
#include "cover/cover_saves.h"
#include "media/export_graph.h"
#include "media/ffmpeg.h"
#include "media/probe.h"
#include "store/change_protocol.h"
#include "support/text.h"
#include "support/uuid.h"
#include "tools/tools_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vantory::testing {
namespace {

namespace fs = std::filesystem;

// The cover keeps its text, style and placement fixed, so two covers differ only in what a test
// passes or changes afterwards. The background stays null unless one is given, which means no
// picture has to load.
Json cover_of(int width, int height, const Json& background = nullptr) {
  Json cover = Json::parse(R"({"width": 0, "height": 0, "title": "好好生活", "subtitle": "",
      "template": "bold", "position": "center", "fontSize": 120, "color": "#ffffff",
      "shade": 0.2, "zoom": 1, "offsetX": 0, "offsetY": 0})");
  cover["width"] = width;
  cover["height"] = height;
  cover["background"] = background;
  return cover;
}

// Names come back in the object's own order, so the comparisons below check the order in which
// members are written as well as which ones exist.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items())
    keys.push_back(key);
  return keys;
}

// A missing folder gives an empty list rather than an exception, so a check for "nothing left
// behind" also passes when the folder was never made. Directory order is unspecified, so callers
// should not rely on the order of the names.
std::vector<std::string> entries_starting(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> found;
  if (!fs::is_directory(folder))
    return found;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with(prefix))
      found.push_back(entry.path().filename().string());
  return found;
}

class CoverToolsTest : public ToolsTest {
protected:
  fs::path templates() const { return home.path() / "cover-templates"; }
  fs::path project_folder(const Json& project) const {
    return projects() / project["id"].get<std::string>();
  }

  // A frame still as a capture leaves it, without running one.
  Json frame_background(const Json& project) {
    // The id links the file to the record: the file is cover-frame-<id>.png in the project folder,
    // and the record carries the same id. Changing only one of them gives a background that cannot
    // be found.
    const std::string id = new_uuid();
    auto made =
        run_program(find_program("ffmpeg"),
                    {"-v", "error", "-f", "lavfi", "-i", "color=c=red:size=64x48", "-frames:v", "1",
                     (project_folder(project) / ("cover-frame-" + id + ".png")).string()});
    EXPECT_EQ(made.exit_status, 0) << made.err;
    // The time and revision are fixed values that belong to no real capture; the id is what ties
    // this record to the file.
    return Json{{"kind", "frame"}, {"id", id}, {"seconds", 1.5}, {"revision", 1}};
  }
};

TEST_F(CoverToolsTest, TheTemplateListStartsWithTheSixBuiltInTemplates) {
  const Json project = new_project("P");
  const Json list = call("list_cover_templates", Json{{"projectId", project["id"]}});
  ASSERT_EQ(list.size(), 6u);
  std::vector<std::string> ids;
  for (const Json& entry : list) {
    ids.push_back(entry["id"]);
    // The whole list of names is compared, so a new or reordered member in a built-in template
    // fails here.
    EXPECT_EQ(keys_of(entry),
              (std::vector<std::string>{"id", "name", "kind", "category", "cover"}));
    EXPECT_FALSE(entry.contains("thumbnail"));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"weekend", "travel", "knowledge", "editorial", "retro",
                                           "neon"}));
  const Json& weekend = list[0]["cover"];
  // Comparing dump() checks how the number is written, not just its value: 210 and 210.0 are equal
  // as Json numbers but print differently.
  EXPECT_EQ(weekend["fontSize"].dump(), "210");
  EXPECT_EQ(weekend["textY"].dump(), "-0.025");
  ASSERT_EQ(weekend["decorations"].size(), 1u);
  EXPECT_EQ(weekend["decorations"][0]["kind"], "sun");
  EXPECT_EQ(weekend["subtitleStyle"]["paper"], true);
  EXPECT_EQ(weekend["background"], (Json{{"kind", "builtin"}, {"id", "lifestyle"}}));

  // The list order was checked above, so the indexes are stable here: 0 weekend, 1 travel, 2
  // knowledge, 3 editorial, 4 retro, 5 neon.
  const Json& knowledge = list[2]["cover"];
  EXPECT_EQ(knowledge["shade"].dump(), "0.4");
  EXPECT_EQ(knowledge["position"], "center");
  EXPECT_EQ(knowledge["strokeColor"], "#222819");
  // This is the full member order of a cover written out, with position, colour and text placement
  // ahead of the background and the richer styling after it.
  EXPECT_EQ(
      keys_of(knowledge),
      (std::vector<std::string>{
          "width",      "height",   "title",       "subtitle",    "template",      "position",
          "fontSize",   "color",    "strokeColor", "shade",       "zoom",          "offsetX",
          "offsetY",    "textX",    "textY",       "background",  "fontFamily",    "letterSpacing",
          "lineHeight", "rotation", "strokeWidth", "shadowDepth", "subtitleStyle", "decorations"}));
  EXPECT_EQ(list[3]["cover"]["shade"].dump(), "0.22");
  EXPECT_EQ(list[5]["cover"]["strokeColor"], "#a555af");
  EXPECT_EQ(list[1]["cover"]["background"]["id"], "travel");

  // Each built-in cover can be saved into a project as it stands.
  for (const Json& entry : list) {
    // The trace names the template, since a failure inside the loop would otherwise not show which
    // of the six was refused.
    SCOPED_TRACE(entry["id"].get<std::string>());
    EXPECT_NO_THROW(validate_cover(entry["cover"]));
  }
}

TEST_F(CoverToolsTest, TheCommandLineListsTheSixTemplatesWithoutPreviews) {
  const Json project = new_project("P");
  // This runs the program as a separate process. VANTORY_HOME points it at the test's temporary
  // folder, so it finds the project made just above.
  auto run =
      run_vantory({"tool", "list_cover_templates", Json{{"projectId", project["id"]}}.dump()},
                  {{"VANTORY_HOME", home.path().string()}});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const Json list = parse_json(run.out);
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0]["id"], "weekend");
  EXPECT_EQ(list[5]["id"], "neon");
}

TEST_F(CoverToolsTest, SetCoverFilesSizesIntoTheGroupUnderTheRevisionCheckWithUndo) {
  const Json project = new_project("P");
  const std::string id = project["id"];
  // Events sent while the project was being made are dropped, so the count below covers the save
  // alone.
  clear_events();

  // A new project is at revision 1, and a successful save answers with the project at revision 2.
  // Each later call must be built from the newest answer, because its revision is what the service
  // compares.
  Json saved = call("set_cover", revision_args(project, Json{{"cover", cover_of(1920, 1080)}}));
  EXPECT_EQ(saved["revision"], 2);
  EXPECT_EQ(keys_of(saved["coverGroup"]["variants"]), (std::vector<std::string>{"1920:1080"}));
  EXPECT_EQ(saved["coverGroup"]["activeSize"], "1920:1080");
  // The stored cover is the checked and rewritten form, so the expected value goes through
  // validate_cover and cover_to_json too, instead of being compared with the raw input.
  EXPECT_EQ(saved["cover"], cover_to_json(validate_cover(cover_of(1920, 1080))));
  EXPECT_EQ(saved["lastAction"], "保存封面组");
  // The save's own event, then the executor's with the revision.
  std::vector<Event> sent = events();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].payload, (Json{{"projectId", id}}));
  EXPECT_EQ(sent[1].payload, (Json{{"projectId", id}, {"revision", 2}}));

  // A different size adds a variant and becomes the active one, while the first stays. The
  // variants are listed with 1080:1920 first although 1920:1080 was saved first.
  Json second = call("set_cover", revision_args(saved, Json{{"cover", cover_of(1080, 1920)}}));
  EXPECT_EQ(keys_of(second["coverGroup"]["variants"]),
            (std::vector<std::string>{"1080:1920", "1920:1080"}));
  EXPECT_EQ(second["coverGroup"]["activeSize"], "1080:1920");
  EXPECT_EQ(second["cover"]["width"], 1080);

  // The project is at revision 3 by now, but these arguments still come from the answer at
  // revision 2, so the save is refused as out of date.
  EXPECT_EQ(error_of("set_cover", revision_args(saved, Json{{"cover", cover_of(1280, 720)}})),
            "项目已被其他操作更新，请刷新后重试");

  // A frame whose file has gone fails the whole save, and nothing changes.
  Json frame = frame_background(second);
  Json with_frame =
      call("set_cover", revision_args(second, Json{{"cover", cover_of(1280, 720, frame)}}));
  // The cover set next is 800 by 800 and has no background of its own. It fails because the
  // 1280:720 variant already in the group still names the removed file, so a save depends on the
  // backgrounds of the other sizes too.
  fs::remove(project_folder(project) / ("cover-frame-" + frame["id"].get<std::string>() + ".png"));
  EXPECT_EQ(error_of("set_cover", revision_args(with_frame, Json{{"cover", cover_of(800, 800)}})),
            "封面选帧不存在，请重新选帧");
  // A refused save must neither raise the stored revision nor leave the project's lock file, which
  // is checked on the next line.
  EXPECT_EQ(stored(id)["revision"], with_frame["revision"]);
  EXPECT_FALSE(fs::exists(project_folder(project) / "project.json.lock"));

  // Undo brings back the cover and group from before the last save.
  Json undone = undo_project(id, with_frame["revision"].get<std::uint64_t>());
  // The expected state is the answer from the second save, the last one before the frame cover was
  // added; the refused save in between left no undo step.
  EXPECT_EQ(undone["cover"], second["cover"]);
  EXPECT_EQ(undone["coverGroup"], second["coverGroup"]);
}

// Text that no cover face can draw is refused when the cover is set, with the message the
// export would give, instead of being stored and failing at every preview and export.
TEST_F(CoverToolsTest, CoverTextNoFaceCanDrawIsRefusedWhenTheCoverIsSet) {
  struct Case {
    const char* what;
    const char* member;
    std::string text;
    std::string message; // empty: saved
  };
  // The message names the code point that cannot be drawn. For the flag, which is made of two code
  // points, it names the first, U+1F1E8.
  const std::string melting = "封面文字含有无法绘制的表情符号 U+1FAE0，请换一个表情";
  const std::string china = "封面文字含有无法绘制的表情符号 U+1F1E8，请换一个表情";
  const std::vector<Case> cases{
      {"an emoji newer than the faces", "title", "融化了 \U0001FAE0", melting},
      {"the same in the subtitle", "subtitle", "\U0001FAE0", melting},
      // The faces draw regional indicators as boxed letters, never as a flag.
      {"a flag", "title", "中国 \U0001F1E8\U0001F1F3", china},
      {"a lone regional indicator", "subtitle", "\U0001F1FA",
       "封面文字含有无法绘制的表情符号 "
       "U+1F1FA，请换一个表情"},
      {"an emoji the faces have", "title", "好好生活 \U0001F600", ""},
      {"plain text", "title", "好好生活", ""},
  };
  // Each case gets a project of its own, so a refusal can be checked against revision 1 without
  // effects from the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json project = new_project("P");
    Json cover = cover_of(1280, 720);
    cover[c.member] = c.text;
    // The same cover is also sent as a group of one, so both ways of setting a cover are held to
    // the same rule and the same message.
    Json group = {{"activeSize", "1280:720"}, {"variants", {{"1280:720", cover}}}};
    if (c.message.empty()) {
      // The answer replaces the project because the group call that follows needs the raised
      // revision.
      project = call("set_cover", revision_args(project, Json{{"cover", cover}}));
      EXPECT_EQ(project["cover"][c.member], c.text);
      call("set_cover_group", revision_args(project, Json{{"group", group}}));
      continue;
    }
    EXPECT_EQ(error_of("set_cover", revision_args(project, Json{{"cover", cover}})), c.message);
    EXPECT_EQ(error_of("set_cover_group", revision_args(project, Json{{"group", group}})),
              c.message);
    // Both refusals together leave the project at the revision it was created with.
    EXPECT_EQ(stored(project["id"])["revision"], 1);
  }

  // Only the size being set is held to it: a size stored before keeps the project editable.
  Json project = project_with([&](Json& document) {
    // The cover is validated with ordinary text first and only then given the emoji. It is written
    // straight into the document, so it never passes through set_cover.
    Json old = cover_to_json(validate_cover(cover_of(1080, 1440)));
    old["title"] = "\U0001FAE0";
    document["coverGroup"] = {{"activeSize", "1080:1440"}, {"variants", {{"1080:1440", old}}}};
  });
  // The new 1280:720 cover is saved beside the stored 1080:1440 one, whose text would be refused
  // if it were set today, giving two variants.
  Json saved = call("set_cover", revision_args(project, Json{{"cover", cover_of(1280, 720)}}));
  EXPECT_EQ(saved["coverGroup"]["variants"].size(), 2u);
}

TEST_F(CoverToolsTest, AGroupHoldsAtMostEightSizes) {
  Json project = new_project("P");
  Json variants = Json::object();
  // The keys run from 400:400 to 407:400 and match each cover's width and height, eight distinct
  // sizes in all.
  for (int size = 0; size < 8; ++size)
    variants[std::to_string(400 + size) + ":400"] = cover_of(400 + size, 400);
  Json group = {{"activeSize", "400:400"}, {"variants", variants}};
  project = call("set_cover_group", revision_args(project, Json{{"group", group}}));
  EXPECT_EQ(project["coverGroup"]["variants"].size(), 8u);
  // 1920:1080 would be the ninth size. The refusal leaves the revision alone, so the same project
  // value still works for the next call.
  EXPECT_EQ(error_of("set_cover", revision_args(project, Json{{"cover", cover_of(1920, 1080)}})),
            "封面组需包含 1–8 个尺寸版本");
  // One of the eight is replaced.
  Json replaced = cover_of(403, 400);
  // 403:400 is already in the group, so setting it overwrites that variant and the count stays at
  // eight even though the group is full.
  replaced["title"] = "换一个";
  project = call("set_cover", revision_args(project, Json{{"cover", replaced}}));
  EXPECT_EQ(project["coverGroup"]["variants"].size(), 8u);
  EXPECT_EQ(project["coverGroup"]["variants"]["403:400"]["title"], "换一个");

  // A group of one replaces every other size.
  Json single = {{"activeSize", "640:640"}, {"variants", {{"640:640", cover_of(640, 640)}}}};
  // set_cover merges one size into the group, while set_cover_group replaces the group as a whole.
  // The project's own cover follows the active size, here 640 wide.
  project = call("set_cover_group", revision_args(project, Json{{"group", single}}));
  EXPECT_EQ(keys_of(project["coverGroup"]["variants"]), (std::vector<std::string>{"640:640"}));
  EXPECT_EQ(project["cover"]["width"], 640);
}

TEST_F(CoverToolsTest, ASingleStoredCoverIsCarriedIntoTheGroup) {
  // This project has a cover but no coverGroup. The first save has to build the group from that
  // cover, or the old size would be lost.
  Json legacy = cover_to_json(validate_cover(cover_of(1080, 1440)));
  Json project = project_with([&](Json& document) { document["cover"] = legacy; });
  Json saved = call("set_cover", revision_args(project, Json{{"cover", cover_of(1920, 1080)}}));
  EXPECT_EQ(keys_of(saved["coverGroup"]["variants"]),
            (std::vector<std::string>{"1080:1440", "1920:1080"}));
  // The carried cover arrives unchanged, filed under the key made from its own width and height.
  EXPECT_EQ(saved["coverGroup"]["variants"]["1080:1440"], legacy);

  Json other = project_with([&](Json& document) { document["cover"] = legacy; });
  // When the new cover has the same size as the stored one, both belong under 1080:1440. The new
  // one wins, and no second variant appears.
  Json same_size = cover_of(1080, 1440);
  same_size["title"] = "新的";
  Json replaced = call("set_cover", revision_args(other, Json{{"cover", same_size}}));
  EXPECT_EQ(keys_of(replaced["coverGroup"]["variants"]), (std::vector<std::string>{"1080:1440"}));
  EXPECT_EQ(replaced["cover"]["title"], "新的");
}

TEST_F(CoverToolsTest, EightSizesSharingOneFrameLoadItOnce) {
  Json project = new_project("P");
  const Json frame = frame_background(project);
  Json variants = Json::object();
  for (int size = 0; size < 8; ++size)
    variants[std::to_string(400 + size) + ":400"] = cover_of(400 + size, 400, frame);
  // One of the eight sizes gets a built-in picture, so the test has seven uses of the frame and
  // one of another background.
  variants["400:400"]["background"] = Json{{"kind", "builtin"}, {"id", "travel"}};
  std::vector<std::string> loaded;
  // The observer is set for the whole process and writes to a local list by reference, so it must
  // be cleared before the test ends. Otherwise a later load would write to a list that no longer
  // exists.
  set_cover_background_load_observer_for_testing(
      [&](const Background& background) { loaded.push_back(background.text); });
  call(
      "set_cover_group",
      revision_args(project, Json{{"group", {{"activeSize", "401:400"}, {"variants", variants}}}}));
  set_cover_background_load_observer_for_testing({});
  // Eight variants lead to two loads, one for each distinct background. They follow the order of
  // the variants, so 400:400 with its built-in picture comes first although 401:400 is the active
  // size.
  EXPECT_EQ(loaded, (std::vector<std::string>{"travel", frame["id"]}));
}

TEST_F(CoverToolsTest, ArgumentsAreCheckedBeforeTheService) {
  const Json project = new_project("P");
  const Json id = project["id"];
  EXPECT_EQ(error_of("set_cover", Json{{"projectId", id}, {"cover", cover_of(1920, 1080)}}),
            "需要 expectedRevision");
  // Revision 0 does not match the project, yet the answer is about the missing cover: the shape of
  // the arguments is checked before the revision is compared.
  EXPECT_EQ(error_of("set_cover", Json{{"projectId", id}, {"expectedRevision", std::uint64_t{0}}}),
            "封面参数无效");
  // Both the name and the cover are missing here, and the name is the one reported.
  EXPECT_EQ(error_of("save_cover_template", Json{{"projectId", id}}), "缺少字段 name");
  EXPECT_EQ(error_of("capture_cover_frame",
                     Json{{"projectId", id}, {"expectedRevision", std::uint64_t{1}}}),
            "无效数值 seconds");
  EXPECT_EQ(
      error_of("set_cover_group", Json{{"projectId", id}, {"expectedRevision", std::uint64_t{1}}}),
      "封面组参数无效");
  EXPECT_EQ(stored(id.get<std::string>())["revision"], 1);
}

TEST_F(CoverToolsTest, APersonalTemplateKeepsItsOwnCopyOfAJpegAsset) {
  const fs::path jpeg = home.path() / "photo.jpg";
  auto made = run_program(find_program("ffmpeg"),
                          {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240", "-frames:v",
                           "1", jpeg.string()});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  Json asset = probe_media_asset(jpeg);
  ASSERT_EQ(asset["kind"], "image");
  // The asset is put in the project's document first because the cover refers to it only by id.
  Json project = project_with([&](Json& document) { document["assets"] = Json::array({asset}); });
  Json cover = cover_of(1080, 1440, Json{{"kind", "asset"}, {"assetId", asset["id"]}});

  // The name is sent with a space at each end, and the saved template has it trimmed.
  Json first = call("save_cover_template",
                    Json{{"projectId", project["id"]}, {"name", " 我的封面 "}, {"cover", cover}});
  const std::string template_id = first["id"];
  EXPECT_TRUE(is_uuid(template_id));
  EXPECT_EQ(keys_of(first), (std::vector<std::string>{
                                "id", "name", "kind", "category", "createdAt", "sourceProjectId",
                                "backgroundExt", "backgroundWidth", "backgroundHeight", "cover"}));
  EXPECT_EQ(first["name"], "我的封面");
  EXPECT_EQ(first["kind"], "mine");
  EXPECT_EQ(first["category"], "我的模板");
  EXPECT_EQ(first["backgroundExt"], "jpg");
  // The picture's size is written as a floating-point number, and comparing the text fixes that
  // form: 320.0 and not 320.
  EXPECT_EQ(first["backgroundWidth"].dump(), "320.0");
  // The saved cover no longer points at the project's asset. Its background names the template
  // itself, so the template can be used without the project it came from.
  EXPECT_EQ(first["cover"]["background"], (Json{{"kind", "library"}, {"templateId", template_id}}));
  EXPECT_EQ(read_json_file(templates() / template_id / "template.json"), first);
  // The picture is copied byte for byte, not encoded again, which is why its extension follows the
  // source.
  EXPECT_EQ(read_file(templates() / template_id / "background.jpg"), read_file(jpeg));
  // No draft folder may remain after a save that succeeded.
  EXPECT_TRUE(entries_starting(templates(), "draft-").empty());
  EXPECT_EQ(stored(project["id"])["revision"], 1);

  // Damaged folders are passed over; the others list newest first after the six.
  Json second =
      call("save_cover_template",
           Json{{"projectId", project["id"]}, {"name", "第二个"}, {"cover", cover_of(1080, 1440)}});
  Json later = read_json_file(templates() / second["id"].get<std::string>() / "template.json");
  // A date far in the future makes the second template the newest for certain, so the order does
  // not depend on how close together the two saves were.
  later["createdAt"] = "2999-01-01T00:00:00Z";
  write_json_atomic(templates() / second["id"].get<std::string>() / "template.json", later);
  // Four things follow that the list must skip: a folder without a template file, a template with
  // a font size of 400, a folder whose name is not a uuid, and a loose file. The list then holds
  // the six built-in templates and the two good ones, eight in all.
  fs::create_directories(templates() / new_uuid());
  const fs::path too_large = templates() / new_uuid();
  fs::create_directories(too_large);
  Json damaged = first;
  damaged["cover"]["fontSize"] = 400;
  write_json_atomic(too_large / "template.json", damaged);
  fs::create_directories(templates() / "not-a-template");
  write_file(templates() / "loose.json", "{}");

  Json list = call("list_cover_templates", Json{{"projectId", project["id"]}});
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(list[6]["id"], second["id"]);
  EXPECT_EQ(list[7], first);

  // A template made from another's picture has a copy of its own.
  const std::string picture = read_file(jpeg);
  Json reused = cover_of(1080, 1440, first["cover"]["background"]);
  Json copy = call("save_cover_template",
                   Json{{"projectId", project["id"]}, {"name", "再存一个"}, {"cover", reused}});
  // Removing the first template shows that the copy does not lean on it: the picture is still in
  // the new template's own folder, and its background names the new id.
  fs::remove_all(templates() / template_id);
  EXPECT_EQ(read_file(templates() / copy["id"].get<std::string>() / "background.jpg"), picture);
  EXPECT_EQ(copy["cover"]["background"]["templateId"], copy["id"]);
}

TEST_F(CoverToolsTest, AgentsGetPersonalTemplatesWithoutTheirPreview) {
  const Json project = new_project("P");
  const std::string folder_id = new_uuid();
  fs::create_directories(templates() / folder_id);
  Json document = Json::object();
  document["id"] = folder_id;
  document["name"] = "带预览";
  document["kind"] = "mine";
  document["category"] = "我的模板";
  // The file is written by hand so that it has a preview and a member the program does not know.
  // The preview must be left out of the answer, while the unknown member must be kept.
  document["thumbnail"] = "data:image/png;base64,AAAA";
  document["cover"] = cover_of(800, 800);
  document["extra"] = 1;
  write_json_atomic(templates() / folder_id / "template.json", document);

  const Json list = call("list_cover_templates", Json{{"projectId", project["id"]}});
  ASSERT_EQ(list.size(), 7u);
  // In the file, extra comes after cover; in the answer, cover is last. The list therefore
  // rebuilds the order and does not simply drop the thumbnail.
  EXPECT_EQ(keys_of(list[6]),
            (std::vector<std::string>{"id", "name", "kind", "category", "extra", "cover"}));
  EXPECT_EQ(list[6]["extra"], 1);
}

TEST_F(CoverToolsTest, ATemplateNameIsOneToEightyCharacters) {
  const Json project = new_project("P");
  // Each of these characters takes three bytes in UTF-8, so eighty of them are 240 bytes. The case
  // passes only if the limit counts characters.
  std::string eighty;
  for (int i = 0; i < 80; ++i)
    eighty += "字";
  struct Case {
    std::string name;
    bool passes;
  };
  // Trimming comes before counting: the third name has 82 characters with its wide space and plain
  // space, and 80 without them. Two plain spaces trim to nothing and are refused.
  for (const Case& item : {Case{"  ", false}, Case{std::string(81, 'a'), false},
                           Case{"\u3000" + eighty + " ", true}, Case{std::string(80, 'a'), true}}) {
    SCOPED_TRACE(item.name);
    Json args = {{"projectId", project["id"]}, {"name", item.name}, {"cover", cover_of(800, 800)}};
    if (item.passes)
      EXPECT_EQ(utf8_length(call("save_cover_template", args)["name"].get<std::string>()), 80u);
    else
      EXPECT_EQ(error_of("save_cover_template", args), "模板名称需为 1–80 字");
  }
}

TEST_F(CoverToolsTest, ATemplateWhoseBackgroundCannotLoadLeavesNothing) {
  const Json project = new_project("P");
  // The record is well formed but its id belongs to no file, so the failure comes from loading the
  // picture and not from the checks on the arguments.
  Json missing = {{"kind", "frame"}, {"id", new_uuid()}, {"seconds", 1}, {"revision", 1}};
  EXPECT_EQ(error_of("save_cover_template", Json{{"projectId", project["id"]},
                                                 {"name", "坏的"},
                                                 {"cover", cover_of(800, 800, missing)}}),
            "封面选帧不存在，请重新选帧");
  // The templates folder itself may be created, but the failed save leaves nothing inside it.
  EXPECT_TRUE(fs::is_directory(templates()));
  EXPECT_TRUE(fs::is_empty(templates()));
}

// Captures of a 10 s project with a caption, at the timeline's own size.
class CoverCaptureTest : public CoverToolsTest {
protected:
  // One clip and one caption cover the full ten seconds, so a capture at any valid time has both a
  // picture and text to draw.
  CoverCaptureTest() {
    const fs::path video = make_video(home.path() / "clip.mp4", 10);
    asset = probe_media_asset(video);
    project = project_with([&](Json& document) {
      document["assets"] = Json::array({asset});
      document["timeline"]["width"] = 320;
      document["timeline"]["height"] = 180;
      document["timeline"]["clips"] = Json::array({Json{{"id", "c1"},
                                                        {"label", "c1"},
                                                        {"assetId", asset["id"]},
                                                        {"trackId", "v1"},
                                                        {"at", 0.0},
                                                        {"in", 0.0},
                                                        {"out", 10.0},
                                                        {"enabled", true},
                                                        {"gain", 1},
                                                        {"x", 0},
                                                        {"y", 0},
                                                        {"scale", 1}}});
      document["timeline"]["captions"] =
          Json::array({Json{{"id", "s1"}, {"start", 0.0}, {"end", 10.0}, {"text", "字幕在这里"}}});
    });
  }

  // A capture is checked against the project's current revision. Once a test has saved something,
  // it must pass the newer project here, or the capture is refused as out of date.
  Json capture(double seconds, const Json& at = nullptr) {
    return call("capture_cover_frame",
                revision_args(at.is_null() ? project : at, Json{{"seconds", seconds}}));
  }
  fs::path frame_file(const Json& record) const {
    return project_folder(project) / ("cover-frame-" + record["id"].get<std::string>() + ".png");
  }

  Json asset;
  // This stays the project as first stored, at revision 1; later saves do not update it. Its id
  // remains good for finding files.
  Json project;
};

TEST_F(CoverCaptureTest, AFrameAtTheStartIsWrittenAtTheTimelinesSize) {
  clear_events();
  const Json record = capture(0);
  EXPECT_EQ(keys_of(record), (std::vector<std::string>{"kind", "id", "seconds", "revision"}));
  EXPECT_EQ(record["kind"], "frame");
  EXPECT_EQ(record["revision"], 1);
  EXPECT_EQ(record["seconds"], 0);
  // The written file itself is probed, so the size comes from the picture on disk and not from the
  // record.
  const Json probed = probe_media_asset(frame_file(record));
  EXPECT_EQ(probed["width"], 320);
  EXPECT_EQ(probed["height"], 180);
  // Work files start with cover-capture- and finished frames with cover-frame-. Only the finished
  // frame may remain.
  EXPECT_TRUE(entries_starting(project_folder(project), "cover-capture-").empty());
  // A capture adds a file but does not change the project, so pages and agents holding revision 1
  // can go on saving.
  EXPECT_EQ(stored(project["id"])["revision"], 1);
  // The result carries a revision, so the executor announces the project.
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].payload, (Json{{"projectId", project["id"]}, {"revision", 1}}));

  // The frame serves as a cover's background.
  Json saved =
      call("set_cover", revision_args(project, Json{{"cover", cover_of(640, 360, record)}}));
  EXPECT_EQ(saved["cover"]["background"]["id"], record["id"]);
}

TEST_F(CoverCaptureTest, TimesOutsideTheVideoAndStaleRevisionsAreRefused) {
  // The video is ten seconds long and its end is not part of it: 0 is a valid time, while 10 is
  // already outside.
  EXPECT_EQ(error_of("capture_cover_frame", revision_args(project, Json{{"seconds", 10}})),
            "选帧时间需在成片范围内");
  EXPECT_EQ(error_of("capture_cover_frame", revision_args(project, Json{{"seconds", -0.5}})),
            "选帧时间需在成片范围内");
  Json stale = project;
  stale["revision"] = std::uint64_t{0};
  EXPECT_EQ(error_of("capture_cover_frame", revision_args(stale, Json{{"seconds", 1}})),
            "项目已更新，请刷新后重新选帧");
  // The shorter prefix matches both finished frames and work files, so a refused capture may leave
  // neither.
  EXPECT_TRUE(entries_starting(project_folder(project), "cover-").empty());
}

TEST_F(CoverCaptureTest, TwoCapturesAtOnceGetTwoFrames) {
  // Both calls send revision 1. Neither makes the other stale, because a capture leaves the
  // revision as it is.
  auto first = std::async(std::launch::async, [&] { return capture(1.5); });
  auto second = std::async(std::launch::async, [&] { return capture(3); });
  const Json a = first.get();
  const Json b = second.get();
  EXPECT_NE(a["id"], b["id"]);
  EXPECT_TRUE(fs::is_regular_file(frame_file(a)));
  EXPECT_TRUE(fs::is_regular_file(frame_file(b)));
  EXPECT_EQ(a["seconds"], 1.5);
  EXPECT_TRUE(entries_starting(project_folder(project), "cover-capture-").empty());
}

// Each capture removes the frames that nothing can show any more, and keeps every frame a cover,
// an undo step or a page that has not saved yet may still show.
TEST_F(CoverCaptureTest, ACaptureRemovesOnlyFramesThatNothingCanStillShow) {
  // The two captures are saved as covers one after the other, so the second ends up as the current
  // cover's frame and the first is named only by the undo step.
  const Json in_undo = capture(1);
  const Json shown = capture(2);
  const Json saved_first =
      call("set_cover", revision_args(project, Json{{"cover", cover_of(640, 360, in_undo)}}));
  const Json saved =
      call("set_cover", revision_args(saved_first, Json{{"cover", cover_of(640, 360, shown)}}));
  // Captures from here on use the project as last saved, since the two saves raised its revision.
  const Json unsaved_today = capture(3, saved);
  const Json unsaved_now = capture(4, saved);
  const Json forgotten = capture(5, saved);
  const fs::path not_ours = project_folder(project) / "cover-frame-notes.png";
  write_file(not_ours, "x");
  const auto now = fs::file_time_type::clock::now();
  // The ages are set after the captures above, because each capture cleans up as it runs. The two
  // frames in use are made just as old as the forgotten one, so only the references to them can
  // explain why they stay.
  for (const Json& record : {in_undo, shown, forgotten})
    fs::last_write_time(frame_file(record), now - std::chrono::hours(50));
  fs::last_write_time(not_ours, now - std::chrono::hours(50));
  // Written before this session but within the day.
  fs::last_write_time(frame_file(unsaved_today), now - std::chrono::hours(2));

  // This capture does the cleaning that the table below checks. Its own frame must survive as
  // well, though nothing names it yet.
  const Json next = capture(6, saved);
  struct Case {
    const char* name;
    fs::path file;
    bool kept;
  };
  const Case cases[] = {
      {"the saved cover's frame", frame_file(shown), true},
      {"a frame only an undo step names", frame_file(in_undo), true},
      {"an unsaved frame of today", frame_file(unsaved_today), true},
      {"an unsaved frame of this session", frame_file(unsaved_now), true},
      {"the new frame", frame_file(next), true},
      {"a file of another name", not_ours, true},
      {"a frame nothing names, two days old", frame_file(forgotten), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(c.file), c.kept);
  }
  // An undo brings the first frame back as the cover's background, and it still loads.
  const Json undone = call("undo", revision_args(stored(project["id"]), Json::object()));
  EXPECT_EQ(undone["cover"]["background"]["id"], in_undo["id"]);
  EXPECT_TRUE(fs::is_regular_file(frame_file(in_undo)));
}

// A graphic saved from the command line leaves its frames for later; the capture draws them.
TEST_F(CoverCaptureTest, AGraphicWaitingForItsFramesIsDrawn) {
  // The graphic covers the first second, so the captures at 0.5 s fall in its middle.
  const Json args = revision_args(project, Json{{"template", "lower-third"},
                                                {"params", Json::object()},
                                                {"at", 0},
                                                {"duration", 1},
                                                {"deferRender", true}});
  auto saved_run =
      run_vantory({"tool", "save_graphic", args.dump()}, {{"VANTORY_HOME", home.path().string()}});
  ASSERT_EQ(saved_run.exit_status, 0) << saved_run.err;
  const Json saved = parse_json(saved_run.out);
  const fs::path frames = saved["asset"]["graphic"]["framesPath"].get<std::string>();
  // Without this check the test could pass on frames that the save had already drawn, and would
  // say nothing about the capture.
  ASSERT_FALSE(fs::exists(frames / "frame-000000.png"));

  // The command line changed the project in another process, so it is read again to get the
  // graphic's clip and the current revision.
  Json current = stored(project["id"]);
  const Json with = capture(0.5, current);
  EXPECT_TRUE(fs::is_regular_file(frames / "frames-ready.json"));

  // Only the clip using the graphic's asset is switched off. The second capture is then the same
  // moment without the graphic, and any clear difference comes from it.
  for (Json& clip : current["timeline"]["clips"])
    if (clip["assetId"] == saved["asset"]["id"])
      clip["enabled"] = false;
  store(current);
  const Json without = capture(0.5, current);

  // Decoding to raw bytes gives three per pixel with no header, so the same offset in both results
  // is the same pixel and channel: 320 × 180 × 3 = 172800 bytes.
  auto rgb = [&](const Json& record) {
    auto result =
        run_program(find_program("ffmpeg"), {"-v", "error", "-i", frame_file(record).string(), "-f",
                                             "rawvideo", "-pix_fmt", "rgb24", "-"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return result.out;
  };
  const std::string a = rgb(with);
  const std::string b = rgb(without);
  ASSERT_EQ(a.size(), std::size_t{320 * 180 * 3});
  ASSERT_EQ(b.size(), a.size());
  // Where the graphic's frame is visible the pictures differ.
  auto rgba = run_program(find_program("ffmpeg"),
                          {"-v", "error", "-i", (frames / "frame-000015.png").string(), "-f",
                           "rawvideo", "-pix_fmt", "rgba", "-"});
  ASSERT_EQ(rgba.out.size(), std::size_t{320 * 180 * 4});
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t pixel = 0; pixel < 320 * 180; ++pixel) {
    // The fourth byte is the opacity. Pixels under 200 of 255 are skipped, because there the
    // graphic changes little and would pull the average down.
    if (static_cast<unsigned char>(rgba.out[pixel * 4 + 3]) < 200)
      continue;
    for (std::size_t c = 0; c < 3; ++c)
      sum += std::abs(static_cast<unsigned char>(a[pixel * 3 + c]) -
                      static_cast<unsigned char>(b[pixel * 3 + c]));
    // The count is in channels, not pixels. A pixel of 30, 30, 30 against 10, 10, 10 adds 60 to
    // the sum and 3 to the count, an average of 20.
    count += 3;
  }
  // An empty count would mean that no pixel was compared, and the division below would have
  // nothing to divide by.
  ASSERT_GT(count, 0u) << "the graphic's frame shows nothing";
  EXPECT_GT(sum / static_cast<double>(count), 8.0);
}

// The frame as the export graph shows it, run up to the time: what a capture made before it read
// only the moment asked for.
std::string reference_frame(const Json& project, double seconds, const fs::path& work) {
  // The graph writes a PNG to standard output, so the result is the file's bytes, which the caller
  // writes to disk. The captions are drawn into the given work folder first because the graph
  // takes them as an input.
  const Json& timeline = project["timeline"];
  const std::optional<fs::path> captions = render_caption_overlay(timeline, work / "captions");
  // The one-frame capture composes its frame on a canvas, so its reference is the export's
  // canvas picture; the joined picture of the same timeline differs from that only by the
  // rounding of its colour conversions, which the export's own tests bound.
  return run_ffmpeg_capped(capture_frame_args(
      build_export_graph(project, "png", "pipe:1", captions, ExportPicture::Canvas), seconds));
}

// PSNR of two pictures in dB, infinity for equal ones.
double picture_psnr(const fs::path& a, const fs::path& b) {
  // The psnr filter reports its result as an info message on the error stream, so the log level
  // must be info here, not error as in the other calls.
  auto compared =
      run_program(real_ffmpeg(), {"-v", "info", "-nostats", "-i", a.string(), "-i", b.string(),
                                  "-lavfi", "[0:v][1:v]psnr", "-f", "null", "-"});
  EXPECT_EQ(compared.exit_status, 0) << compared.err;
  const std::size_t at = compared.err.find("average:");
  // Without a summary the result is 0 dB, which fails the caller's limit instead of passing
  // unnoticed.
  if (at == std::string::npos)
    return 0;
  // The value starts after the eight characters of "average:" and runs to the next space, so
  // "average:62.50 min:" gives "62.50".
  const std::string value = compared.err.substr(at + 8, compared.err.find(' ', at) - at - 8);
  return value == "inf" ? std::numeric_limits<double>::infinity() : std::stod(value);
}

// A timeline of two moving test pictures at 25 and 30 frames a second cut at in points between
// their frames, the second scaled, moved and faded over the first; a still faded in over them, a
// motion graphic, and two captions: the one-frame capture shows the frame that the export graph
// shows, at the clips' edges, inside fades and caption changes, and far into a clip, where the
// capture opens its source late.
TEST_F(CoverCaptureTest, AFrameIsTheExportsFrameAtThatTime) {
  const fs::path second = home.path() / "second.mp4";
  auto made =
      run_program(find_program("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                           "testsrc2=size=160x120:rate=30:duration=8", "-c:v",
                                           "libx264", "-pix_fmt", "yuv420p", second.string()});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const fs::path still = home.path() / "still.png";
  made = run_program(find_program("ffmpeg"),
                     {"-v", "error", "-y", "-f", "lavfi", "-i", "rgbtestsrc=size=200x100",
                      "-frames:v", "1", still.string()});
  ASSERT_EQ(made.exit_status, 0) << made.err;

  // The graphic runs from 7.5 to 9.5 s. It is saved first because that changes the stored project,
  // which is then read again before the other clips are added.
  const Json graphic_args = revision_args(
      project,
      Json{{"template", "lower-third"}, {"params", Json::object()}, {"at", 7.5}, {"duration", 2}});
  auto saved_run = run_vantory({"tool", "save_graphic", graphic_args.dump()},
                               {{"VANTORY_HOME", home.path().string()}});
  ASSERT_EQ(saved_run.exit_status, 0) << saved_run.err;

  Json current = stored(project["id"]);
  const Json moving = probe_media_asset(second);
  const Json picture = probe_media_asset(still);
  current["assets"].push_back(moving);
  current["assets"].push_back(picture);
  // The added clips need a track of their own, since the first clip fills v1 for nearly the whole
  // timeline.
  current["timeline"]["tracks"].push_back(
      Json{{"id", "v9"}, {"name", "V9"}, {"kind", "video"}, {"enabled", true}, {"muted", false}});
  Json& clips = current["timeline"]["clips"];
  // At 25 frames a second the frames are 0.04 s apart, so 0.37 lies between those at 0.36 and
  // 0.40. The clip now lasts 9.97 − 0.37 = 9.6 s.
  clips[0]["in"] = 0.37;
  clips[0]["out"] = 9.97;
  auto clip = [](const std::string& id, const Json& asset, double at, double in, double out) {
    return Json{{"id", id}, {"label", id}, {"assetId", asset["id"]}, {"trackId", "v9"}, {"at", at},
                {"in", in}, {"out", out},  {"enabled", true},        {"gain", 1},       {"x", 0},
                {"y", 0},   {"scale", 1}};
  };
  // The clip runs from 2 to 6 s, as 5.2345 − 1.2345 = 4. Its in point is also between frames:
  // 1.2345 × 30 is about 37.04.
  Json over = clip("c2", moving, 2, 1.2345, 5.2345);
  over["scale"] = 0.5;
  over["x"] = 0.2;
  over["y"] = -0.1;
  over["fadeIn"] = 0.5;
  over["fadeOut"] = 0.5;
  clips.push_back(over);
  // The still begins as the clip before it ends and stays until 9 s, with its fade taking the
  // first second, from 6 to 7 s.
  Json shown = clip("c3", picture, 6, 0, 3);
  shown["scale"] = 0.4;
  shown["x"] = -0.25;
  shown["y"] = 0.2;
  shown["fadeIn"] = 1;
  clips.push_back(shown);
  // The second caption overlaps the first, which lasts the full ten seconds, so the text changes
  // at 4.321 and again at 6.789.
  current["timeline"]["captions"].push_back(
      Json{{"id", "s2"}, {"start", 4.321}, {"end", 6.789}, {"text", "第二条字幕"}});
  store(current);

  // The times are chosen around the edges: 2.0 is the second clip's start, 2.25 is inside its fade
  // and 6.5 inside the still's. 4.321 and 6.79 meet the caption changes, 7.9 and 8.55 show the
  // graphic, and 9.55 is just before the first clip ends at 9.6.
  for (double seconds :
       {0.0, 1.5, 2.0, 2.25, 3.3, 4.321, 4.33, 5.0, 5.1, 5.23, 6.5, 6.79, 7.9, 8.55, 9.55}) {
    SCOPED_TRACE(seconds);
    const Json record = capture(seconds, current);
    const fs::path reference = home.path() / "reference.png";
    write_file(reference, reference_frame(current, seconds, home.path() / "reference"));
    // Equal pictures give infinity. Above 60 dB the mean squared error is under 255² / 10⁶, about
    // 0.065, so roughly one value in fifteen may be off by one. A neighbouring frame of the moving
    // pictures would differ far more.
    EXPECT_GT(picture_psnr(reference, frame_file(record)), 60.0);
  }
}

} // namespace
} // namespace vantory::testing
