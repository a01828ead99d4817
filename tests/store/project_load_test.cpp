#include "store/project.h"

#include "project_store_fixture.h"
#include "support/json_file.h"
#include "support/uuid.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

using testing::error_of;
using testing::keys_of;
using testing::names_in;
using testing::ProjectStoreTest;
using testing::read_file;

std::string fixture(const std::string& name) {
  return read_file(std::string(VANTORY_FIXTURES) + "/store/" + name);
}

TEST_F(ProjectStoreTest, SchemaOneFixturesLoadUpgradedAndStayUntouched) {
  struct Case {
    const char* stored;
    const char* upgraded;
  } cases[] = {
      // media 1280x720 with a file; segments 1 and 3 of 3 enabled: one "source" asset, two
      // clips end to end from 0.
      {"v1_two_of_three_segments_enabled.json", "v1_two_of_three_segments_enabled.upgraded.json"},
      // media without a file: no asset, yet the clips name "source"; only `enabled` exactly
      // true keeps a segment; a text start moves the position by the end alone; width 8 and
      // height 1080.5 leave the default canvas; a stored renderRevision stays.
      {"v1_empty_media_path_and_segments_not_enabled.json",
       "v1_empty_media_path_and_segments_not_enabled.upgraded.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::string id = new_uuid();
    const std::string bytes = fixture(c.stored);
    auto file = put_project(id, bytes);

    Json loaded = load_project(id);
    // The printed form pins key order and number kinds (0.0 against 0) as well as values.
    EXPECT_EQ(to_pretty_json(loaded), fixture(c.upgraded));
    EXPECT_TRUE(json_equal(load_project(id), loaded)); // the upgrade repeats identically

    EXPECT_EQ(read_file(file), bytes);
    EXPECT_EQ(names_in(projects() / id), std::vector<std::string>{"project.json"});
  }
}

TEST_F(ProjectStoreTest, SchemaOneCanvasTakesOnlyWholeSidesOfAtLeast16) {
  struct Case {
    const char* width;
    const char* height;
    const char* expected; // compact width,height of the upgraded timeline
  } cases[] = {
      {"1280", "720", "1280,720"},      {"8", "1080", "1920,1080"},
      {"1920.5", "720", "1920,720"},    {"5000", "3001", "5000,3001"},
      {"16", "15", "16,1080"},          {"-20", "-720", "1920,1080"},
      {"1280.0", "720.0", "1920,1080"}, {"\"1280\"", "null", "1920,1080"},
      {"1e3", "true", "1920,1080"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.width) + " x " + c.height);
    const std::string id = new_uuid();
    put_project(id, std::string(R"({"revision":1,"media":{"path":"/v.mp4","width":)") + c.width +
                        R"(,"height":)" + c.height + "}}");
    Json timeline = load_project(id)["timeline"];
    EXPECT_EQ(to_compact_json(timeline["width"]) + "," + to_compact_json(timeline["height"]),
              c.expected);
    EXPECT_EQ(to_compact_json(timeline["fps"]), "30");
  }
}

TEST_F(ProjectStoreTest, SchemaOneUpgradeOfUnusualShapes) {
  struct Case {
    const char* label;
    const char* stored;
    const char* assets;            // compact `assets` after loading
    std::vector<std::string> keys; // the loaded document's keys in order
  } cases[] = {
      {"neither media nor segments: one asset without a file, no clips",
       R"({"revision":3})",
       R"([{"id":"source","kind":"video"}])",
       {"revision", "assets", "timeline", "renderRevision"}},
      {"null assets keep their place; null media",
       R"({"assets":null,"media":null,"revision":1})",
       R"([{"id":"source","kind":"video"}])",
       {"assets", "media", "revision", "timeline", "renderRevision"}},
      {"media that is no object counts as none",
       R"({"media":"old.mp4","revision":1})",
       R"([{"id":"source","kind":"video"}])",
       {"media", "revision", "assets", "timeline", "renderRevision"}},
      {"id and kind of media are overwritten in place",
       R"({"media":{"kind":"audio","path":"/a.wav","id":"old"},"revision":1})",
       R"([{"kind":"video","path":"/a.wav","id":"source"}])",
       {"media", "revision", "assets", "timeline", "renderRevision"}},
      {"a path that is no text still gives the asset",
       R"({"media":{"path":5},"revision":1})",
       R"([{"path":5,"id":"source","kind":"video"}])",
       {"media", "revision", "assets", "timeline", "renderRevision"}},
      {"schemaVersion 2 without an asset list is still schema 1",
       R"({"schemaVersion":2,"revision":2,"assets":{},"timeline":{"width":640}})",
       R"([{"id":"source","kind":"video"}])",
       {"schemaVersion", "revision", "assets", "timeline", "renderRevision"}},
      {"a null document becomes an object",
       "null",
       R"([{"id":"source","kind":"video"}])",
       {"assets", "timeline", "renderRevision"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string id = new_uuid();
    put_project(id, c.stored);
    Json loaded = load_project(id);
    EXPECT_EQ(to_compact_json(loaded["assets"]), c.assets);
    EXPECT_EQ(keys_of(loaded), c.keys);
    // The timeline is always replaced by the default one, whatever the document held.
    Json expected_timeline = default_timeline();
    EXPECT_TRUE(json_equal(loaded["timeline"], expected_timeline)) << loaded["timeline"].dump();
  }
}

TEST_F(ProjectStoreTest, MissingRenderRevisionIsTheRevision) {
  struct Case {
    const char* stored;
    const char* loaded;
  } cases[] = {
      {R"({"revision":7,"assets":[]})", R"({"revision":7,"assets":[],"renderRevision":7})"},
      {R"({"renderRevision":null,"revision":7,"assets":[]})",
       R"({"renderRevision":7,"revision":7,"assets":[]})"},
      {R"({"revision":7,"renderRevision":5,"assets":[]})",
       R"({"revision":7,"renderRevision":5,"assets":[]})"},
      {R"({"revision":7.0,"assets":[]})", R"({"revision":7.0,"assets":[],"renderRevision":7.0})"},
      {R"({"assets":[]})", R"({"assets":[],"renderRevision":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::string id = new_uuid();
    auto file = put_project(id, c.stored);
    EXPECT_EQ(to_compact_json(load_project(id)), c.loaded);
    EXPECT_EQ(read_file(file), c.stored);
  }
}

TEST_F(ProjectStoreTest, DeletedProjectCannotBeLoaded) {
  struct Case {
    const char* stored;
    const char* message; // null: loads
  } cases[] = {
      {R"({"revision":1,"assets":[],"deletedAt":null})", nullptr},
      {R"({"revision":1,"assets":[],"deletedAt":"2024-06-01T12:00:00.000Z"})", "项目已删除"},
      {R"({"revision":1,"assets":[],"deletedAt":false})", "项目已删除"},
      {R"({"revision":1,"assets":[],"deletedAt":0})", "项目已删除"},
      {R"({"revision":1,"assets":[],"deletedAt":""})", "项目已删除"},
      // Checked before the upgrade: a deleted schema-1 project is refused too.
      {R"({"revision":1,"media":{"path":"/v.mp4"},"deletedAt":"2024-06-01T12:00:00.000Z"})",
       "项目已删除"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::string id = new_uuid();
    auto file = put_project(id, c.stored);
    EXPECT_EQ(error_of([&] { load_project(id); }), c.message ? c.message : "<no error>");
    EXPECT_EQ(read_file(file), c.stored); // the folder and its document stay
  }
}

// The messages of an error and its causes, or "<no error>".
std::vector<std::string> chain_of(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& error) {
    return error_chain(error);
  }
  return {"<no error>"};
}

// A project that cannot be read is refused in one sentence; what the system or the JSON reader
// said stays behind it as its cause.
TEST_F(ProjectStoreTest, UnreadableDocumentsAreRefusedInOneSentenceWithTheReadersTextBehind) {
  const std::string missing_folder = new_uuid();
  const std::string empty_folder = new_uuid();
  std::filesystem::create_directories(projects() / empty_folder);
  const std::string folder_as_document = new_uuid();
  std::filesystem::create_directories(projects() / folder_as_document / "project.json");
  const std::string corrupt = new_uuid();
  const std::string corrupt_text = R"({"revision":1,"assets":[{"id":"a","kin)";
  put_project(corrupt, corrupt_text);
  const std::string parser_message = error_of([&] { parse_json(corrupt_text); });
  ASSERT_NE(parser_message, "<no error>");

  struct Case {
    std::string id;
    std::vector<std::string> chain;
  };
  const Case cases[] = {
      {missing_folder, {"项目不存在", "No such file or directory (os error 2)"}},
      {empty_folder, {"项目不存在", "No such file or directory (os error 2)"}},
      // A reader's own sentence, or the system's text when there is none.
      {folder_as_document, {"Is a directory (os error 21)"}},
      {corrupt, {"项目文件已损坏，无法读取", parser_message}},
  };
  for (bool cached : {false, true}) {
    enable_project_cache(cached ? kDefaultProjectCacheBytes : 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.chain.front() + (cached ? " (cached)" : ""));
      EXPECT_EQ(chain_of([&] { load_project(c.id); }), c.chain);
      EXPECT_EQ(chain_of([&] { read_project(c.id); }), c.chain);
    }
  }
  enable_project_cache(0);

  for (const char* stored : {"[]", "42", R"("project")"}) {
    SCOPED_TRACE(stored);
    const std::string id = new_uuid();
    put_project(id, stored);
    EXPECT_EQ(error_of([&] { load_project(id); }), "项目文件格式无效");
  }
}

// A document whose members are not of the types readers take them for is refused with the member
// named, never served; a deleted one stays "deleted". Null reads as missing, a number keeps its
// form, and a schema-1 document's own timeline is replaced on loading, so these still load.
TEST_F(ProjectStoreTest, WrongTypedDocumentsAreRefusedWithTheMemberNamed) {
  const Json project = new_project("Typed");
  const std::string written = stored_bytes(project["id"]);
  struct Case {
    const char* label;
    std::function<void(Json&)> edit;
    const char* message; // nullptr: loads
  };
  const std::vector<Case> cases{
      {"a revision that is a text",
       [](Json& p) {
         p["revision"] = "7";
         p["timeline"]["clips"] = "x";
       },
       "项目文件无效：revision"},
      {"clips that are a text", [](Json& p) { p["timeline"]["clips"] = "x"; },
       "项目文件无效：timeline.clips"},
      {"a clip that is a number", [](Json& p) { p["timeline"]["clips"] = Json::array({1}); },
       "项目文件无效：timeline.clips"},
      {"captions that are an object", [](Json& p) { p["timeline"]["captions"] = Json::object(); },
       "项目文件无效：timeline.captions"},
      {"tracks that are a number", [](Json& p) { p["timeline"]["tracks"] = 2; },
       "项目文件无效：timeline.tracks"},
      {"a timeline that is a list", [](Json& p) { p["timeline"] = Json::array(); },
       "项目文件无效：timeline"},
      {"an asset that is a text", [](Json& p) { p["assets"] = Json::array({"a.mp4"}); },
       "项目文件无效：assets"},
      {"a name that is a number", [](Json& p) { p["name"] = 5; }, "项目文件无效：name"},
      {"an id that is an object", [](Json& p) { p["id"] = Json::object(); }, "项目文件无效：id"},
      {"a render revision that is true", [](Json& p) { p["renderRevision"] = true; },
       "项目文件无效：renderRevision"},
      // Listed after the others, as any document without a text update time.
      {"an update time that is a number", [](Json& p) { p["updatedAt"] = 1700000000; }, nullptr},
      {"a deleted project with a wrong revision",
       [](Json& p) {
         p["revision"] = "7";
         p["deletedAt"] = "2026-01-01T00:00:00.000Z";
       },
       "项目已删除"},
      {"a revision with a decimal point", [](Json& p) { p["revision"] = 7.0; }, nullptr},
      {"a null name", [](Json& p) { p["name"] = nullptr; }, nullptr},
      {"a timeline without clips", [](Json& p) { p["timeline"].erase("clips"); }, nullptr},
      {"a history that is no list", [](Json& p) { p["history"] = "x"; }, nullptr},
      {"a schema-1 document with a timeline of its own",
       [](Json& p) {
         p.erase("assets");
         p["timeline"] = "x";
       },
       nullptr},
  };
  for (bool cached : {false, true}) {
    enable_project_cache(cached ? kDefaultProjectCacheBytes : 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (cached ? " (cached)" : ""));
      Json document = parse_json(written);
      c.edit(document);
      const std::string id = new_uuid();
      // Stored under a folder of its own, whatever the document says its id is.
      put_project(id, to_pretty_json(document));
      const std::string expected = c.message ? c.message : "<no error>";
      EXPECT_EQ(error_of([&] { load_project(id); }), expected);
      EXPECT_EQ(error_of([&] { read_project(id); }), expected);
    }
  }
  enable_project_cache(0);
}

TEST(MigrateV1Segments, EnabledSegmentsLieEndToEndFromTheStart) {
  Json segments = parse_json(R"([
      {"id":"s1","label":"一","start":2,"end":5,"enabled":true},
      "not a segment",
      {"id":"s2","start":5,"end":5.5,"enabled":false},
      {"id":"s3","label":"三","start":10,"end":11,"enabled":true,"extra":"dropped"}])");
  Json clips = migrate_v1_segments(segments, "asset-7", 10);
  EXPECT_EQ(to_compact_json(clips),
            R"([{"id":"s1","label":"一","assetId":"asset-7","trackId":"v1","at":10.0,"in":2,)"
            R"("out":5,"enabled":true,"gain":1,"x":0,"y":0,"scale":1},)"
            R"({"id":"s3","label":"三","assetId":"asset-7","trackId":"v1","at":13.0,"in":10,)"
            R"("out":11,"enabled":true,"gain":1,"x":0,"y":0,"scale":1}])");
  EXPECT_TRUE(clips[0]["at"].is_number_float());
  for (const char* key : {"gain", "x", "y", "scale"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(clips[0][key].is_number_integer());
  }

  for (const char* not_a_list : {"null", "{}", R"("segments")", "3"}) {
    SCOPED_TRACE(not_a_list);
    EXPECT_EQ(to_compact_json(migrate_v1_segments(parse_json(not_a_list), "source", 0)), "[]");
  }
}

} // namespace
} // namespace vantory
