/*
 * Tests how settings.json is read, checked, merged and replaced, including when it is missing,
 * does not parse or cannot be read. The fixture gives each test its own data folder through
 * VANTORY_HOME; tests write the file directly or save through the API, then compare the returned
 * view with what is on disk. The analytics preference exists twice, in the file and as a
 * process-wide flag with an epoch counter. That flag outlives a single test, so tests set it first
 * or compare against an earlier value.
 */
#include "common/test_support.h"
#include "platform/settings.h"
#include "support/analytics.h"
#include "support/error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace vantory {
namespace {

using testing::error_of;
using testing::keys_of;

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

const char* const kRefusedMessage = "模型配置由 Vantory 后台管理，请登录 Vantory 账户";

class Settings : public ::testing::Test {
protected:
  // Declared first because the variable and the file path below are built from it. Destruction
  // runs in reverse, so the variable is restored before the folder goes.
  TempDir home;
  ScopedEnv vantory_home{"VANTORY_HOME", home.path().string()};
  std::filesystem::path file = home / "settings.json";

  // Reads the file itself, not the public view, so tests can see unknown keys and the order of
  // keys.
  Json stored() { return parse_json(read_file(file)); }
  // The folder is listed in no particular order, so a caller expecting several files has to sort
  // what it gets.
  std::vector<std::filesystem::path> set_aside_files() {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(home.path()))
      if (entry.path().filename().string().starts_with("settings.json.unreadable-"))
        found.push_back(entry.path());
    return found;
  }
};

// Comparing the dumped text fixes the order of the keys as well as their defaults: seven empty
// texts, and analytics on.
TEST_F(Settings, PublicViewWithoutAFile) {
  Json view = settings_to_json();
  EXPECT_EQ(view.dump(), R"({"ffmpegPath":"","ffprobePath":"","codexAcpPath":"",)"
                         R"("claudeAcpPath":"","kimiPath":"","senseVoiceModelPath":"",)"
                         R"("agentNodePath":"","analyticsEnabled":true})");
  EXPECT_TRUE(json_equal(load_settings(), Json::object()));
}

TEST_F(Settings, PublicViewOfStoredValues) {
  write_file(file, R"({"kimiPath":"/k","ffmpegPath":7,"extra":1,"analyticsEnabled":false})");
  Json view = settings_to_json();
  EXPECT_EQ(view["kimiPath"], "/k");
  EXPECT_EQ(view["ffmpegPath"], ""); // not a text
  EXPECT_EQ(view["analyticsEnabled"], false);
  // The view has its eight known keys whatever the file holds, so the stored "extra" does not
  // appear in it.
  EXPECT_EQ(view.size(), 8u);
}

TEST_F(Settings, CloudManagedKeysAreRefusedAndNothingIsWritten) {
  const std::string before = R"({"ffmpegPath":"/old"})";
  for (const char* key : {"key", "endpoint", "model", "reasoningEffort"}) {
    SCOPED_TRACE(key);
    write_file(file, before);
    // The refused key is null, which shows that its mere presence is enough. The valid ffmpegPath
    // next to it must not be written either.
    Json changes = {{"ffmpegPath", "/new"}, {key, nullptr}};
    EXPECT_EQ(error_of([&] { save_settings(changes); }), kRefusedMessage);
    EXPECT_EQ(read_file(file), before);
  }
}

TEST_F(Settings, PathValuesByteLimitAndTypes) {
  // 1365 three-byte characters make 4095 bytes: the limit counts bytes, not characters.
  std::string chinese_4095;
  for (int i = 0; i < 1365; ++i)
    chinese_4095 += "中";
  // The row with a NUL gives its length: 15 characters of path, the NUL and 4 of ".txt" make 20.
  // Without it the string would end at the NUL and become a valid path.
  struct Case {
    const char* name;
    Json value;
    bool stored;
  } cases[] = {
      {"4095 bytes", std::string(4095, 'a'), true},
      {"4095 bytes of wide characters", chinese_4095, true},
      {"empty text", "", true},
      {"4096 bytes", std::string(4096, 'a'), false},
      {"4096 bytes of wide characters", chinese_4095 + "a", false},
      {"null", nullptr, false},
      {"number", 5, false},
      {"array", Json::array({"/x"}), false},
      {"a NUL character", std::string("/usr/bin/ffmpeg\0.txt", 20), false},
  };
  for (const char* key : {"ffmpegPath", "senseVoiceModelPath", "agentNodePath"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(key) + ": " + c.name);
      // Restored before each case, so that after a refusal the file can be compared byte for byte.
      write_file(file, R"({"other":true})");
      Json changes = {{key, c.value}};
      if (c.stored) {
        Json view = save_settings(changes);
        EXPECT_EQ(view[key], c.value);
        EXPECT_EQ(stored()[key], c.value);
      } else {
        EXPECT_EQ(error_of([&] { save_settings(changes); }), "设置字段无效");
        EXPECT_EQ(read_file(file), R"({"other":true})");
      }
    }
  }
}

// The first key is valid and only the second fails, so the whole change must be checked before any
// of it reaches the file.
TEST_F(Settings, AFailingKeyWritesNothingOfTheEarlierOnes) {
  write_file(file, "{}");
  EXPECT_EQ(error_of([] {
              save_settings({{"ffmpegPath", "/a"}, {"kimiPath", 5}});
            }),
            "设置字段无效");
  EXPECT_EQ(read_file(file), "{}");
}

// Existing keys keep their position and unknown stored ones survive, while an unknown key in the
// change is dropped without an error.
TEST_F(Settings, ValuesReplaceInPlaceAndNewKeysGoLast) {
  write_file(file, R"({"kimiPath":"/k","unknown":{"kept":1},"ffmpegPath":"/f"})");
  save_settings(
      {{"ffmpegPath", "/g"}, {"claudeAcpPath", "/c"}, {"notASetting", 1}, {"kimiPath", "/k2"}});
  Json document = stored();
  EXPECT_EQ(keys_of(document),
            (std::vector<std::string>{"kimiPath", "unknown", "ffmpegPath", "claudeAcpPath"}));
  EXPECT_EQ(document["kimiPath"], "/k2");
  EXPECT_EQ(document["ffmpegPath"], "/g");
  EXPECT_TRUE(json_equal(document["unknown"], Json{{"kept", 1}}));
}

// Even a save without changes clears out the cloud keys. Each removal moves the last key into the
// gap, so the order changes: once "endpoint" is gone it is a, d, b, model, c.
TEST_F(Settings, SavingDropsStoredCloudKeysBySwapRemove) {
  write_file(file, R"({"a":1,"endpoint":"https://x","b":2,"model":"m","c":3,"d":4})");
  save_settings(nullptr); // "saveSettings" without a settings member
  Json document = stored();
  // "endpoint" takes "d" into its place, then "model" takes "c".
  EXPECT_EQ(keys_of(document), (std::vector<std::string>{"a", "d", "b", "c"}));
}

TEST_F(Settings, SavingNothingRewritesTheDocumentUnchanged) {
  write_file(file, R"({"ffprobePath":"/p","z":[1,2]})");
  Json view = save_settings(Json::array()); // not an object: every key is absent
  // Compares the parsed content, not the bytes, because a save writes the file anew with its own
  // indentation.
  EXPECT_EQ(stored().dump(), R"({"ffprobePath":"/p","z":[1,2]})");
  EXPECT_EQ(view["ffprobePath"], "/p");
  EXPECT_EQ(view["analyticsEnabled"], true);
}

TEST_F(Settings, AnalyticsPreference) {
  EXPECT_EQ(error_of([] { save_settings({{"analyticsEnabled", "no"}}); }), "统计设置无效");
  // The refused value came before any file existed, and the failed save must not create one.
  EXPECT_FALSE(std::filesystem::exists(file));

  // Earlier tests in the same process may have moved the counter, so only the difference from here
  // is meaningful.
  std::uint64_t epoch = analytics_epoch();
  Json view = save_settings({{"analyticsEnabled", false}});
  EXPECT_EQ(view["analyticsEnabled"], false);
  EXPECT_EQ(stored()["analyticsEnabled"], false);
  EXPECT_FALSE(analytics_enabled_flag());
  EXPECT_EQ(analytics_epoch(), epoch + 1);

  // A save without the key leaves the process-wide preference alone.
  save_settings({{"kimiPath", "/k"}});
  EXPECT_EQ(analytics_epoch(), epoch + 1);

  save_settings({{"analyticsEnabled", true}});
  EXPECT_TRUE(analytics_enabled_flag());
}

// In a document that parses, only the literal false turns analytics off; 0, null and the text
// "false" leave it on. A null content means no file at all, which differs from the empty file in
// the last row: that one does not parse, so it counts as off.
TEST_F(Settings, AnalyticsEnabledUnlessStoredAsFalse) {
  struct Case {
    const char* content;
    bool enabled;
  } cases[] = {
      {nullptr, true},
      {R"({})", true},
      {R"({"analyticsEnabled":false})", false},
      {R"({"analyticsEnabled":true})", true},
      {R"({"analyticsEnabled":"false"})", true},
      {R"({"analyticsEnabled":0})", true},
      {R"({"analyticsEnabled":null})", true},
      {R"([false])", true},
      // A file that is there but does not parse may hold an opt-out nobody can see.
      {R"({"analyticsEnabled":false)", false},
      {R"({"analyticsEnabled":true)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "(no file)");
    // Clears the previous row's file; removing a file that is not there is no error.
    std::filesystem::remove(file);
    if (c.content)
      write_file(file, c.content);
    EXPECT_EQ(analytics_enabled_setting(), c.enabled);
    EXPECT_EQ(settings_to_json()["analyticsEnabled"], c.enabled);
  }
}

// "[1,2]" and "null" are valid JSON, so they are simply replaced by a new object, with no copy set
// aside and no notice.
TEST_F(Settings, MissingOrNonObjectFilesStartEmpty) {
  for (const char* content : {"[1,2]", "null"}) {
    SCOPED_TRACE(content);
    write_file(file, content);
    Json view = save_settings({{"kimiPath", "/k"}});
    EXPECT_EQ(read_file(file), "{\n  \"kimiPath\": \"/k\"\n}");
    EXPECT_FALSE(view.contains("notice"));
  }
  std::filesystem::remove(file);
  save_settings({{"kimiPath", "/k"}});
  EXPECT_EQ(stored()["kimiPath"], "/k");
  EXPECT_TRUE(set_aside_files().empty());
}

// The old content cannot be merged, so the new file holds only the saved changes, plus analytics
// set to false unless the change gives a value. In the first row the old ffmpegPath and note
// survive only in the copy set aside.
TEST_F(Settings, AFileThatDoesNotParseIsKeptAsideAndTheNewOneKeepsAnalyticsOff) {
  struct Case {
    const char* what;
    std::string content;
    Json changes;
    std::string written;
    bool analytics;
  } cases[] = {
      {"a lost closing brace, then a path",
       R"({"ffmpegPath": "/usr/bin/ffmpeg", "analyticsEnabled": false, "myOwnNote": "keep me")",
       {{"ffmpegPath", ""}},
       R"({"ffmpegPath":"","analyticsEnabled":false})",
       false},
      {"an empty file",
       "",
       {{"kimiPath", "/k"}},
       R"({"kimiPath":"/k","analyticsEnabled":false})",
       false},
      {"bytes of no text", std::string("\xff\xfe\0{", 4), nullptr, R"({"analyticsEnabled":false})",
       false},
      // The save gives the preference itself: it is stored as given.
      {"a save that turns analytics on",
       "not json",
       {{"analyticsEnabled", true}},
       R"({"analyticsEnabled":true})",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the copies of earlier rows, so the count of one below belongs to this row alone.
    for (const auto& aside : set_aside_files())
      std::filesystem::remove(aside);
    write_file(file, c.content);
    // Starts with the flag on, so that finding it off afterwards must be the work of the save.
    set_analytics_enabled(true);
    Json view = save_settings(c.changes);
    EXPECT_EQ(stored().dump(), c.written);
    EXPECT_EQ(view["analyticsEnabled"], c.analytics);
    EXPECT_EQ(analytics_enabled_flag(), c.analytics);
    const std::vector<std::filesystem::path> aside = set_aside_files();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), c.content);
    const std::string name = aside[0].filename().string();
    // The notice names the copy so the user can find it. The part about analytics being off is
    // added only when the save did not turn it on.
    EXPECT_EQ(view["notice"], c.analytics ? "设置文件无法读取，原文件已另存为 " + name
                                          : "设置文件无法读取，原文件已另存为 " + name +
                                                "；使用情况统计已关闭，可在设置中重新开启");
    // Said once: the next save reads the new file.
    EXPECT_FALSE(save_settings({{"agentNodePath", "/n"}}).contains("notice"));
    EXPECT_EQ(set_aside_files().size(), 1u);
  }
}

// Three unreadable files are replaced in quick succession, so the copies need distinct names even
// when made at nearly the same moment. An empty change is enough to trigger the replacement. The
// contents end in 0, 1 and 2, so sorting restores the order they were written in.
TEST_F(Settings, EachFileSetAsideKeepsItsOwnContent) {
  std::vector<std::string> contents;
  for (int i = 0; i < 3; ++i) {
    contents.push_back("{broken " + std::to_string(i));
    write_file(file, contents.back());
    update_settings([](Json&) {});
  }
  std::vector<std::string> kept;
  for (const auto& aside : set_aside_files())
    kept.push_back(read_file(aside));
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, contents);
}

// Unlike a file that does not parse, one that cannot be read may still be intact. The save
// therefore fails and leaves it in place, neither setting it aside nor replacing it.
TEST_F(Settings, AnUnreadableFileFailsTheSaveInsteadOfEmptyingIt) {
  // A folder in the file's place fails every read with something other than "not there".
  std::filesystem::create_directories(file);
  EXPECT_TRUE(json_equal(load_settings(), Json::object())); // readers still see defaults
  EXPECT_FALSE(analytics_enabled_setting());                // but nothing is sent
  EXPECT_EQ(settings_to_json()["analyticsEnabled"], false);
  EXPECT_EQ(error_of([] { save_settings({{"kimiPath", "/k"}}); }), "无法读取设置文件");
  EXPECT_TRUE(std::filesystem::is_directory(file));
}

TEST_F(Settings, SavesCreateTheDataFolder) {
  // Overrides the fixture's variable until the test ends. Neither "new" nor "home" below it exists
  // yet, so the save has to create the whole chain.
  ScopedEnv nested("VANTORY_HOME", (home / "new" / "home").string());
  save_settings({{"ffmpegPath", "/f"}});
  EXPECT_TRUE(std::filesystem::is_directory(home / "new" / "home" / "jobs"));
  EXPECT_EQ(parse_json(read_file(home / "new" / "home" / "settings.json"))["ffmpegPath"], "/f");
}

// Each of the seven threads changes only its own key, 20 times. If reading, merging and writing
// were not one unit, a save could write back a document read before another thread's change and
// lose it.
TEST_F(Settings, ConcurrentSavesKeepEveryChange) {
  const char* keys[] = {"ffmpegPath", "ffprobePath",   "codexAcpPath",       "claudeAcpPath",
                        "kimiPath",   "agentNodePath", "senseVoiceModelPath"};
  std::vector<std::jthread> writers;
  for (const char* key : keys)
    writers.emplace_back([key] {
      for (int i = 0; i < 20; ++i)
        save_settings({{key, std::string("/") + key + std::to_string(i)}});
    });
  // Destroying a jthread joins it, so all the saves are finished before the file is read.
  writers.clear();
  Json document = stored();
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    // The last round of each thread has i = 19, so an older number here would mean a lost save.
    EXPECT_EQ(document[key], std::string("/") + key + "19");
  }
}

// No file and a stored empty text both give no value, so callers need only one check. Each read
// after a save must return the new state, which rules out a stale cached copy.
TEST_F(Settings, SingleKeyReadersTreatEmptyAsAbsentAndSeeChangesAtOnce) {
  EXPECT_FALSE(setting_text("ffmpegPath"));
  save_settings({{"ffmpegPath", ""}});
  EXPECT_FALSE(setting_text("ffmpegPath"));
  save_settings({{"ffmpegPath", "/usr/bin/ffmpeg"}});
  EXPECT_EQ(setting_text("ffmpegPath"), "/usr/bin/ffmpeg");
}

// The callback changes the document in memory before it throws, so the 2 must not reach the file.
TEST_F(Settings, UpdateSettingsLeavesTheFileAloneWhenTheChangeFails) {
  write_file(file, R"({"a":1})");
  EXPECT_EQ(error_of([] {
              update_settings([](Json& document) {
                document["a"] = 2;
                throw Error("stop");
              });
            }),
            "stop");
  EXPECT_EQ(read_file(file), R"({"a":1})");
  SettingsUpdate written =
      update_settings([](Json& document) { document["analyticsEnabled"] = false; });
  EXPECT_EQ(written.document.dump(), R"({"a":1,"analyticsEnabled":false})");
  // The stored file parsed, so nothing was set aside.
  EXPECT_FALSE(written.set_aside);
}

} // namespace
} // namespace vantory
