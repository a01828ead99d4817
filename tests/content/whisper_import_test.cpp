/*
 * Checks how a parsed Whisper JSON document becomes the transcript stored for one asset of a
 * project. The fixture makes a project with the assets a1 and a2, and the tests feed JSON to
 * ingest_whisper_transcript and compare the returned document, the transcript file, the error text
 * and the "project-changed" events. Accepted input comes in two forms, "segments" with times in
 * seconds and "transcription" with offsets in milliseconds. A refused input must leave an earlier
 * transcript byte for byte as it was and send no event. The import runs against real files, since
 * the stored document records the size and modification time of the asset's media.
 */
#include "content/transcript_fixture.h"
#include "content/transcripts.h"
#include "support/json_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::keys_of;
using testing::read_file;

// gtest builds a new fixture object for each test, so the project, its files and the events a test
// counts start fresh and the tests may run in any order.
class WhisperImport : public testing::TranscriptTest {
protected:
  Json project;
  std::string project_id;

  // gtest calls just this override, so the base class's preparation has to be invoked by hand, and
  // before media_project is used.
  void SetUp() override {
    TranscriptTest::SetUp();
    project = media_project({"a1", "a2"});
    project_id = project.at("id");
  }

  // Imports into the project made by SetUp. Errors pass through to the caller, so a test that
  // expects a refusal wraps this call in error_of.
  Json ingest(const Json& input, const std::string& asset_id = "a1") {
    return ingest_whisper_transcript(project_id, asset_id, input);
  }
};

TEST_F(WhisperImport, StoresTheWholeDocumentInItsMemberOrder) {
  // The numbers mix integer and decimal spellings on purpose (2, 1, 1.0, 2.0), since the checks
  // below tell an integer from a float. The second segment leaves out probabilities, and its last
  // word has no "word" member.
  Json input = Json::parse(R"({
    "model": {"name": "large-v3"}, "language": "zh",
    "segments": [
      {"start": 0.5, "end": 2, "text": "  你好 世界 ",
       "words": [{"start": 0.5, "end": 1, "word": "你好", "probability": 0.9},
                 {"start": 1.0, "end": 2.0, "text": " 世界", "probability": 0.64}]},
      {"start": 3, "end": 4.5, "text": "second",
       "words": [{"start": 3, "end": 4, "word": "sec"}, {"start": 4, "end": 4.5}]}
    ]})");
  Json document = ingest(input);

  // The lists are compared as sequences, so a member that moves fails the test just as a missing
  // one does.
  EXPECT_EQ(keys_of(document),
            (std::vector<std::string>{"version", "id", "projectId", "assetId", "createdAt",
                                      "provider", "model", "language", "source", "utterances"}));
  EXPECT_TRUE(document.at("version").is_number_unsigned());
  EXPECT_EQ(document.at("version"), 1);
  EXPECT_EQ(document.at("projectId"), project_id);
  EXPECT_EQ(document.at("assetId"), "a1");
  EXPECT_EQ(document.at("provider"), "local");
  // The model is carried over as the whole object {"name": "large-v3"}, not reduced to its name.
  EXPECT_TRUE(json_equal(document.at("model"), input.at("model")));
  EXPECT_EQ(document.at("language"), "zh");

  const Json& source = document.at("source");
  EXPECT_EQ(keys_of(source), (std::vector<std::string>{"path", "size", "mtimeMs", "duration"}));
  EXPECT_EQ(source.at("path"), media_of("a1").string());
  EXPECT_TRUE(source.at("size").is_number_unsigned());
  EXPECT_EQ(source.at("size"), fs::file_size(media_of("a1")));
  struct stat info {};
  ASSERT_EQ(::stat(media_of("a1").c_str(), &info), 0);
  // The expected value is built from the file's own stat in milliseconds with a fraction: 5 s and
  // 250,000,000 ns give 5000 + 250 = 5250.
  EXPECT_DOUBLE_EQ(source.at("mtimeMs").get<double>(),
                   info.st_mtim.tv_sec * 1000.0 + info.st_mtim.tv_nsec / 1e6);
  // The media lasts 10 seconds. The time limits in the other tests rest on this number.
  EXPECT_TRUE(json_equal(source.at("duration"), Json(10.0)));

  const Json& utterances = document.at("utterances");
  ASSERT_EQ(utterances.size(), 2u);
  EXPECT_EQ(keys_of(utterances[0]),
            (std::vector<std::string>{"id", "start", "end", "text", "words", "needsReview"}));
  EXPECT_EQ(utterances[0].at("id"), "u0001");
  EXPECT_EQ(utterances[1].at("id"), "u0002");
  // Spaces are cut from both ends of the utterance text, while the one between the two words
  // stays.
  EXPECT_EQ(utterances[0].at("text"), "你好 世界");
  // Utterance times are written as floats, word times as the input had them.
  EXPECT_TRUE(json_equal(utterances[0].at("end"), Json(2.0)));
  EXPECT_TRUE(json_equal(utterances[1].at("start"), Json(3.0)));
  const Json& word = utterances[0].at("words").at(0);
  EXPECT_EQ(keys_of(word), (std::vector<std::string>{"id", "start", "end", "text", "probability"}));
  // The input wrote this end as the integer 1, and it has to come back as an integer, unlike the
  // utterance's end, where 2 became 2.0.
  EXPECT_TRUE(json_equal(word.at("end"), Json(1)));
  EXPECT_TRUE(json_equal(utterances[1].at("words").at(0).at("start"), Json(3)));
  // Word texts are not trimmed: the leading space survives, so joining the words still gives the
  // spacing of the sentence.
  EXPECT_EQ(utterances[0].at("words").at(1).at("text"), " 世界");
  // A word lacking a probability or a text is kept, with null for the one and an empty string for
  // the other.
  EXPECT_TRUE(utterances[1].at("words").at(1).at("probability").is_null());
  EXPECT_EQ(utterances[1].at("words").at(1).at("text"), "");
  std::vector<std::string> word_ids;
  for (const Json& utterance : utterances)
    for (const Json& each : utterance.at("words"))
      word_ids.push_back(each.at("id"));
  // Word numbers run on across utterances: the first takes w00001 and w00002, so the second begins
  // at w00003 and an id stays unique within the transcript.
  EXPECT_EQ(word_ids, (std::vector<std::string>{"w00001", "w00002", "w00003", "w00004"}));
  // The first utterance has a word at 0.64 and is marked. The second has no probabilities at all,
  // and an absent one does not ask for review.
  EXPECT_EQ(utterances[0].at("needsReview"), true);
  EXPECT_EQ(utterances[1].at("needsReview"), false);

  // What the file holds is what was returned, pretty-printed.
  EXPECT_EQ(read_file(transcript_of(project, "a1")), to_pretty_json(document));
  // One import sends exactly one event, and it names the project and nothing else.
  std::vector<Json> changed = sent("project-changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_TRUE(json_equal(changed[0], Json{{"projectId", project_id}}));
}

TEST_F(WhisperImport, ReadsBothFormsAndTheirBoundaries) {
  struct Case {
    std::string name;
    std::string input;
    // Checked on the one utterance the input makes.
    double start, end;
    std::string text;
    bool needs_review = false;
  };
  // The accepted side of each limit. With media of 10 s an end at 11 still passes, and word times
  // may stray 0.01 s outside their segment; the refusal test below holds the other side, with
  // 11.001 and 0.03 s. The review limit lies between 0.64, which marks the utterance, and 0.65,
  // which does not.
  const std::vector<Case> cases{
      {"transcription offsets in milliseconds",
       R"({"transcription": [{"offsets": {"from": 1500, "to": 3200}, "text": " hi "}]})", 1.5, 3.2,
       "hi"},
      {"a non-array segments member gives way to transcription",
       R"({"segments": {"start": 0}, "transcription": [{"offsets": {"from": 0, "to": 1000},
           "text": "t"}]})",
       0, 1, "t"},
      {"segment seconds win over offsets",
       R"({"segments": [{"start": 2, "end": 3, "offsets": {"from": 0, "to": 9000}, "text": "x"}]})",
       2, 3, "x"},
      {"an end one second past the duration",
       R"({"segments": [{"start": 10, "end": 11, "text": "late"}]})", 10, 11, "late"},
      {"a word 0.01 s before and after its segment",
       R"({"segments": [{"start": 1, "end": 2, "text": "w",
           "words": [{"start": 0.99, "end": 2.01, "word": "w"}]}]})",
       1, 2, "w"},
      {"a text of spaces stays as an empty text",
       R"({"segments": [{"start": 1, "end": 2, "text": " \u3000 "}]})", 1, 2, ""},
      {"probability 0.64 asks for review",
       R"({"segments": [{"start": 1, "end": 2, "text": "p",
           "words": [{"start": 1, "end": 2, "probability": 0.64}]}]})",
       1, 2, "p", true},
      {"probability 0.65 does not",
       R"({"segments": [{"start": 1, "end": 2, "text": "p",
           "words": [{"start": 1, "end": 2, "probability": 0.65}]}]})",
       1, 2, "p"},
      {"a probability written as text does not",
       R"({"segments": [{"start": 1, "end": 2, "text": "p",
           "words": [{"start": 1, "end": 2, "probability": "0.1"}]}]})",
       1, 2, "p"},
      {"a segment of no length", R"({"segments": [{"start": 4.2, "end": 4.2, "text": "ah"}]})", 4.2,
       4.2, "ah"},
      {"words that are no array count as none",
       R"({"segments": [{"start": 1, "end": 2, "text": "n", "words": "none"}]})", 1, 2, "n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases import into a1, so each replaces the transcript of the case before it.
    Json document = ingest(Json::parse(c.input));
    const Json& utterances = document.at("utterances");
    ASSERT_EQ(utterances.size(), 1u);
    const Json& utterance = utterances[0];
    EXPECT_EQ(utterance.at("id"), "u0001");
    // The start is a float even where the input wrote an integer, as in the case that starts at 2.
    EXPECT_TRUE(utterance.at("start").is_number_float());
    // Offsets are divided by 1000, so "from": 1500 is expected as 1.5 here.
    EXPECT_DOUBLE_EQ(utterance.at("start").get<double>(), c.start);
    EXPECT_DOUBLE_EQ(utterance.at("end").get<double>(), c.end);
    EXPECT_EQ(utterance.at("text"), c.text);
    EXPECT_EQ(utterance.at("needsReview"), c.needs_review);
    // None of the inputs names a model or a language; both members are still written, as null.
    EXPECT_TRUE(document.at("model").is_null());
    EXPECT_TRUE(document.at("language").is_null());
  }
}

TEST_F(WhisperImport, RefusesBadInputAndKeepsTheEarlierTranscript) {
  // A good import first, so that there is a file a refused one could damage and exactly one event
  // to count at the end.
  Json earlier = ingest(whisper({{0, 1}}));
  const std::string before = read_file(transcript_of(project, "a1"));
  // Wraps the number 1 in 130 arrays, which is already past the 128 levels named in the expected
  // message before the surrounding document adds its own.
  std::string deep = "1";
  for (int level = 0; level < 130; ++level)
    deep = "[" + deep + "]";

  struct Case {
    std::string name;
    std::string input;
    std::string message;
  };
  // Word errors name the segment and the word counted from 1, so the second word of the second
  // segment reads "第 2 段第 2 个词". In that case the first word has neither start nor end and is
  // passed over, yet it still counts; a word with just one of the two times is an error. Entries
  // that are no objects, such as "hello", 5 or null, are refused for their missing start and not
  // skipped like an untimed word.
  const std::vector<Case> cases{
      {"no object", "[]", "需要 Whisper JSON 的 segments 或 transcription 数组"},
      {"no segment array", R"({"segments": {}, "transcription": 5})",
       "需要 Whisper JSON 的 segments 或 transcription 数组"},
      {"no segments", R"({"segments": []})", "转录结果为空"},
      {"no start", R"({"segments": [{"end": 1, "text": "a"}]})", "缺少转录开始时间"},
      {"a start written as text", R"({"segments": [{"start": "0", "end": 1, "text": "a"}]})",
       "缺少转录开始时间"},
      {"no end", R"({"segments": [{"start": 0, "offsets": {"from": 0}, "text": "a"}]})",
       "缺少转录结束时间"},
      {"a negative start", R"({"segments": [{"start": -0.1, "end": 1, "text": "a"}]})",
       "转录时间超出素材"},
      {"an end before the start", R"({"segments": [{"start": 1, "end": 0.9, "text": "a"}]})",
       "转录时间超出素材"},
      {"a zero-length segment past the duration",
       R"({"segments": [{"start": 11.5, "end": 11.5, "text": "a"}]})", "转录时间超出素材"},
      {"an end past the duration and its second",
       R"({"segments": [{"start": 1, "end": 11.001, "text": "a"}]})", "转录时间超出素材"},
      {"a word 0.03 s before its segment",
       R"({"segments": [{"start": 1, "end": 2, "text": "a",
           "words": [{"start": 0.97, "end": 1.5}]}]})",
       "第 1 段第 1 个词：词级时间超出语句范围"},
      {"a word past its segment",
       R"({"segments": [{"start": 1, "end": 2, "text": "a",
           "words": [{"start": 1.5, "end": 2.03}]}]})",
       "第 1 段第 1 个词：词级时间超出语句范围"},
      {"a word that ends before it starts",
       R"({"segments": [{"start": 1, "end": 2, "text": "a",
           "words": [{"start": 1.5, "end": 1.4}]}]})",
       "第 1 段第 1 个词：词级时间超出语句范围"},
      {"a word without a start",
       R"({"segments": [{"start": 1, "end": 2, "text": "a", "words": [{"end": 1.4}]}]})",
       "第 1 段第 1 个词：无效数值 start"},
      {"a word without an end, after an untimed one",
       R"({"segments": [{"start": 0, "end": 1, "text": "a"}, {"start": 1, "end": 2, "text": "b",
           "words": [{"word": "2"}, {"word": "b", "start": 1.5}]}]})",
       "第 2 段第 2 个词：无效数值 end"},
      {"a word that is a bare text, after a good one",
       R"({"segments": [{"start": 1, "end": 2, "text": "hello 5",
           "words": [{"word": "hello", "start": 1, "end": 1.4}, "hello", 5]}]})",
       "第 1 段第 2 个词：无效数值 start"},
      {"a word that is a number",
       R"({"segments": [{"start": 1, "end": 2, "text": "a", "words": [5]}]})",
       "第 1 段第 1 个词：无效数值 start"},
      {"a word that is null",
       R"({"segments": [{"start": 1, "end": 2, "text": "a", "words": [null]}]})",
       "第 1 段第 1 个词：无效数值 start"},
      {"a word whose end is text",
       R"({"segments": [{"start": 1, "end": 2, "text": "a",
           "words": [{"start": 1, "end": "2"}]}]})",
       "第 1 段第 1 个词：无效数值 end"},
      {"a segment without text", R"({"segments": [{"start": 1, "end": 2}]})", "缺少字段 text"},
      {"a later segment's fault",
       R"({"segments": [{"start": 1, "end": 2, "text": "a"}, {"start": 3, "end": 2, "text": "b"}]})",
       "转录时间超出素材"},
      {"nesting deeper than outside input may",
       R"({"segments": [{"start": 1, "end": 2, "text": "a", "words": [{"start": 1, "end": 2,
           "probability": )" +
           deep + "}]}]}",
       "JSON nesting deeper than 128 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsing stands outside error_of, so even the deeply nested text has to parse here, and its
    // refusal comes from the import itself.
    Json input = parse_json(c.input, 1000);
    EXPECT_EQ(error_of([&] { ingest(input); }), c.message);
    // Compared after each case, so a failure points at the input that changed the file.
    EXPECT_EQ(read_file(transcript_of(project, "a1")), before);
  }
  // The one event belongs to the first import; the refusals added none.
  EXPECT_EQ(sent("project-changed").size(), 1u);
}

TEST_F(WhisperImport, ChecksTheAssetAndItsFile) {
  // The null stands for the duration, which gives a project whose asset d1 has none.
  Json no_duration = media_project({"d1"}, nullptr);
  // These ids are in the project, so the lookup would find them. Their records point at the real
  // file of a1, which leaves the id as the one thing wrong.
  Json odd = project_with([&](Json& p) {
    Json assets = Json::array();
    for (const std::string id : {"with space", "素材1", "../x"}) {
      Json record = asset(id, "video", "odd.mp4");
      record["path"] = media_of("a1").string();
      assets.push_back(std::move(record));
    }
    p["assets"] = std::move(assets);
  });
  // Only the file goes; the record of a2 stays in the project, so the import gets as far as
  // reading the file's data and reports the system's error.
  fs::remove(media_of("a2"));

  struct Case {
    std::string name;
    std::string project_id;
    std::string asset_id;
    std::string message;
  };
  const std::vector<Case> cases{
      {"an asset that is not in the project", project_id, "zz", "素材不存在"},
      {"a project id that is no UUID", "nope", "a1", "无效的项目或任务 ID"},
      {"an asset without a duration", no_duration.at("id"), "d1", "无效数值 duration"},
      {"a media file that is gone", project_id, "a2", "No such file or directory (os error 2)"},
      {"an id with a space", odd.at("id"), "with space", "素材 ID 无效"},
      {"an id with other letters", odd.at("id"), "素材1", "素材 ID 无效"},
      {"an id that leaves the folder", odd.at("id"), "../x", "素材 ID 无效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of([&] {
                // The transcript is a valid one, so the error comes from the ids or the asset.
                ingest_whisper_transcript(c.project_id, c.asset_id, whisper({{0, 1}}));
              }),
              c.message);
  }
  // No transcript was written under any of the odd ids. For "../x" the message alone would not
  // show this.
  EXPECT_EQ(testing::names_in(projects() / odd.at("id").get<std::string>()),
            (std::vector<std::string>{"project.json"}));
  EXPECT_TRUE(sent("project-changed").empty());
}

TEST_F(WhisperImport, ASecondImportReplacesTheFirst) {
  Json first = ingest(whisper({{0, 1}}));
  // Two segments against one before, so the stored file can be told from a mix of both imports.
  Json second = ingest(whisper({{2, 3}, {4, 5}}));
  // The id belongs to the import and not to the asset, so importing again gives a new one.
  EXPECT_NE(first.at("id"), second.at("id"));
  EXPECT_TRUE(json_equal(read_json_file(transcript_of(project, "a1")), second));
  // The file is named after the asset, so a second import overwrites it and no older copy stays
  // beside it.
  EXPECT_EQ(testing::names_in(projects() / project_id),
            (std::vector<std::string>{"project.json", "transcript-a1.json"}));
  // The project document itself is not touched.
  EXPECT_TRUE(json_equal(stored(project_id), project));
}

} // namespace
} // namespace vantory

namespace vantory {
namespace {

// The JSON that the open-source Whisper command line writes with word timestamps: members the
// import does not read ("seek", "tokens", "temperature", the log-probabilities) are passed over.
TEST_F(WhisperImport, ReadsTheOpenSourceCommandLinesOutput) {
  // The words carry their leading space and the times are contiguous, 0.0 to 0.9 and 0.9 to 2.4.
  // The 0.5 on " there." is the one probability below the review limit.
  Json input = Json::parse(R"({
    "text": " Hello there. Second line.",
    "segments": [
      {"id": 0, "seek": 0, "start": 0.0, "end": 2.4, "text": " Hello there.",
       "tokens": [50364, 2425, 456, 13, 50484], "temperature": 0.0,
       "avg_logprob": -0.21, "compression_ratio": 0.8, "no_speech_prob": 0.01,
       "words": [{"word": " Hello", "start": 0.0, "end": 0.9, "probability": 0.98},
                 {"word": " there.", "start": 0.9, "end": 2.4, "probability": 0.5}]},
      {"id": 1, "seek": 240, "start": 3.0, "end": 5.5, "text": " Second line.",
       "tokens": [50514, 5736, 1622, 13, 50639], "temperature": 0.0,
       "avg_logprob": -0.3, "compression_ratio": 0.8, "no_speech_prob": 0.02,
       "words": [{"word": " Second", "start": 3.0, "end": 4.0, "probability": 0.91},
                 {"word": " line.", "start": 4.0, "end": 5.5, "probability": 0.88}]}
    ],
    "language": "en"})");
  Json document = ingest(input);

  EXPECT_EQ(document.at("language"), "en");
  const Json& utterances = document.at("utterances");
  ASSERT_EQ(utterances.size(), 2u);
  EXPECT_EQ(utterances[0].at("id"), "u0001");
  EXPECT_EQ(utterances[0].at("text"), "Hello there.");
  EXPECT_EQ(utterances[1].at("text"), "Second line.");
  EXPECT_TRUE(json_equal(utterances[1].at("start"), Json(3.0)));
  EXPECT_TRUE(json_equal(utterances[1].at("end"), Json(5.5)));
  ASSERT_EQ(utterances[0].at("words").size(), 2u);
  EXPECT_EQ(utterances[0].at("words")[1].at("text"), " there.");
  // The first utterance used two word numbers, so this word is the third of the document.
  EXPECT_EQ(utterances[1].at("words")[0].at("id"), "w00003");
  // One uncertain word marks its utterance for review.
  EXPECT_EQ(utterances[0].at("needsReview"), true);
  EXPECT_EQ(utterances[1].at("needsReview"), false);
  EXPECT_TRUE(json_equal(read_json_file(transcript_of(project, "a1")), document));
}

} // namespace
} // namespace vantory
