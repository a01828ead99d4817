// Previews, saves and scene edits of motion graphics, drawn by the motion engine this checkout
// builds.
#include "common/test_support.h"
#include "graphics/motion_preview.h"
#include "graphics/motion_runtime.h"
#include "media/job_runtime.h"
#include "platform/settings.h"
#include "support/json_file.h"
#include "tools/tools_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using testing::keys_of;
using testing::names_in;

// Runs the graphics tools inside this process with call and error_of, or in another one through
// the command line, and then looks at what they left on disk: the stored project, its render
// folders, the job records and the previews.
class GraphicsSaveTest : public testing::ToolsTest {
protected:
  // A deferred save here, where the test's event sink makes the process a desktop, queues a
  // background render that these tests do not wait for.
  ~GraphicsSaveTest() override { shut_down_jobs(); }

  // The records of the jobs folder of `kind`.
  std::vector<Json> jobs_of(const fs::path& data, std::string_view kind) {
    std::vector<Json> found;
    // A missing folder counts as no jobs, so a test can expect none where nothing ever started
    // one.
    if (!fs::exists(data / "jobs"))
      return found;
    // The directory's order is unspecified, so the tests check that there is one record before
    // they read jobs[0].
    for (const auto& entry : fs::directory_iterator(data / "jobs")) {
      if (entry.path().extension() != ".json")
        continue;
      Json record = read_json_file(entry.path());
      if (record["kind"] == kind)
        found.push_back(record);
    }
    return found;
  }

  // The "motion-" folders of a project.
  std::vector<std::string> render_folders(const std::string& project_id) {
    std::vector<std::string> found;
    // Searching backwards from position 0 can match at the start alone, so a name with "motion-"
    // further on is not taken.
    for (const std::string& name : names_in(projects() / project_id))
      if (name.rfind("motion-", 0) == 0)
        found.push_back(name);
    return found;
  }

  // Preview folders still on disk. The parent folder need not exist, which counts as none left.
  std::vector<std::string> previews_left() {
    const fs::path folder = home.path() / kMotionPreviewsFolder;
    return fs::exists(folder) ? names_in(folder) : std::vector<std::string>{};
  }

  // The width and height of a PNG, as ffprobe reads them.
  static std::string probed_size(const fs::path& file) {
    // The csv form without section names prints the two numbers alone, such as "480,270", read
    // from the image itself and not from what the tool reported.
    auto result = testing::run_program(
        find_program("ffprobe"),
        {"-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", file.string()});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    std::string out = result.out;
    // The line end is removed, with a carriage return if there is one, so that callers can compare
    // the plain text.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
      out.pop_back();
    return out;
  }

  // The smallest scene these tests need: one text element. Its name matters too, since the asset
  // made from it is expected to carry that name.
  static Json custom_scene() {
    return parse_json(R"({"name":"场景","background":"#101418","elements":[
      {"id":"title","type":"text","text":"标题","x":100,"y":100}]})");
  }

  // A new custom scene saved with deferred frames at 0 s.
  Json saved_scene(const Json& project) {
    // The numeric `at` makes the tool place a clip as well as the asset. Tests of edits and of
    // undo rely on that clip.
    return call("create_animation_scene", revision_args(project, Json{{"scene", custom_scene()},
                                                                      {"duration", 4},
                                                                      {"at", 0},
                                                                      {"deferRender", true}}));
  }
};

// The save happens in another process, so the test checks three things separately: the reply it
// printed, the project it stored, and the files and job record it left.
TEST_F(GraphicsSaveTest, ADeferredSaveThroughTheCommandLine) {
  const Json project = new_project("P");
  const std::string id = project["id"];
  const Json args = revision_args(
      project,
      Json{{"template", "title"}, {"params", Json::object()}, {"at", 0}, {"deferRender", true}});
  auto run = testing::run_vantory({"tool", "save_graphic", args.dump()},
                                  {{"VANTORY_HOME", home.path().string()}});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const Json result = parse_json(run.out);
  // Keys are compared as a list, so their order in the reply counts as well as their names.
  EXPECT_EQ(keys_of(result), (std::vector<std::string>{"project", "asset", "clipId"}));
  const Json saved = stored(id);
  // The asset, the new track and the clip arrive together under one revision.
  EXPECT_EQ(saved["revision"], 2);
  EXPECT_EQ(saved["lastAction"], "加入 MG 动画");
  const Json& tracks = saved["timeline"]["tracks"];
  // These references point into `saved`, which therefore has to outlive them.
  const Json& track = tracks.back();
  EXPECT_EQ(track["name"], "MG 1");
  EXPECT_EQ(track["role"], "graphics");
  const Json& clip = saved["timeline"]["clips"].back();
  EXPECT_EQ(clip["id"], result["clipId"]);
  EXPECT_EQ(clip["trackId"], track["id"]);
  EXPECT_EQ(clip["assetId"], result["asset"]["id"]);

  const fs::path folder = result["asset"]["graphic"]["framesPath"].get<std::string>();
  EXPECT_EQ(folder.parent_path(), projects() / id);
  // A deferred save draws the thumbnail and writes down the frames still to be rendered. The exact
  // list also proves that no frame or manifest is there yet.
  EXPECT_EQ(names_in(folder),
            (std::vector<std::string>{"input.json", "render-request.json", "thumbnail.png"}));
  const Json input = read_json_file(folder / "input.json");
  const Json request = read_json_file(folder / "render-request.json");
  // The two files have the same members but different modes: input.json describes the single
  // picture already drawn, and render-request.json the frames left for later.
  EXPECT_EQ(input["mode"], "poster");
  EXPECT_EQ(request["mode"], "frames");
  EXPECT_TRUE(json_equal(request["params"], result["asset"]["graphic"]["params"]));
  EXPECT_EQ(keys_of(request), keys_of(input));
  EXPECT_EQ(probed_size(folder / "thumbnail.png"), "480,270");

  const std::vector<Json> jobs = jobs_of(home.path(), "graphics");
  ASSERT_EQ(jobs.size(), 1u);
  // The job is done although no frame exists, because with a deferred render it covers the save
  // and its thumbnail.
  EXPECT_EQ(jobs[0]["status"], "done");
  EXPECT_EQ(jobs[0]["assetId"], result["asset"]["id"]);
  EXPECT_EQ(jobs[0]["message"], "正在保存 MG 动画");
  EXPECT_EQ(jobs[0]["title"], "如何讲好一个故事");
  const std::vector<std::string> keys = keys_of(jobs[0]);
  // The test requires the member to be present and leaves its value open.
  EXPECT_NE(std::find(keys.begin(), keys.end(), "operationId"), keys.end());
}

// The counterpart of the deferred save: the call returns after the last frame is written, so the
// frames, the manifest and the progress events can all be checked at once.
TEST_F(GraphicsSaveTest, AnImmediateSaveWritesEveryFrameAndReportsProgress) {
  // Small frames: their number, not their size, is what counts here.
  const Json project = project_with([](Json& p) {
    p["timeline"]["width"] = std::uint64_t{320};
    p["timeline"]["height"] = std::uint64_t{180};
  });
  const Json result =
      call("save_graphic", revision_args(project, Json{{"template", "title"},
                                                       {"params", {{"text", "第一章"}}},
                                                       {"insert", false}}));
  // With `insert` false the asset is added without a clip. The reply keeps the member and leaves
  // it empty.
  EXPECT_EQ(result["clipId"], "");
  const fs::path folder = result["asset"]["graphic"]["framesPath"].get<std::string>();
  EXPECT_TRUE(fs::is_regular_file(folder / "frame-000149.png"));
  // Frames are numbered from 0, so 150 of them end at 149. Checking the next number catches a
  // render that runs one frame too far.
  EXPECT_FALSE(fs::exists(folder / "frame-000150.png"));
  EXPECT_EQ(read_json_file(folder / "manifest.json")["frameCount"], 150);
  EXPECT_EQ(result["asset"]["graphic"]["frameCount"], 150);
  // The asset takes its name from the text given in the parameters.
  EXPECT_EQ(result["asset"]["name"], "第一章");
  EXPECT_EQ(stored(project["id"])["lastAction"], "创建 MG 素材");

  // Events at 0 and at the end would not be enough. At least one must arrive while the job is
  // still running and past the half, which shows that progress follows the frames.
  bool passed_half = false;
  for (const testing::Event& event : events()) {
    if (event.name == "job-progress" && event.payload["kind"] == "graphics" &&
        event.payload["status"] == "running" && event.payload["progress"].is_number())
      passed_half = passed_half || event.payload["progress"].get<double>() > 0.5;
  }
  EXPECT_TRUE(passed_half);
  const std::vector<Json> jobs = jobs_of(home.path(), "graphics");
  ASSERT_EQ(jobs.size(), 1u);
  // The message tells the two kinds of save apart: this one speaks of rendering, the deferred one
  // of saving.
  EXPECT_EQ(jobs[0]["message"], "正在渲染 MG 动画");
  EXPECT_EQ(jobs[0]["status"], "done");
}

// Each refusal must give its exact message and change nothing. The project holds a template
// graphic and a custom scene, so that both kinds of edit have something to be refused on.
TEST_F(GraphicsSaveTest, RefusalsLeaveTheProjectAsItWas) {
  const std::string asset_id = "f0a3c5a2-6a8e-4c55-9d43-7f1f2c3b4d5e";
  const std::string scene_id = "0b9d7c6e-1f2a-4b3c-8d4e-5f6a7b8c9d0e";
  const Json project = project_with([&](Json& p) {
    // A known revision lets the cases send one that is stale (2) and one of the right value
    // written as a fraction (3.0), and lets the messages name the current one.
    p["revision"] = std::uint64_t{3};
    Json graphic_asset = asset(asset_id, "image", "标题");
    graphic_asset["graphic"] = {
        {"templateId", "title"}, {"params", Json::object()}, {"duration", 5.0}};
    Json scene_asset = asset(scene_id, "image", "场景");
    scene_asset["graphic"] = {
        {"templateId", "custom-scene"}, {"params", {{"scene", custom_scene()}}}, {"duration", 5.0}};
    p["assets"] = Json::array({graphic_asset, scene_asset});
    Json shown = clip("c1", asset_id, p["timeline"]["tracks"][0]["id"].get<std::string>(), 0);
    // The clip uses the graphic up to its fourth second, so a duration of 3.5 would cut into it
    // and has to be refused.
    shown["out"] = 4.0;
    p["timeline"]["clips"] = Json::array({shown});
  });
  // The stored bytes are compared, not the parsed document, so even rewriting the file with equal
  // content in another form would be noticed.
  const std::string before = stored_bytes(project["id"]);

  // Compact parameters of exactly `bytes` bytes.
  auto params_of = [](std::size_t bytes) {
    // The empty form {"text":""} takes 11 bytes, so 32768 bytes need 32757 letters. Plain letters
    // are written unescaped, one byte each.
    const std::size_t frame = std::string(R"({"text":""})").size();
    return Json{{"text", std::string(bytes - frame, 'a')}};
  };
  // Takes the arguments by value, so the caller's base stays as it was, and lets a member of
  // `extra` replace one of the same name.
  auto with = [](Json args, const Json& extra) {
    for (const auto& [key, value] : extra.items())
      args[key] = value;
    return args;
  };
  // The base arguments lack `at`. A case without it is refused for that unless an earlier check
  // answers first, which shows the order of the checks.
  auto save = [&](const Json& extra) {
    return with(revision_args(project, Json{{"template", "title"}, {"params", Json::object()}}),
                extra);
  };
  Json edit_max = Json{{"operations", Json::array()}, {"pad", ""}};
  // The edit without padding takes 26 bytes, so 262118 letters bring it to exactly 262144, and
  // edit_over goes one byte beyond.
  edit_max["pad"] = std::string(262144 - to_compact_json(edit_max).size(), 'e');
  Json edit_over = edit_max;
  edit_over["pad"] = edit_max["pad"].get<std::string>() + "e";
  // Scene edits carry the largest allowed edit unless a case replaces it, so a refusal for another
  // reason also shows that this size was accepted.
  auto scene_patch = [&](const Json& extra) {
    return with(revision_args(project, Json{{"assetId", scene_id}, {"edit", edit_max}}), extra);
  };

  struct Case {
    const char* name;
    const char* tool;
    Json args;
    std::string message;
  };
  // The 32769 byte case also lacks `at` but gets the size message, so size is checked before the
  // start. A revision of 3.0 counts as missing for save_graphic, while patch_animation_scene
  // answers it as out of date.
  for (const Case& c : {
           Case{"a forbidden member", "save_graphic",
                save({{"params", parse_json(R"({"__proto__":null})")}, {"at", 0}}), "无效参数字段"},
           Case{"a forbidden member inside a list", "save_graphic",
                save({{"params", parse_json(R"({"items":[{"prototype":1}]})")}, {"at", 0}}),
                "无效参数字段"},
           // The largest parameters pass the size check and fail on the missing start.
           Case{"32768 bytes", "save_graphic", save({{"params", params_of(32768)}}), "无效数值 at"},
           Case{"32769 bytes", "save_graphic", save({{"params", params_of(32769)}}),
                "动画参数无效或过大"},
           Case{"parameters as a list", "save_graphic", save({{"params", Json::array()}}),
                "动画参数无效或过大"},
           Case{"a revision written with a fraction", "save_graphic",
                save({{"expectedRevision", 3.0}, {"at", 0}}), "需要 expectedRevision"},
           Case{"a stale revision", "save_graphic",
                save({{"expectedRevision", std::uint64_t{2}}, {"at", 0}}),
                "项目已被其他操作更新，请刷新后重试（当前版本为 3）"},
           Case{"a duration shorter than a clip", "save_graphic",
                save({{"assetId", asset_id}, {"duration", 3.5}}),
                "动画时长短于已有片段，请先裁剪对应片段"},
           Case{"a duration past 60 s", "save_graphic", save({{"at", 0}, {"duration", 60.5}}),
                "插入时间或时长无效"},
           Case{"a patch without an asset", "patch_graphic",
                revision_args(project, Json{{"patch", Json::object()}}), "持续编辑需要 assetId"},
           Case{"a scene created over an asset", "create_animation_scene",
                revision_args(project, Json{{"scene", custom_scene()}, {"assetId", "x"}}),
                "创建场景不接受 assetId，请使用 patch_animation_scene"},
           Case{"a scene edit of a template graphic", "patch_animation_scene",
                scene_patch({{"assetId", asset_id}}), "此素材不是自定义场景"},
           Case{"a scene edit at 3.0", "patch_animation_scene",
                scene_patch({{"expectedRevision", 3.0}}),
                "项目已被其他操作更新，请刷新后重试（当前版本为 3）"},
           Case{"a scene edit one byte too large", "patch_animation_scene",
                scene_patch({{"edit", edit_over}}), "场景修改无效或过大"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(c.tool, c.args), c.message);
    // Comparing after each case, within its trace, names the case that changed the project.
    EXPECT_EQ(stored_bytes(project["id"]), before);
  }
  // The largest edit passes the size check and reaches the engine, which finds nothing to do.
  const std::string engine_message = error_of("patch_animation_scene", scene_patch(Json::object()));
  // The engine's own sentence, without the program's name in front.
  EXPECT_EQ(engine_message.find("执行失败"), std::string::npos) << engine_message;
  // Part of the sentence is looked for, since the engine may put more text around it.
  EXPECT_NE(engine_message.find("需要场景修改或元素操作"), std::string::npos) << engine_message;
  EXPECT_EQ(stored_bytes(project["id"]), before);
  // These hold for the refused calls and for the edit that reached the engine: none may leave a
  // render folder, a preview or a job record.
  EXPECT_EQ(render_folders(project["id"]), std::vector<std::string>{});
  EXPECT_EQ(previews_left(), std::vector<std::string>{});
  EXPECT_EQ(jobs_of(home.path(), "graphics").size(), 0u);
}

// The arguments are valid, so the save gets as far as starting its job before the missing engine
// stops it. The folder has to be gone afterwards, while the job record stays and tells why.
TEST_F(GraphicsSaveTest, AFailedRenderLeavesNoFolderAndAFailedJob) {
  const Json project = new_project("P");
  const std::string before = stored_bytes(project["id"]);
  // The one candidate lies in a folder that does not exist, so no engine can be found. The setting
  // outlives this call, and the tool has to run between it and the reset.
  set_motion_runtime_candidates_for_testing(
      std::vector<fs::path>{home.path() / "none" / "render.mjs"});
  const std::string message =
      error_of("save_graphic", revision_args(project, Json{{"template", "title"},
                                                           {"params", Json::object()},
                                                           {"at", 0},
                                                           {"deferRender", true}}));
  // Reset before the expectations, so that later tests in this process find the real engine again
  // whatever happens below.
  set_motion_runtime_candidates_for_testing(std::nullopt);
  EXPECT_EQ(message, "动画运行时未构建，请运行 npm run build:motion");
  EXPECT_EQ(stored_bytes(project["id"]), before);
  EXPECT_EQ(render_folders(project["id"]), std::vector<std::string>{});
  const std::vector<Json> jobs = jobs_of(home.path(), "graphics");
  // Unlike a refused call, a failed one leaves a record, with the same message the caller got.
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]["status"], "error");
  EXPECT_EQ(jobs[0]["error"], message);
  // No asset was added to the project, so the job has none to name.
  EXPECT_FALSE(jobs[0].contains("assetId"));
}

// A start given as text is not refused, and the scene gets no clip even though `insert` is true.
// The saved action is the same as for a save that asked for no clip.
TEST_F(GraphicsSaveTest, ASceneWithItsStartGivenAsATextIsOnlyAdded) {
  const Json project = new_project("P");
  const Json result =
      call("create_animation_scene", revision_args(project, Json{{"scene", custom_scene()},
                                                                 {"at", "2"},
                                                                 {"insert", true},
                                                                 {"deferRender", true}}));
  EXPECT_EQ(result["clipId"], "");
  EXPECT_EQ(result["project"]["timeline"]["clips"].size(), 0u);
  EXPECT_EQ(result["asset"]["template"], "custom-scene");
  EXPECT_EQ(result["asset"]["name"], "场景");
  EXPECT_EQ(result["project"]["lastAction"], "创建 MG 素材");
}

// Follows one scene through an edit by comparing get_graphic before and after: the content, the
// name and the frames folder change, while the clip keeps its place.
TEST_F(GraphicsSaveTest, ASceneEditAddsAnElementAndRendersANewFolder) {
  const Json project = new_project("P");
  const Json created = saved_scene(project);
  const std::string asset_id = created["asset"]["id"];
  const Json before =
      call("get_graphic", Json{{"projectId", project["id"]}, {"assetId", asset_id}});

  // The edit renames the scene and adds an element, so one call covers both the patch of the scene
  // and the list of operations.
  const Json edit = parse_json(R"({"scenePatch":{"name":"新场景"},"operations":[
    {"op":"add","element":{"id":"badge","type":"rect","x":10,"y":10,"width":40,"height":20}}]})");
  // The expected revision comes from get_graphic, as the save has already moved the project past
  // the revision in `project`.
  const Json patched = call("patch_animation_scene", Json{{"projectId", project["id"]},
                                                          {"assetId", asset_id},
                                                          {"expectedRevision", before["revision"]},
                                                          {"edit", edit},
                                                          {"deferRender", true}});
  // An edit adds no clip, so there is no id to report.
  EXPECT_EQ(patched["clipId"], "");
  EXPECT_EQ(previews_left(), std::vector<std::string>{});

  const Json after = call("get_graphic", Json{{"projectId", project["id"]}, {"assetId", asset_id}});
  // The rename, the new element and the new label count as a single revision of the project.
  EXPECT_EQ(after["revision"], before["revision"].get<std::uint64_t>() + 1);
  const Json& elements = after["graphic"]["params"]["scene"]["elements"];
  ASSERT_EQ(elements.size(), 2u);
  // The new element goes behind the existing title, which keeps its position.
  EXPECT_EQ(elements[1]["id"], "badge");
  // The text parameter follows the scene's name, and the clip's label below does the same.
  EXPECT_EQ(after["graphic"]["params"]["text"], "新场景");
  // The graphic has a revision of its own, which starts at 1 and is separate from the project's.
  EXPECT_EQ(after["graphic"]["revision"], 2);
  // A new path means that the edit does not write over the frames of the revision before it.
  EXPECT_NE(after["graphic"]["framesPath"], before["graphic"]["framesPath"]);
  EXPECT_EQ(stored(project["id"])["lastAction"], "编辑 MG 内容与动效");
  // The clip stays where it was, named after the scene.
  ASSERT_EQ(after["clips"].size(), 1u);
  for (const char* key : {"id", "trackId", "at", "in", "out"})
    EXPECT_TRUE(json_equal(after["clips"][0][key], before["clips"][0][key])) << key;
  EXPECT_EQ(after["clips"][0]["label"], "新场景");
}

TEST_F(GraphicsSaveTest, PreviewsAreStillsOfTheAskedSizeAndLeaveNoFolder) {
  const Json still = call(
      "preview_graphic",
      Json{{"template", "title"}, {"params", Json::object()}, {"width", 320}, {"height", 180}});
  EXPECT_EQ(keys_of(still), (std::vector<std::string>{"url", "seconds"}));
  // No time was asked for, so this is the template's default. Comparing the written form avoids
  // any question of rounding.
  EXPECT_EQ(still["seconds"].dump(), "1.8");
  const std::string url = still["url"];
  const std::string prefix = "data:image/png;base64,";
  // The test has to stop if the prefix is missing, since the substr below cuts off exactly that
  // many characters.
  ASSERT_EQ(url.rfind(prefix, 0), 0u);
  const fs::path png = home.path() / "still.png";
  // Another program decodes the text, so the check does not depend on the project's own base64
  // code.
  auto decoded =
      testing::run_program(find_program("base64"), {"-d"}, {}, url.substr(prefix.size()));
  ASSERT_EQ(decoded.exit_status, 0) << decoded.err;
  testing::write_file(png, decoded.out);
  EXPECT_EQ(probed_size(png), "320,180");

  // A template name given next to a scene does not get in the way: the call still succeeds.
  const Json scene = call("preview_animation_scene", Json{{"scene", custom_scene()},
                                                          {"width", 64},
                                                          {"height", 36},
                                                          {"seconds", 2},
                                                          {"template", "bar-chart"}});
  // The time went in as the integer 2 and comes back as a fraction. Only the written form shows
  // this, as the two numbers compare equal.
  EXPECT_EQ(scene["seconds"].dump(), "2.0");

  // Width and height are kept as JSON values, so 512.0 stays a fractional number on its way to the
  // tool.
  struct Case {
    Json width;
    Json height;
    std::string message;
  };
  // 512.0 lies within the range and is refused for its type, and -1 gets the message for a missing
  // height. 1025 and 15 lie one step outside the limits of 16 and 1024.
  for (const Case& c :
       {Case{512.0, 180, "需要预览宽度"}, Case{320, -1, "需要预览高度"},
        Case{1025, 180, "预览尺寸需为 16–1024"}, Case{320, 15, "预览尺寸需为 16–1024"}}) {
    SCOPED_TRACE(c.width.dump() + "x" + c.height.dump());
    EXPECT_EQ(error_of("preview_graphic", Json{{"template", "title"},
                                               {"params", Json::object()},
                                               {"width", c.width},
                                               {"height", c.height}}),
              c.message);
  }
  // The size is valid here, so the refusal comes from the time values.
  EXPECT_EQ(error_of("preview_graphic", Json{{"template", "title"},
                                             {"params", Json::object()},
                                             {"width", 320},
                                             {"height", 180},
                                             {"seconds", 61},
                                             {"duration", 0.05}}),
            "预览时长无效");
  // Neither the previews that succeeded nor the refused ones may leave a folder.
  EXPECT_EQ(previews_left(), std::vector<std::string>{});
}

// Each case adds one badly typed number to arguments that are otherwise complete, and the message
// must name that field.
TEST_F(GraphicsSaveTest, AWronglyTypedNumberIsRefusedWithItsFieldNamed) {
  const Json project = new_project("P");
  const std::string before = stored_bytes(project["id"]);
  struct Case {
    const char* name;
    std::string tool;
    Json args;
    std::string message;
  };
  const Json preview = {{"scene", custom_scene()}, {"width", 64}, {"height", 36}};
  const Json create = revision_args(project, Json{{"scene", custom_scene()}});
  // Works on a copy, so `preview` and `create` can serve several cases without carrying over a bad
  // value.
  auto with = [](Json args, const std::string& key, const Json& value) {
    args[key] = value;
    return args;
  };
  // The text "5" and the list [5] both hold a usable number, yet neither is converted. For
  // `duration` that is an error, whereas a text for `at` merely leaves the clip out.
  for (const Case& c : {
           Case{"a preview of duration \"x\"", "preview_animation_scene",
                with(preview, "duration", "x"), "无效数值 duration"},
           Case{"a preview at seconds true", "preview_animation_scene",
                with(preview, "seconds", true), "无效数值 seconds"},
           Case{"a scene of duration \"5\"", "create_animation_scene",
                with(create, "duration", "5"), "无效数值 duration"},
           Case{"a scene of duration [5]", "create_animation_scene",
                with(create, "duration", Json::array({5})), "无效数值 duration"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(c.tool, c.args), c.message);
  }
  EXPECT_EQ(stored_bytes(project["id"]), before);
  EXPECT_EQ(render_folders(project["id"]), std::vector<std::string>{});
  EXPECT_EQ(previews_left(), std::vector<std::string>{});
}

// The asset and its clip were added by one save, so one undo must take both away and restore the
// assets and the timeline exactly.
TEST_F(GraphicsSaveTest, UndoRemovesTheNewAssetAndItsClipInOneStep) {
  const Json project = new_project("P");
  const Json saved = saved_scene(project);
  EXPECT_EQ(saved["project"]["assets"].size(), project["assets"].size() + 1);
  EXPECT_EQ(saved["project"]["timeline"]["clips"].size(), 1u);
  // The arguments are built from the project the save returned, because the revision in `project`
  // is out of date by now.
  const Json undone = call("undo", revision_args(saved["project"]));
  // Undo counts as a change of its own: the revision goes on from 2 to 3 and does not return to an
  // earlier number.
  EXPECT_EQ(undone["revision"], 3);
  EXPECT_EQ(undone["assets"].size(), project["assets"].size());
  EXPECT_TRUE(json_equal(undone["assets"], project["assets"]));
  EXPECT_TRUE(json_equal(undone["timeline"], project["timeline"]));
}

// The language the window chose last reaches the tools of other processes (an agent's MCP
// server, the command line) through the settings: a new graphic takes its demo content in that
// language, and a graphic keeps the texts it was made with whatever the language is later.
TEST_F(GraphicsSaveTest, ANewGraphicTakesTheDemoContentOfTheInterfaceLanguageAndKeepsIt) {
  // `language` is set for the save and `other` for the edit after it. The remaining members are
  // the demo texts expected in `language`.
  struct Case {
    const char* language;
    const char* other;
    const char* text;
    const char* subtitle;
    const char* first_item;
  } cases[] = {
      {"zh", "en", "今天我们聊什么", "", "先讲清楚"},
      {"en", "zh", "What we cover today", "", "Be clear first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    // Set before the program starts, so the new process finds it in the stored settings.
    store_interface_language(c.language);
    const Json project = new_project("P");
    // Accent is the one parameter given, so the other values checked below must come from the demo
    // content.
    const Json args = revision_args(project, Json{{"template", "chapter-overview"},
                                                  {"params", Json{{"accent", "#123456"}}},
                                                  {"at", 0},
                                                  {"deferRender", true}});
    auto run = testing::run_vantory({"tool", "save_graphic", args.dump()},
                                    {{"VANTORY_HOME", home.path().string()}});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const Json asset = parse_json(run.out)["asset"];
    const Json& params = asset["graphic"]["params"];
    EXPECT_EQ(params["text"], c.text);
    EXPECT_EQ(params["subtitle"], c.subtitle);
    EXPECT_EQ(params["items"][0]["label"], c.first_item);
    // A parameter that was given wins over the demo content.
    EXPECT_EQ(params["accent"], "#123456");

    // Switching the language before the edit would bring out any demo text filled in again, since
    // it would then appear in the other language.
    store_interface_language(c.other);
    // The project is read back from disk because the other process has changed its revision. The
    // patch touches the accent alone.
    const Json edited =
        call("patch_graphic",
             revision_args(stored(project["id"]), Json{{"assetId", asset["id"]},
                                                       {"patch", Json{{"accent", "#654321"}}},
                                                       {"deferRender", true}}));
    const Json& kept = edited["asset"]["graphic"]["params"];
    // The texts were stored with the graphic when it was made, so the edit changes the accent and
    // keeps them in the first language.
    EXPECT_EQ(kept["text"], c.text);
    EXPECT_EQ(kept["items"][0]["label"], c.first_item);
    EXPECT_EQ(kept["accent"], "#654321");
  }
}

} // namespace
} // namespace vantory
