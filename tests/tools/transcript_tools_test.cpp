/*
 * Runs the transcript tools against a project whose assets are real media files copied into the
 * test's data folder. Most tests call the tools inside the test process and compare the returned
 * JSON with later reads, the files on disk or the events sent. Transcripts get in either by direct
 * ingestion or through a transcription job fed with scripted recognizer results, so the expected
 * times and texts are known in advance. The last test goes through the command line instead, where
 * separate processes share nothing but the data folder and the environment.
 */
#include "common/media_fixture.h"
#include "content/standin_speech_engine.h"
#include "media/job_runtime.h"
#include "platform/data_dir.h"
#include "tools/tool_executor.h"
#include "tools_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace vantory::testing {
namespace {

namespace fs = std::filesystem;

// Each test starts with a new project of three assets and no transcript. The helpers fill in the
// project's id, so a test names only the arguments it is about.
class TranscriptTools : public ToolsTest {
protected:
  Json project;
  std::string project_id;

  void SetUp() override {
    ensure_data_dirs();
    // "talk" is a 1 s video with a tone, "tone" a sound file, "still" a picture.
    project = project_with([&](Json& p) {
      p["assets"] = Json::array({media_asset("talk", "video", "talk.mp4"),
                                 media_asset("tone", "audio", "tone.wav"),
                                 media_asset("still", "image", "still.png")});
    });
    project_id = project.at("id");
  }
  // Jobs run in the background and may outlast the test body. Waiting here lets them end while the
  // fixture, its folder and its event sink still exist; more than 60 s fails the test.
  void TearDown() override { EXPECT_TRUE(wait_for_jobs(std::chrono::seconds(60))); }

  // An asset record for a copy of the test medium `medium`, in the data folder.
  Json media_asset(const std::string& id, const std::string& kind, const std::string& medium) {
    // The asset gets its own copy, so a test can change the file's times without touching the
    // shared medium.
    fs::path file = home.path() / "media" / medium;
    fs::create_directories(file.parent_path());
    fs::copy_file(test_media(medium), file, fs::copy_options::overwrite_existing);
    Json record = asset(id, kind, medium);
    // The record must point at the copy. The duration is set to 1 s for each kind, the picture
    // included.
    record["path"] = file.string();
    record["duration"] = 1.0;
    return record;
  }

  Json with_project(Json arguments) {
    arguments["projectId"] = project_id;
    return arguments;
  }

  // Returns the tool's result, which has the same content as the transcript file it writes.
  Json ingest(const std::string& asset_id, const Json& segments) {
    return call("ingest_transcript",
                with_project({{"assetId", asset_id}, {"transcript", {{"segments", segments}}}}));
  }

  // Two utterances with words, the second one's text in capitals.
  static Json spoken() {
    // "abc" occurs in both texts in different case, "two" only in the second. That one's word is
    // "x", so a hit for "two" must come from the utterance's text, not from its words.
    return Json::parse(R"([
      {"start": 0, "end": 0.5, "text": "abc one",
       "words": [{"start": 0, "end": 0.2, "word": "abc"}, {"start": 0.2, "end": 0.5, "word": "one"}]},
      {"start": 0.5, "end": 1, "text": "Abc TWO", "words": [{"start": 0.5, "end": 1, "word": "x"}]}
    ])");
  }
};

TEST_F(TranscriptTools, ToolsOnOneAssetNeedItsId) {
  // nullopt leaves the field out, while nullptr sends a JSON null; both must be refused like a
  // number or an array.
  const std::vector<std::optional<Json>> asset_ids{std::nullopt, 5, nullptr, Json::array()};
  for (const char* name : {"prepare_preview", "transcribe_asset", "ingest_transcript"}) {
    for (const auto& asset_id : asset_ids) {
      SCOPED_TRACE(std::string(name) + " " + (asset_id ? asset_id->dump() : "absent"));
      // The transcript is valid, so for ingest_transcript the asset id is the only thing wrong.
      Json arguments = with_project({{"transcript", {{"segments", spoken()}}}});
      if (asset_id)
        arguments["assetId"] = *asset_id;
      EXPECT_EQ(error_of(name, arguments), "需要 assetId");
    }
  }
  EXPECT_EQ(
      error_of("generate_captions", with_project({{"expectedRevision", project.at("revision")}})),
      "需要 assetId");
  // The refusals come before a job is created, so nothing is left in the jobs folder.
  EXPECT_TRUE(names_in(home.path() / "jobs").empty());
}

TEST_F(TranscriptTools, GetTranscriptDropsWordsOnlyForFalse) {
  Json stored = ingest("talk", spoken());
  // The expected answer is the stored transcript with only the words taken out, so a change to
  // another field would show as well.
  Json without = stored;
  for (Json& utterance : without["utterances"])
    utterance.erase("words");

  struct Case {
    std::string name;
    std::optional<Json> words; // none: no "words" argument
    bool keeps_words;
  };
  // Only the JSON value false drops the words. Values that merely resemble it, such as 0, null or
  // the text "false", keep them.
  const std::vector<Case> cases{
      {"false", false, false}, {"true", true, true},    {"the text false", "false", true},
      {"zero", 0, true},       {"null", nullptr, true}, {"absent", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json arguments = with_project({{"assetId", "talk"}});
    if (c.words)
      arguments["words"] = *c.words;
    Json got = call("get_transcript", arguments);
    EXPECT_TRUE(json_equal(got, c.keeps_words ? stored : without)) << got.dump();
  }
  // The document on disk keeps its words.
  EXPECT_TRUE(json_equal(read_json_file(projects() / project_id / "transcript-talk.json"), stored));
}

TEST_F(TranscriptTools, WithoutAnAssetIdTheFirstAssetIsMeant) {
  Json first = ingest("talk", spoken());
  // "tone" is ingested last and also contains "abc". If the newest transcript were used instead of
  // the first asset's, the ids below would differ.
  ingest("tone", Json::parse(R"([{"start": 0, "end": 1, "text": "abc tone"}])"));
  EXPECT_EQ(call("get_transcript", with_project({})).at("id"), first.at("id"));
  Json found = call("search_transcript", with_project({{"query", "ABC"}}));
  EXPECT_EQ(found.at("transcriptId"), first.at("id"));
  // "ABC" matches "abc one" and "Abc TWO", so the search ignores case and returns both utterances
  // whole, words included.
  EXPECT_TRUE(json_equal(found.at("utterances"), first.at("utterances")));
  Json tone = call("search_transcript", with_project({{"assetId", "tone"}, {"query", "tone"}}));
  EXPECT_EQ(tone.at("utterances").size(), 1u);
  EXPECT_EQ(call("search_transcript", with_project({{"query", "two"}})).at("utterances").size(),
            1u);
}

TEST_F(TranscriptTools, ReadingRefusesWhatIsMissingOrStale) {
  const std::string none = "尚无文稿，请先转录或导入 Whisper JSON";
  EXPECT_EQ(error_of("get_transcript", with_project({{"assetId", "talk"}})), none);
  // An empty query counts as given: the call gets as far as looking for the transcript and fails
  // there.
  EXPECT_EQ(error_of("search_transcript", with_project({{"query", ""}})), none);
  // There is still no transcript, yet the error is about the query, so that field is checked
  // first. Json() stands for leaving the field out.
  for (const Json& query : {Json(), Json(5)}) {
    Json arguments = with_project({});
    if (!query.is_null())
      arguments["query"] = query;
    EXPECT_EQ(error_of("search_transcript", arguments), "缺少字段 query");
  }

  ingest("talk", spoken());
  fs::path media = home.path() / "media" / "talk.mp4";
  struct stat info {};
  ASSERT_EQ(::stat(media.c_str(), &info), 0);
  // Both times move 60 s ahead while the bytes stay the same, so the changed file time alone makes
  // the transcript stale. Entry 0 is the access time, entry 1 the modification time.
  timespec later[2] = {info.st_mtim, info.st_mtim};
  later[0].tv_sec += 60;
  later[1].tv_sec += 60;
  ASSERT_EQ(::utimensat(AT_FDCWD, media.c_str(), later, 0), 0);
  EXPECT_EQ(error_of("get_transcript", with_project({{"assetId", "talk"}})),
            "素材已改变，请重新转录");
}

TEST_F(TranscriptTools, IngestReplacesTheTranscriptWithoutTouchingTheProject) {
  // The asset is valid here, but the transcript argument is absent.
  EXPECT_EQ(error_of("ingest_transcript", with_project({{"assetId", "talk"}})),
            "需要 Whisper JSON 的 segments 或 transcription 数组");
  Json first = ingest("talk", spoken());
  // Drops the events of the first ingestion, so the count below covers the replacement alone.
  clear_events();
  Json second = ingest("talk", Json::parse(R"([{"start": 0, "end": 1, "text": "again"}])"));
  EXPECT_NE(second.at("id"), first.at("id"));
  EXPECT_TRUE(json_equal(call("get_transcript", with_project({{"assetId", "talk"}})), second));
  // The replacement takes over the same file name and leaves no second transcript or temporary
  // file behind.
  EXPECT_EQ(names_in(projects() / project_id),
            (std::vector<std::string>{"project.json", "transcript-talk.json"}));
  // Compares the whole project with the one made in SetUp, so even a raised revision would fail.
  EXPECT_TRUE(json_equal(stored(project_id), project));
  // Its own event, without a revision: the result has none, so the executor adds nothing.
  std::vector<Event> sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "project-changed");
  EXPECT_TRUE(json_equal(sent[0].payload, Json{{"projectId", project_id}}));
}

TEST_F(TranscriptTools, PreparePreviewMakesTheProxyOnce) {
  EXPECT_EQ(error_of("prepare_preview", with_project({{"assetId", "tone"}})),
            "只有视频需要兼容预览");
  CountingFfmpeg ffmpeg;
  EXPECT_TRUE(json_equal(call("prepare_preview", with_project({{"assetId", "talk"}})),
                         Json{{"ready", true}}));
  // The number of runs isn't fixed here, only that there was at least one. The second call must
  // leave it unchanged, which shows that the existing proxy is reused.
  std::size_t runs = ffmpeg.count();
  EXPECT_GT(runs, 0u);
  EXPECT_TRUE(fs::is_regular_file(projects() / project_id / "preview-talk.mp4"));
  EXPECT_TRUE(json_equal(call("prepare_preview", with_project({{"assetId", "talk"}})),
                         Json{{"ready", true}}));
  EXPECT_EQ(ffmpeg.count(), runs);
}

TEST_F(TranscriptTools, TranscribeAssetAnswersWithItsRunningJob) {
  // The picture is refused before any job is made, as the empty jobs folder shows.
  EXPECT_EQ(error_of("transcribe_asset", with_project({{"assetId", "still"}})), "素材没有音频");
  EXPECT_TRUE(names_in(home.path() / "jobs").empty());

  auto engine = std::make_shared<StandInSpeechEngine>();
  // The segment starts at 0.2 s and holds 8000 samples, 0.5 s at 16000 per second, so it ends at
  // 0.7. Token times count from the segment's start.
  engine->segments = {{0.2, 8000, decoded("hello", {"hel", "lo"}, {0.0, 0.3})}};
  ScopedSpeechEngine installed(engine);
  write_file(home.path() / "models" / "sensevoice" / "model.int8.onnx", "model");
  write_file(home.path() / "models" / "sensevoice" / "tokens.txt", "tokens");
  write_file(home.path() / "models" / "silero_vad.onnx", "vad");

  Json job = call("transcribe_asset", with_project({{"assetId", "talk"}}));
  EXPECT_EQ(job.at("status"), "running");
  EXPECT_EQ(job.at("kind"), "transcribe");
  EXPECT_EQ(job.at("projectId"), project_id);
  Json record;
  // The call returned while the job was running, so its record is polled. The wait ends on any
  // other status, a failure too, hence the separate check for "done" with the record printed.
  EXPECT_TRUE(wait_until([&] {
    record = call("get_export", {{"jobId", job.at("id")}});
    return record.at("status") != "running";
  }));
  EXPECT_EQ(record.at("status"), "done") << record.dump();
  Json words = call("get_transcript", with_project({{"assetId", "talk"}}))
                   .at("utterances")
                   .at(0)
                   .at("words");
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].at("text"), "hel");
  // "lo" starts at 0.2 + 0.3 = 0.5. With no token after it, it lasts until the segment's end at
  // 0.7.
  EXPECT_DOUBLE_EQ(words[1].at("start").get<double>(), 0.5);
  EXPECT_DOUBLE_EQ(words[1].at("end").get<double>(), 0.7);
}

// The command line runs the transcription in its own process and follows the job to its end;
// the tests' build of the program takes the stand-in recognizer from VANTORY_TEST_SPEECH_ENGINE.
TEST_F(TranscriptTools, TheCommandLineTranscribesWithTheStandInRecognizer) {
  write_file(home.path() / "models" / "sensevoice" / "model.int8.onnx", "model");
  write_file(home.path() / "models" / "sensevoice" / "tokens.txt", "tokens");
  write_file(home.path() / "models" / "silero_vad.onnx", "vad");
  fs::path script = home.path() / "speech-script.json";
  // At 16000 samples per second the first segment lasts from 0.25 to 0.5 and the second from 0.5
  // to 1.0. The first text has spaces around it that must not reach the transcript; the second has
  // no tokens or timestamps.
  write_file(script, R"({"segments": [
    {"start": 0.25, "samples": 4000, "result": {"text": " 大家好 ", "tokens": ["大家", "好"],
                                               "timestamps": [0.0, 0.125]}},
    {"start": 0.5, "samples": 8000, "result": {"text": "thanks"}}]})");
  const std::string arguments =
      to_compact_json(Json{{"projectId", project_id}, {"assetId", "talk"}});
  std::map<std::string, std::optional<std::string>> env{
      {"VANTORY_HOME", home.path().string()}, {"VANTORY_TEST_SPEECH_ENGINE", script.string()}};

  // Unlike the tool call in the test above, the command returns only when the job has ended, so
  // its output is already the finished record.
  RunResult run = run_vantory_with_stand_ins({"transcribe_asset", arguments}, env);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  Json record = parse_json(run.out);
  // Printing the parsed record again must give the same bytes, so the output is one indented JSON
  // document and a newline, with no progress lines in between.
  EXPECT_EQ(run.out, to_pretty_json(record) + "\n");
  EXPECT_EQ(record.at("kind"), "transcribe");
  EXPECT_EQ(record.at("status"), "done");
  EXPECT_EQ(record.at("progress"), 1);
  EXPECT_EQ(record.at("message"), "正在本地识别语音");

  // A new process reads the transcript, so it must have been saved to the data folder by the
  // first.
  RunResult read = run_vantory_with_stand_ins(
      {"get_transcript",
       to_compact_json(Json{{"projectId", project_id}, {"assetId", "talk"}, {"words", false}})},
      env);
  ASSERT_EQ(read.exit_status, 0) << read.err;
  Json transcript = parse_json(read.out);
  EXPECT_EQ(transcript.at("model"), "sensevoice-small-int8");
  EXPECT_TRUE(json_equal(transcript.at("utterances"), Json::parse(R"([
    {"id": "u0001", "start": 0.25, "end": 0.5, "text": "大家好", "needsReview": false},
    {"id": "u0002", "start": 0.5, "end": 1.0, "text": "thanks", "needsReview": false}])")))
      << read.out;
  // No asset id is given, so this also relies on "talk" being the first asset.
  RunResult search = run_vantory_with_stand_ins(
      {"search_transcript", to_compact_json(Json{{"projectId", project_id}, {"query", "THANKS"}})},
      env);
  ASSERT_EQ(search.exit_status, 0) << search.err;
  EXPECT_EQ(parse_json(search.out).at("utterances").at(0).at("id"), "u0002");

  // Without the variable the program's own recognizer runs, and these model files are none.
  env["VANTORY_TEST_SPEECH_ENGINE"] = std::nullopt;
  RunResult real = run_vantory_with_stand_ins({"transcribe_asset", arguments}, env);
  EXPECT_EQ(real.exit_status, 1);
  // The sanitizers' report of the libraries' known leaks may follow the error line.
  EXPECT_EQ(real.err.substr(0, real.err.find('\n')), R"({"error":"\"无法加载语音检测模型\""})");
}

} // namespace
} // namespace vantory::testing
