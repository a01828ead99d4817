/*
 * Checks how projects come into being on disk and how asset records are found inside a project
 * document. The store tests run on the fixture's temporary data folder: they call new_project,
 * then compare the document it returned with the bytes, folder names and analytics messages it
 * left behind. Tests that look at messages install a channel first and empty it with drain, so
 * that what is found later belongs to the call under test. The lookup tests need no folder and
 * work on documents parsed from text. Errors are compared by their exact message.
 */
#include "store/project.h"

#include "project_store_fixture.h"
#include "support/analytics.h"
#include "support/json_file.h"
#include "support/uuid.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <sys/resource.h>
#include <utility>

namespace vantory {
namespace {

using testing::error_of;
using testing::FileSizeLimit;
using testing::keys_of;
using testing::names_in;
using testing::ProjectStoreTest;
using testing::read_file;
using testing::replace_all;

// A well-formed id that no test creates as a project; the folder tests build their good and bad
// spellings around it.
constexpr const char* kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Takes out the messages that are already waiting. The wait of 0 ms makes receive come back empty
// once nothing is left, which ends the loop, so a message sent after that point is not seen.
std::vector<Json> drain(AnalyticsChannel& channel) {
  std::vector<Json> messages;
  while (auto message = channel.receive(std::chrono::milliseconds(0)))
    messages.push_back(std::move(*message));
  return messages;
}

// --- Ids and folders ---------------------------------------------------------------------------

TEST_F(ProjectStoreTest, ProjectDirAcceptsEveryUuidFormAndKeepsItsSpelling) {
  // One UUID in lower, upper and mixed case, in braces, with the urn prefix and without hyphens.
  // The id is not normalised, so each spelling names a path of its own under projects().
  const std::string accepted[] = {
      kUuid,
      "0F8FAD5B-D9CB-469F-A165-70867728950E",
      "0F8fad5b-D9cb-469F-a165-70867728950E",
      "{0f8fad5b-d9cb-469f-a165-70867728950e}",
      "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
      "0f8fad5bd9cb469fa16570867728950e",
  };
  for (const auto& id : accepted) {
    SCOPED_TRACE(id);
    EXPECT_EQ(parse_entity_id(id), id);
    EXPECT_EQ(project_dir(id), projects() / id);
  }
  // Naming the folder touches nothing.
  EXPECT_FALSE(std::filesystem::exists(projects()));
}

TEST_F(ProjectStoreTest, ProjectDirRefusesTextsThatAreNoUuid) {
  // The id becomes part of a path, so it must match as a whole. A check that only searched for a
  // UUID inside the text would accept "../" + kUuid, which leads out of the folder, and kUuid +
  // "/..", which leads back to projects() itself.
  const std::string refused[] = {
      "",
      "../x",
      "..",
      ".",
      "/etc",
      std::string("../") + kUuid,
      std::string(kUuid) + "/..",
      std::string(kUuid) + " ",
      std::string(" ") + kUuid,
      "0f8fad5b-d9cb-469f-a165-70867728950",  // one digit short
      "0f8fad5b-d9cb-469f-a165-70867728950g", // not a hex digit
      "0f8fad5bd9cb-469f-a165-70867728950e-", // hyphens misplaced
      "{0f8fad5bd9cb469fa16570867728950e}",   // braces need the hyphenated form
      "not-a-project",
  };
  for (const auto& id : refused) {
    SCOPED_TRACE("id \"" + id + "\"");
    EXPECT_EQ(error_of([&] { project_dir(id); }), "无效的项目或任务 ID");
    // No project exists here, so getting the id message from load_project as well shows that the
    // id is judged before a missing file is reported.
    EXPECT_EQ(error_of([&] { load_project(id); }), "无效的项目或任务 ID");
  }
}

TEST_F(ProjectStoreTest, OutsideIdCannotReachAFolderBesideProjects) {
  // A readable document one level up must stay out of reach of "../x".
  testing::write_file(home / "x" / "project.json", R"({"assets":[],"revision":1})");
  EXPECT_EQ(error_of([] { load_project("../x"); }), "无效的项目或任务 ID");
}

// --- Creation ----------------------------------------------------------------------------------

TEST_F(ProjectStoreTest, CreatedDocumentIsWrittenAtomicallyInKeyOrder) {
  Json reply = new_project("  访谈  ");
  const std::string id = reply["id"].get<std::string>();
  // The third group must start with 4 and the fourth with 8, 9, a or b: the version and variant
  // marks of a random UUID. Capital letters are not accepted in a created id.
  EXPECT_TRUE(std::regex_match(
      id, std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")));
  const std::regex time_form(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$)");
  const std::string created_at = reply["createdAt"].get<std::string>();
  const std::string updated_at = reply["updatedAt"].get<std::string>();
  EXPECT_TRUE(std::regex_match(created_at, time_form)) << created_at;
  EXPECT_TRUE(std::regex_match(updated_at, time_form)) << updated_at;
  // Both texts have the same fixed width with the largest unit first, so comparing them as strings
  // compares the times.
  EXPECT_LE(created_at, updated_at); // read from the clock one after the other

  // Only the finished document is in the folder: no temporary file is left behind.
  EXPECT_EQ(names_in(projects() / id), std::vector<std::string>{"project.json"});
  std::string stored = read_file(projects() / id / "project.json");
  EXPECT_EQ(stored, to_pretty_json(reply)); // the reply is what was written

  // The id and the two times change from run to run, so they are masked before the comparison with
  // the golden file. The quotes are part of the search text, so only whole values are replaced. If
  // both times are equal, the first replacement covers both and the second finds nothing to do.
  std::string masked = replace_all(stored, "\"" + id + "\"", "\"<id>\"");
  masked = replace_all(masked, "\"" + created_at + "\"", "\"<time>\"");
  masked = replace_all(masked, "\"" + updated_at + "\"", "\"<time>\"");
  EXPECT_EQ(masked, read_file(VANTORY_FIXTURES "/store/created_project.golden.json"));

  // The integers are built unsigned, as they read back from the file.
  for (const char* key : {"revision", "renderRevision", "schemaVersion"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(reply[key].is_number_unsigned());
  }
  EXPECT_TRUE(reply["timeline"]["width"].is_number_unsigned());
  EXPECT_TRUE(reply["media"]["size"].is_number_unsigned());
  EXPECT_TRUE(json_equal(load_project(id), reply));
}

TEST_F(ProjectStoreTest, NameIsTrimmedOrDefaulted) {
  // Each of these characters takes three bytes in UTF-8, so this name is 360 bytes long and is
  // still accepted: the limit of 120 counts characters, not bytes.
  const std::string chinese_120 = [] {
    std::string text;
    for (int i = 0; i < 120; ++i)
      text += "剪";
    return text;
  }();
  struct Case {
    const char* label;
    std::string given;
    std::string stored;
  } cases[] = {
      {"blanks around", "  我的项目\t", "我的项目"},
      {"inner blanks kept", " a  b ", "a  b"},
      {"empty", "", "未命名项目"},
      {"blanks only", "   ", "未命名项目"},
      {"ideographic space and no-break space", "\u3000\u00A0片头\u3000", "片头"},
      {"line breaks only", "\n\r\n", "未命名项目"},
      {"120 Chinese characters", chinese_120, chinese_120},
      {"120 blanks", std::string(120, ' '), "未命名项目"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Json reply = new_project(c.given);
    EXPECT_EQ(reply["name"], c.stored);
    Json stored = read_json_file(projects() / reply["id"].get<std::string>() / "project.json");
    EXPECT_EQ(stored["name"], c.stored);
  }
}

TEST_F(ProjectStoreTest, TooLongNameFailsBeforeAnythingIsWritten) {
  // The channel is in place before the calls, so a message sent by a refused creation would be
  // waiting in it at the end.
  auto channel = install_analytics_channel();
  ASSERT_TRUE(channel);
  // 121 blanks are refused although trimming would leave nothing, while 120 blanks get the default
  // name in the test above: the length is taken before trimming. The third name mixes one-byte and
  // three-byte characters, 40 + 81 = 121.
  const std::string too_long[] = {std::string(121, 'a'), std::string(121, ' '),
                                  std::string(40, 'a') + [] {
                                    std::string text;
                                    for (int i = 0; i < 81; ++i)
                                      text += "字";
                                    return text;
                                  }()};
  for (const auto& name : too_long) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_of([&] { new_project(name); }), "项目名称过长");
  }
  EXPECT_TRUE(names_in(projects()).empty());
  EXPECT_TRUE(drain(*channel).empty());
}

TEST_F(ProjectStoreTest, ProjectCreatedIsRecordedOnceAfterTheWrite) {
  // Without a channel (the command-line role) creation works and nothing is kept for later.
  new_project("命令行");
  auto channel = install_analytics_channel();
  ASSERT_TRUE(channel);
  EXPECT_TRUE(drain(*channel).empty());

  Json reply = new_project("桌面");
  auto messages = drain(*channel);
  // Exactly one message, and its params are empty, so they carry neither the name nor the id of
  // the project.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["name"], "project_created");
  EXPECT_EQ(to_compact_json(messages[0]["params"]), "{}");
  EXPECT_EQ(messages[0]["epoch"], analytics_epoch());
  EXPECT_TRUE(
      std::filesystem::exists(projects() / reply["id"].get<std::string>() / "project.json"));
}

TEST_F(ProjectStoreTest, FailedWriteLeavesAnEmptyFolderAndRecordsNothing) {
  auto channel = install_analytics_channel();
  ASSERT_TRUE(channel);
  new_project("先建好数据目录"); // so that the limit hits only the document write
  // Removes the message of the set-up project; otherwise the check after the failed creation would
  // find it.
  drain(*channel);
  std::string message;
  {
    // The document is longer than 64 bytes, so writing it fails. The limit object lives only in
    // this block, so the listing and the checks below run after it is gone.
    FileSizeLimit limit(64);
    message = error_of([] { new_project("写不下"); });
  }
  EXPECT_EQ(message, "File too large (os error 27)");
  EXPECT_TRUE(drain(*channel).empty());

  // The folder of the failed creation stays, empty, and the listing leaves it out.
  std::vector<std::string> folders = names_in(projects());
  ASSERT_EQ(folders.size(), 2u);
  // Folder names are random ids, so the failed creation can only be recognised by its folder being
  // empty. Each empty folder adds 1.
  int empty_folders = 0;
  for (const auto& folder : folders)
    empty_folders += names_in(projects() / folder).empty();
  EXPECT_EQ(empty_folders, 1);
  Json listed = scan_projects();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "先建好数据目录");
}

TEST_F(ProjectStoreTest, DataFolderThatCannotBeMadeStopsCreationAndListing) {
  testing::write_file(home / "blocker", "a file where the data folder should be");
  // Replaces the fixture's value with a path where a plain file stands, so no folder can be made
  // there. Listing must report this too instead of returning an empty list.
  testing::ScopedEnv blocked("VANTORY_HOME", (home / "blocker").string());
  EXPECT_EQ(error_of([] { new_project("x"); }), "无法创建 Vantory 数据目录");
  EXPECT_EQ(error_of([] { scan_projects(); }), "无法创建 Vantory 数据目录");
}

// --- Asset lookup ------------------------------------------------------------------------------

TEST(FindAsset, PicksByExactIdOrTheFirst) {
  Json project = parse_json(R"({"assets":[
      {"id":"clipA","name":"first.mp4"},
      {"id":7,"name":"number id"},
      {"id":"clipB","name":"second.mp4"}]})");
  struct Case {
    const char* label;
    // No id and an empty id are different requests: nullopt takes the first asset, while "" is
    // compared like other texts and matches none here.
    std::optional<std::string_view> id;
    const char* name; // null: the lookup fails with "素材不存在"
  } cases[] = {
      {"no id gives the first", std::nullopt, "first.mp4"},
      {"id of the third", "clipB", "second.mp4"},
      {"letter case differs", "CLIPB", nullptr},
      {"blank around the id", " clipB", nullptr},
      {"a number id never matches its text", "7", nullptr},
      {"empty id", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.name)
      EXPECT_EQ(find_asset(std::as_const(project), c.id)["name"], c.name);
    else
      EXPECT_EQ(error_of([&] { find_asset(std::as_const(project), c.id); }), "素材不存在");
  }

  // The lookup hands out the asset inside the document, not a copy.
  Json& found = find_asset(project, "clipB");
  EXPECT_EQ(&found, &project["assets"][2]);
  found["name"] = "renamed.mp4";
  EXPECT_EQ(project["assets"][2]["name"], "renamed.mp4");
}

TEST(FindAsset, FailsWithoutAnAssetList) {
  // An empty list means that the asset does not exist, while "assets" that is absent, null or an
  // object is a different error. That second error comes with or without an id.
  struct Case {
    const char* document;
    std::optional<std::string_view> id;
    const char* message;
  } cases[] = {
      {R"({"assets":[]})", std::nullopt, "素材不存在"},
      {R"({"assets":[]})", "a", "素材不存在"},
      {R"({})", "a", "缺少数组 assets"},
      {R"({"assets":null})", std::nullopt, "缺少数组 assets"},
      {R"({"assets":{"id":"a"}})", "a", "缺少数组 assets"},
      {R"([])", std::nullopt, "缺少数组 assets"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    Json project = parse_json(c.document);
    EXPECT_EQ(error_of([&] { find_asset(project, c.id); }), c.message);
  }
}

TEST(ProjectAssets, FoundByImportKey) {
  // The entries before "d" have shapes the lookup must step over: a plain text, no source, a
  // source that is a text, and a key that is a number. "KEY" differs in letter case. "e" and "f"
  // share the key, so the first in list order wins.
  Json assets = Json::array({"odd",
                             {{"id", "a"}},
                             {{"id", "b"}, {"source", "text"}},
                             {{"id", "c"}, {"source", {{"importKey", 5}}}},
                             {{"id", "d"}, {"source", {{"importKey", "KEY"}}}},
                             {{"id", "e"}, {"source", {{"importKey", "key"}}}},
                             {{"id", "f"}, {"source", {{"importKey", "key"}}}}});
  const Json* found = find_asset_by_import_key(assets, "key");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ((*found)["id"], "e");
  // Part of a key is no match, and a value that is not a list gives null rather than an error.
  EXPECT_EQ(find_asset_by_import_key(assets, "ke"), nullptr);
  EXPECT_EQ(find_asset_by_import_key(Json::object(), "key"), nullptr);
}

} // namespace
} // namespace vantory
