// The motion-graphics reading tools: the template catalog, the engine's schemas and one graphic.
#include "common/test_support.h"
#include "graphics/motion_runtime.h"
#include "support/json_file.h"
#include "tools/tools_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using testing::keys_of;
using testing::write_file;

// Gives the tools a motion engine folder made of small files the test writes itself, so a test can
// break, replace or delete a schema without touching a built engine.
class GraphicsToolsTest : public testing::ToolsTest {
protected:
  // The files are written before the candidates are set, and render.mjs is the one candidate, so a
  // tool that needs the engine finds this folder or none.
  GraphicsToolsTest() {
    write_file(runtime / "render.mjs", "// engine\n");
    write_file(runtime / "schema.json", R"({"type":"object","title":"params"})");
    // This schema already has a "limits" member, with "x" after it, so a test can see where the
    // tool's own limits land among the keys.
    write_file(runtime / "scene-schema.json", R"({"title":"scene","limits":{"elements":1},"x":1})");
    set_motion_runtime_candidates_for_testing(std::vector<fs::path>{runtime / "render.mjs"});
  }
  // The candidates are set through a free function and would outlive this object; std::nullopt
  // withdraws them, so a later test in the same process is not sent to this folder.
  ~GraphicsToolsTest() override { set_motion_runtime_candidates_for_testing(std::nullopt); }

  // The base class is built first, so home exists here, and this member is ready before the
  // constructor's body writes into the folder.
  fs::path runtime = home.path() / "runtime";

  // Only the script goes; schema files still in the folder stay there, so the error that follows
  // comes from the missing script.
  void remove_runtime() { fs::remove(runtime / "render.mjs"); }

  // Returns the last count keys in document order. The min() keeps the start inside the vector:
  // with two keys and a count of 3 it gives both, where end() - 3 would point before begin().
  static std::vector<std::string> tail(const Json& object, std::size_t count) {
    std::vector<std::string> keys = keys_of(object);
    return {keys.end() - static_cast<std::ptrdiff_t>(std::min(count, keys.size())), keys.end()};
  }
};

TEST_F(GraphicsToolsTest, TheCommandLineListsTheCatalog) {
  // This runs the executable as its own process with its own home, so the candidates set in the
  // constructor do not reach it.
  auto result = testing::run_vantory({"tool", "list_animation_templates"},
                                     {{"VANTORY_HOME", (home.path() / "cli").string()}});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const Json listed = parse_json(result.out);
  // Asserted rather than expected, because front() and back() below need a list that is not empty.
  ASSERT_EQ(listed.size(), 39u);
  EXPECT_EQ(listed.front()["id"], "motion-elastic");
  EXPECT_EQ(listed.back()["id"], "recap-cta");
  // Vectors are compared, so the order of the keys counts as well as their names.
  EXPECT_EQ(keys_of(listed.front()),
            (std::vector<std::string>{"id", "name", "category", "description", "effect", "version",
                                      "engine", "duration", "fields", "defaults"}));
  // The same tool called inside the test process has to give the same catalog as the command line.
  EXPECT_EQ(listed, call("list_animation_templates", Json::object()));
}

TEST_F(GraphicsToolsTest, ATemplateComesWithTheEnginesSchemaAndTheEditingRules) {
  for (const char* id : {"title", "custom-scene"}) {
    SCOPED_TRACE(id);
    const Json described = call("get_animation_template", Json{{"template", id}});
    // "defaults" is the last key of a catalog entry, so this shows the entry coming first and the
    // two additions following it.
    EXPECT_EQ(tail(described, 3),
              (std::vector<std::string>{"defaults", "parametersSchema", "editing"}));
    EXPECT_EQ(described["id"], id);
    EXPECT_EQ(to_compact_json(described["parametersSchema"]),
              R"({"type":"object","title":"params"})");
    EXPECT_EQ(keys_of(described["editing"]),
              (std::vector<std::string>{"patch", "overlays", "customScenes", "sourceCode"}));
    EXPECT_EQ(described["editing"]["patch"], "RFC 7396: merge nested objects, replace arrays");
  }
  // This is the catalog's version of custom-scene. A stored graphic carries its own, such as the 2
  // in AGraphicIsReadWithItsTemplateAndItsClips.
  EXPECT_EQ(call("get_animation_template", Json{{"template", "custom-scene"}})["version"], 1);
  // What a caller was handed is its own.
  EXPECT_FALSE(call("list_animation_templates", Json::object())[20].contains("editing"));
}

// The cases share one runtime folder and run in order, and what a setup breaks stays broken for
// the cases after it. Moving a case changes the state it meets and so the message it gets.
TEST_F(GraphicsToolsTest, TemplateFailuresInTheirOrder) {
  struct Case {
    const char* name;
    Json args;
    std::function<void()> setup;
    std::string message;
  };
  // From the "nope" case on, both schema.json and render.mjs are gone. The unknown id is still
  // reported first, and for "title" the missing runtime is reported before the missing schema. The
  // last setup is empty because the script was already removed one case earlier.
  const std::vector<Case> cases = {
      {"no template", Json::object(), [] {}, "缺少字段 template"},
      {"a number", Json{{"template", 3}}, [] {}, "缺少字段 template"},
      {"letter case counts", Json{{"template", "Title"}}, [] {}, "未知动画模板"},
      {"schema not JSON", Json{{"template", "title"}},
       [&] { write_file(runtime / "schema.json", "{"); }, "syntax error"},
      {"schema missing", Json{{"template", "title"}}, [&] { fs::remove(runtime / "schema.json"); },
       "No such file or directory"},
      {"unknown id before the runtime", Json{{"template", "nope"}}, [&] { remove_runtime(); },
       "未知动画模板"},
      {"no runtime", Json{{"template", "title"}}, [] {},
       "动画运行时未构建，请运行 npm run build:motion"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    const std::string message = error_of("get_animation_template", c.args);
    // Searched for rather than compared whole, since the parser's and the system's messages are
    // given in the table only as fragments.
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

// The tool sets coordinates, editing and limits on whatever object the file holds, and null counts
// as an empty object.
TEST_F(GraphicsToolsTest, TheSceneSchemaCarriesTheFiveLimits) {
  struct Case {
    const char* file;
    std::vector<std::string> keys;
  };
  // A "limits" already in the file keeps its place, second of five keys in the first case, and
  // only its value changes. Without one, it comes last, after coordinates and editing.
  const Case cases[] = {
      {R"({"title":"scene","limits":{"elements":1},"x":1})",
       {"title", "limits", "x", "coordinates", "editing"}},
      {R"({"title":"scene"})", {"title", "coordinates", "editing", "limits"}},
      {"null", {"coordinates", "editing", "limits"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    write_file(runtime / "scene-schema.json", c.file);
    const Json schema = call("get_animation_scene_schema", Json::object());
    EXPECT_EQ(keys_of(schema), c.keys);
    // The old value is replaced, not merged: the first file's "elements" of 1 must come out as
    // 128, next to the other four.
    EXPECT_EQ(to_compact_json(schema["limits"]),
              R"({"elements":128,"groupDepth":8,"images":8,"durationSeconds":60,)"
              R"("serializedParameterBytes":262144})");
    // Only the first 33 characters are pinned, so the rest of the text can change without failing
    // here.
    EXPECT_EQ(schema["coordinates"].get<std::string>().substr(0, 33),
              "Pixels in scene width/height. Gro");
  }
  // An array parses as JSON but cannot take the added members, so unlike null it is refused.
  write_file(runtime / "scene-schema.json", "[1]");
  EXPECT_EQ(error_of("get_animation_scene_schema", Json::object()), "动画场景结构文件无效");
  // The file still holds "[1]" here, so the message shows that the runtime is looked for before
  // the schema is judged.
  remove_runtime();
  EXPECT_EQ(error_of("get_animation_scene_schema", Json::object()),
            "动画运行时未构建，请运行 npm run build:motion");
}

// The executable finds the engine its build copied beside it, and answers from its schema files.
TEST_F(GraphicsToolsTest, TheCommandLineAnswersFromTheBuiltEngine) {
  const fs::path engine = fs::path(VANTORY_EXECUTABLE).parent_path() / "bin" / "motion";
  // Stops the test at once when the build has not put the engine beside the executable.
  ASSERT_TRUE(fs::is_regular_file(engine / "render.mjs"));
  const std::map<std::string, std::optional<std::string>> env{
      {"VANTORY_HOME", (home.path() / "cli").string()}};

  auto scene = testing::run_vantory({"tool", "get_animation_scene_schema"}, env);
  ASSERT_EQ(scene.exit_status, 0) << scene.err;
  Json answered = parse_json(scene.out);
  const Json built = read_json_file(engine / "scene-schema.json");
  ASSERT_TRUE(built.is_object());
  EXPECT_EQ(tail(answered, 3), (std::vector<std::string>{"coordinates", "editing", "limits"}));
  // "limits" comes last, as it does for a file without limits of its own, so erasing the three
  // added keys must leave exactly the built file.
  for (const char* added : {"coordinates", "editing", "limits"})
    answered.erase(added);
  EXPECT_EQ(answered, built);

  auto bar_chart =
      testing::run_vantory({"tool", "get_animation_template", R"({"template":"bar-chart"})"}, env);
  ASSERT_EQ(bar_chart.exit_status, 0) << bar_chart.err;
  EXPECT_EQ(parse_json(bar_chart.out)["parametersSchema"], read_json_file(engine / "schema.json"));
}

// The scene asset is used by clips c1 and c3 with the titled asset's c2 between them, so the reply
// has to pick clips by asset and keep their timeline order.
TEST_F(GraphicsToolsTest, AGraphicIsReadWithItsTemplateAndItsClips) {
  Json scene = asset("scene", "image", "场景");
  scene["graphic"] = parse_json(R"({"version":2,"engine":"remotion","templateId":"custom-scene",
      "params":{"text":"场景","scene":{}},"duration":5})");
  Json titled = asset("titled", "image", "标题");
  titled["graphic"] = parse_json(R"({"templateId":"title","duration":5})");
  const Json project = project_with([&](Json& p) {
    p["assets"].push_back(scene);
    p["assets"].push_back(titled);
    p["timeline"]["tracks"].push_back(parse_json(
        R"({"id":"g","name":"MG 1","kind":"video","role":"graphics","enabled":true,"muted":true})"));
    p["timeline"]["clips"] = Json::array(
        {clip("c1", "scene", "g", 0), clip("c2", "titled", "g", 1), clip("c3", "scene", "g", 3)});
  });
  const std::string id = project["id"];
  // Storing the project may raise events too; dropping them here leaves only those of the read to
  // be counted.
  clear_events();
  const Json read = call("get_graphic", Json{{"projectId", id}, {"assetId", "scene"}});
  EXPECT_EQ(keys_of(read), (std::vector<std::string>{"projectId", "revision", "assetId", "graphic",
                                                     "template", "clips"}));
  EXPECT_EQ(read["projectId"], id);
  EXPECT_EQ(read["revision"], project["revision"]);
  EXPECT_EQ(read["assetId"], "scene");
  // The graphic comes back as stored, including its version 2 where the catalog entry says 1.
  EXPECT_EQ(read["graphic"], scene["graphic"]);
  EXPECT_EQ(read["template"]["id"], "custom-scene");
  EXPECT_EQ(tail(read["template"], 2), (std::vector<std::string>{"parametersSchema", "editing"}));
  ASSERT_EQ(read["clips"].size(), 2u);
  EXPECT_EQ(read["clips"][0], project["timeline"]["clips"][0]);
  // The second clip returned is the third on the timeline, c3, as c2 belongs to the other asset.
  EXPECT_EQ(read["clips"][1], project["timeline"]["clips"][2]);
  // The reply carries a revision, so the frame announces it although nothing changed.
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].name, "project-changed");
  EXPECT_EQ(stored(id)["revision"], project["revision"]);

  // An asset that no clip uses still gets a "clips" member, an empty array. Its graphic has no
  // version, engine or params, and can be read all the same.
  const Json project_without_clip = project_with([&](Json& p) { p["assets"].push_back(titled); });
  EXPECT_EQ(call("get_graphic",
                 Json{{"projectId", project_without_clip["id"]}, {"assetId", "titled"}})["clips"],
            Json::array());
}

// Each asset fails at a different step: no graphic, a graphic that is not an object, a templateId
// that is not text, and one the catalog lacks.
TEST_F(GraphicsToolsTest, GraphicFailures) {
  Json nameless = asset("nameless", "image", "n");
  nameless["graphic"] = parse_json(R"({"templateId":3})");
  Json unknown = asset("unknown", "image", "u");
  unknown["graphic"] = parse_json(R"({"templateId":"gone"})");
  Json odd = asset("odd", "image", "o");
  odd["graphic"] = "title";
  const Json project = project_with([&](Json& p) {
    p["assets"] = Json::array(
        {asset("picture", "image", "p"), asset("video", "video", "v"), nameless, unknown, odd});
  });
  const std::string id = project["id"];
  struct Case {
    Json args;
    const char* message;
  };
  // A wrong type is treated like a missing value: assetId 7 gets the same message as no assetId,
  // and the text graphic of "odd" the same as no graphic.
  const Case cases[] = {
      {Json{{"projectId", id}}, "需要 assetId"},
      {Json{{"projectId", id}, {"assetId", 7}}, "需要 assetId"},
      {Json{{"projectId", id}, {"assetId", "picture"}}, "此素材不是可编辑动画"},
      {Json{{"projectId", id}, {"assetId", "video"}}, "此素材不是可编辑动画"},
      {Json{{"projectId", id}, {"assetId", "odd"}}, "此素材不是可编辑动画"},
      {Json{{"projectId", id}, {"assetId", "missing"}}, "素材不存在"},
      {Json{{"projectId", id}, {"assetId", "nameless"}}, "缺少字段 templateId"},
      {Json{{"projectId", id}, {"assetId", "unknown"}}, "未知动画模板"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(error_of("get_graphic", c.args), c.message);
  }
}

} // namespace
} // namespace vantory
