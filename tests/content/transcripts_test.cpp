/*
 * Checks how stored transcripts are located, read, searched and stripped of their words. Most
 * tests import a small Whisper document, change the stored file or the media file behind it, and
 * then load it again. Loading compares the path, size and modification time kept in the document's
 * "source" with the media file, so the order of these changes matters. Expected errors are
 * compared by their full message.
 */
#include "content/transcript_fixture.h"
#include "content/transcripts.h"
#include "support/json_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::read_file;
using testing::write_file;

// Holds a project with two assets. Their order matters: "first" is the one meant when no asset is
// named, and the one that may use the legacy document.
class Transcripts : public testing::TranscriptTest {
protected:
  Json project;
  std::string project_id;
  fs::path folder;

  void SetUp() override {
    TranscriptTest::SetUp();
    project = media_project({"first", "second"});
    project_id = project.at("id");
    folder = projects() / project_id;
  }

  Json load(std::optional<std::string> asset_id) {
    if (asset_id)
      return load_asset_transcript(project_id, *asset_id);
    return load_asset_transcript(project_id, std::nullopt);
  }

  // Sets the media file's modification time, keeping its content.
  void set_modified(const std::string& asset_id, timespec modified) {
    // The call takes the access time first and the modification time second; both are set to the
    // same value.
    timespec times[2] = {modified, modified};
    ASSERT_EQ(::utimensat(AT_FDCWD, media_of(asset_id).c_str(), times, 0), 0);
  }
  timespec modified_of(const std::string& asset_id) {
    struct stat info {};
    // The fatal ASSERT macros work only in functions returning void, so this one has to use
    // EXPECT.
    EXPECT_EQ(::stat(media_of(asset_id).c_str(), &info), 0);
    return info.st_mtim;
  }
};

TEST_F(Transcripts, TheDocumentOfAnAssetLivesInTheProjectFolder) {
  EXPECT_EQ(transcript_path(project_id, "second"), folder / "transcript-second.json");
  EXPECT_EQ(error_of([&] { transcript_path(project_id, "third"); }), "素材不存在");
  // `transcript_path` requires the asset to be in the project, while `transcript_file` checks only
  // the form of the id: "Az-09" belongs to no asset here and still gets a path. Letters, digits
  // and hyphens pass; an id such as "../a", which would lead out of the folder, does not.
  EXPECT_EQ(transcript_file(project_id, "Az-09"), folder / "transcript-Az-09.json");
  for (const std::string id : {"a b", "素材", "../a", "a.b", "a_b"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(error_of([&] { transcript_file(project_id, id); }), "素材 ID 无效");
  }
}

TEST_F(Transcripts, TheFirstAssetFallsBackToTheLegacyDocument) {
  Json own = ingest_whisper_transcript(project_id, "first", whisper({{0, 1}}));
  // Turns the imported document into a legacy one: it gets an id of its own to be recognised by,
  // and moves from the asset's file to "transcript.json".
  Json legacy = read_json_file(transcript_of(project, "first"));
  legacy["id"] = "legacy";
  fs::remove(transcript_of(project, "first"));
  write_json_atomic(folder / "transcript.json", legacy);

  EXPECT_EQ(load("first").at("id"), "legacy");
  EXPECT_EQ(load(std::nullopt).at("id"), "legacy");
  // Only for the first asset: the second one's legacy document would describe another file.
  Json for_second = legacy;
  // The path now names the second asset's file, so the refusal cannot be put down to a path that
  // belongs to the first.
  for_second["source"]["path"] = media_of("second").string();
  write_json_atomic(folder / "transcript.json", for_second);
  EXPECT_EQ(error_of([&] { load("second"); }), "尚无文稿，请先转录或导入 Whisper JSON");

  // The asset's own document comes before the legacy one.
  write_json_atomic(folder / "transcript.json", legacy);
  write_json_atomic(transcript_of(project, "first"), own);
  EXPECT_EQ(load("first").at("id"), own.at("id"));
}

TEST_F(Transcripts, ADocumentIsReadOnlyWhileItStillDescribesItsMediaFile) {
  struct Case {
    std::string name;
    std::function<void(Json& document)> arrange;
    std::string message; // empty: the document is returned as stored
  };
  const timespec before_1970{-10, 0};
  // The time check allows a difference below 1 ms: 0.9 passes and 1.0 fails. It is skipped when
  // "mtimeMs" is absent or no number. The size is stricter and has to be an integer, so 14.0 is
  // refused for a file of 14 bytes.
  const std::vector<Case> cases{
      {"an untouched file", [](Json&) {}, ""},
      {"a document without mtimeMs", [](Json& d) { d["source"].erase("mtimeMs"); }, ""},
      {"mtimeMs that is no number", [](Json& d) { d["source"]["mtimeMs"] = "soon"; }, ""},
      {"a modification time 0.9 ms away",
       [](Json& d) { d["source"]["mtimeMs"] = d["source"]["mtimeMs"].get<double>() + 0.9; }, ""},
      {"the file touched",
       [this](Json&) {
         timespec now = modified_of("first");
         now.tv_sec += 5;
         set_modified("first", now);
       },
       "素材已改变，请重新转录"},
      {"a modification time 1 ms away",
       [](Json& d) { d["source"]["mtimeMs"] = d["source"]["mtimeMs"].get<double>() - 1.0; },
       "素材已改变，请重新转录"},
      {"a size written with a fraction",
       [](Json& d) { d["source"]["size"] = d["source"]["size"].get<double>(); },
       "文稿对应的素材已改变，请重新转录"},
      {"a negative size", [](Json& d) { d["source"]["size"] = -1; },
       "文稿对应的素材已改变，请重新转录"},
      {"another size",
       [this](Json&) {
         // Writing the longer text also changes the modification time. Putting the old time back
         // leaves the size as the one difference.
         timespec kept = modified_of("first");
         write_file(media_of("first"), "longer media of first");
         set_modified("first", kept);
       },
       "文稿对应的素材已改变，请重新转录"},
      {"another path", [](Json& d) { d["source"]["path"] = "/elsewhere.mp4"; },
       "文稿对应的素材已改变，请重新转录"},
      {"no source", [](Json& d) { d.erase("source"); }, "文稿对应的素材已改变，请重新转录"},
      {"a media file that is gone", [this](Json&) { fs::remove(media_of("first")); },
       "No such file or directory (os error 2)"},
      {"a media file from before 1970", [&](Json&) { set_modified("first", before_1970); },
       "second time provided was later than self"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases may have removed the media file, made it longer or moved its time, so each
    // round writes it again and imports a document that matches it.
    write_file(media_of("first"), "media of first");
    Json document = ingest_whisper_transcript(project_id, "first", whisper({{0, 1}}));
    c.arrange(document);
    // Stored after `arrange`, so that changes to the document reach the disk. Cases that touch
    // just the media file store it as imported.
    write_json_atomic(transcript_of(project, "first"), document);
    if (c.message.empty())
      EXPECT_TRUE(json_equal(load("first"), document));
    else
      EXPECT_EQ(error_of([&] { load("first"); }), c.message);
  }
}

TEST_F(Transcripts, WhatCannotBeReadIsNoTranscript) {
  const std::string none = "尚无文稿，请先转录或导入 Whisper JSON";
  EXPECT_EQ(error_of([&] { load("second"); }), none);

  // 129 nested arrays, which together with the outer object make 130 levels. The text is valid
  // JSON, so nothing but its depth can be the reason for refusing it.
  std::string deep = "0";
  for (int level = 0; level < 129; ++level)
    deep = "[" + deep + "]";
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> place;
  };
  // The pipe and the device guard against a reader that hangs: opening a pipe without a writer can
  // block, and /dev/zero has no end.
  const std::vector<Case> cases{
      {"text that is no JSON", [](const fs::path& p) { write_file(p, "{\"id\":"); }},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"a pipe nobody writes to",
       [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"nesting deeper than outside input may",
       [&](const fs::path& p) { write_file(p, "{\"utterances\":" + deep + "}"); }},
  };
  const fs::path path = transcript_of(project, "second");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case may have left a folder, a pipe or a link here. `remove_all` handles each
    // of them and removes a link without following it.
    fs::remove_all(path);
    c.place(path);
    EXPECT_EQ(error_of([&] { load("second"); }), none);
  }
}

TEST_F(Transcripts, SearchFindsUtterancesByLowerCaseText) {
  Json input = whisper({{0, 1}, {1, 2}, {2, 3}, {3, 4}});
  input["segments"][0]["text"] = "abc and more";
  input["segments"][1]["text"] = "Abc";
  input["segments"][2]["text"] = "ÄBC";
  input["segments"][3]["text"] = "nothing";
  // Gives one utterance timed words, so that the comparison below also covers an utterance
  // imported with them.
  input["segments"][1]["words"] = Json::parse(R"([{"start": 1, "end": 2, "word": "Abc"}])");
  Json document = ingest_whisper_transcript(project_id, "first", input);
  const Json& all = document.at("utterances");

  struct Case {
    std::string query;
    std::vector<std::size_t> found;
  };
  // Query and text are both lowered, beyond ASCII too: "ABC" finds "abc and more" and "Abc" but
  // not "ÄBC", which "äbc" finds. "c a" matches across the blank in "abc and", so the query is one
  // piece of text and not a list of words. An empty query finds everything.
  const std::vector<Case> cases{
      {"ABC", {0, 1}}, {"äbc", {2}}, {"", {0, 1, 2, 3}}, {"c a", {0}}, {"missing", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Json answer = search_transcript_utterances(project_id, std::nullopt, c.query);
    EXPECT_EQ(testing::keys_of(answer), (std::vector<std::string>{"transcriptId", "utterances"}));
    EXPECT_EQ(answer.at("transcriptId"), document.at("id"));
    Json expected = Json::array();
    for (std::size_t index : c.found)
      expected.push_back(all[index]);
    EXPECT_TRUE(json_equal(answer.at("utterances"), expected)) << answer.dump();
  }
}

TEST_F(Transcripts, SearchTakesHandEditedDocumentsAsTheyAre) {
  Json document = ingest_whisper_transcript(project_id, "first", whisper({{0, 1}}));
  // Without an id the answer carries null instead of failing.
  document.erase("id");
  // An utterance whose text is a number, and after it one that is no object. The empty query
  // returns both along with the imported one, hence 3; a query with text matches neither.
  document["utterances"].push_back(Json{{"text", 5}});
  document["utterances"].push_back("loose");
  write_json_atomic(transcript_of(project, "first"), document);
  Json answer = search_transcript_utterances(project_id, "first", "");
  EXPECT_TRUE(answer.at("transcriptId").is_null());
  EXPECT_EQ(answer.at("utterances").size(), 3u);
  EXPECT_FALSE(utterance_matches_query("5", Json{{"text", 5}}));
  EXPECT_FALSE(utterance_matches_query("loose", "loose"));

  // Odd entries are tolerated, but "utterances" itself has to be an array.
  document["utterances"] = Json::object();
  write_json_atomic(transcript_of(project, "first"), document);
  EXPECT_EQ(error_of([&] { search_transcript_utterances(project_id, "first", "x"); }),
            "缺少数组 utterances");
}

TEST_F(Transcripts, RemovingWordsLeavesEverythingElse) {
  Json document = Json::parse(R"({"utterances": [{"id": "u1", "words": [], "text": "t"},
                                                 {"id": "u2"}, "loose", 3]})");
  remove_transcript_words(document);
  EXPECT_TRUE(json_equal(document, Json::parse(R"({"utterances": [{"id": "u1", "text": "t"},
                                                                  {"id": "u2"}, "loose", 3]})")));
  // None of these has an array of utterances at the place where words are looked for, so each has
  // to come back unchanged and without an error. In the first, "words" sits directly in an object
  // and therefore stays.
  for (const char* odd : {R"({"utterances": {"words": 1}})", R"([1])", R"("text")"}) {
    SCOPED_TRACE(odd);
    Json value = Json::parse(odd);
    remove_transcript_words(value);
    EXPECT_TRUE(json_equal(value, Json::parse(odd)));
  }
}

} // namespace
} // namespace vantory
